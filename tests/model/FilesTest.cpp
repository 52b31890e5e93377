#include "model/Files.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <utility>

using namespace vl;

namespace {

// Set by a test: the next flush fails with this error, and the descriptor it was
// asked to flush is kept for the test to look at.
int failNextSyncWith = 0;
int failedSyncDescriptor = -1;

} // namespace

// The program's calls to fsync land here (an executable's own definition comes
// before the C library's); all but the one a test fails go on to the real one.
extern "C" int fsync(int fd)
{
    if (failNextSyncWith != 0) {
        errno = std::exchange(failNextSyncWith, 0);
        failedSyncDescriptor = fd;
        return -1;
    }
    using Sync = int (*)(int);
    static const auto real = reinterpret_cast<Sync>(dlsym(RTLD_NEXT, "fsync"));
    return real(fd);
}

namespace {

// Set by a test: renames asking for RENAME_NOREPLACE fail with this error, as on a file
// system that cannot do them (NFS, 9p, FUSE without rename2).
int refuseNoReplaceWith = 0;

} // namespace

extern "C" int renameat2(int fromFolder, const char* from, int toFolder, const char* to, unsigned int flags) noexcept
{
    if (refuseNoReplaceWith != 0 && (flags & RENAME_NOREPLACE) != 0) {
        errno = refuseNoReplaceWith;
        return -1;
    }
    using Rename = int (*)(int, const char*, int, const char*, unsigned int);
    static const auto real = reinterpret_cast<Rename>(dlsym(RTLD_NEXT, "renameat2"));
    return real(fromFolder, from, toFolder, to, flags);
}

TEST(Files, AFailedFlushClosesItsFileAndLeavesTheOldOne)
{
    files::TemporaryDirectory folder("files-test");
    const auto path = folder.path() / "project.json";
    files::writeAtomically(path, "old");

    failNextSyncWith = EIO;
    try {
        files::writeAtomically(path, "new");
        FAIL() << "a failed flush is a failed write";
    } catch (const std::filesystem::filesystem_error& e) {
        EXPECT_EQ(e.code().value(), EIO);
    }
    ASSERT_GE(failedSyncDescriptor, 0);
    errno = 0;
    EXPECT_EQ(::fcntl(failedSyncDescriptor, F_GETFD), -1) << "the temporary file's descriptor is still open";
    EXPECT_EQ(errno, EBADF);
    EXPECT_EQ(files::readAll(path), "old");
    int entries = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder.path()))
        ++entries;
    EXPECT_EQ(entries, 1) << "the temporary file is removed";
}

// A sweep removes only plain files it can see directly in a real folder of the project:
// never through a folder that is a link (it may be shared with other projects), nor a
// linked file's target. Folders above the project's may be links.
TEST(Files, ASweepNeverReachesThroughALinkInsideTheProject)
{
    namespace fs = std::filesystem;
    files::TemporaryDirectory folder("sweep-test");
    const fs::path data = folder.path() / "data";
    const fs::path project = data / "projects" / "PROJECT";
    const fs::path shared = folder.path() / "larger disk" / "clips";
    const fs::path otherDisk = folder.path() / "other disk";
    const auto write = [](const fs::path& path) {
        fs::create_directories(path.parent_path());
        std::ofstream(path) << "a clip";
        return path;
    };
    const auto clipIn = [](const fs::path& where) { return where / "0D3F6A52-57C6-4C7B-9D43-6A7A4B0C1E11.mov"; };
    const auto isClip = [](const fs::path& path) { return path.extension() == ".mov"; };

    struct Case {
        const char* name;
        std::function<fs::path()> setUp; // the project's folder as the sweep is given it
        std::string swept;               // relative to that folder
        std::optional<int> removed;
    };
    const Case cases[] = {
        {"a clips folder linked to a shared one",
         [&] {
             write(clipIn(shared));
             fs::create_directories(project);
             fs::create_directory_symlink(shared, project / "clips");
             return project;
         },
         "clips", std::nullopt},
        {"a linked folder further down",
         [&] {
             write(clipIn(shared));
             fs::create_directories(project / "clips");
             fs::create_directory_symlink(shared.parent_path(), project / "clips" / "more");
             return project;
         },
         "clips/more/clips", std::nullopt},
        {"a linked project folder",
         [&] {
             write(clipIn(shared));
             fs::create_directories(project.parent_path());
             fs::create_directory_symlink(shared.parent_path(), project);
             return project;
         },
         "clips", std::nullopt},
        {"the project's own folder swept through a link to it",
         [&] {
             write(clipIn(shared));
             fs::create_directories(project.parent_path());
             fs::create_directory_symlink(shared, project);
             return project;
         },
         ".", std::nullopt},
        {"a data folder on another disk",
         [&] {
             write(clipIn(otherDisk / "projects" / "PROJECT" / "clips"));
             fs::create_directory_symlink(otherDisk, data);
             return project;
         },
         "clips", 1},
        {"a plain clips folder",
         [&] {
             write(clipIn(project / "clips"));
             return project;
         },
         "clips", 1},
        {"a missing clips folder", [&] { fs::create_directories(project); return project; }, "clips", 0},
    };
    for (const auto& c : cases) {
        for (const fs::path& path : {data, shared.parent_path(), otherDisk})
            fs::remove_all(path);
        const fs::path within = c.setUp();
        const fs::path swept = (within / c.swept).lexically_normal();
        // Something in the swept folder that is not the program's, and a clip name
        // that is only a link to a clip elsewhere.
        const fs::path target = write(folder.path() / "target" / "the user's.mov");
        std::error_code none;
        if (fs::is_directory(swept, none)) {
            write(swept / "notes.txt");
            fs::create_symlink(target, swept / "8A1B4C2D-1E2F-4A3B-9C4D-5E6F7A8B9C0D.mov");
        }

        EXPECT_EQ(files::removePlainFilesIf(swept, within, isClip), c.removed) << c.name;
        const bool wasShared = !c.removed.has_value();
        EXPECT_EQ(fs::exists(clipIn(fs::canonical(swept, none))), wasShared) << c.name;
        EXPECT_TRUE(fs::exists(target)) << c.name << ": a linked file's target stays";
        if (fs::is_directory(swept, none)) {
            EXPECT_TRUE(fs::is_symlink(swept / "8A1B4C2D-1E2F-4A3B-9C4D-5E6F7A8B9C0D.mov")) << c.name;
            EXPECT_TRUE(fs::exists(swept / "notes.txt")) << c.name;
        }
    }
}

// Renaming into a free name works on every file system, and never replaces what holds the
// name: with the kernel's no-replace rename, and where it is refused.
TEST(Files, ARenameIntoAFreeNameNeverReplacesWhateverTheFileSystem)
{
    namespace fs = std::filesystem;
    const auto write = [](const fs::path& path, const std::string& text) {
        fs::create_directories(path.parent_path());
        std::ofstream(path) << text;
    };
    const auto read = [](const fs::path& path) { return files::readAll(path); };
    struct Case {
        const char* what;
        bool folder;                                  // what is renamed: a folder, else a file
        std::function<void(const fs::path&)> taken;   // what holds the name already; empty: nothing
    };
    const Case cases[] = {
        {"a file into a free name", false, {}},
        {"a folder into a free name", true, {}},
        {"a file onto a file", false, [&](const fs::path& to) { write(to, "theirs"); }},
        {"a folder onto an empty folder", true, [](const fs::path& to) { fs::create_directory(to); }},
        {"a file onto an empty folder", false, [](const fs::path& to) { fs::create_directory(to); }},
        {"a folder onto a file", true, [&](const fs::path& to) { write(to, "theirs"); }},
        {"a folder onto a link", true, [](const fs::path& to) { fs::create_symlink("nowhere", to); }},
    };
    for (const int refusal : {0, EINVAL, ENOSYS}) {
        for (const auto& c : cases) {
            const std::string what =
                std::string(c.what) + (refusal == 0 ? "" : refusal == EINVAL ? ", EINVAL" : ", ENOSYS");
            files::TemporaryDirectory folder("rename-test");
            const fs::path from = folder.path() / "from", to = folder.path() / "to";
            if (c.folder)
                write(from / "inside.txt", "ours");
            else
                write(from, "ours");
            if (c.taken)
                c.taken(to);
            const auto before = fs::symlink_status(to).type();

            refuseNoReplaceWith = refusal;
            const std::error_code error = files::renameIntoFreeName(from, to);
            refuseNoReplaceWith = 0;

            if (!c.taken) {
                EXPECT_FALSE(error) << what << ": " << error.message();
                EXPECT_FALSE(fs::exists(fs::symlink_status(from))) << what << ": the old name is gone";
                EXPECT_EQ(read(c.folder ? to / "inside.txt" : to), "ours") << what;
            } else {
                EXPECT_EQ(error, std::errc::file_exists) << what << ": " << error.message();
                EXPECT_EQ(fs::symlink_status(to).type(), before) << what << ": what held the name stays";
                if (before == fs::file_type::regular) {
                    EXPECT_EQ(read(to), "theirs") << what;
                }
                EXPECT_EQ(read(c.folder ? from / "inside.txt" : from), "ours") << what << ": nothing moved";
            }
        }
    }

    // A new file is written where the flag is refused too, and never over another.
    files::TemporaryDirectory folder("rename-test");
    refuseNoReplaceWith = EINVAL;
    EXPECT_NO_THROW(files::writeNewAtomically(folder.path() / "lyrics.txt", "new"));
    EXPECT_THROW(files::writeNewAtomically(folder.path() / "lyrics.txt", "newer"), fs::filesystem_error);
    refuseNoReplaceWith = 0;
    EXPECT_EQ(read(folder.path() / "lyrics.txt"), "new");
    int entries = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(folder.path()))
        ++entries;
    EXPECT_EQ(entries, 1) << "no temporary file is left";
}
