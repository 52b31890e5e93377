#pragma once

#include "installer/HomeOwner.h"

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace vl::installer {

using LogLine = std::function<void(const std::string& line)>;

// Turns a child's output bytes into lines: split at every line break (LF, VT, FF, CR,
// CR LF, U+0085, U+2028, U+2029) wherever the pipe happened to cut the bytes, each line
// decoded on its own (one that is not UTF-8 is dropped), trimmed of spaces and tabs, blank
// ones skipped. Lines are handed over whole, up to the first 16 KiB of each.
class LineSplitter {
public:
    explicit LineSplitter(LogLine onLine);
    void feed(std::string_view bytes);
    // Hands over the last line when the output did not end with a line break.
    void finish();

private:
    void endLine();

    LogLine onLine_;
    std::string pending_;
    bool skipping_ = false;  // the line outgrew what can ever be shown
    unsigned recent_ = 0;    // the last three bytes, for the multi-byte line breaks
};

// The first `count` grapheme clusters of UTF-8 text.
std::string cutToGraphemes(std::string_view text, std::size_t count);

// What a failed setup command (python3's venv, pip) went wrong with, in words, read from
// its output lines as they arrive: the causes a user can act on (venv not installed, the
// package index out of reach, no space, a package that does not build here), else the line
// that tells the most (pip's last "ERROR:" line, or the last one that is not a pointer
// back to what came before: "note: …", "hint: See above …", "Failing command: …").
class FailureReason {
public:
    void feed(const std::string& line);
    // The cause as the end of "Whisper was not installed: …", a sentence of its own.
    // `status` is the command's exit status, said when nothing tells more.
    std::string sentence(int status) const;

private:
    std::string aptInstall_;        // "apt install python3.11-venv"
    bool noEnsurepip_ = false;
    bool unreachable_ = false;      // a connection that could not be made or broke off
    bool untrusted_ = false;        // a certificate that was not trusted
    bool noVersions_ = false;       // "(from versions: none)"
    std::string noDistribution_;    // "No matching distribution found for …"
    std::string wrongPython_;       // the package that "requires a different Python"
    std::string notBuilt_;          // the package whose wheel did not build
    bool noCompiler_ = false;
    bool noSpace_ = false;
    bool notPermitted_ = false;
    std::string lastError_;
    std::string lastTelling_;
};

// The failure of a setup command that exited with `status`, followed on a line of its own
// by what went wrong in words, when it is given.
std::string setupCommandFailed(int status, const std::filesystem::path& executable,
                               const std::vector<std::string>& arguments, const std::string& reason = {});

// Child processes of the installer, started without a shell.
namespace ProcessRunner {

// How many user-visible characters of an output line the status line is handed.
inline constexpr std::size_t kMaxCharacters = 120;

// Takes a child from root to a user (util-linux, in every Debian).
inline constexpr const char* kSetprivProgram = "/usr/bin/setpriv";

// Runs a setup command to its end with standard error joined to standard output, handing
// each output line, cut to kMaxCharacters, to `onLog` (on the calling thread) as it
// arrives. The child gets our environment without the variables that point Python at
// other modules or another installation (PYTHONPATH, PYTHONHOME, …), with
// PIP_DISABLE_PIP_VERSION_CHECK and PYTHONUNBUFFERED set to "1", runs in `workingFolder`
// when one is given (else in ours), and as `runAs` when root runs it for that user.
// Throws InstallerError on a non-zero exit, std::system_error when the child cannot start
// and vl::Cancelled when stopped.
void run(const std::filesystem::path& executable, const std::vector<std::string>& arguments, const LogLine& onLog,
         std::stop_token stop = {}, const std::filesystem::path& workingFolder = {},
         const std::optional<HomeOwner>& runAs = {});

// Runs a command to its end and returns its standard output, trimmed of white space and
// line breaks; empty when it is not UTF-8. The exit status is not looked at. Throws only
// when the child cannot start (std::system_error) or is stopped.
std::string captureOutput(const std::filesystem::path& executable, const std::vector<std::string>& arguments,
                          std::stop_token stop = {});

} // namespace ProcessRunner

} // namespace vl::installer
