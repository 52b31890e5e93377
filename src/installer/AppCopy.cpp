#include "installer/AppCopy.h"

#include "installer/InstallerError.h"
#include "installer/PrivilegedScript.h"
#include "installer/SafeWay.h"
#include "media/transcription/ChildProcess.h"
#include "model/Files.h"
#include "model/Text.h"
#include "model/Uuid.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <optional>
#include <string_view>
#include <system_error>
#include <utility>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/fsuid.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace vl::installer {

namespace fs = std::filesystem;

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

[[noreturn]] void throwErrno(const char* what, const fs::path& path)
{
    throw fs::filesystem_error(what, path, std::error_code(errno, std::generic_category()));
}

struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    bool operator==(const FileIdentity&) const = default;
};

FileIdentity identityOf(const struct stat& info)
{
    return FileIdentity{info.st_dev, info.st_ino};
}

// The entry `name` in `folder` itself (a link is not followed); nothing when there is none.
std::optional<FileIdentity> identityAt(int folder, const char* name)
{
    struct stat info{};
    if (::fstatat(folder, name, &info, AT_SYMLINK_NOFOLLOW) != 0)
        return std::nullopt;
    return identityOf(info);
}

bool isRealFileAt(int folder, const char* name)
{
    struct stat info{};
    return ::fstatat(folder, name, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(info.st_mode);
}

// Opens `name` in `folder` as a folder: never through a link in its last step, and never
// waiting on a pipe put under that name.
int openFolderAt(int folder, const char* name)
{
    return ::openat(folder, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
}

// The names in an open folder, but "." and "..". False when it cannot be listed.
bool namesIn(int folder, std::vector<std::string>& names)
{
    const int listingFd = ::fcntl(folder, F_DUPFD_CLOEXEC, 0);
    DIR* listing = listingFd < 0 ? nullptr : ::fdopendir(listingFd);
    if (!listing) {
        if (listingFd >= 0)
            ::close(listingFd);
        return false;
    }
    ::rewinddir(listing); // the copy shares its place in the folder with `folder`
    while (const dirent* entry = ::readdir(listing)) {
        const std::string_view name = entry->d_name;
        if (name != "." && name != "..")
            names.emplace_back(name);
    }
    ::closedir(listing);
    return true;
}

// Writes all of `text` to a file just made; a write that takes less means a full disk.
void writeAll(int fd, std::string_view text, const fs::path& shown)
{
    while (!text.empty()) {
        const ssize_t put = ::write(fd, text.data(), text.size());
        if (put < 0 && errno == EINTR)
            continue;
        if (put < 0)
            throwErrno("cannot write", shown);
        if (put == 0)
            throw fs::filesystem_error("cannot write", shown, std::make_error_code(std::errc::no_space_on_device));
        text.remove_prefix(static_cast<std::size_t>(put));
    }
}

// Removes everything in an open folder, each entry found from that folder and never
// through a link, so nothing renamed in under a name meanwhile leads it elsewhere.
void removeContentsAt(int folder)
{
    std::vector<std::string> names;
    namesIn(folder, names);
    for (const std::string& name : names) {
        struct stat info{};
        if (::fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        if (S_ISDIR(info.st_mode)) {
            const files::Descriptor inner(openFolderAt(folder, name.c_str()));
            if (inner.get() >= 0)
                removeContentsAt(inner.get());
            ::unlinkat(folder, name.c_str(), AT_REMOVEDIR);
        } else {
            ::unlinkat(folder, name.c_str(), 0);
        }
    }
}

// The layout an install had before it carried the marker: the program, its menu entry and
// nothing but the two folders they live in.
bool holdsOnlyTheProgramsLayout(int folder)
{
    if (!isRealFileAt(folder, "bin/verseloom") ||
        !isRealFileAt(folder, "share/applications/pro.quillmarsh.verseloom.desktop"))
        return false;
    std::vector<std::string> names;
    if (!namesIn(folder, names))
        return false;
    return std::all_of(names.begin(), names.end(),
                       [](const std::string& name) { return name == "bin" || name == "share"; });
}

// Whether the open folder is a tree an earlier install left (see isInstallation).
bool isInstallationAt(int folder, bool atLegacyPlace)
{
    if (isRealFileAt(folder, kInstallMarkerName))
        return true;
    return atLegacyPlace && holdsOnlyTheProgramsLayout(folder);
}

bool isLegacyTarget(const fs::path& target, const fs::path& legacyDestination)
{
    return !legacyDestination.empty() && target == legacyDestination / kAppFolderName;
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

// Why what holds the lock's name in the open `folder` is not taken for it: whose it is,
// and who may remove it, this user (`user`) first.
std::string lockRefusal(int folder, const fs::path& destination, uid_t user)
{
    const std::string said =
        "Verseloom cannot be installed into " + destination.string() + ": " + (destination / kLockName).string();
    struct stat info{};
    if (::fstatat(folder, kLockName, &info, AT_SYMLINK_NOFOLLOW) != 0)
        return said + " is not the lock of its installer. Remove it and try again.";
    const uid_t owner = info.st_uid;
    const std::string start =
        said + ", which belongs to " + accountName(owner) + ", is not the lock of its installer. ";
    if (mayRemoveFrom(folder, owner, user))
        return start + "Remove it and try again.";
    if (owner != 0 && mayRemoveFrom(folder, owner, owner))
        return start + "Ask " + accountName(owner) + " or the administrator to remove it, then try again.";
    return start + "Ask the administrator to remove it, then try again.";
}

// Holds the destination folder for one installer at a time (the privileged script takes
// the same lock, kLockName), so a staging folder found there while holding it is no one's
// work. Its descriptor is where everything in the destination is found from. The lock is
// a file of one name that only its owner, root or this user, may open, or one made new;
// anything else under its name is refused and left exactly as it is.
class DestinationLock {
public:
    DestinationLock(int reached, const fs::path& destination)
        : folder_(::openat(reached, ".", O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC))
    {
        if (folder_.get() < 0)
            throwErrno("cannot open the install location", destination);
        bool made = false;
        for (int tries = 0; tries < 100; ++tries) {
            files::Descriptor found(
                ::openat(folder_.get(), kLockName, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
            if (found.get() >= 0 || errno != ENOENT) {
                lock_.replaceWith(found);
                break;
            }
            files::Descriptor fresh(::openat(folder_.get(), kLockName,
                                             O_RDONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600));
            if (fresh.get() >= 0 || errno != EEXIST) {
                made = fresh.get() >= 0;
                lock_.replaceWith(fresh);
                break;
            }
        }
        struct stat info{};
        // Made here, it loses what a default ACL of the folder may have granted; found, it
        // must have nothing to lose.
        const bool taken = lock_.get() >= 0 && ::fstat(lock_.get(), &info) == 0 && S_ISREG(info.st_mode) &&
                           info.st_nlink == 1 && (info.st_uid == 0 || info.st_uid == ::geteuid()) &&
                           (made ? ::fchmod(lock_.get(), 0600) == 0 : (info.st_mode & 077) == 0);
        if (!taken)
            throw InstallerError::step(lockRefusal(folder_.get(), destination, ::geteuid()));
        if (::flock(lock_.get(), LOCK_EX | LOCK_NB) != 0) {
            if (errno == EWOULDBLOCK)
                throw InstallerError::step("Another installer is installing into " + destination.string() +
                                           " right now. Try again once it has finished.");
            throwErrno("cannot lock the install location", destination);
        }
    }
    int fd() const { return folder_.get(); }

private:
    files::Descriptor folder_;
    files::Descriptor lock_{-1};
};

// The group what this thread makes is given: its file-system group, which may be lent (FilesAs).
gid_t fileGroup()
{
    return static_cast<gid_t>(::setfsgid(static_cast<gid_t>(-1)));
}

std::string stageName(std::string_view run, std::string_view kind)
{
    return "." + std::string(kAppFolderName) + "." + std::string(run) + "." + std::string(kind);
}

// The run named by a staging folder's name (".verseloom.<run>.<kind>"); nothing when the
// name is not one.
std::optional<std::string> runOfStageName(const std::string& name, std::string_view kind)
{
    const std::string prefix = "." + std::string(kAppFolderName) + ".";
    const std::string suffix = "." + std::string(kind);
    constexpr std::size_t kUuidLength = 36;
    if (name.size() != prefix.size() + kUuidLength + suffix.size() || !name.starts_with(prefix) ||
        !name.ends_with(suffix))
        return std::nullopt;
    std::string run = name.substr(prefix.size(), kUuidLength);
    if (!Uuid::parse(run))
        return std::nullopt;
    return run;
}

// What a stopped run of this user left beside the target: folders of theirs with a staging
// name that carry that run's note. Anything else there, whatever its name, is not touched.
void removeLeftoverStages(int destination, std::string_view kind)
{
    std::vector<std::string> names;
    namesIn(destination, names);
    for (const std::string& name : names) {
        const auto run = runOfStageName(name, kind);
        if (!run)
            continue;
        const files::Descriptor folder(openFolderAt(destination, name.c_str()));
        struct stat info{};
        if (folder.get() < 0 || ::fstat(folder.get(), &info) != 0 || info.st_uid != ::geteuid())
            continue;
        const files::Descriptor note(
            ::openat(folder.get(), kStageMarkerName, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        struct stat noteInfo{};
        if (note.get() < 0 || ::fstat(note.get(), &noteInfo) != 0 || !S_ISREG(noteInfo.st_mode))
            continue;
        const std::string expected = stageNote(*run, kind);
        std::string said(expected.size() + 1, '\0');
        const ssize_t got = ::read(note.get(), said.data(), said.size());
        if (got != static_cast<ssize_t>(expected.size()) || said.compare(0, expected.size(), expected) != 0)
            continue;
        removeContentsAt(folder.get());
        if (identityAt(destination, name.c_str()) == identityOf(info))
            ::unlinkat(destination, name.c_str(), AT_REMOVEDIR);
    }
}

// A staging folder of this run beside the target (".verseloom.<run>.<kind>"), which only
// this user may enter, held open: the tree in it is made, marked and moved from this
// folder, never by its name, so nothing renamed or linked in under that name meanwhile
// leads the work elsewhere. Removed with what it holds when this goes, unless kept.
class Stage {
public:
    Stage(int destination, const fs::path& destinationPath, std::string_view run, std::string_view kind)
        : destination_(destination), name_(stageName(run, kind)), path_(destinationPath / name_),
          note_(stageNote(run, kind))
    {
        if (::mkdirat(destination, name_.c_str(), 0700) != 0)
            throwErrno("cannot create", path_);
        files::Descriptor opened(openFolderAt(destination, name_.c_str()));
        struct stat info{};
        if (opened.get() < 0 || ::fstat(opened.get(), &info) != 0)
            throwErrno("cannot open", path_);
        // Only this user can make a folder of theirs.
        if (info.st_uid != ::geteuid())
            throw fs::filesystem_error("changed while it was made", path_,
                                       std::make_error_code(std::errc::file_exists));
        // Once it is, it is made theirs alone, in their own group, whatever the umask left
        // and a set-group-ID folder handed down; what is made in it is then theirs too.
        if ((info.st_gid != fileGroup() && ::fchown(opened.get(), static_cast<uid_t>(-1), fileGroup()) != 0) ||
            ::fchmod(opened.get(), 0700) != 0) {
            const int error = errno;
            if (identityAt(destination, name_.c_str()) == identityOf(info))
                ::unlinkat(destination, name_.c_str(), AT_REMOVEDIR);
            errno = error;
            throwErrno("cannot set the permissions of", path_);
        }
        fd_.replaceWith(opened);
        identity_ = identityOf(info);
    }
    ~Stage()
    {
        if (kept_)
            return;
        removeContentsAt(fd_.get());
        if (identityAt(destination_, name_.c_str()) == identity_)
            ::unlinkat(destination_, name_.c_str(), AT_REMOVEDIR);
    }
    Stage(const Stage&) = delete;
    Stage& operator=(const Stage&) = delete;

    int fd() const { return fd_.get(); }
    fs::path tree() const { return path_ / kAppFolderName; }
    // Removes what the folder holds now.
    void clear() const { removeContentsAt(fd_.get()); }

    // Notes that this run made the folder and what it holds, so that should the run stop
    // here, the next one clears it.
    void mark() const
    {
        const fs::path shown = path_ / kStageMarkerName;
        files::Descriptor note(
            ::openat(fd_.get(), kStageMarkerName, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
        if (note.get() < 0)
            throwErrno("cannot create", shown);
        writeAll(note.get(), note_, shown);
        if (note.close() != 0)
            throwErrno("cannot write", shown);
    }
    // Leaves the folder as it is when this goes. `asOurs` false: what it holds is not ours,
    // so it loses its note and no later run takes it for a leftover.
    void keep(bool asOurs)
    {
        kept_ = true;
        if (!asOurs)
            ::unlinkat(fd_.get(), kStageMarkerName, 0);
    }

private:
    int destination_;
    std::string name_;
    fs::path path_;
    std::string note_;
    files::Descriptor fd_{-1};
    FileIdentity identity_;
    bool kept_ = false;
};

// The mode an installed file or folder gets: the payload's, narrowed as the privileged
// script narrows it, whoever copies. No one but its owner writes to it, and nothing runs
// as its owner or group: a set-uid file copied by root would run as root.
mode_t installedMode(mode_t payloadMode)
{
    return payloadMode & 07777 & ~static_cast<mode_t>(S_ISUID | S_ISGID | S_IWGRP | S_IWOTH);
}

// One file's bytes and mode, the copy made in `folder` under `name` (`shown` names it in
// errors). Every write is checked, so a disk that fills up is reported as what it is
// (ENOSPC, EDQUOT) at the file being written, never as a fault of the file being read.
void copyFile(const fs::path& from, int folder, const char* name, const fs::path& shown)
{
    files::Descriptor in(::open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (in.get() < 0)
        throwErrno("cannot open", from);
    struct stat info{};
    if (::fstat(in.get(), &info) != 0)
        throwErrno("cannot read", from);
    if (!S_ISREG(info.st_mode))
        throw fs::filesystem_error("not a file", from, std::make_error_code(std::errc::not_supported));
    files::Descriptor out(
        ::openat(folder, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, S_IRUSR | S_IWUSR));
    if (out.get() < 0)
        throwErrno("cannot create", shown);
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
                throwErrno("cannot write", shown);
            if (put == 0) // a regular file takes no more: the disk is full
                throw fs::filesystem_error("cannot write", shown, std::make_error_code(std::errc::no_space_on_device));
            done += put;
        }
    }
    if (::fchmod(out.get(), installedMode(info.st_mode)) != 0)
        throwErrno("cannot set the permissions of", shown);
    if (out.close() != 0)
        throwErrno("cannot write", shown);
}

// A folder made in `folder` under `name` with the mode of `like`; its open descriptor.
int makeFolderAt(int folder, const char* name, const fs::path& like, const fs::path& shown)
{
    struct stat info{};
    if (::stat(like.c_str(), &info) != 0)
        throwErrno("cannot read", like);
    if (::mkdirat(folder, name, installedMode(info.st_mode)) != 0)
        throwErrno("cannot create", shown);
    const int made = openFolderAt(folder, name);
    if (made < 0)
        throwErrno("cannot open", shown);
    // Set again: the umask may have narrowed it, the folder above may have handed down set-gid.
    if (::fchmod(made, installedMode(info.st_mode)) != 0) {
        const int error = errno;
        ::close(made);
        errno = error;
        throwErrno("cannot set the permissions of", shown);
    }
    return made;
}

// The payload's folder `from` copied into the open folder `to`, links as links; a failure
// names the entry it stopped at, so the user learns which file could not be read or written.
void copyFolder(const fs::path& from, int to, const fs::path& shown)
{
    for (const fs::directory_entry& entry : fs::directory_iterator(from)) {
        const std::string name = entry.path().filename().string();
        const fs::path shownEntry = shown / name;
        const fs::file_status status = entry.symlink_status();
        if (fs::is_symlink(status)) {
            if (::symlinkat(fs::read_symlink(entry.path()).c_str(), to, name.c_str()) != 0)
                throwErrno("cannot create", shownEntry);
        } else if (fs::is_directory(status)) {
            const files::Descriptor inner(makeFolderAt(to, name.c_str(), entry.path(), shownEntry));
            copyFolder(entry.path(), inner.get(), shownEntry);
        } else if (fs::is_regular_file(status)) {
            copyFile(entry.path(), to, name.c_str(), shownEntry);
        } else {
            throw fs::filesystem_error("not a file, folder or link", entry.path(),
                                       std::make_error_code(std::errc::not_supported));
        }
    }
}

// The payload's tree copied into the stage as its tree, with the marker of an install.
void stageTree(const fs::path& source, const Stage& stage)
{
    const files::Descriptor tree(makeFolderAt(stage.fd(), kAppFolderName, source, stage.tree()));
    copyFolder(source, tree.get(), stage.tree());
    // A payload entry of the marker's name is never taken for ours.
    struct stat info{};
    if (::fstatat(tree.get(), kInstallMarkerName, &info, AT_SYMLINK_NOFOLLOW) == 0) {
        if (S_ISDIR(info.st_mode)) {
            const files::Descriptor inner(openFolderAt(tree.get(), kInstallMarkerName));
            if (inner.get() >= 0)
                removeContentsAt(inner.get());
        }
        if (::unlinkat(tree.get(), kInstallMarkerName, S_ISDIR(info.st_mode) ? AT_REMOVEDIR : 0) != 0)
            throwErrno("cannot remove", stage.tree() / kInstallMarkerName);
    }
    const fs::path shown = stage.tree() / kInstallMarkerName;
    files::Descriptor marker(
        ::openat(tree.get(), kInstallMarkerName, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (marker.get() < 0)
        throwErrno("cannot create", shown);
    constexpr std::string_view kText = "Verseloom\n";
    writeAll(marker.get(), kText, shown);
    if (::fsync(marker.get()) != 0 || marker.close() != 0)
        throwErrno("cannot write", shown);
}

bool isOutOfSpace(const std::error_code& code)
{
    return code == std::errc::no_space_on_device || code == std::error_code(EDQUOT, std::generic_category());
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

// Something that took the install's name was moved aside before it could be told from the
// install, and could not be put back: the user must know where it is now.
InstallerError notAnInstallationAndNotPutBack(const fs::path& target, const fs::path& nowIn)
{
    return InstallerError::step(target.string() +
                                " is not a Verseloom installation, and the installer moved it aside before it could "
                                "tell: it could not be put back, and is in " +
                                nowIn.string() + ".");
}

// Anything at the target that no install of ours left stays where it is.
void refuseWhatIsNotAnInstallation(const fs::path& target, const fs::path& legacyDestination)
{
    std::error_code error;
    if (fs::exists(fs::symlink_status(target, error)) && !isInstallation(target, legacyDestination))
        throw notAnInstallation(target);
}

// What holds the target's name, held open from the moment its identity is read, so that
// what is checked is that very entry and what is moved aside can be told from anything
// that took the name since.
class TargetEntry {
public:
    TargetEntry(int destination, const fs::path& target, const fs::path& legacyDestination)
    {
        struct stat info{};
        if (::fstatat(destination, kAppFolderName, &info, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno != ENOENT)
                throwErrno("cannot read", target);
            return;
        }
        files::Descriptor opened(openFolderAt(destination, kAppFolderName));
        struct stat openedInfo{};
        if (opened.get() < 0 || ::fstat(opened.get(), &openedInfo) != 0 ||
            identityOf(openedInfo) != identityOf(info) ||
            !isInstallationAt(opened.get(), isLegacyTarget(target, legacyDestination)))
            throw notAnInstallation(target);
        fd_.replaceWith(opened);
        identity_ = identityOf(info);
    }
    bool present() const { return identity_.has_value(); }
    const std::optional<FileIdentity>& identity() const { return identity_; }

private:
    files::Descriptor fd_{-1};
    std::optional<FileIdentity> identity_;
};

// Puts the tree of `stage` in place, only under a free name: something that took the name
// since the last check, an empty folder included, is refused, never replaced.
void putInPlace(const Stage& stage, int destination, const fs::path& target)
{
    const std::error_code error = files::renameIntoFreeNameAt(stage.fd(), kAppFolderName, destination, kAppFolderName);
    if (error == std::errc::file_exists)
        throw notAnInstallation(target);
    if (error)
        throw fs::filesystem_error("rename", stage.tree(), target, error);
}

bool putBack(const Stage& aside, int destination)
{
    return !files::renameIntoFreeNameAt(aside.fd(), kAppFolderName, destination, kAppFolderName);
}

} // namespace

bool isInstallation(const fs::path& folder, const fs::path& legacyDestination)
{
    // Looking into the folder needs no right to list it, as when its owner is another user.
    const files::Descriptor opened(::open(folder.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    return opened.get() >= 0 && isInstallationAt(opened.get(), isLegacyTarget(folder, legacyDestination));
}

std::string stageNote(std::string_view run, std::string_view kind)
{
    return "verseloom-installer run " + std::string(run) + " " + std::string(kind) + "\n";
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
    return situation + ": install the pkexec package (polkit) and try again, or start the installer again with the "
                       "option --destination followed by a folder you own.";
}

std::optional<std::string> destinationRefusal(const fs::path& destination, std::optional<uid_t> rootUser)
{
    try {
        installTarget(destination);
    } catch (const InstallerError& refused) {
        return refused.what();
    }
    // Unjudged, the walk still refuses a way through something that is no folder.
    const SafeWay way(destination, rootUser, false);
    if (way.refused())
        return openStepRefusal(destination, *way.refused());
    return std::nullopt;
}

std::optional<uid_t> privilegedUser(const fs::path& pkexec)
{
    struct stat info{};
    if (::stat(pkexec.c_str(), &info) != 0)
        return std::nullopt;
    return (info.st_mode & S_ISUID) != 0 ? info.st_uid : ::geteuid();
}

void directInstall(const fs::path& source, const fs::path& destination, const std::vector<fs::path>& ownFolders,
                   const fs::path& legacyDestination, const CopyHooks& hooks)
{
    const fs::path target = installTarget(destination);
    if (!fs::is_directory(source))
        throw InstallerError::step("The installer payload is missing its Verseloom application.");
    // Only root's own copy is judged: any other user's is theirs to make.
    const SafeWay way(destination, ::geteuid() == 0 ? std::optional<uid_t>(0) : std::nullopt, true);
    if (way.refused())
        throw InstallerError::step(openStepRefusal(destination, *way.refused()));
    // Everything in the destination is found from this folder, never again by its path.
    const DestinationLock lock(way.folder(), destination);
    checkInstallTarget(source, destination, ownFolders, legacyDestination);
    removeLeftoverStages(lock.fd(), "new");

    const std::uintmax_t needed = spaceNeeded(source, blockSizeIn(destination));
    if (const auto available = freeSpaceIn(destination, hooks); available && needed > *available)
        throw InstallerError::step(notEnoughSpace(destination, needed, *available));

    const std::string run = Uuid::random().text();
    Stage fresh(lock.fd(), destination, run, "new");
    std::optional<TargetEntry> current;
    try {
        fresh.mark();
        stageTree(source, fresh);
        if (hooks.staged)
            hooks.staged();
        // Something may have taken the name while the copy ran: only what is recognised
        // now is moved aside and removed. Its identity is read first, then that very
        // entry is checked.
        current.emplace(lock.fd(), target, legacyDestination);
    } catch (const fs::filesystem_error& e) {
        if (!isOutOfSpace(e.code()))
            throw;
        // Said with what is free once the partial copy is gone.
        fresh.clear();
        throw InstallerError::step(notEnoughSpace(destination, needed, freeSpaceIn(destination, hooks).value_or(0)));
    }
    if (hooks.checked)
        hooks.checked();
    if (!current->present()) {
        putInPlace(fresh, lock.fd(), target);
        removeLeftoverStages(lock.fd(), "old");
        return;
    }
    // Where the file system can swap the two trees in one step, the target is never
    // missing: the old tree ends in the stage, which goes with it.
    if (::renameat2(fresh.fd(), kAppFolderName, lock.fd(), kAppFolderName, RENAME_EXCHANGE) == 0) {
        if (identityAt(fresh.fd(), kAppFolderName) == current->identity()) {
            removeLeftoverStages(lock.fd(), "old");
            return;
        }
        // Not the install that was checked: it goes back where it was, untouched.
        if (::renameat2(fresh.fd(), kAppFolderName, lock.fd(), kAppFolderName, RENAME_EXCHANGE) != 0) {
            fresh.keep(false);
            throw notAnInstallationAndNotPutBack(target, fresh.tree());
        }
        throw notAnInstallation(target);
    }
    // Refused (EINVAL, ENOSYS…): the old tree is moved aside first, then the new one in.
    {
        Stage aside(lock.fd(), destination, run, "old");
        if (::renameat(lock.fd(), kAppFolderName, aside.fd(), kAppFolderName) != 0)
            throw fs::filesystem_error("cannot move the installed Verseloom aside", target,
                                       std::error_code(errno, std::generic_category()));
        if (identityAt(aside.fd(), kAppFolderName) != current->identity()) {
            // Not the install that was checked: it goes back where it was, untouched.
            if (!putBack(aside, lock.fd())) {
                aside.keep(false);
                throw notAnInstallationAndNotPutBack(target, aside.tree());
            }
            throw notAnInstallation(target);
        }
        try {
            aside.mark();
            putInPlace(fresh, lock.fd(), target);
        } catch (const std::exception& e) {
            if (!putBack(aside, lock.fd())) {
                // The old tree is all the user has left: it stays where it was moved.
                aside.keep(true);
                throw InstallerError::step("Could not put the new Verseloom in place (" + std::string(e.what()) +
                                           "), nor the old one back: it is kept in " + aside.tree().string() + ".");
            }
            throw;
        }
    }
    removeLeftoverStages(lock.fd(), "old");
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
    // the target and the folders above it again as root.
    checkInstallTarget(resolved, destination, ownFolders, legacyDestination);
    if (const auto refusal = destinationRefusal(destination, privilegedUser(pkexec)))
        throw InstallerError::step(*refusal);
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
