/*
 * Checks how WhisperRuntime finds python3, builds a venv in the application's runtime folder,
 * installs Whisper into it with pip, and locates a Whisper program elsewhere. Each test makes a
 * fresh Sandbox and sets it up with a scripted python3, a pip mode, an answer for `which` and its
 * own folders. It then calls WhisperRuntime's static functions on box.context.whisper. Installs go
 * through installFailure, which turns a thrown exception into its message, so an empty string
 * means success. The cases check the progress lines, the exact failure sentences, what a failed or
 * stopped build leaves on disk, and the order in which python3 and Whisper are looked for.
 */
#include "InstallerTestSupport.h"

#include "installer/InstallerError.h"
#include "installer/WhisperRuntime.h"

#include <gtest/gtest.h>

#include "model/Cancellation.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <stop_token>
#include <thread>

namespace vl::installer {
namespace {

namespace fs = std::filesystem;

using test::PipMode;
using test::Sandbox;
using test::writeScript;
using test::writeText;

// Runs one install and returns the message of whatever std::exception it throws, or an empty
// string when it completes, so a test compares the whole sentence rather than the exception type.
// When `log` is given, each progress line the install reports is appended to it in order; when it
// is null, the lines are dropped.
std::string installFailure(Sandbox& box, std::vector<std::string>* log = nullptr)
{
    try {
        WhisperRuntime::install(box.context.whisper, [log](const std::string& line) {
            if (log)
                log->push_back(line);
        });
    } catch (const std::exception& e) {
        return e.what();
    }
    return {};
}

// A first install in a clean sandbox must succeed and put whisper at venv/bin/whisper inside the
// runtime folder. It must run pip exactly twice and pass on both the installer's own status lines
// and every line pip prints, from stdout and stderr alike, in the order they came.
TEST(WhisperRuntime, buildsAVenvAndInstallsWhisperReportingEachLine)
{
    Sandbox box;
    box.fakePython();
    std::vector<std::string> log;
    ASSERT_EQ(installFailure(box, &log), "");

    const fs::path venv = WhisperRuntime::runtimeFolder(box.context.whisper) / "venv";
    EXPECT_EQ(WhisperRuntime::runtimeFolder(box.context.whisper), box.data / "Verseloom/whisper-runtime");
    EXPECT_EQ(WhisperRuntime::venvWhisperPath(box.context.whisper), venv / "bin/whisper");
    EXPECT_FALSE(fs::exists(WhisperRuntime::runtimeFolder(box.context.whisper) / "resolved-runtime.txt"))
        << "a built runtime is found in the venv, not linked";
    // The pip fake records its argument lines, so this also fixes the order: pip and wheel are
    // upgraded before the Whisper package is installed.
    EXPECT_EQ(box.pipCalls(), (std::vector<std::string>{"install --upgrade pip wheel",
                                                        "install --upgrade openai-whisper"}));

    // The line of 120 zeros stands for a long line from pip, which must arrive whole, not cut or
    // split.
    const std::vector<std::string> expected = {
        "Creating a local Python environment\u2026",
        "Preparing package installer\u2026",
        "Requirement already satisfied: pip",
        "Downloading the Whisper runtime \u2014 this can take several minutes\u2026",
        "Collecting openai-whisper",
        "Downloading openai_whisper-1.tar.gz",
        std::string(120, '0'),
        "warning on stderr",
        "Successfully installed openai-whisper",
        "Whisper runtime installed.",
    };
    EXPECT_EQ(log, expected);

    // Again over what is there: every step repeats, nothing is removed first.
    writeText(venv / "keep-me", "x");
    // A second run reuses the venv that is there: the file dropped into it survives, and pip runs
    // twice more, taking the recorded calls from 2 to 4.
    ASSERT_EQ(installFailure(box), "");
    EXPECT_TRUE(fs::exists(venv / "keep-me"));
    EXPECT_EQ(box.pipCalls().size(), 4u);
}

// Each case sets up one way to fail and expects the exact sentence thrown. It then checks that the
// failed run removed the application folder it had created, while the data folder above it stays.
TEST(WhisperRuntime, eachFailureEndsTheInstallWithItsSentence)
{
    // The pip failure names the venv's own python, run with -I, then the explanation on a new line
    // after the command.
    const auto pipFailure = [](const fs::path& venv) {
        return "A setup command failed (exit 1): " + (venv / "bin/python").string() +
               " -I -m pip install --upgrade openai-whisper\nthe Python package index could not be reached.";
    };
    // what labels the case in failure output, arrange sets up the sandbox, and message builds the
    // expected sentence from the venv path and the python3 the run found.
    const struct {
        const char* what;
        std::function<void(Sandbox&)> arrange;
        std::function<std::string(const fs::path& venv, const fs::path& python)> message;
    } cases[] = {
        {"no python3 anywhere", [](Sandbox&) {}, [](const fs::path&, const fs::path&) { return std::string(kMissingPythonMessage); }},
        {"venv fails", [](Sandbox& box) { box.fakePython(true, 1); },
         [](const fs::path& venv, const fs::path& python) {
             // fakePython(true, 1) makes the venv step exit with 1; the sentence quotes the
             // python3 that was found and the venv target, then names the missing venv module.
             return "A setup command failed (exit 1): " + python.string() + " -I -m venv " + venv.string() +
                    "\npython3\u2019s venv module is not installed (apt install python3.11-venv).";
         }},
        {"venv without pip", [](Sandbox& box) { box.fakePython(false); },
         [](const fs::path&, const fs::path&) { return std::string("The Python environment did not build correctly."); }},
        {"pip fails", [](Sandbox& box) { box.fakePython(); box.setPipMode(PipMode::fail); },
         [&](const fs::path& venv, const fs::path&) { return pipFailure(venv); }},
        {"no whisper after pip", [](Sandbox& box) { box.fakePython(); box.setPipMode(PipMode::noWhisper); },
         [](const fs::path&, const fs::path&) {
             return std::string("Whisper finished installing but its CLI could not be located.");
         }},
    };
    for (const auto& c : cases) {
        Sandbox box;
        c.arrange(box);
        const fs::path folder = WhisperRuntime::runtimeFolder(box.context.whisper);
        // The venv is always runtimeFolder/venv, and the python3 passed in is the one in
        // box.tools, the place the cases that have a python3 put it.
        EXPECT_EQ(installFailure(box), c.message(folder / "venv", box.tools / "python3")) << c.what;
        EXPECT_FALSE(fs::exists(box.data / "Verseloom")) << c.what << ": the folders the run made went with it";
        EXPECT_TRUE(fs::is_directory(box.data)) << c.what;
    }
    // The message for a missing python3 must also name the package that provides venv, so a user
    // who installs python3 alone is told about venv too.
    EXPECT_NE(std::string(kMissingPythonMessage).find("python3-venv"), std::string::npos);
}

// A build that fails takes back what it made (the venv, the runtime folder and the folders
// above it that were missing) and nothing else: a folder that was there stays with what
// it holds, and a folder swapped for a link meanwhile is never gone through.
TEST(WhisperRuntime, aFailedBuildTakesBackOnlyWhatItMade)
{
    // before is made before the run, duringVenv runs inside the scripted python3 while the venv
    // step is under way, and after is the full listing expected once the run has failed.
    const struct {
        const char* what;
        std::vector<std::string> before;  // below the data folder; a trailing "/" for a folder
        std::string duringVenv;           // shell run by the stand-in python3, in the data folder
        std::vector<std::string> after;   // everything below the data folder and the sandbox's "elsewhere"
    } cases[] = {
        {"nothing there", {}, "", {}},
        {"the application's folder there", {"Verseloom/projects/"}, "", {"Verseloom/", "Verseloom/projects/"}},
        {"an empty runtime folder there", {"Verseloom/whisper-runtime/"}, "",
         {"Verseloom/", "Verseloom/whisper-runtime/"}},
        {"a linked Whisper recorded", {"Verseloom/whisper-runtime/resolved-runtime.txt"}, "",
         {"Verseloom/", "Verseloom/whisper-runtime/", "Verseloom/whisper-runtime/resolved-runtime.txt"}},
        {"a venv of someone else's there", {"Verseloom/whisper-runtime/venv/keep"}, "",
         {"Verseloom/", "Verseloom/whisper-runtime/", "Verseloom/whisper-runtime/venv/",
          "Verseloom/whisper-runtime/venv/keep"}},
        {"the venv made as a link elsewhere", {}, "ln -s ../../../elsewhere Verseloom/whisper-runtime/venv",
         {"elsewhere/", "elsewhere/keep"}},
        {"a folder it made swapped for a link elsewhere", {},
         "mv Verseloom moved && mkdir -p ../elsewhere/whisper-runtime/venv && "
         ": > ../elsewhere/whisper-runtime/venv/keep && ln -s ../elsewhere Verseloom",
         {"Verseloom", "elsewhere/", "elsewhere/keep", "elsewhere/whisper-runtime/", "elsewhere/whisper-runtime/venv/",
          "elsewhere/whisper-runtime/venv/keep", "moved/", "moved/whisper-runtime/"}},
    };
    for (const auto& c : cases) {
        Sandbox box;
        // A folder beside the data folder with one file in it: every case expects it untouched,
        // and the link cases point at it.
        const fs::path elsewhere = box.root.path() / "elsewhere";
        fs::create_directories(elsewhere);
        writeText(elsewhere / "keep", "");
        // Entries ending in '/' become folders; the others become files holding "x".
        for (const std::string& entry : c.before) {
            if (entry.ends_with('/'))
                fs::create_directories(box.data / entry);
            else
                writeText(box.data / entry, "x");
        }
        // A python3 that does what the case says and fails as Debian's does without python3-venv.
        const fs::path python = box.tools / "python3";
        // The script exits 9 if it cannot enter the data folder or the case's shell command fails,
        // so a broken setup gives a different failure than the one expected. Otherwise it prints
        // the ensurepip error and exits 1, which install reports as the missing venv module.
        writeScript(python, "#!/bin/sh\ncd '" + box.data.string() + "' || exit 9\n" +
                                (c.duringVenv.empty() ? "" : c.duringVenv + " || exit 9\n") +
                                "echo 'Error: ensurepip is not available'\nexit 1\n");
        // Only this script is tried as python3.
        box.context.whisper.pythonCandidates = {python};
        EXPECT_NE(installFailure(box).find("venv module is not installed"), std::string::npos) << c.what;

        // What remains is listed as everything under the data folder plus, from the sandbox root,
        // only the elsewhere tree; other entries at the root are neither listed nor entered.
        std::vector<std::string> left;
        for (const fs::path& top : {box.data, box.root.path()}) {
            // recursive_directory_iterator does not follow directory links by default, so a link
            // is listed but never gone through, which keeps the swapped-folder case from listing
            // the same tree twice.
            for (auto it = fs::recursive_directory_iterator(top); it != fs::recursive_directory_iterator(); ++it) {
                const fs::path relative = it->path().lexically_relative(box.root.path());
                const std::string first = relative.begin()->string();
                // From the root, any top-level entry but elsewhere is skipped without descending,
                // since the data folder is already listed by the first pass.
                if (top == box.root.path() && first != "elsewhere") {
                    it.disable_recursion_pending();
                    continue;
                }
                // Data entries are named relative to the data folder and root entries relative to
                // the root, which is how `after` spells them.
                std::string name = it->path().lexically_relative(top == box.data ? box.data : box.root.path());
                // is_directory follows a link, so links are checked for as well and listed without
                // a slash, as "Verseloom" is in the swapped-folder case.
                if (it->is_directory() && !it->is_symlink())
                    name += "/";
                left.push_back(name);
            }
        }
        std::sort(left.begin(), left.end());
        std::vector<std::string> expected = c.after;
        // A case that does not list elsewhere expects it as it was made, so its folder and file
        // are added before the comparison.
        if (std::find(expected.begin(), expected.end(), "elsewhere/") == expected.end()) {
            expected.push_back("elsewhere/");
            expected.push_back("elsewhere/keep");
        }
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(left, expected) << c.what;
    }
}

// Runs once with no runtime and once with a working one installed first. A failed upgrade and a
// stopped one must both keep a working runtime and remove a venv they only half built.
TEST(WhisperRuntime, aStoppedOrFailedUpgradeKeepsAWorkingRuntimeAndDropsAHalfBuiltOne)
{
    for (const bool working : {false, true}) {
        Sandbox box;
        box.fakePython();
        const fs::path venv = WhisperRuntime::runtimeFolder(box.context.whisper) / "venv";
        if (working) {
            // Installing first leaves a whisper in the venv and two recorded pip calls.
            ASSERT_EQ(installFailure(box), "");
        }

        // Failed: the download ends with an error.
        box.setPipMode(PipMode::fail);
        EXPECT_NE(installFailure(box), "");
        EXPECT_EQ(WhisperRuntime::venvWhisperPath(box.context.whisper).has_value(), working) << working;
        EXPECT_EQ(fs::exists(venv), working) << working;

        // Stopped: the installer goes away while pip downloads.
        box.setPipMode(PipMode::hang);
        std::stop_source stop;
        std::atomic<bool> ended = false;
        // A second thread waits until the hanging pip call has been recorded and then requests the
        // stop, so the cancellation comes in the middle of the download.
        std::thread stopper([&] {
            // Until pip has started the download, however long that takes.
            while (!ended && box.pipCalls().size() < (working ? 6u : 4u))
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            stop.request_stop();
        });
        // install takes an optional stop token and throws Cancelled once a stop is requested.
        EXPECT_THROW(WhisperRuntime::install(box.context.whisper, [](const std::string&) {}, stop.get_token()),
                     Cancelled);
        // Set before the join so that the waiting loop ends even if the count was never reached.
        ended = true;
        stopper.join();
        EXPECT_EQ(WhisperRuntime::venvWhisperPath(box.context.whisper).has_value(), working) << working;
        EXPECT_EQ(fs::exists(venv), working) << working;
    }
}

// python3 must run with -I from the runtime folder, so that a venv.py in the folder the installer
// started from is never imported in place of the standard module.
TEST(WhisperRuntime, pythonRunsIsolatedFromTheFolderTheInstallerWasStartedIn)
{
    const fs::path systemPython = "/usr/bin/python3";
    if (!isExecutableFile(systemPython))
        GTEST_SKIP() << "needs the system's python3";
    Sandbox box;
    // The folder the installer is started from holds a venv.py of its own.
    const fs::path startedIn = box.root.path() / "downloads";
    // If this module were imported, it would create HIJACKED and exit with 3, which would make the
    // run fail in a different way.
    writeText(startedIn / "venv.py", "open('HIJACKED', 'w').write('x')\nraise SystemExit(3)\n");
    // The real python3, told not to fetch pip, and noting where it runs.
    const fs::path python = box.tools / "python3";
    // The script records its real working folder, then runs the system python3 with the
    // installer's arguments plus --without-pip, so venv builds an environment without pip.
    writeScript(python, "#!/bin/sh\npwd -P > " + (box.tools / "ran-in").string() + "\nexec " + systemPython.string() +
                            " \"$@\" --without-pip\n");
    box.context.whisper.pythonCandidates = {python};

    // The install starts from startedIn, so a lookup through the current folder would meet the
    // venv.py there.
    test::WorkingFolder from(startedIn);
    // The sentence about the environment shows that the real venv module ran and got as far as
    // building an environment without pip.
    EXPECT_EQ(installFailure(box), "The Python environment did not build correctly.")
        << "the standard venv module built an environment (without pip, as asked)";
    EXPECT_FALSE(fs::exists(startedIn / "HIJACKED"));
    // The run made the runtime folder and took it back when it failed.
    EXPECT_EQ(test::readText(box.tools / "ran-in"),
              (fs::canonical(box.data) / "Verseloom/whisper-runtime").string() + "\n");
}

// The fixed candidates are tried in order and must be executable files. Only when none is does
// findPython3 ask `which`, and it accepts that answer only as an absolute path.
TEST(WhisperRuntime, findsPython3AtItsPlacesThenThroughWhich)
{
    Sandbox box;
    const fs::path first = box.root.path() / "a/python3";
    const fs::path second = box.root.path() / "b/python3";
    const fs::path viaWhich = box.root.path() / "c/python3";
    // Neither fixed candidate exists yet, so the lookup falls through to `which`.
    writeScript(viaWhich, "#!/bin/sh\n");
    box.context.whisper.pythonCandidates = {first, second};
    box.setWhichAnswer(viaWhich.string());

    EXPECT_EQ(WhisperRuntime::findPython3(box.context.whisper), viaWhich);
    EXPECT_TRUE(box.whichRan());

    writeScript(second, "#!/bin/sh\n");
    box.setWhichAnswer(viaWhich.string());
    EXPECT_EQ(WhisperRuntime::findPython3(box.context.whisper), second);
    EXPECT_FALSE(box.whichRan()) << "a python3 at a fixed place needs no child process";

    // A file at the first place that is not executable is passed over, and the second is still
    // found.
    writeText(first, "not executable");
    EXPECT_EQ(WhisperRuntime::findPython3(box.context.whisper), second);

    // With no candidate left, both a relative answer from `which` and a `which` program that is
    // not there give no python3.
    fs::remove(second);
    box.setWhichAnswer("python3"); // relative: not a path we can run
    EXPECT_EQ(WhisperRuntime::findPython3(box.context.whisper), std::nullopt);
    box.context.whisper.lookup.whichProgram = box.root.path() / "no-which";
    EXPECT_EQ(WhisperRuntime::findPython3(box.context.whisper), std::nullopt);
}

// writeResolvedRuntime creates the runtime folders and stores the path as bare text.
// readResolvedRuntime ignores trailing whitespace and gives a path only when it names an
// executable file.
TEST(WhisperRuntime, theRuntimeFileIsWrittenBareAndReadOnlyWhenItNamesAProgram)
{
    Sandbox box;
    const fs::path whisper = box.root.path() / "elsewhere dir/whisper";
    writeScript(whisper, "#!/bin/sh\n");
    const fs::path file = WhisperRuntime::runtimeFolder(box.context.whisper) / "resolved-runtime.txt";

    // With nothing written yet, nothing is read.
    EXPECT_EQ(WhisperRuntime::readResolvedRuntime(box.context.whisper), std::nullopt);
    ASSERT_TRUE(WhisperRuntime::writeResolvedRuntime(box.context.whisper, whisper)) << "creates the folders first";
    EXPECT_EQ(test::readText(file), whisper.string());
    EXPECT_EQ(WhisperRuntime::readResolvedRuntime(box.context.whisper), whisper);

    // A trailing newline and spaces are ignored when the path is read back.
    writeText(file, whisper.string() + "\n   ");
    EXPECT_EQ(WhisperRuntime::readResolvedRuntime(box.context.whisper), whisper);

    // A file that exists but is not executable is refused.
    const fs::path plain = box.root.path() / "plain";
    writeText(plain, "x");
    writeText(file, plain.string());
    EXPECT_EQ(WhisperRuntime::readResolvedRuntime(box.context.whisper), std::nullopt);

    // A folder in the way of the file: the write reports failure instead of throwing.
    fs::remove(file);
    // A folder with a file inside sits where the runtime file goes, so the write cannot replace
    // it.
    fs::create_directories(file / "x");
    EXPECT_FALSE(WhisperRuntime::writeResolvedRuntime(box.context.whisper, whisper));
}

// detectWhisper must give what the application's own WhisperLocator gives for the same lookup
// settings: pipx and conda places under home, a fixed place that wins over home, and `which` as
// the last step.
TEST(WhisperRuntime, detectionFindsWhatTheApplicationsLookupFinds)
{
    const struct {
        const char* what;
        std::vector<std::string> present; // below the sandbox home, "@" for the fixed place
        bool viaWhich;
    } cases[] = {
        {"nothing", {}, false},
        {"pipx", {".local/pipx/venvs/openai-whisper/bin/whisper"}, false},
        {"a conda environment", {"miniforge3/envs/asr/bin/whisper"}, false},
        {"the fixed place wins over the home folder", {"@", ".local/bin/whisper"}, false},
        {"only `which` knows it", {}, true},
    };
    for (const auto& c : cases) {
        Sandbox box;
        // "@" means the first fixed candidate; the other entries are paths below the sandbox home,
        // each written as an executable script.
        for (const auto& place : c.present)
            writeScript(place == "@" ? box.context.whisper.lookup.fixedCandidates.front() : box.home / place,
                        "#!/bin/sh\n");
        const fs::path onPath = box.root.path() / "path/whisper";
        if (c.viaWhich) {
            writeScript(onPath, "#!/bin/sh\n");
            box.setWhichAnswer(onPath.string());
        }
        const auto detected = WhisperRuntime::detectWhisper(box.context.whisper);
        WhisperLocator application(box.context.whisper.lookup);
        // Both lookups read the same box.context.whisper.lookup, so any difference comes from the
        // lookups themselves and not from their input.
        EXPECT_EQ(detected, application.find()) << c.what;
        EXPECT_EQ(detected.has_value(), !c.present.empty() || c.viaWhich) << c.what;
        if (!c.present.empty() && c.present.front() == "@") {
            EXPECT_EQ(detected, box.context.whisper.lookup.fixedCandidates.front());
        }
    }
}

// A `which` answer that is not absolute is refused, even when a whisper is there relative to the
// current folder, and `which` is still asked each time.
TEST(WhisperRuntime, aRelativeAnswerOfWhichIsNoWhisper)
{
    Sandbox box;
    // An empty PATH entry: `which` answers with the whisper of the folder we run in.
    const fs::path folder = box.root.path() / "somewhere";
    writeScript(folder / "whisper", "#!/bin/sh\n");
    test::WorkingFolder from(folder);
    for (const char* answer : {"./whisper", "whisper"}) {
        box.setWhichAnswer(answer);
        EXPECT_EQ(WhisperRuntime::detectWhisper(box.context.whisper), std::nullopt) << answer;
        EXPECT_TRUE(box.whichRan()) << answer;
    }
}

// shortenedForHome puts ~ in place of home only when home ends at a folder boundary: /home/anna/x
// under /home/ann stays whole. A trailing slash on home is accepted, and a home of "/" or "" never
// shortens anything.
TEST(WhisperRuntime, homePathsAreShortenedAtAFolderBoundaryOnly)
{
    const struct {
        std::string path, home, shown;
    } cases[] = {
        {"/home/ann/.local/bin/whisper", "/home/ann", "~/.local/bin/whisper"},
        {"/home/ann/.local/bin/whisper", "/home/ann/", "~/.local/bin/whisper"},
        {"/home/anna/x", "/home/ann", "/home/anna/x"},
        {"/home/ann", "/home/ann", "~"},
        {"/usr/bin/whisper", "/home/ann", "/usr/bin/whisper"},
        {"/usr/bin/whisper", "/", "/usr/bin/whisper"},
        {"/usr/bin/whisper", "", "/usr/bin/whisper"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(shortenedForHome(c.path, c.home), c.shown) << c.path << " under " << c.home;
}

} // namespace
} // namespace vl::installer
