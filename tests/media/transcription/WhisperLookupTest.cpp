/*
 * Checks how the program finds a Whisper executable. It first walks a fixed list of places: the
 * runtime's venv, a path named in resolved-runtime.txt, fixed candidates, then user installs under
 * home. After those comes a "which" lookup over a composed search path. resolved-runtime.txt is
 * read strictly: paths are trimmed, must be absolute, must be valid UTF-8, and must name an
 * executable regular file; oversized files and pipes are passed over. WhisperLocator answers
 * find() by searching, and findWithoutWaiting() from what it already knows while a background
 * "which" refresh catches up. Destroying the locator stops that refresh. LookupSandbox supplies
 * the temporary root, home, data folder and lookup paths that every test edits.
 */
#include "TranscriptionTestSupport.h"

#include "media/transcription/LocalWhisperTranscriber.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include <sys/stat.h>
#include <fstream>

namespace vl {
namespace {

namespace fs = std::filesystem;
using test::LookupSandbox;
using test::writeScript;

void writeText(const fs::path& path, const std::string& text)
{
    fs::create_directories(path.parent_path());
    // std::ofstream creates files without the execute bit, so a file written here never counts as
    // executable, even when it starts with "#!".
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

TEST(WhisperLookup, executableMeansARegularFileWeMayRun)
{
    LookupSandbox box;
    const fs::path script = box.root.path() / "tool";
    writeScript(script);
    const fs::path plain = box.root.path() / "plain";
    writeText(plain, "#!/bin/sh\n");
    const fs::path folder = box.root.path() / "folder";
    fs::create_directories(folder); // folders carry the execute bit too
    const fs::path link = box.root.path() / "link";
    fs::create_symlink(script, link);
    const fs::path dangling = box.root.path() / "dangling";
    fs::create_symlink(box.root.path() / "gone", dangling);

    const struct {
        fs::path path;
        bool executable;
    } cases[] = {{script, true}, {link, true}, {plain, false}, {folder, false},
                 {dangling, false}, {box.root.path() / "missing", false}, {fs::path(), false}};
    for (const auto& c : cases)
        EXPECT_EQ(isExecutableFile(c.path), c.executable) << c.path;
}

// Puts an executable at each place of the search, from the last place to the
// first: each new one must win over all those placed before it.
TEST(WhisperLookup, searchesInItsFixedOrder)
{
    LookupSandbox box;
    const fs::path fixed = box.root.path() / "fixed";
    box.paths.fixedCandidates = {fixed / "first/whisper", fixed / "second/whisper"};
    const fs::path home = box.home;
    const fs::path elsewhere = box.root.path() / "elsewhere/whisper";

    const std::vector<fs::path> order = {
        box.runtimeFolder() / "venv/bin/whisper",
        elsewhere, // named by resolved-runtime.txt
        fixed / "first/whisper",
        fixed / "second/whisper",
        home / ".local/bin/whisper",
        home / ".local/pipx/venvs/openai-whisper/bin/whisper",
        home / ".pyenv/shims/whisper",
        home / "miniconda3/bin/whisper",
        home / "miniconda3/envs/a/bin/whisper",
        home / "miniconda3/envs/b/bin/whisper",
        home / "anaconda3/bin/whisper",
        home / "anaconda3/envs/tools/bin/whisper",
        home / "miniforge3/bin/whisper",
        home / "miniforge3/envs/asr/bin/whisper",
        home / "mambaforge/bin/whisper",
        home / "mambaforge/envs/x/bin/whisper",
    };
    // Before any script is placed, nothing in the sandbox may be found.
    WhisperLocator nothing(box.paths);
    EXPECT_EQ(nothing.find(), std::nullopt);

    for (auto it = order.rbegin(); it != order.rend(); ++it) {
        writeScript(*it);
        // elsewhere is reachable only through resolved-runtime.txt, so the file is written when
        // its turn comes. It stays for the later rounds, whose entries sit earlier in the order
        // and must still win over it.
        if (*it == elsewhere)
            writeText(box.runtimeFolder() / "resolved-runtime.txt", elsewhere.string() + "\n");
        // A new locator each round keeps any answer remembered from the previous round out of the
        // result. Both ways of asking must agree.
        WhisperLocator locator(box.paths);
        EXPECT_EQ(locator.find(), *it);
        EXPECT_EQ(locator.findWithoutWaiting(), *it);
    }
}

TEST(WhisperLookup, readsResolvedRuntimeFileStrictly)
{
    LookupSandbox box;
    const fs::path target = box.root.path() / "opt/whisper";
    writeScript(target);
    const fs::path plain = box.root.path() / "plain-whisper";
    writeText(plain, "not executable");
    const fs::path file = box.runtimeFolder() / "resolved-runtime.txt";

    const struct {
        const char* label;
        std::string contents;
        bool found;
    } cases[] = {
        {"path with line break and spaces", "  " + target.string() + " \r\n\n", true},
        {"plain path", target.string(), true},
        {"relative path", fs::relative(target, fs::current_path()).string(), false},
        {"file without execute permission", plain.string(), false},
        {"a folder", target.parent_path().string(), false},
        {"blank", " \n", false},
        {"invalid UTF-8", target.string() + "\xff", false},
    };
    for (const auto& c : cases) {
        writeText(file, c.contents);
        const auto found = resolvedWhisperPath(box.paths);
        EXPECT_EQ(found.has_value(), c.found) << c.label;
        if (c.found && found) {
            EXPECT_EQ(*found, target) << c.label;
        }
    }
    // With the file gone, no lookup of it succeeds.
    fs::remove(file);
    EXPECT_EQ(resolvedWhisperPath(box.paths), std::nullopt);
}

// The file is read on the window's thread: a pipe or a huge file in its place is passed
// over, never waited on or read whole.
TEST(WhisperLookup, aResolvedRuntimeFileThatIsNoPlainSmallFileIsPassedOver)
{
    LookupSandbox box;
    const fs::path target = box.root.path() / "opt/whisper";
    writeScript(target);
    const fs::path file = box.runtimeFolder() / "resolved-runtime.txt";
    fs::create_directories(file.parent_path());

    // Trimmed, this would be a valid path. About 1 MiB of trailing spaces means the refusal must
    // come from the file's size, not its contents.
    writeText(file, target.string() + std::string(1 << 20, ' '));
    EXPECT_EQ(resolvedWhisperPath(box.paths), std::nullopt) << "a file far larger than a path";

    fs::remove(file);
    // A fifo in the file's place: opening it for reading blocks until a writer appears.
    ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
    std::atomic<bool> returned = false;
    // The thread polls up to 300 × 100 ms = 30 s. If the lookup is still blocked by then, opening
    // a writer frees it so the test ends rather than hangs. Writing the target means a lookup that
    // did wait would find a path and fail the check.
    std::thread letGo([&] {
        // Should the read wait for a writer, one comes after a generous ceiling.
        for (int i = 0; i < 300 && !returned; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (!returned) {
            std::ofstream writer(file);
            writer << target.string();
        }
    });
    const auto found = resolvedWhisperPath(box.paths);
    returned = true;
    letGo.join();
    EXPECT_EQ(found, std::nullopt) << "a pipe in the file's place";
}

TEST(WhisperLookup, runtimeFolderFollowsTheDataFolder)
{
    LookupSandbox box;
    // The runtime folder sits under the data folder at "Verseloom/whisper-runtime".
    EXPECT_EQ(whisperRuntimeFolder(box.paths), box.data / "Verseloom/whisper-runtime");
}

TEST(WhisperLookup, whichSearchPathPutsUserFoldersFirstAndOwnPathLast)
{
    WhisperLookupPaths paths;
    paths.home = "/home/ada";
    paths.pathVariable = std::nullopt;
    // With no PATH, the list of the program's own folders keeps its trailing ':' and ends there.
    // Folders from PATH follow after it.
    EXPECT_EQ(whichSearchPath(paths),
              "/home/ada/.pyenv/shims:/home/ada/.local/bin:/opt/homebrew/bin:/usr/local/bin:/usr/bin:/bin:");
    paths.pathVariable = "/snap/bin:/sbin";
    EXPECT_EQ(whichSearchPath(paths),
              "/home/ada/.pyenv/shims:/home/ada/.local/bin:/opt/homebrew/bin:/usr/local/bin:/usr/bin:/bin:"
              "/snap/bin:/sbin");
}

TEST(WhisperLookup, whichFindsWhisperOnTheApplicationsPath)
{
    LookupSandbox box;
    const fs::path bin = box.root.path() / "bin";
    box.paths.pathVariable = bin.string();
    // Before the script exists, "which" over the given path finds nothing.
    EXPECT_EQ(whichWhisper(box.paths), std::nullopt);

    writeScript(bin / "whisper");
    EXPECT_EQ(whichWhisper(box.paths), bin / "whisper");
    WhisperLocator locator(box.paths);
    EXPECT_EQ(locator.find(), bin / "whisper");

    // A "which" program that cannot be started gives no answer rather than an error.
    box.paths.whichProgram = box.root.path() / "no-such-which";
    EXPECT_EQ(whichWhisper(box.paths), std::nullopt);
}

TEST(WhisperLookup, whichOutputMustNameAnExecutable)
{
    LookupSandbox box;
    const fs::path plain = box.root.path() / "plain";
    writeText(plain, "x");
    // A "which" that prints a non-executable file, a folder, or a message must not be trusted: its
    // output has to name an executable.
    for (const std::string& printed : {plain.string(), box.root.path().string(), std::string("whisper not found")}) {
        box.paths.whichProgram = box.root.path() / "which";
        writeScript(box.paths.whichProgram, "#!/bin/sh\necho '" + printed + "'\n");
        EXPECT_EQ(whichWhisper(box.paths), std::nullopt) << printed;
    }
}

TEST(WhisperLookup, askingWithoutWaitingNeverWaitsForWhich)
{
    LookupSandbox box;
    box.paths.whichProgram = box.root.path() / "slow-which";
    // Leaves a mark only if it is allowed to sleep out its half minute.
    const auto finished = box.root.path() / "which-finished";
    // The slow "which" leaves its mark only if it is allowed to run for its full 30 seconds.
    writeScript(box.paths.whichProgram, "#!/bin/sh\nsleep 30\ntouch '" + finished.string() + "'\n");
    {
        WhisperLocator locator(box.paths);
        // Both calls return at once with nothing, because the background lookup is still asleep.
        EXPECT_EQ(locator.findWithoutWaiting(), std::nullopt);
        EXPECT_EQ(locator.findWithoutWaiting(), std::nullopt);
        // The transcriber's own locator starts a second slow lookup, and isAvailable must not wait
        // on it either.
        LocalWhisperTranscriber whisper("base", std::make_shared<WhisperLocator>(box.paths));
        EXPECT_FALSE(whisper.isAvailable());
    } // going away stops the slow lookup instead of waiting it out
    EXPECT_FALSE(std::filesystem::exists(finished)) << "the lookup was waited out";
}

TEST(WhisperLookup, answerWithoutWaitingCatchesUpWithWhich)
{
    LookupSandbox box;
    const fs::path found = box.root.path() / "bin/whisper";
    writeScript(found);
    box.paths.whichProgram = box.root.path() / "which";
    writeScript(box.paths.whichProgram, "#!/bin/sh\necho '" + found.string() + "'\n");

    WhisperLocator locator(box.paths);
    // The first call's answer is ignored. Only the refresh it starts matters, and waitForRefresh
    // lets it finish.
    locator.findWithoutWaiting(); // starts the refresh
    locator.waitForRefresh();
    EXPECT_EQ(locator.findWithoutWaiting(), found);

    // A remembered path that has since gone is not offered.
    fs::remove(found);
    EXPECT_EQ(locator.findWithoutWaiting(), std::nullopt);
}

} // namespace
} // namespace vl
