#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>

namespace vl::files {

// Writes bytes to a temporary file beside `path`, flushes it to disk and renames
// it over `path`, so a reader sees the old file or the new one, never half of one.
// Throws std::filesystem::filesystem_error; on failure the old file is untouched.
void writeAtomically(const std::filesystem::path& path, std::string_view bytes);

// The same, for a file that must not replace anything: when `path` is taken (by a
// file, a folder or a link) whatever is there stays and this throws
// std::filesystem::filesystem_error with std::errc::file_exists.
void writeNewAtomically(const std::filesystem::path& path, std::string_view bytes);

// Renames `from` to `to` only while `to` is free: whatever takes the name meanwhile (a
// file, a link, even an empty folder, which rename(2) would replace) stays, and the
// answer is std::errc::file_exists. Empty on success; otherwise the error.
// File systems that cannot rename that way (NFS, 9p, eCryptfs, FUSE without rename2)
// get a way that still never replaces: a hard link and the old name's removal for a
// file, and for a folder a plain rename once the name is seen free, which could only
// ever replace an empty folder made in that very instant.
std::error_code renameIntoFreeName(const std::filesystem::path& from, const std::filesystem::path& to);

// The same, with each name relative to an open folder (AT_FDCWD: the working folder),
// so that what is renamed is found in that folder whatever is renamed around it.
std::error_code renameIntoFreeNameAt(int fromFolder, const std::filesystem::path& from, int toFolder,
                                     const std::filesystem::path& to);

// An open file descriptor, closed when this goes (-1: none).
class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor();
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }
    // Takes `other`'s descriptor in place of this one's, which it closes.
    void replaceWith(Descriptor& other);
    // Closes now and answers close(2)'s result, so a failure to write out the last
    // bytes is seen.
    int close();

private:
    int fd_;
};

// A fresh hidden name beside `path`, ".<name>.<random><extension>", for a file
// written there and renamed over `path` once complete (a rename within one
// folder stays on one file system).
std::filesystem::path temporarySibling(const std::filesystem::path& path, std::string_view extension = ".tmp");

// Whether a file name is one temporarySibling makes with ".tmp" or ".part": what a
// write that never finished leaves behind. A user's own names never match.
bool isTemporarySiblingName(std::string_view fileName);

// Removes the plain files directly in `folder` whose path `ours` accepts, and returns
// how many went. Links are never followed nor removed, nor is anything but a plain
// file, so only files the program can tell it made go. `folder` lies in `within`
// (a project's folder; `folder` itself may be it): when `within` or any folder from
// it down to `folder` is a link, nothing is removed, as the folder it leads to may
// be shared, and the log says so; then the answer is empty. Folders above `within`
// may be links. A folder that is missing or cannot be listed removes nothing.
std::optional<int> removePlainFilesIf(const std::filesystem::path& folder, const std::filesystem::path& within,
                                      const std::function<bool(const std::filesystem::path&)>& ours);

// Reads a whole file; throws std::filesystem::filesystem_error when it cannot.
std::string readAll(const std::filesystem::path& path);

// Why readRegularFile refused a path. what() is a phrase that completes "Could not
// read that file: " ("it is a folder", "it is larger than 8 MB", the system's words).
class FileRefused : public std::runtime_error {
public:
    enum class Reason { folder, notPlainFile, tooLarge, unreadable };
    FileRefused(Reason reason, const std::string& phrase) : std::runtime_error(phrase), reason_(reason) {}
    Reason reason() const { return reason_; }

private:
    Reason reason_;
};

// Reads a plain file of at most `maxBytes`. Anything else (a folder, a FIFO, a device,
// a socket) is refused before a byte is read, and the file is opened without blocking,
// so a pipe swapped in under the name cannot hang the caller; a file that grows past
// the cap while being read is refused too. Throws FileRefused.
std::string readRegularFile(const std::filesystem::path& path, std::uintmax_t maxBytes);

// The first `count` bytes of a plain file (all of it when shorter), refused and opened
// as readRegularFile does. Throws FileRefused.
std::string readRegularFileStart(const std::filesystem::path& path, std::size_t count);

// "8 MB": a byte cap in words, in whole mebibytes.
std::string megabytesText(std::uintmax_t bytes);

// A fresh, unused path in the system temporary folder: "vl-<prefix>-<random><extension>".
std::filesystem::path temporaryPath(std::string_view prefix, std::string_view extension = {});

// A folder in the system temporary folder, removed with everything in it when
// this object goes away.
class TemporaryDirectory {
public:
    explicit TemporaryDirectory(std::string_view prefix);
    ~TemporaryDirectory();
    TemporaryDirectory(const TemporaryDirectory&) = delete;
    TemporaryDirectory& operator=(const TemporaryDirectory&) = delete;

    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

} // namespace vl::files
