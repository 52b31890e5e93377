#include "installer/WhisperRuntime.h"

#include "installer/InstallerError.h"
#include "model/Files.h"

#include <algorithm>
#include <cerrno>
#include <deque>
#include <string_view>
#include <system_error>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vl::installer {

namespace fs = std::filesystem;

namespace {

struct Identity {
    dev_t device = 0;
    ino_t inode = 0;
    bool operator==(const Identity&) const = default;
};

std::optional<Identity> identityAt(int folder, const char* name)
{
    struct stat info{};
    if (::fstatat(folder, name, &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(info.st_mode))
        return std::nullopt;
    return Identity{info.st_dev, info.st_ino};
}

// A folder below an open one, never through a link.
int openFolderAt(int folder, const char* name)
{
    return ::openat(folder, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// Removes an entry of an open folder and everything in it, each entry found from its own
// folder, so a link met on the way is removed, never followed.
void removeTreeAt(int folder, const std::string& name)
{
    struct stat info{};
    if (::fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0)
        return;
    if (!S_ISDIR(info.st_mode)) {
        ::unlinkat(folder, name.c_str(), 0);
        return;
    }
    const int inner = openFolderAt(folder, name.c_str());
    if (inner < 0)
        return;
    DIR* listing = ::fdopendir(inner);
    if (!listing) {
        ::close(inner);
        return;
    }
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(listing)) {
        const std::string_view entryName = entry->d_name;
        if (entryName != "." && entryName != "..")
            names.emplace_back(entryName);
    }
    for (const std::string& entry : names)
        removeTreeAt(::dirfd(listing), entry);
    ::closedir(listing);
    ::unlinkat(folder, name.c_str(), AT_REMOVEDIR);
}

// The folders of a path that were missing, made one by one and each noted by its
// identity, so that a run that fails takes back what it made and nothing else.
class MadeFolders {
public:
    explicit MadeFolders(const fs::path& folder) : folder_(folder)
    {
        fs::path existing = folder;
        std::vector<fs::path> missing;
        struct stat info{};
        while (::lstat(existing.c_str(), &info) != 0 && errno == ENOENT && existing.has_relative_path()) {
            missing.push_back(existing.filename());
            existing = existing.parent_path();
        }
        top_ = existing;
        std::reverse(missing.begin(), missing.end());
        fs::path path = existing;
        for (const fs::path& name : missing) {
            path /= name;
            if (::mkdir(path.c_str(), 0777) != 0) {
                if (errno != EEXIST) {
                    const std::error_code error(errno, std::generic_category());
                    undo({});
                    throw fs::filesystem_error("cannot create directory", path, error);
                }
                made_.clear(); // someone made it meanwhile: what is below is no longer a chain of ours
                break;
            }
            const auto identity = identityAt(AT_FDCWD, path.c_str());
            if (!identity) {
                made_.clear();
                break;
            }
            made_.push_back({name.string(), *identity});
        }
        // Whatever else the path needs, or why it cannot be made.
        try {
            fs::create_directories(folder);
        } catch (const fs::filesystem_error&) {
            undo({});
            throw;
        }
        runtime_ = identityAt(AT_FDCWD, folder.c_str());
    }

    // Takes back what this run made: `entry` of the runtime folder (none when empty) with
    // everything in it, then each folder it made, deepest first and only while empty.
    // Every folder is opened from the one above it and known again by its identity first:
    // one swapped for a link or for another folder ends the walk there.
    void undo(const std::string& entry)
    {
        std::deque<files::Descriptor> chain;
        chain.emplace_back(::open(top_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (chain.back().get() < 0)
            return;
        std::size_t reached = 0;
        for (const auto& level : made_) {
            if (identityAt(chain.back().get(), level.name.c_str()) != level.identity)
                break;
            chain.emplace_back(openFolderAt(chain.back().get(), level.name.c_str()));
            if (chain.back().get() < 0) {
                chain.pop_back();
                break;
            }
            ++reached;
        }
        if (!entry.empty()) {
            int runtime = -1;
            files::Descriptor before(-1);
            if (!made_.empty() && reached == made_.size()) {
                runtime = chain.back().get();
            } else if (made_.empty()) {
                files::Descriptor opened(
                    ::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
                if (opened.get() >= 0 && identityAt(opened.get(), ".") == runtime_)
                    before.replaceWith(opened);
                runtime = before.get();
            }
            if (runtime >= 0)
                removeTreeAt(runtime, entry);
        }
        for (std::size_t i = reached; i > 0; --i) {
            const auto& level = made_[i - 1];
            const int above = chain[i - 1].get();
            if (identityAt(above, level.name.c_str()) != level.identity ||
                ::unlinkat(above, level.name.c_str(), AT_REMOVEDIR) != 0)
                break;
        }
    }

private:
    struct Level {
        std::string name;
        Identity identity;
    };
    fs::path folder_;
    fs::path top_;
    std::vector<Level> made_;
    std::optional<Identity> runtime_;
};

} // namespace

namespace WhisperRuntime {

fs::path runtimeFolder(const WhisperSetup& setup) { return whisperRuntimeFolder(setup.lookup); }

std::optional<fs::path> venvWhisperPath(const WhisperSetup& setup) { return runtimeWhisperPath(setup.lookup); }

std::optional<fs::path> readResolvedRuntime(const WhisperSetup& setup) { return resolvedWhisperPath(setup.lookup); }

bool writeResolvedRuntime(const WhisperSetup& setup, const fs::path& whisper)
{
    const FilesAs rights(setup.owner);
    return writeResolvedWhisperPath(setup.lookup, whisper);
}

std::optional<fs::path> detectWhisper(const WhisperSetup& setup, std::stop_token stop)
{
    if (auto found = locateWhisper(setup.lookup))
        return found;
    // An empty PATH entry makes `which` answer "./whisper": a path that means something
    // else in every folder, and one the application refuses to read back.
    auto found = whichWhisper(setup.lookup, stop);
    if (found && !found->is_absolute())
        return std::nullopt;
    return found;
}

std::optional<fs::path> findPython3(const WhisperSetup& setup, std::stop_token stop)
{
    for (const auto& candidate : setup.pythonCandidates) {
        if (isExecutableFile(candidate))
            return candidate;
    }
    std::string found;
    try {
        found = ProcessRunner::captureOutput(setup.lookup.whichProgram, {"python3"}, stop);
    } catch (const std::system_error&) {
        return std::nullopt;
    }
    const fs::path candidate = found;
    if (candidate.is_absolute() && isExecutableFile(candidate))
        return candidate;
    return std::nullopt;
}

void install(const WhisperSetup& setup, const LogLine& onLog, std::stop_token stop)
{
    const FilesAs rights(setup.owner);
    const fs::path folder = runtimeFolder(setup);
    // What this run makes, so that a failed run takes away only that: the folders of the
    // runtime's path that were missing, and a venv that was not there.
    MadeFolders made(folder);
    const fs::path venv = folder / "venv";
    struct stat before{};
    const bool venvWasThere = ::lstat(venv.c_str(), &before) == 0 || errno != ENOENT;
    // A runtime that already works is only upgraded and stays, whatever happens; one that
    // this install is building goes again when the install fails or is stopped, so no
    // half-built environment is left to take up the disk.
    const bool hadRuntime = venvWhisperPath(setup).has_value();
    try {
        const auto python = findPython3(setup, stop);
        if (!python)
            throw InstallerError::step(kMissingPythonMessage);

        // Isolated (-I) and run from the runtime folder, so nothing in the folder the
        // installer was started from is imported in place of the standard modules.
        onLog("Creating a local Python environment\u2026");
        ProcessRunner::run(*python, {"-I", "-m", "venv", venv.string()}, onLog, stop, folder, setup.owner);

        // pip runs through the environment's own python, isolated like the step above:
        // PYTHONPATH, PYTHONHOME and the user's site packages of the caller stay out of it.
        const fs::path venvPython = venv / "bin" / "python";
        if (!isExecutableFile(venv / "bin" / "pip") || !isExecutableFile(venvPython))
            throw InstallerError::step("The Python environment did not build correctly.");
        const auto pip = [&](std::vector<std::string> arguments) {
            arguments.insert(arguments.begin(), {"-I", "-m", "pip"});
            ProcessRunner::run(venvPython, arguments, onLog, stop, folder, setup.owner);
        };

        onLog("Preparing package installer\u2026");
        pip({"install", "--upgrade", "pip", "wheel"});

        onLog("Downloading the Whisper runtime \u2014 this can take several minutes\u2026");
        pip({"install", "--upgrade", "openai-whisper"});

        if (!venvWhisperPath(setup))
            throw InstallerError::step("Whisper finished installing but its CLI could not be located.");
    } catch (...) {
        made.undo(!hadRuntime && !venvWasThere ? "venv" : "");
        throw;
    }
    onLog("Whisper runtime installed.");
}

} // namespace WhisperRuntime

std::string shortenedForHome(const std::string& path, const std::string& home)
{
    std::string root = home;
    while (root.size() > 1 && root.back() == '/')
        root.pop_back();
    if (root.empty() || root == "/")
        return path;
    if (path == root)
        return "~";
    if (path.size() > root.size() && path.compare(0, root.size(), root) == 0 && path[root.size()] == '/')
        return "~" + path.substr(root.size());
    return path;
}

} // namespace vl::installer
