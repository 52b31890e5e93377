/*
 * Tests ProcessRunner by running short /bin/sh scripts and fake tools written into a Sandbox, then
 * comparing the lines its callback receives, the InstallerError text it throws on a nonzero exit,
 * and the environment it passes on. run takes a program, arguments, a per-line callback and, in
 * one test, a working folder; captureOutput returns trimmed standard output. Tests that change
 * environment variables restore them, since the environment is shared by the whole process.
 */
#include "InstallerTestSupport.h"

#include "installer/InstallerError.h"
#include "installer/ProcessRunner.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <system_error>

namespace vl::installer {
namespace {

namespace fs = std::filesystem;

using test::Sandbox;
using test::writeScript;

std::vector<std::string> linesOf(const std::string& script)
{
    std::vector<std::string> lines;
    // With a zero exit run returns normally, so callers of this helper need no try; lines arrive
    // in the order the script printed them.
    ProcessRunner::run("/bin/sh", {"-c", script}, [&lines](const std::string& line) { lines.push_back(line); });
    return lines;
}

TEST(ProcessRunner, turnsOutputIntoWholeTrimmedLines)
{
    const std::string e = "\xc3\xa9"; // é
    // Each case pairs a script with the exact lines expected: trimmed, blank ones dropped, cut to
    // 120 user-visible characters, and joined across separate writes, even when a multibyte
    // character or a CR LF is split between them.
    const struct {
        const char* what;
        std::string script;
        std::vector<std::string> lines;
    } cases[] = {
        {"nothing", "exit 0", {}},
        {"long line cut to 120", "printf '%0300d\\n' 0", {std::string(120, '0')}},
        {"indented, CR LF, blank, indented", "printf '  one\\r\\n\\r\\n\\t two  \\n'", {"one", "two"}},
        {"every kind of line break", "printf 'a\\rb\\vc\\fd\\302\\205e\\342\\200\\250f\\342\\200\\251g\\n'",
         {"a", "b", "c", "d", "e", "f", "g"}},
        {"standard error like standard output", "echo out; echo err >&2; echo out2", {"out", "err", "out2"}},
        {"a line that is not UTF-8 alone is dropped", "printf 'good\\nbad \\377\\376\\nafter\\n'",
         {"good", "after"}},
        {"a character split between two writes", "printf 'caf\\303'; sleep 0.3; printf '\\251 ok\\n'",
         {"caf" + e + " ok"}},
        {"a line split between two writes", "printf 'half '; sleep 0.3; printf 'and half\\n'", {"half and half"}},
        {"a CR LF split between two writes", "printf 'one\\r'; sleep 0.3; printf '\\ntwo\\n'", {"one", "two"}},
        {"an unterminated last line", "printf 'first\\nlast words'", {"first", "last words"}},
        {"120 user-visible characters, not bytes", "printf '%s\\n' \"$(printf 'e\\314\\201%.0s' $(seq 130))\"",
         {[] {
             // Each unit is an e followed by two more bytes, three bytes per user-visible
             // character; the script prints 130 of them and 120 are kept, 360 bytes, so the cut
             // counts characters, not bytes.
             std::string s;
             for (int i = 0; i < 120; ++i)
                 s += "e\xcc\x81";
             return s;
         }()}},
    };
    // The what label names the failing case, since every case runs inside one test.
    for (const auto& c : cases)
        EXPECT_EQ(linesOf(c.script), c.lines) << c.what;
}

TEST(ProcessRunner, aFailingCommandNamesItsStatusAndCommandLine)
{
    Sandbox box;
    const auto tool = box.tools / "fails";
    const std::string disk = "ERROR: Could not install packages due to an OSError: [Errno 28] No space left on device";
    // Builds the end of the expected message: with no line it stops after the status, e.g. status
    // 3 gives the setup command stopped with exit status 3.; otherwise the line is quoted in curly
    // quotes.
    const auto said = [](int status, const std::string& line) {
        const std::string stopped = "the setup command stopped with exit status " + std::to_string(status);
        return line.empty() ? stopped + "." : stopped + ", saying \u201c" + line + "\u201d.";
    };
    // Each message is a header naming the exit status, the program path and the arguments joined
    // by spaces, then a newline and the reason; the argument openai whisper appears without quotes
    // despite its space.
    const struct {
        std::string script;
        std::vector<std::string> arguments;
        std::string message;
        std::vector<std::string> lines;
    } cases[] = {
        {"echo 'about to fail'\nexit 1\n", {}, "A setup command failed (exit 1): " + tool.string() + "\n" + said(1, "about to fail"),
         {"about to fail"}},
        {"echo 'about to fail'\nexit 1\n",
         {"install", "--upgrade", "openai whisper"},
         "A setup command failed (exit 1): " + tool.string() + " install --upgrade openai whisper\n" +
             said(1, "about to fail"),
         {"about to fail"}},
        {"exit 3\n", {"quiet"}, "A setup command failed (exit 3): " + tool.string() + " quiet\n" + said(3, ""), {}},
        // The disk fills up: said in words, after its command line.
        {"printf 'Collecting openai-whisper\\n  Downloading torch.whl\\n\\nInstalling collected packages\\n'\n"
         "echo '" + disk + "' >&2\nexit 1\n",
         {"install"},
         "A setup command failed (exit 1): " + tool.string() + " install\nthe disk ran out of space.",
         {"Collecting openai-whisper", "Downloading torch.whl", "Installing collected packages", disk}},
    };
    for (const auto& c : cases) {
        // The same tool path is rewritten for each case, so every run sees only its own script.
        writeScript(tool, "#!/bin/sh\n" + c.script);
        std::vector<std::string> lines;
        try {
            ProcessRunner::run(tool, c.arguments, [&lines](const std::string& line) { lines.push_back(line); });
            // Reaching this line means run returned despite the nonzero exit.
            ADD_FAILURE() << "a failing command returned";
        } catch (const InstallerError& e) {
            EXPECT_EQ(e.what(), c.message);
        }
        // Placed after the catch, so the lines are compared whether or not run threw.
        EXPECT_EQ(lines, c.lines) << "output before the failure still arrives";
    }
}

// A failed setup command says what went wrong in words a user can act on, read from what
// python3 and pip printed, not their raw last line.
TEST(ProcessRunner, aFailureSaysInWordsWhatWentWrong)
{
    Sandbox box;
    const auto tool = box.tools / "pip";
    const std::string retry =
        "WARNING: Retrying (Retry(total=4, connect=None, read=None, redirect=None, status=None)) after connection "
        "broken by 'NewConnectionError('<pip._vendor.urllib3.connection.HTTPSConnection object at 0x7f3>: Failed "
        "to establish a new connection: [Errno -3] Temporary failure in name resolution')': /simple/wheel/";
    // 200 characters past the prefix, longer than the 120-character line cut; the expected reason
    // quotes it whole.
    const std::string longError = "ERROR: Could not install packages due to an OSError: " + std::string(200, 'x');
    // Each case is only the output lines and the reason the runner should draw from them: a
    // missing venv module, an unreachable or untrusted index, an unsupported Python, no suitable
    // release, a build needing a compiler, a failed build, a full disk, a denied write, and
    // fallbacks to pip's last ERROR line or the last line that tells.
    const struct {
        const char* what;
        std::vector<std::string> output;
        std::string reason;
    } cases[] = {
        {"Debian's python3 without python3-venv",
         {"The virtual environment was not created successfully because ensurepip is not",
          "available.  On Debian/Ubuntu systems, you need to install the python3-venv",
          "package using the following command.", "", "    apt install python3.11-venv", "",
          "You may need to use sudo with that command.  After installing the python3-venv",
          "package, recreate your virtual environment.", "", "Failing command: /tmp/venv/bin/python3"},
         "python3\u2019s venv module is not installed (apt install python3.11-venv)."},
        {"no ensurepip, no package named", {"Creating the environment", "Error: ensurepip is not available"},
         "python3\u2019s venv module is not installed (apt install python3-venv)."},
        {"offline: pip retries, then finds nothing",
         {retry, retry, "ERROR: Could not find a version that satisfies the requirement wheel (from versions: none)",
          "ERROR: No matching distribution found for wheel"},
         "the Python package index could not be reached."},
        {"no index answering, nothing listed",
         {"Collecting openai-whisper",
          "ERROR: Could not find a version that satisfies the requirement openai-whisper (from versions: none)",
          "ERROR: No matching distribution found for openai-whisper"},
         "the Python package index could not be reached."},
        {"a certificate not trusted",
         {"WARNING: Retrying (Retry(total=4)) after connection broken by 'SSLError(SSLCertVerificationError(1, "
          "'[SSL: CERTIFICATE_VERIFY_FAILED] certificate verify failed')))': /simple/pip/",
          "ERROR: No matching distribution found for pip"},
         "the Python package index could not be reached safely: its certificate was not trusted."},
        {"a Python too old for the package",
         {"Collecting openai-whisper",
          "ERROR: Package 'openai-whisper' requires a different Python: 3.7.3 not in '>=3.8'"},
         "openai-whisper does not support this computer\u2019s version of Python."},
        {"releases, none for here",
         {"ERROR: Could not find a version that satisfies the requirement torch (from versions: 0.1.2, 0.1.2.post1)",
          "ERROR: No matching distribution found for torch"},
         "no release of torch suits this computer."},
        {"a wheel that needs a compiler",
         {"  Building wheel for openai-whisper (pyproject.toml) ... error", "  error: subprocess-exited-with-error",
          "      error: command 'x86_64-linux-gnu-gcc' failed: No such file or directory", "      [end of output]",
          "ERROR: Could not build wheels for openai-whisper, which is required to install pyproject.toml-based projects",
          "note: This is an issue with the package mentioned above, not pip.", "hint: See above for details."},
         "openai-whisper could not be built on this computer: a C compiler is missing (apt install build-essential)."},
        {"a wheel that does not build",
         {"  Building wheel for tiktoken (pyproject.toml) ... error", "ERROR: Failed building wheel for tiktoken",
          "Failed to build tiktoken"},
         "tiktoken could not be built on this computer."},
        {"a full disk",
         {"Downloading torch-2.1.0-cp311-cp311-manylinux1_x86_64.whl (670.2 MB)",
          "ERROR: Could not install packages due to an OSError: [Errno 28] No space left on device"},
         "the disk ran out of space."},
        {"a folder it may not write",
         {"ERROR: Could not install packages due to an OSError: [Errno 13] Permission denied: '/x/lib'"},
         "a file it needed could not be written: permission was denied."},
        {"something else, said by pip's last error",
         {"  error: subprocess-exited-with-error", "ERROR: Something nobody foresaw",
          "note: This is an issue with the package mentioned above, not pip.", "hint: See above for details."},
         "the setup command stopped with exit status 1, saying \u201cERROR: Something nobody foresaw\u201d."},
        {"something else, no error line: the last line that tells",
         {"  error: subprocess-exited-with-error", "      ModuleNotFoundError: No module named torch",
          "      [end of output]", "\u00d7 Encountered error while generating package metadata.",
          "\u2570\u2500> See above for output.", "note: This is an issue with the package mentioned above, not pip."},
         "the setup command stopped with exit status 1, saying \u201c\u00d7 Encountered error while generating package metadata.\u201d."},
        {"a long error, whole", {longError, "note: see above"},
         "the setup command stopped with exit status 1, saying \u201c" + longError + "\u201d."},
        {"nothing said", {}, "the setup command stopped with exit status 1."},
    };
    for (const auto& c : cases) {
        std::string script = "#!/bin/sh\n";
        for (std::string line : c.output) {
            // Each single quote becomes '\'' so the line survives inside a single-quoted argument;
            // at skips the four inserted characters so the same quote is not found again. E.g.
            // it's becomes it'\''s.
            for (std::size_t at = 0; (at = line.find('\'', at)) != std::string::npos; at += 4)
                line.replace(at, 1, "'\\''");
            // printf with %s prints each line literally, so percent signs and backslashes in the
            // output are not interpreted.
            script += "printf '%s\\n' '" + line + "'\n";
        }
        writeScript(tool, script + "exit 1\n");
        std::string failure;
        try {
            // An empty callback: only the thrown message is checked here.
            ProcessRunner::run(tool, {"install"}, {});
        } catch (const InstallerError& e) {
            failure = e.what();
        }
        // failure stays empty when run does not throw, so a missing throw also fails this
        // comparison.
        EXPECT_EQ(failure, "A setup command failed (exit 1): " + tool.string() + " install\n" + c.reason) << c.what;
    }
}

TEST(ProcessRunner, setupCommandsAreNotPointedAtOtherPythonModules)
{
    // What would make the setup's interpreters, or those pip starts, import the caller's
    // modules or run from another installation; and pip settings the caller gives, kept.
    const struct {
        const char* name;
        bool kept;
    } variables[] = {
        {"PYTHONPATH", false},     {"PYTHONHOME", false},       {"PYTHONSTARTUP", false},
        {"PYTHONUSERBASE", false}, {"PYTHONPLATLIBDIR", false}, {"PYTHONBREAKPOINT", false},
        {"PIP_NO_INDEX", true},    {"PIP_CACHE_DIR", true},
    };
    // ${NAME-unset} prints unset only when the variable is absent, so a variable passed on with an
    // empty value would show as empty, not as unset.
    std::string script;
    std::vector<std::optional<std::string>> saved;
    std::vector<std::string> expected;
    for (const auto& v : variables) {
        const char* value = std::getenv(v.name);
        // Each old value, or its absence, is kept so the environment can be put back exactly after
        // the run.
        saved.push_back(value ? std::optional<std::string>(value) : std::nullopt);
        ::setenv(v.name, "/elsewhere", 1);
        script += std::string("echo \"") + v.name + "=${" + v.name + "-unset}\";";
        expected.push_back(std::string(v.name) + "=" + (v.kept ? "/elsewhere" : "unset"));
    }
    const auto lines = linesOf(script);
    // Restored before the check, so a failing expectation does not leave the variables changed for
    // later tests.
    for (std::size_t i = 0; i < std::size(variables); ++i) {
        if (saved[i])
            ::setenv(variables[i].name, saved[i]->c_str(), 1);
        else
            ::unsetenv(variables[i].name);
    }
    EXPECT_EQ(lines, expected);
}

TEST(ProcessRunner, runsInTheWorkingFolderItIsGiven)
{
    Sandbox box;
    // The space in the folder name checks that the folder reaches the child as one path.
    const fs::path folder = box.root.path() / "work folder";
    fs::create_directories(folder);
    std::vector<std::string> lines;
    // With sh -c the argument after the script becomes $0 and the next one $1, so the script
    // prints name|one argument.
    ProcessRunner::run("/bin/sh", {"-c", "pwd -P; echo \"$0|$1\"", "name", "one argument"},
                       [&lines](const std::string& line) { lines.push_back(line); }, {}, folder);
    // canonical resolves any symlinks in the temporary root, matching what pwd -P prints.
    EXPECT_EQ(lines, (std::vector<std::string>{fs::canonical(folder).string(), "name|one argument"}));

    // A failure names the command as given, and a program that is not there is still the
    // launch error.
    writeScript(box.tools / "fails", "#!/bin/sh\nexit 4\n");
    try {
        ProcessRunner::run(box.tools / "fails", {"a"}, {}, {}, folder);
        ADD_FAILURE() << "a failing command returned";
    } catch (const InstallerError& e) {
        EXPECT_EQ(std::string(e.what()), "A setup command failed (exit 4): " + (box.tools / "fails").string() +
                                             " a\nthe setup command stopped with exit status 4.");
    }
    // A program that does not exist throws std::system_error rather than InstallerError, also when
    // a working folder is given.
    EXPECT_THROW(ProcessRunner::run(box.root.path() / "no-such-tool", {}, {}, {}, folder), std::system_error);
}

TEST(ProcessRunner, aMissingProgramIsTheLaunchErrorNotAnExitStatus)
{
    Sandbox box;
    EXPECT_THROW(ProcessRunner::run(box.root.path() / "no-such-tool", {}, [](const std::string&) {}),
                 std::system_error);
    // captureOutput reports a missing program the same way, even though it otherwise ignores the
    // exit status.
    EXPECT_THROW(ProcessRunner::captureOutput(box.root.path() / "no-such-tool", {}), std::system_error);
}

TEST(ProcessRunner, setupCommandsSeeTheirPipSettingsAndEverythingElseOfOurs)
{
    ::setenv("PIP_DISABLE_PIP_VERSION_CHECK", "0", 1);
    ::setenv("PYTHONUNBUFFERED", "", 1);
    ::setenv("VL_RUNNER_PROBE", "kept as is", 1);
    const auto lines = linesOf("echo \"$PIP_DISABLE_PIP_VERSION_CHECK|$PYTHONUNBUFFERED|$VL_RUNNER_PROBE\"");
    ::unsetenv("PIP_DISABLE_PIP_VERSION_CHECK");
    ::unsetenv("PYTHONUNBUFFERED");
    ::unsetenv("VL_RUNNER_PROBE");
    // The caller set 0 and an empty value, yet the child sees 1 for both, so the runner sets these
    // two itself; the probe variable passes through unchanged.
    EXPECT_EQ(lines, std::vector<std::string>{"1|1|kept as is"});
}

TEST(ProcessRunner, captureOutputReturnsTrimmedStandardOutputWhateverTheExit)
{
    const struct {
        std::string script;
        std::string output;
    } cases[] = {
        {"printf '/usr/bin/python3\\n'", "/usr/bin/python3"},
        {"echo '  /x  '; echo ignored >&2; exit 3", "/x"},
        {"printf 'not \\377 text'", ""},
    };
    // Only standard output is returned, trimmed: standard error and the exit status are ignored,
    // and output that is not valid text comes back empty.
    for (const auto& c : cases)
        EXPECT_EQ(ProcessRunner::captureOutput("/bin/sh", {"-c", c.script}), c.output) << c.script;
}

} // namespace
} // namespace vl::installer
