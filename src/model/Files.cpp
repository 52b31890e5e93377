#include "model/Files.h"

#include "model/Log.h"
#include "model/Uuid.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <limits>
#include <fcntl.h>
#include <fstream>
#include <utility>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace vl::files {

namespace fs = std::filesystem;

namespace {

[[noreturn]] void fail(const char* what, const fs::path& path, int error)
{
    throw fs::filesystem_error(what, path, std::error_code(error, std::generic_category()));
}

} // namespace

namespace {

// Writes bytes to a fresh temporary file beside `path` and flushes it to disk; returns
// its name. On failure nothing of it is left.
fs::path writeTemporarySibling(const fs::path& path, std::string_view bytes)
{
    const fs::path temp = temporarySibling(path);
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0)
        fail("cannot create file", temp, errno);
    std::size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (n < 0) {
            if (errno == EINTR) continue;
            const int error = errno;
            ::close(fd);
            ::unlink(temp.c_str());
            fail("cannot write file", temp, error);
        }
        written += static_cast<std::size_t>(n);
    }
    // The descriptor is closed whether or not the flush worked: a failed save must
    // not leak one per attempt while the autosave keeps retrying.
    const int synced = ::fsync(fd) == 0 ? 0 : errno;
    const int closed = ::close(fd) == 0 ? 0 : errno;
    if (synced != 0 || closed != 0) {
        ::unlink(temp.c_str());
        fail("cannot flush file", temp, synced != 0 ? synced : closed);
    }
    return temp;
}

} // namespace

void writeAtomically(const fs::path& path, std::string_view bytes)
{
    const fs::path temp = writeTemporarySibling(path, bytes);
    if (::rename(temp.c_str(), path.c_str()) != 0) {
        const int error = errno;
        ::unlink(temp.c_str());
        fail("cannot replace file", path, error);
    }
}

void writeNewAtomically(const fs::path& path, std::string_view bytes)
{
    const fs::path temp = writeTemporarySibling(path, bytes);
    const std::error_code renamed = renameIntoFreeName(temp, path);
    if (!renamed)
        return;
    ::unlink(temp.c_str());
    fail("cannot create file", path, renamed.value());
}

namespace {

std::error_code lastError()
{
    return {errno, std::generic_category()};
}

bool isTakenAt(int folder, const fs::path& name)
{
    struct stat status {};
    return ::fstatat(folder, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0;
}

// For a file system that refuses RENAME_NOREPLACE.
std::error_code renameIntoFreeNameWithoutTheFlag(int fromFolder, const fs::path& from, int toFolder,
                                                 const fs::path& to)
{
    struct stat status {};
    if (::fstatat(fromFolder, from.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0)
        return lastError();
    if (!S_ISDIR(status.st_mode)) {
        // A hard link never replaces anything; once it is there the old name goes.
        if (::linkat(fromFolder, from.c_str(), toFolder, to.c_str(), 0) != 0)
            return lastError();
        ::unlinkat(fromFolder, from.c_str(), 0);
        return {};
    }
    // A folder cannot be linked. rename(2) replaces only an empty folder, so a name seen
    // free here could only lose an empty folder made in the instant before the rename.
    if (isTakenAt(toFolder, to))
        return std::make_error_code(std::errc::file_exists);
    if (errno != ENOENT)
        return lastError();
    if (::renameat(fromFolder, from.c_str(), toFolder, to.c_str()) == 0)
        return {};
    const std::error_code error = lastError();
    return isTakenAt(toFolder, to) ? std::make_error_code(std::errc::file_exists) : error;
}

} // namespace

std::error_code renameIntoFreeNameAt(int fromFolder, const fs::path& from, int toFolder, const fs::path& to)
{
    if (::renameat2(fromFolder, from.c_str(), toFolder, to.c_str(), RENAME_NOREPLACE) == 0)
        return {};
    if (errno != EINVAL && errno != ENOSYS)
        return lastError();
    return renameIntoFreeNameWithoutTheFlag(fromFolder, from, toFolder, to);
}

std::error_code renameIntoFreeName(const fs::path& from, const fs::path& to)
{
    return renameIntoFreeNameAt(AT_FDCWD, from, AT_FDCWD, to);
}

Descriptor::~Descriptor()
{
    if (fd_ >= 0)
        ::close(fd_);
}

void Descriptor::replaceWith(Descriptor& other)
{
    std::swap(fd_, other.fd_);
}

int Descriptor::close()
{
    return fd_ < 0 ? 0 : ::close(std::exchange(fd_, -1));
}

std::string readAll(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        fail("cannot open file", path, errno ? errno : ENOENT);
    std::ostringstream out;
    out << in.rdbuf();
    if (in.bad())
        fail("cannot read file", path, EIO);
    return std::move(out).str();
}

std::string megabytesText(std::uintmax_t bytes)
{
    return std::to_string(bytes >> 20) + " MB";
}

namespace {

[[noreturn]] void refuseUnreadable(int error)
{
    throw FileRefused(FileRefused::Reason::unreadable, std::strerror(error));
}

[[noreturn]] void refuseTooLarge(std::uintmax_t maxBytes)
{
    throw FileRefused(FileRefused::Reason::tooLarge, "it is larger than " + megabytesText(maxBytes));
}

// Refuses what is not a plain file small enough, from its status.
void checkKind(const struct stat& status, std::uintmax_t maxBytes)
{
    if (S_ISDIR(status.st_mode))
        throw FileRefused(FileRefused::Reason::folder, "it is a folder");
    if (!S_ISREG(status.st_mode))
        throw FileRefused(FileRefused::Reason::notPlainFile, "it is not a plain file");
    if (static_cast<std::uintmax_t>(status.st_size) > maxBytes)
        refuseTooLarge(maxBytes);
}

} // namespace

namespace {

// An open plain file of at most `maxBytes`, refused as readRegularFile refuses.
class RegularFile {
public:
    RegularFile(const fs::path& path, std::uintmax_t maxBytes)
    {
        // Look before opening: opening a device may already do something.
        if (::stat(path.c_str(), &status) != 0)
            refuseUnreadable(errno);
        checkKind(status, maxBytes);
        // O_NONBLOCK: should a FIFO have taken the name since, the open returns at once.
        fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
        if (fd < 0)
            refuseUnreadable(errno);
        if (::fstat(fd, &status) != 0) {
            ::close(fd);
            refuseUnreadable(errno);
        }
        try {
            checkKind(status, maxBytes);
        } catch (...) {
            ::close(fd);
            throw;
        }
    }
    ~RegularFile() { ::close(fd); }
    RegularFile(const RegularFile&) = delete;
    RegularFile& operator=(const RegularFile&) = delete;

    // Reads up to `count` bytes to `at`; 0 at the end of the file.
    std::size_t read(char* at, std::size_t count) const
    {
        for (;;) {
            const ssize_t n = ::read(fd, at, count);
            if (n >= 0)
                return static_cast<std::size_t>(n);
            if (errno != EINTR)
                refuseUnreadable(errno);
        }
    }

    int fd = -1;
    struct stat status {};
};

} // namespace

std::string readRegularFileStart(const fs::path& path, std::size_t count)
{
    const RegularFile file(path, std::numeric_limits<std::uintmax_t>::max());
    std::string bytes(count, '\0');
    std::size_t filled = 0;
    while (filled < count) {
        const std::size_t n = file.read(bytes.data() + filled, count - filled);
        if (n == 0)
            break;
        filled += n;
    }
    bytes.resize(filled);
    return bytes;
}

std::string readRegularFile(const fs::path& path, std::uintmax_t maxBytes)
{
    const RegularFile file(path, maxBytes);
    std::string bytes;
    bytes.resize(static_cast<std::size_t>(file.status.st_size));
    std::size_t filled = 0;
    for (;;) {
        if (filled == bytes.size()) {
            if (bytes.size() > maxBytes)
                refuseTooLarge(maxBytes);
            // It may have grown since fstat: look for more, one byte past the cap at most.
            bytes.resize(std::min<std::uintmax_t>(bytes.size() + 65536, maxBytes + 1));
        }
        const std::size_t n = file.read(bytes.data() + filled, bytes.size() - filled);
        if (n == 0)
            break;
        filled += n;
    }
    bytes.resize(filled);
    if (bytes.size() > maxBytes)
        refuseTooLarge(maxBytes);
    return bytes;
}

fs::path temporarySibling(const fs::path& path, std::string_view extension)
{
    return path.parent_path() / ("." + path.filename().string() + "." + Uuid::random().text() + std::string(extension));
}

bool isTemporarySiblingName(std::string_view name)
{
    std::string_view stem;
    for (std::string_view extension : {std::string_view(".tmp"), std::string_view(".part")}) {
        if (name.ends_with(extension)) {
            stem = name.substr(0, name.size() - extension.size());
            break;
        }
    }
    // ".<name>.<36-character UUID>", with a name of at least one character.
    constexpr std::size_t kUuidLength = 36;
    if (stem.size() < 1 + 1 + 1 + kUuidLength || stem.front() != '.')
        return false;
    const std::string_view id = stem.substr(stem.size() - kUuidLength);
    if (stem[stem.size() - kUuidLength - 1] != '.')
        return false;
    const auto parsed = Uuid::parse(id);
    return parsed && id == parsed->text();
}

fs::path temporaryPath(std::string_view prefix, std::string_view extension)
{
    return fs::temp_directory_path()
           / ("vl-" + std::string(prefix) + "-" + Uuid::random().text() + std::string(extension));
}

namespace {

bool isLinkAt(int at, const char* name)
{
    struct stat status {};
    return ::fstatat(at, name, &status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(status.st_mode);
}

bool isPlainFileAt(int at, const char* name)
{
    struct stat status {};
    return ::fstatat(at, name, &status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(status.st_mode);
}

// Opens `name` (in `at`) as a folder, never through a link in its last step.
int openFolderAt(int at, const char* name)
{
    return ::openat(at, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

} // namespace

std::optional<int> removePlainFilesIf(const fs::path& folder, const fs::path& within,
                                      const std::function<bool(const fs::path&)>& ours)
{
    const fs::path below = folder.lexically_relative(within);
    if (below.empty() || *below.begin() == "..")
        throw std::invalid_argument("a swept folder lies in the folder given for it");

    // Each step from `within` down is opened relative to the one before and never
    // through a link, so what is listed and removed is what was checked, whatever
    // is renamed meanwhile.
    Descriptor at(openFolderAt(AT_FDCWD, within.c_str()));
    fs::path reached = within;
    const auto refuse = [&](int parent, const fs::path& name) -> std::optional<int> {
        if (!isLinkAt(parent, name.c_str()))
            return 0; // missing or no folder: nothing to sweep
        logLine("Sweep", reached.string() + " is a link; nothing is removed through it, as the folder it leads to may be "
                         "shared with other projects");
        return std::nullopt;
    };
    if (at.get() < 0)
        return refuse(AT_FDCWD, within);
    for (const fs::path& step : below) {
        if (step.empty() || step == ".")
            continue;
        reached /= step;
        Descriptor next(openFolderAt(at.get(), step.c_str()));
        if (next.get() < 0)
            return refuse(at.get(), step);
        at.replaceWith(next);
    }

    // The listing reads its own copy of the descriptor, which closedir closes.
    const int listingFd = ::fcntl(at.get(), F_DUPFD_CLOEXEC, 0);
    DIR* listing = listingFd < 0 ? nullptr : ::fdopendir(listingFd);
    if (!listing) {
        if (listingFd >= 0)
            ::close(listingFd);
        return 0;
    }
    std::vector<std::string> found;
    while (const dirent* entry = ::readdir(listing)) {
        const std::string_view name = entry->d_name;
        if (name == "." || name == "..")
            continue;
        if (isPlainFileAt(at.get(), entry->d_name) && ours(folder / name))
            found.emplace_back(name);
    }
    ::closedir(listing);
    int removed = 0;
    for (const std::string& name : found) {
        // Looked at again right before: a name that became a link or a folder stays.
        if (isPlainFileAt(at.get(), name.c_str()) && ::unlinkat(at.get(), name.c_str(), 0) == 0)
            ++removed;
    }
    return removed;
}

TemporaryDirectory::TemporaryDirectory(std::string_view prefix)
    : path_(temporaryPath(prefix))
{
    fs::create_directories(path_);
}

TemporaryDirectory::~TemporaryDirectory()
{
    std::error_code ignored;
    fs::remove_all(path_, ignored);
}

} // namespace vl::files
