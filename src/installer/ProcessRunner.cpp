/*
 * Runs the installer's setup commands as child processes and turns their combined output into log
 * lines and, on failure, a readable reason. run() strips Python-redirecting variables from the
 * inherited environment. It can wrap the command in /bin/sh to enter a folder, and in
 * commandAsOwner to run as a home's owner. Output bytes go through LineSplitter, which yields
 * whole, valid UTF-8 lines. Each line feeds FailureReason and, cut to kMaxCharacters graphemes,
 * the log. A non-zero exit throws InstallerError::step built from setupCommandFailed and
 * FailureReason::sentence; captureOutput is a separate, plain capture of standard output.
 */
#include "installer/ProcessRunner.h"

#include "installer/InstallerError.h"
#include "installer/ProgramsForOwner.h"
#include "media/transcription/ChildProcess.h"
#include "model/Text.h"

#include <QString>
#include <QTextBoundaryFinder>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <utility>

#include <unistd.h>

// The process environment that environmentForSetup copies entry by entry.
extern char** environ;

namespace vl::installer {

namespace fs = std::filesystem;

namespace {

// Bytes of one line kept while it arrives: more than any line worth reading.
constexpr std::size_t kLineBytes = 16 * 1024;

// UTF-8 continuation bytes have the form 10xxxxxx.
bool isContinuationByte(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// Drops a multi-byte sequence left incomplete at the end (a line cut at kLineBytes, or the
// lead bytes of a line break).
void dropIncompleteTail(std::string& bytes)
{
    std::size_t start = bytes.size();
    std::size_t continuation = 0;
    // Walks back over at most three trailing continuation bytes, the most any sequence carries.
    while (start > 0 && continuation < 3 && isContinuationByte(static_cast<unsigned char>(bytes[start - 1]))) {
        --start;
        ++continuation;
    }
    // Only continuation bytes remain, with no lead to judge by, so the line is left for the UTF-8
    // check in endLine.
    if (start == 0)
        return;
    // The lead's high bits give how many continuation bytes it needs. For example, a line ending
    // in E2 80 finds one continuation and a lead wanting two, so both bytes go. An ASCII or
    // continuation byte here leaves expected at 0 and nothing is cut.
    const auto lead = static_cast<unsigned char>(bytes[start - 1]);
    std::size_t expected = 0;
    if ((lead & 0xE0) == 0xC0)
        expected = 1;
    else if ((lead & 0xF0) == 0xE0)
        expected = 2;
    else if ((lead & 0xF8) == 0xF0)
        expected = 3;
    if (expected > continuation)
        bytes.resize(start - 1);
}

// What the caller's environment must not hand the setup's interpreters: -I keeps them
// from the first one only, not from those pip starts (build backends, their hooks). Each
// of these makes Python import other modules or run from another installation.
constexpr std::string_view kRedirectingPython[] = {
    "PYTHONPATH", "PYTHONHOME", "PYTHONSTARTUP", "PYTHONUSERBASE", "PYTHONPLATLIBDIR", "PYTHONEXECUTABLE",
    "PYTHONBREAKPOINT",
};

// Copies every entry except the listed names and the two pip settings, then appends those two with
// value 1, so each appears exactly once. An entry without '=' is matched by its whole text.
std::vector<std::string> environmentForSetup()
{
    std::vector<std::string> environment;
    for (char** entry = environ; entry && *entry; ++entry) {
        const std::string_view item(*entry);
        const std::string_view name = item.substr(0, item.find('='));
        if (name == "PIP_DISABLE_PIP_VERSION_CHECK" || name == "PYTHONUNBUFFERED" ||
            std::find(std::begin(kRedirectingPython), std::end(kRedirectingPython), name) !=
                std::end(kRedirectingPython))
            continue;
        environment.emplace_back(item);
    }
    environment.emplace_back("PIP_DISABLE_PIP_VERSION_CHECK=1");
    environment.emplace_back("PYTHONUNBUFFERED=1");
    return environment;
}

} // namespace

LineSplitter::LineSplitter(LogLine onLine) : onLine_(std::move(onLine)) {}

void LineSplitter::feed(std::string_view bytes)
{
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        // Keeps the last three bytes across calls, so a separator split between two feed() calls
        // is still seen.
        recent_ = ((recent_ << 8) | byte) & 0xFFFFFFu;
        if (byte == '\n' || byte == '\v' || byte == '\f' || byte == '\r') {
            // "\r\n" ends a line and then an empty one; endLine discards the empty one.
            endLine();
            continue;
        }
        // U+0085, U+2028 and U+2029; their lead bytes, already kept, are dropped by endLine().
        if ((recent_ & 0xFFFFu) == 0xC285u || recent_ == 0xE280A8u || recent_ == 0xE280A9u) {
            endLine();
            continue;
        }
        // Past kLineBytes the rest of the line is dropped up to the next break, but the first part
        // is still logged.
        if (skipping_)
            continue;
        pending_.push_back(c);
        if (pending_.size() >= kLineBytes)
            skipping_ = true;
    }
}

void LineSplitter::finish() { endLine(); }

void LineSplitter::endLine()
{
    // A moved-from string's contents are unspecified, hence the clear.
    std::string line = std::move(pending_);
    pending_.clear();
    skipping_ = false;
    dropIncompleteTail(line);
    // Lines still invalid after cutting a broken tail are dropped silently, not repaired.
    if (line.empty() || !text::isValidUtf8(line))
        return;
    line = text::trimSpaceSeparatorsAndTab(line);
    if (line.empty())
        return;
    if (onLine_)
        onLine_(line);
}

std::string cutToGraphemes(std::string_view text, std::size_t count)
{
    // Boundaries count in UTF-16 units of the decoded text, so end indexes decoded, not the bytes.
    const QString decoded = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, decoded);
    std::size_t seen = 0;
    qsizetype end = 0;
    while (seen < count) {
        const qsizetype next = finder.toNextBoundary();
        // Fewer than count graphemes: the text comes back whole. For example, count 2 on "héllo"
        // stops at index 2 and returns "hé".
        if (next < 0)
            return std::string(text);
        end = next;
        ++seen;
    }
    // Exactly count graphemes also returns the original bytes unchanged. A count of 0 returns an
    // empty string unless the text is empty.
    if (end >= decoded.size())
        return std::string(text);
    return decoded.left(end).toStdString();
}

namespace {

bool has(const std::string& line, std::string_view part) { return line.find(part) != std::string::npos; }

// The word after `marker` in `line` (a package's name), without quotes or a comma.
std::string wordAfter(const std::string& line, std::string_view marker)
{
    const std::size_t at = line.find(marker);
    if (at == std::string::npos)
        return {};
    std::string word;
    for (std::size_t i = at + marker.size(); i < line.size(); ++i) {
        const char c = line[i];
        if (c == ' ' || c == ',' || c == ':' || c == ';')
            break;
        if (c != '\'' && c != '"')
            word.push_back(c);
    }
    return word;
}

} // namespace

void FailureReason::feed(const std::string& line)
{
    // Later lines overwrite earlier findings, so the last named package or apt hint wins.
    if (line.starts_with("apt install "))
        aptInstall_ = line;
    if (has(line, "ensurepip is not"))
        noEnsurepip_ = true;
    // pip's retries and its last words when no connection could be made or it broke off.
    for (const std::string_view part :
         {"NewConnectionError", "Failed to establish a new connection", "Temporary failure in name resolution",
          "Name or service not known", "Network is unreachable", "Connection refused", "ConnectTimeoutError",
          "Read timed out", "ProxyError", "connection broken by", "RemoteDisconnected"}) {
        if (has(line, part))
            unreachable_ = true;
    }
    if (has(line, "CERTIFICATE_VERIFY_FAILED"))
        untrusted_ = true;
    if (has(line, "(from versions: none)"))
        noVersions_ = true;
    if (const std::string package = wordAfter(line, "No matching distribution found for "); !package.empty())
        noDistribution_ = package;
    if (has(line, "requires a different Python"))
        wrongPython_ = wordAfter(line, "Package ");
    if (const std::string package = wordAfter(line, "Could not build wheels for "); !package.empty())
        notBuilt_ = package;
    else if (const std::string failed = wordAfter(line, "Failed building wheel for "); !failed.empty())
        notBuilt_ = failed;
    if (has(line, "error: command '") && has(line, "No such file or directory"))
        noCompiler_ = true;
    if (has(line, "[Errno 28]") || has(line, "No space left on device"))
        noSpace_ = true;
    if (has(line, "[Errno 13]") || has(line, "Permission denied"))
        notPermitted_ = true;

    // An ERROR: or apt line becomes lastError_ and never lastTelling_.
    if (line.starts_with("ERROR:") || line.starts_with("apt install ")) {
        lastError_ = line;
        return;
    }
    // pip's closing words after a failure, and venv's, point back at what came before.
    if (line.starts_with("note:") || line.starts_with("hint:") || line.ends_with("See above for output.") ||
        line == "[end of output]" || line.starts_with("Failing command:"))
        return;
    // Any other line may stand as the fallback quote when no ERROR: line was seen.
    lastTelling_ = line;
}

std::string FailureReason::sentence(int status) const
{
    // The checks run in priority order, so a missing venv module outranks every later cause. An
    // apt hint naming a -venv package counts even without the ensurepip line.
    if (noEnsurepip_ || aptInstall_.find("-venv") != std::string::npos)
        return "python3\u2019s venv module is not installed ("
               + (aptInstall_.empty() ? std::string("apt install python3-venv") : aptInstall_) + ").";
    if (noSpace_)
        return "the disk ran out of space.";
    if (untrusted_)
        return "the Python package index could not be reached safely: its certificate was not trusted.";
    // A pip line listing no versions is reported the same as a failed connection.
    if (unreachable_ || noVersions_)
        return "the Python package index could not be reached.";
    if (!wrongPython_.empty())
        return wrongPython_ + " does not support this computer\u2019s version of Python.";
    if (!noDistribution_.empty())
        return "no release of " + noDistribution_ + " suits this computer.";
    if (!notBuilt_.empty())
        return notBuilt_ + " could not be built on this computer"
               + (noCompiler_ ? std::string(": a C compiler is missing (apt install build-essential).") : ".");
    if (notPermitted_)
        return "a file it needed could not be written: permission was denied.";
    // For example, status 1 with lastError_ "ERROR: x" reads: the setup command stopped with exit
    // status 1, saying “ERROR: x”.
    const std::string& telling = lastError_.empty() ? lastTelling_ : lastError_;
    std::string said = "the setup command stopped with exit status " + std::to_string(status);
    return telling.empty() ? said + "." : said + ", saying \u201c" + telling + "\u201d.";
}

std::string setupCommandFailed(int status, const fs::path& executable, const std::vector<std::string>& arguments,
                               const std::string& reason)
{
    // Arguments are joined with single spaces and no quoting, for reading only.
    std::string command = executable.string();
    for (const auto& argument : arguments)
        command += " " + argument;
    std::string message = "A setup command failed (exit " + std::to_string(status) + "): " + command;
    if (!reason.empty())
        message += "\n" + reason;
    return message;
}

namespace ProcessRunner {

void run(const fs::path& executable, const std::vector<std::string>& arguments, const LogLine& onLog,
         std::stop_token stop, const fs::path& workingFolder, const std::optional<HomeOwner>& runAs)
{
    FailureReason reason;
    // Captures by reference, which holds because runChildProcess returns before run does.
    LineSplitter lines([&onLog, &reason](const std::string& line) {
        reason.feed(line);
        if (onLog)
            onLog(cutToGraphemes(line, kMaxCharacters));
    });
    ChildProcessOptions options;
    options.environment = environmentForSetup();
    options.mergeStandardError = true;
    options.outputLimit = 0; // everything goes to the log
    options.onOutput = [&lines](std::string_view bytes) { lines.feed(bytes); };

    fs::path program = executable;
    std::vector<std::string> programArguments = arguments;
    if (!workingFolder.empty()) {
        // The spawn cannot change folders, so a shell enters the folder and becomes the
        // command. A command that cannot start is reported as if we had started it.
        if (::access(executable.c_str(), X_OK) != 0)
            throw std::system_error(errno, std::generic_category(), "cannot start " + executable.string());
        // The third word becomes the shell's $0, so $1 is the folder. The shift leaves the
        // executable and its arguments in "$@" for exec.
        programArguments = {"-c", "cd -- \"$1\" && shift && exec \"$@\"", "verseloom-setup", workingFolder.string(),
                            executable.string()};
        programArguments.insert(programArguments.end(), arguments.begin(), arguments.end());
        program = "/bin/sh";
    }
    if (runAs) {
        // Root building something in a user's home: the command is theirs from the start,
        // so everything it makes there is theirs too.
        std::vector<std::string> asUser = commandAsOwner(*runAs, program, programArguments);
        program = asUser.front();
        programArguments.assign(asUser.begin() + 1, asUser.end());
    }
    const ChildProcessResult result = runChildProcess(program, programArguments, stop, options);
    // Flushes a last line that had no break, before the status is judged, so its words count in
    // the reason.
    lines.finish();
    if (result.exitStatus != 0)
        throw InstallerError::step(
            setupCommandFailed(result.exitStatus, executable, arguments, reason.sentence(result.exitStatus)));
}

// Reads standard output only, capped at 64 KiB, with the default environment. The exit status is
// not consulted; the trimmed output is returned whatever it is.
std::string captureOutput(const fs::path& executable, const std::vector<std::string>& arguments,
                          std::stop_token stop)
{
    ChildProcessOptions options;
    options.outputLimit = 64 * 1024;
    const ChildProcessResult result = runChildProcess(executable, arguments, stop, options);
    return text::trimWhitespaceAndNewlines(result.standardOutput);
}

} // namespace ProcessRunner

} // namespace vl::installer
