#include "installer/AppCopy.h"

#include "installer/InstallerError.h"
#include "media/transcription/ChildProcess.h"
#include "model/Files.h"
#include "model/Text.h"
#include "model/Uuid.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <optional>
#include <string_view>
#include <system_error>
#include <utility>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace vl::installer {

namespace fs = std::filesystem;

const char* const kPrivilegedScript = R"sh(
fail() { printf '%s\n' "$1" >&2; exit 1; }
# pkexec hands on the caller's umask; what root makes here is never writable by others.
umask 022
dest=$1 target=$2 source=$3 legacy=$4
case $dest in /*) ;; *) fail "The install location must be an absolute folder." ;; esac
[ "$dest" != / ] || fail "Verseloom cannot be installed into the root folder."
[ "$target" = "$dest/verseloom" ] || fail "The install target does not match its location."
case $source in /*) ;; *) fail "The installer payload must be an absolute folder." ;; esac
[ -d "$source" ] || fail "The installer payload is missing its Verseloom application."
# The payload was resolved before the password was asked for. A link on its way now means
# it was changed while the prompt was up: refuse it rather than copy whatever it points at.
# Once entered, the copy reads from this folder whatever happens to its name meanwhile.
{ [ ! -L "$source" ] && cd -P -- "$source" && [ "$(pwd -P)" = "$source" ]; } 2>/dev/null ||
  fail "The installer payload changed while waiting for authorization; Verseloom was not installed."
marker=.verseloom-installation
self=$(id -u)
# The user who asked: the payload is read with their rights, and what their own direct
# copies left behind may be cleared.
user=${PKEXEC_UID:-$self}
mkdir -p -- "$dest" || fail "Could not create $dest."
# One installer at a time in a folder, so a staging folder found here is no one's work.
exec 9<"$dest" || fail "Could not open $dest."
flock -n 9 || fail "Another installer is installing into $dest right now. Try again once it has finished."
real=$(cd -P -- "$dest" && pwd -P) || fail "Could not open $dest."
case $source/ in "$real/verseloom"/*) fail "Verseloom cannot be installed into $target: that folder holds the installer's own files." ;; esac
case $real/verseloom/ in "$source"/*) fail "Verseloom cannot be installed into $target: that folder lies inside the installer's own files." ;; esac

# A tree an earlier install left: it carries the marker, or it sits where installs went
# before the marker and holds the program's own layout and nothing else.
is_install() {
  { [ -d "$1" ] && [ ! -L "$1" ]; } || return 1
  { [ -f "$1/$marker" ] && [ ! -L "$1/$marker" ]; } && return 0
  { [ -n "$legacy" ] && [ "$1" = "$legacy/verseloom" ]; } || return 1
  { [ -f "$1/bin/verseloom" ] && [ -f "$1/share/applications/pro.quillmarsh.verseloom.desktop" ]; } || return 1
  for entry in "$1"/* "$1"/.[!.]* "$1"/..?*; do
    { [ -e "$entry" ] || [ -L "$entry" ]; } || continue
    case ${entry##*/} in bin|share) ;; *) return 1 ;; esac
  done
}
check_target() {
  if [ -e "$target" ] || [ -L "$target" ]; then
    is_install "$target" ||
      fail "$target is not a Verseloom installation, so the installer leaves it alone. Move it elsewhere or choose another folder."
  fi
}
check_target

# Staging folders ($1: new or old) of earlier runs that were stopped, ours by name, kind
# and owner: this script's own are root's, a direct copy's are the user's.
clear_leftovers() {
  for left in "$target.$1".?????? "$dest"/.verseloom.????????-????-????-????-????????????."$1"; do
    { [ -d "$left" ] && [ ! -L "$left" ]; } || continue
    owner=$(stat -c %u -- "$left") || continue
    case ${left##*/} in
      verseloom."$1".*) [ "$owner" = "$self" ] || continue ;;
      *) { [ "$owner" = "$user" ] || [ "$owner" = "$self" ]; } || continue ;;
    esac
    rm -rf -- "$left"
  done
}
clear_leftovers new

# Read with the rights of the user who asked and the groups they are in, so root copies
# only what that user could read, whatever is swapped in under the payload meanwhile. A
# user the system has no name for has no groups to add.
if [ "$self" = 0 ] && [ "$user" != 0 ]; then
  group=$(id -g -- "$user" 2>/dev/null) || group=$user
  if getent passwd "$user" >/dev/null 2>&1; then groups=--init-groups; else groups=--clear-groups; fi
  as_user() { setpriv --reuid="$user" --regid="$group" "$groups" -- "$@"; }
else
  as_user() { "$@"; }
fi

# What the tree takes here: each file in whole blocks, a block for each folder and one for
# the marker. A tree that does not fit is refused before anything is copied; the installer
# words the refusal from the two numbers.
free_space() { set -- $(stat -f -c '%S %a' -- "$dest") && [ $# = 2 ] && echo $(($1 * $2)); }
block=$(stat -f -c %S -- "$dest") && free=$(free_space) || fail "Could not open $dest."
needed=$(as_user find . \( -type d -printf 'd\n' \) -o \( -type f -printf '%s\n' \) 2>/dev/null |
  awk -v b="$block" '$1 == "d" { n += b; next } { n += int(($1 + b - 1) / b) * b } END { printf "%.0f\n", n + b }')
[ "$needed" -le "$free" ] || fail "not-enough-space $needed $free"

work=$(mktemp -d -- "$target.new.XXXXXX") || fail "Could not prepare a folder in $dest."
trap 'rm -rf -- "$work"' EXIT
# Staged inside a folder only root may enter, so nothing is reachable before it is settled.
stage=$work/verseloom
mkdir -- "$stage" || fail "Could not prepare a folder in $dest."
# What the two sides say is kept in memory, as a full disk has no room for it, each side
# adding a line of its own when it fails. The writing side speaks English, so a full disk
# is recognised whatever the user's language.
copied=$( { { as_user tar -cf - . 2>&3 || echo 'copy-failed: read' >&3; } |
            { LC_ALL=C tar -xpf - -C "$stage" --no-same-owner 2>&3 || echo 'copy-failed: write' >&3; }; } 3>&1 )
case $copied in *'copy-failed: '*)
  # A full disk is said as such, with what is free once the stage is gone.
  case $copied in *'No space left on device'* | *'Disk quota exceeded'* | *'Wrote only'*)
    rm -rf -- "$stage"
    fail "not-enough-space $needed $(free_space || echo 0)"
  esac
  reason=$(printf '%s\n' "$copied" | grep -v '^copy-failed: ' | head -n 1)
  reason=${reason#tar: }
  [ -z "$reason" ] || fail "Could not copy Verseloom into $dest ($reason)."
  fail "Could not copy Verseloom into $dest."
esac
odd=$(find "$stage" ! -type f ! -type d ! -type l -print -quit) && [ -z "$odd" ] ||
  fail "The installer payload holds something other than files, folders and links; Verseloom was not installed."
if [ "$self" = 0 ]; then
  chown -R -h root:root -- "$stage" || fail "Could not give the installed files to root."
fi
# Modes stay as they are, only narrowed: no one but the owner writes, nothing runs as its owner.
chmod -R ug-s,go-w -- "$stage" || fail "Could not set the permissions of the installed files."
rm -rf -- "$stage/$marker" && (set -C && printf 'Verseloom\n' >"$stage/$marker") ||
  fail "Could not mark the installed files as Verseloom's."

# Something may have taken the name while the copy ran: only what is recognised now is
# moved aside and removed. A plain mv would still replace an empty folder made after this
# check, so the tree goes in only under a name that is free (-n asks the kernel for that).
put_in_place() {
  mv -n -T -- "$1" "$target" && [ ! -e "$1" ] && [ ! -L "$1" ]
}
check_target
# What was checked, by identity: a name taken after the check is never moved aside.
checked=$(stat -c %d:%i -- "$target" 2>/dev/null) || checked=
if [ -n "$checked" ]; then
  old=$(mktemp -d -- "$target.old.XXXXXX") || fail "Could not prepare a folder in $dest."
  if ! mv -- "$target" "$old/"; then
    rmdir -- "$old"
    fail "Could not move the installed Verseloom aside."
  fi
  if [ "$(stat -c %d:%i -- "$old/verseloom" 2>/dev/null)" != "$checked" ]; then
    put_in_place "$old/verseloom" && rmdir -- "$old"
    fail "$target is not a Verseloom installation, so the installer leaves it alone. Move it elsewhere or choose another folder."
  fi
  if ! put_in_place "$stage"; then
    # The old tree is all the user has left: it stays, put back or where it was moved.
    put_in_place "$old/verseloom" ||
      fail "Could not put the new Verseloom in place, nor the old one back: it is kept in $old/verseloom."
    rmdir -- "$old"
    fail "Could not put the new Verseloom in place."
  fi
else
  put_in_place "$stage" || { check_target; fail "Could not put the new Verseloom in place."; }
fi
clear_leftovers old
exit 0
)sh";

fs::path installTarget(const fs::path& destination)
{
    const std::string text = destination.string();
    const bool normal = destination.is_absolute() && destination.lexically_normal() == destination &&
                        text.find("//") == std::string::npos && !text.ends_with('/');
    if (!normal || destination == destination.root_path())
        throw InstallerError::step("Verseloom cannot be installed into \u201c" + text +
                                   "\u201d: the location must be an absolute folder other than /.");
    return destination / kAppFolderName;
}

namespace {

bool isRealFolder(const fs::path& path)
{
    std::error_code error;
    return fs::symlink_status(path, error).type() == fs::file_type::directory;
}

bool isRealFile(const fs::path& path)
{
    std::error_code error;
    return fs::symlink_status(path, error).type() == fs::file_type::regular;
}

// The layout an install had before it carried the marker: the program, its menu entry and
// nothing but the two folders they live in.
bool holdsOnlyTheProgramsLayout(const fs::path& folder)
{
    if (!isRealFile(folder / "bin" / kAppFolderName) ||
        !isRealFile(folder / "share/applications/pro.quillmarsh.verseloom.desktop"))
        return false;
    std::error_code error;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().string();
        if (name != "bin" && name != "share")
            return false;
    }
    return !error;
}

// Whether `inner` is `outer` or lies somewhere inside it, both already resolved.
bool isWithin(const fs::path& inner, const fs::path& outer)
{
    auto a = inner.begin();
    for (auto b = outer.begin(); b != outer.end(); ++b, ++a) {
        if (b->empty() && std::next(b) == outer.end())
            break; // a trailing separator
        if (a == inner.end() || *a != *b)
            return false;
    }
    return true;
}

fs::path resolvedOrAsIs(const fs::path& path)
{
    std::error_code error;
    fs::path resolved = fs::weakly_canonical(path, error);
    return error ? path : resolved;
}

void removeQuietly(const fs::path& path)
{
    std::error_code ignored;
    fs::remove_all(path, ignored);
}

// Holds the destination folder for one installer at a time (the privileged script takes
// the same lock), so a staging folder found there while holding it is no one's work.
class DestinationLock {
public:
    explicit DestinationLock(const fs::path& destination)
        : fd_(::open(destination.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC))
    {
        if (fd_ < 0)
            throw fs::filesystem_error("cannot open the install location", destination,
                                       std::error_code(errno, std::generic_category()));
        if (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
            const int reason = errno;
            ::close(fd_);
            if (reason == EWOULDBLOCK)
                throw InstallerError::step("Another installer is installing into " + destination.string() +
                                           " right now. Try again once it has finished.");
            throw fs::filesystem_error("cannot lock the install location", destination,
                                       std::error_code(reason, std::generic_category()));
        }
    }
    ~DestinationLock() { ::close(fd_); }
    DestinationLock(const DestinationLock&) = delete;
    DestinationLock& operator=(const DestinationLock&) = delete;

private:
    int fd_;
};

// ".verseloom.<uuid>.<kind>", the staging folders of a direct copy (files::temporarySibling),
// and "verseloom.<kind>.XXXXXX", those of the privileged script (mktemp).
bool isStageName(const std::string& name, std::string_view kind)
{
    const std::string hidden = std::string(".") + kAppFolderName + ".";
    const std::string suffix = "." + std::string(kind);
    if (name.starts_with(hidden) && name.ends_with(suffix) && name.size() == hidden.size() + 36 + suffix.size())
        return Uuid::parse(std::string_view(name).substr(hidden.size(), 36)).has_value();
    const std::string scripted = std::string(kAppFolderName) + suffix + ".";
    if (!name.starts_with(scripted) || name.size() != scripted.size() + 6)
        return false;
    return std::all_of(name.begin() + static_cast<std::ptrdiff_t>(scripted.size()), name.end(),
                       [](unsigned char c) { return std::isalnum(c) != 0; });
}

// What a killed installer of this user left beside the target: folders with a staging
// name that belong to us. Anything else there, whatever its name, is not touched.
void removeLeftoverStages(const fs::path& destination, std::string_view kind)
{
    std::error_code error;
    for (fs::directory_iterator it(destination, error), end; !error && it != end; it.increment(error)) {
        struct stat info{};
        if (!isStageName(it->path().filename().string(), kind) || ::lstat(it->path().c_str(), &info) != 0 ||
            !S_ISDIR(info.st_mode) || info.st_uid != ::geteuid())
            continue;
        removeQuietly(it->path());
    }
}

[[noreturn]] void throwErrno(const char* what, const fs::path& path)
{
    throw fs::filesystem_error(what, path, std::error_code(errno, std::generic_category()));
}

// One file's bytes and mode. Every write is checked, so a disk that fills up is reported
// as what it is (ENOSPC, EDQUOT) at the file being written, never as a fault of the file
// being read.
void copyFile(const fs::path& from, const fs::path& to)
{
    files::Descriptor in(::open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (in.get() < 0)
        throwErrno("cannot open", from);
    struct stat info{};
    if (::fstat(in.get(), &info) != 0)
        throwErrno("cannot read", from);
    if (!S_ISREG(info.st_mode))
        throw fs::filesystem_error("not a file", from, std::make_error_code(std::errc::not_supported));
    files::Descriptor out(::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, S_IRUSR | S_IWUSR));
    if (out.get() < 0)
        throwErrno("cannot create", to);
    std::vector<char> buffer(256 * 1024);
    for (;;) {
        const ssize_t got = ::read(in.get(), buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            throwErrno("cannot read", from);
        if (got == 0)
            break;
        for (ssize_t done = 0; done < got;) {
            const ssize_t put = ::write(out.get(), buffer.data() + done, static_cast<std::size_t>(got - done));
            if (put < 0 && errno == EINTR)
                continue;
            if (put < 0)
                throwErrno("cannot write", to);
            if (put == 0) // a regular file takes no more: the disk is full
                throw fs::filesystem_error("cannot write", to, std::make_error_code(std::errc::no_space_on_device));
            done += put;
        }
    }
    if (::fchmod(out.get(), info.st_mode & 07777) != 0)
        throwErrno("cannot set the permissions of", to);
    if (out.close() != 0)
        throwErrno("cannot write", to);
}

// The payload's tree copied into `stage`, links as links; a failure names the entry it
// stopped at, so the user learns which file could not be read or written.
void copyTree(const fs::path& source, const fs::path& stage)
{
    fs::create_directory(stage, source);
    fs::recursive_directory_iterator it(source), end;
    for (; it != end; ++it) {
        const fs::path to = stage / it->path().lexically_relative(source);
        const fs::file_status status = it->symlink_status();
        if (fs::is_symlink(status))
            fs::copy_symlink(it->path(), to);
        else if (fs::is_directory(status))
            fs::create_directory(to, it->path());
        else if (fs::is_regular_file(status))
            copyFile(it->path(), to);
        else
            throw fs::filesystem_error("not a file, folder or link", it->path(),
                                       std::make_error_code(std::errc::not_supported));
    }
}

bool isOutOfSpace(const std::error_code& code)
{
    return code == std::errc::no_space_on_device || code == std::error_code(EDQUOT, std::generic_category());
}

// The folder the file system is asked about: the destination, or the nearest folder
// above it that is there already.
fs::path nearestExisting(const fs::path& folder)
{
    fs::path at = folder;
    std::error_code error;
    while (!fs::exists(at, error) && at.has_relative_path())
        at = at.parent_path();
    return at;
}

struct FileSystemRoom {
    std::uintmax_t block = 4096;
    std::uintmax_t available = 0;
};

// Nothing when the file system cannot be asked: the copy then finds out for itself.
std::optional<FileSystemRoom> roomIn(const fs::path& folder)
{
    struct statvfs info{};
    if (::statvfs(nearestExisting(folder).c_str(), &info) != 0)
        return std::nullopt;
    FileSystemRoom room;
    if (info.f_frsize > 0)
        room.block = info.f_frsize;
    room.available = static_cast<std::uintmax_t>(info.f_bavail) * room.block;
    return room;
}

std::uintmax_t blockSizeIn(const fs::path& folder)
{
    const auto room = roomIn(folder);
    return room ? room->block : FileSystemRoom().block;
}

std::optional<std::uintmax_t> freeSpaceIn(const fs::path& folder, const CopyHooks& hooks)
{
    if (hooks.freeSpace)
        return hooks.freeSpace(folder);
    if (const auto room = roomIn(folder))
        return room->available;
    return std::nullopt;
}

// What the tree takes once copied, as the privileged script counts it too: each file in
// whole blocks, a block for each folder (the tree's own included) and one for the marker.
// What cannot be read is left out; the copy itself then says why.
std::uintmax_t spaceNeeded(const fs::path& source, std::uintmax_t block)
{
    const auto blocks = [block](std::uintmax_t bytes) { return (bytes + block - 1) / block * block; };
    std::uintmax_t needed = 2 * block;
    std::error_code error;
    for (fs::recursive_directory_iterator it(source, error), end; !error && it != end; it.increment(error)) {
        struct stat info{};
        if (::lstat(it->path().c_str(), &info) != 0)
            continue;
        if (S_ISDIR(info.st_mode))
            needed += block;
        else if (S_ISREG(info.st_mode))
            needed += blocks(static_cast<std::uintmax_t>(info.st_size));
    }
    return needed;
}

// A size as people read it: decimal units, one decimal below ten. Rounded up or down, so a
// shortfall never reads as two equal sizes.
std::string readableSize(std::uintmax_t bytes, bool roundUp)
{
    if (bytes < 1000)
        return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
    static constexpr const char* kUnits[] = {"kB", "MB", "GB", "TB", "PB", "EB"};
    std::size_t unit = 0;
    double value = static_cast<double>(bytes) / 1000.0;
    while (value >= 1000.0 && unit + 1 < std::size(kUnits)) {
        value /= 1000.0;
        ++unit;
    }
    const double scale = value < 10.0 ? 10.0 : 1.0;
    value = (roundUp ? std::ceil(value * scale - 1e-9) : std::floor(value * scale + 1e-9)) / scale;
    if (value >= 1000.0 && unit + 1 < std::size(kUnits)) {
        value /= 1000.0;
        ++unit;
    }
    char text[32];
    std::snprintf(text, sizeof text, value == std::floor(value) ? "%.0f %s" : "%.1f %s", value, kUnits[unit]);
    return text;
}

// The privileged script's word for a tree that does not fit, followed by the two sizes.
constexpr std::string_view kNoSpaceWord = "not-enough-space ";

std::optional<std::string> spaceRefusalOf(const std::string& said, const fs::path& destination)
{
    if (!said.starts_with(kNoSpaceWord))
        return std::nullopt;
    std::uintmax_t needed = 0, available = 0;
    const char* at = said.data() + kNoSpaceWord.size();
    const char* end = said.data() + said.size();
    const auto first = std::from_chars(at, end, needed);
    if (first.ec != std::errc() || first.ptr == end || *first.ptr != ' ')
        return std::nullopt;
    const auto second = std::from_chars(first.ptr + 1, end, available);
    if (second.ec != std::errc() || second.ptr != end)
        return std::nullopt;
    return notEnoughSpace(destination, needed, available);
}

void writeMarker(const fs::path& tree)
{
    const fs::path marker = tree / kInstallMarkerName;
    fs::remove_all(marker); // a payload entry of that name is never taken for ours
    files::writeAtomically(marker, "Verseloom\n");
}

// pkexec's own words, when they are text we can show.
std::string errorText(const std::string& bytes)
{
    return text::isValidUtf8(bytes) ? text::trimWhitespaceAndNewlines(bytes) : std::string();
}

InstallerError notAnInstallation(const fs::path& target)
{
    return InstallerError::step(target.string() +
                                " is not a Verseloom installation, so the installer leaves it alone. Move it "
                                "elsewhere or choose another folder.");
}

// Anything at the target that no install of ours left stays where it is.
void refuseWhatIsNotAnInstallation(const fs::path& target, const fs::path& legacyDestination)
{
    std::error_code error;
    if (fs::exists(fs::symlink_status(target, error)) && !isInstallation(target, legacyDestination))
        throw notAnInstallation(target);
}

struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    bool operator==(const FileIdentity&) const = default;
};

// The entry at `path` itself (a link is not followed); nothing when there is none.
std::optional<FileIdentity> identityOf(const fs::path& path)
{
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0)
        return std::nullopt;
    return FileIdentity{info.st_dev, info.st_ino};
}

// Puts the staged tree in place, only under a free name: something that took the name
// since the last check, an empty folder included, is refused, never replaced.
void putInPlace(const fs::path& stage, const fs::path& target)
{
    const std::error_code error = files::renameIntoFreeName(stage, target);
    if (error == std::errc::file_exists)
        throw notAnInstallation(target);
    if (error)
        throw fs::filesystem_error("rename", stage, target, error);
}

} // namespace

bool isInstallation(const fs::path& folder, const fs::path& legacyDestination)
{
    if (!isRealFolder(folder))
        return false;
    if (isRealFile(folder / kInstallMarkerName))
        return true;
    return !legacyDestination.empty() && folder == legacyDestination / kAppFolderName &&
           holdsOnlyTheProgramsLayout(folder);
}

void checkInstallTarget(const fs::path& source, const fs::path& destination, const std::vector<fs::path>& ownFolders,
                        const fs::path& legacyDestination)
{
    const fs::path target = installTarget(destination);
    const fs::path resolvedTarget = resolvedOrAsIs(target);
    for (const fs::path& own : ownFolders) {
        if (!own.empty() && isWithin(resolvedOrAsIs(own), resolvedTarget))
            throw InstallerError::step("Verseloom cannot be installed into " + target.string() +
                                       ": that folder holds the installer's own files. Choose another folder.");
    }
    if (!source.empty() && isWithin(resolvedTarget, resolvedOrAsIs(source)))
        throw InstallerError::step("Verseloom cannot be installed into " + target.string() +
                                   ": that folder lies inside the installer's own files. Choose another folder.");
    refuseWhatIsNotAnInstallation(target, legacyDestination);
}

std::string notEnoughSpace(const fs::path& folder, std::uintmax_t needed, std::uintmax_t available)
{
    return "Not enough space in " + folder.string() + " to install Verseloom (needs " + readableSize(needed, true) +
           ", " + readableSize(available, false) + " free).";
}

std::string administratorRightsUnavailable(const std::string& situation)
{
    return situation + ": install the pkexec package (polkit) and try again, or run verseloom-installer "
                       "--destination with a folder you own.";
}

void directInstall(const fs::path& source, const fs::path& destination, const std::vector<fs::path>& ownFolders,
                   const fs::path& legacyDestination, const CopyHooks& hooks)
{
    const fs::path target = installTarget(destination);
    if (!fs::is_directory(source))
        throw InstallerError::step("The installer payload is missing its Verseloom application.");
    fs::create_directories(destination);
    const DestinationLock lock(destination);
    checkInstallTarget(source, destination, ownFolders, legacyDestination);
    removeLeftoverStages(destination, "new");

    const std::uintmax_t needed = spaceNeeded(source, blockSizeIn(destination));
    if (const auto available = freeSpaceIn(destination, hooks); available && needed > *available)
        throw InstallerError::step(notEnoughSpace(destination, needed, *available));

    const fs::path stage = files::temporarySibling(target, ".new");
    try {
        copyTree(source, stage);
        writeMarker(stage);
        if (hooks.staged)
            hooks.staged();
        // Something may have taken the name while the copy ran: only what is recognised
        // now is moved aside and removed.
        refuseWhatIsNotAnInstallation(target, legacyDestination);
    } catch (const fs::filesystem_error& e) {
        removeQuietly(stage);
        if (isOutOfSpace(e.code()))
            throw InstallerError::step(
                notEnoughSpace(destination, needed, freeSpaceIn(destination, hooks).value_or(0)));
        throw;
    } catch (...) {
        removeQuietly(stage);
        throw;
    }

    // What was checked, by identity: a name taken after the check is never moved aside.
    const std::optional<FileIdentity> checked = identityOf(target);
    if (hooks.checked)
        hooks.checked();
    if (!checked) {
        try {
            putInPlace(stage, target);
        } catch (...) {
            removeQuietly(stage);
            throw;
        }
        removeLeftoverStages(destination, "old");
        return;
    }
    const fs::path old = files::temporarySibling(target, ".old");
    try {
        fs::rename(target, old);
        if (identityOf(old) != checked) {
            // Not the install that was checked: it goes back where it was, untouched.
            files::renameIntoFreeName(old, target);
            throw notAnInstallation(target);
        }
    } catch (...) {
        removeQuietly(stage);
        throw;
    }
    try {
        putInPlace(stage, target);
    } catch (const std::exception& e) {
        removeQuietly(stage);
        if (files::renameIntoFreeName(old, target))
            // The old tree is all the user has left: it stays where it was moved.
            throw InstallerError::step("Could not put the new Verseloom in place (" + std::string(e.what()) +
                                       "), nor the old one back: it is kept in " + old.string() + ".");
        throw;
    }
    removeLeftoverStages(destination, "old");
}

std::vector<std::string> privilegedArguments(const fs::path& source, const fs::path& destination,
                                             const fs::path& legacyDestination)
{
    const fs::path target = installTarget(destination);
    return {"/bin/sh",      "-c",           kPrivilegedScript, "verseloom-install", destination.string(),
            target.string(), source.string(), legacyDestination.string()};
}

void privilegedInstall(const fs::path& pkexec, const fs::path& source, const fs::path& destination,
                       std::stop_token stop, const std::vector<fs::path>& ownFolders,
                       const fs::path& legacyDestination, const CopyHooks& hooks)
{
    // Resolved now, before the password is asked for; the script refuses the source if it
    // is anything else by the time it runs.
    std::error_code error;
    const fs::path resolved = fs::canonical(source, error);
    if (error || !fs::is_directory(resolved))
        throw InstallerError::step("The installer payload is missing its Verseloom application.");
    // No password is asked for an install that would be refused anyway; the script checks
    // the target again as root.
    checkInstallTarget(resolved, destination, ownFolders, legacyDestination);
    const std::uintmax_t needed = spaceNeeded(resolved, blockSizeIn(destination));
    if (const auto available = freeSpaceIn(destination, hooks); available && needed > *available)
        throw InstallerError::step(notEnoughSpace(destination, needed, *available));

    ChildProcessOptions options;
    options.outputLimit = 0;
    options.errorLimit = 16 * 1024;
    ChildProcessResult result;
    try {
        result = runChildProcess(pkexec, privilegedArguments(resolved, destination, legacyDestination), stop, options);
    } catch (const std::system_error& e) {
        throw InstallerError::step(administratorRightsUnavailable(
            "Installing into " + destination.string() + " needs administrator rights, and pkexec could not be started (" +
            e.code().message() + ")"));
    }
    if (result.exitStatus == 0)
        return;
    const std::string said = errorText(result.standardError);
    if (result.exitStatus == 126)
        throw InstallerError::step(kCancelledMessage);
    if (result.exitStatus == 127) {
        // pkexec ends with 127 for every error of its own; only polkit's "Not authorized"
        // is the user's refusal. Anything else ("No authentication agent found", …) is
        // shown as pkexec put it.
        if (text::asciiLower(said).find("not authorized") != std::string::npos)
            throw InstallerError::step(kRefusedMessage);
        if (said.empty())
            throw InstallerError::step(kAuthenticatedInstallFailed);
        throw InstallerError::step("Administrator authorization failed \u2014 Verseloom was not installed. pkexec said: " +
                                   said);
    }
    if (auto refusal = spaceRefusalOf(said, destination))
        throw InstallerError::step(*refusal);
    throw InstallerError::step(said.empty() ? std::string(kAuthenticatedInstallFailed) : said);
}

} // namespace vl::installer
