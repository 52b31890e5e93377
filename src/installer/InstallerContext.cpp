#include "installer/InstallerContext.h"

#include "installer/InstallerError.h"
#include "installer/ProgramsForOwner.h"
#include "media/transcription/LocalWhisperTranscriber.h"

#include <unistd.h>

namespace vl::installer {

namespace fs = std::filesystem;

std::optional<std::string> destinationRefusalFor(const InstallerContext& context)
{
    // An empty canWrite counts as "not writable", which sends the copy through pkexec.
    const bool direct = context.canWrite && context.canWrite(context.destination);
    const FilesAs rights(context.copyRights);
    // Judged for root whoever asks: a user's own direct copy is theirs to make.
    std::optional<uid_t> rootUser;
    // rootUser ends up as pkexec's user, or 0 when that is unknown, for the pkexec route; 0 for a
    // direct copy by root; and empty for a direct copy by another user.
    if (!direct) // through pkexec, which, once installed where it is missing, runs it as root
        rootUser = privilegedUser(context.pkexecProgram).value_or(0);
    else if (::geteuid() == 0)
        rootUser = 0;
    return destinationRefusal(context.destination, rootUser);
}

CopyRoute copyRouteFor(const InstallerContext& context)
{
    if (context.canWrite && context.canWrite(context.destination))
        return CopyRoute::direct;
    return isExecutableFile(context.pkexecProgram) ? CopyRoute::privileged : CopyRoute::noPkexec;
}

std::string noPkexecFor(const fs::path& destination)
{
    return administratorRightsUnavailable("Installing into " + destination.string() +
                                          " needs administrator rights, and pkexec is not installed to ask for them");
}

bool mayWrite(const fs::path& path)
{
    fs::path probe = path;
    std::error_code error;
    // Walks up to the nearest folder that exists and asks whether it is writable. For example,
    // with /opt/vl/app and /opt/vl missing, /opt decides. An error from exists counts as missing,
    // and reaching a path that is its own parent gives false.
    while (!probe.empty() && !fs::exists(probe, error)) {
        if (probe == probe.parent_path())
            return false;
        probe = probe.parent_path();
    }
    return !probe.empty() && ::access(probe.c_str(), W_OK) == 0;
}

InstallerContext InstallerContext::forThisUser(const fs::path& programFolder, const std::optional<HomeOwner>& owner)
{
    InstallerContext context;
    context.homeOwner = owner;
    context.whisper.owner = owner;
    // Both the payload and the program folder are listed as the installer's own, for the copy and
    // target checks.
    context.payloadFolder = programFolder / "payload";
    context.ownFolders = {context.payloadFolder, programFolder};
    context.whisper.lookup = WhisperLookupPaths::fromEnvironment();
    context.applicationsFolder = context.whisper.lookup.dataFolder / "applications";
    context.canWrite = mayWrite;
    // Root running for a user starts the program as that user: run as root, it would
    // leave its settings, caches and projects in their home as root's.
    context.launch = [owner](const fs::path& program) { return startDetachedFor(owner, program); };
    return context;
}

fs::path destinationFromArgument(const std::string& argument, const fs::path& workingFolder, const fs::path& home)
{
    if (argument.empty())
        throw InstallerError::step("--destination needs a folder to install into; none was given.");
    fs::path folder;
    if (argument == "~" || argument.starts_with("~/")) {
        if (home.empty() || !home.is_absolute())
            throw InstallerError::step("Cannot tell which folder \u201c" + argument +
                                       "\u201d means: HOME is not set. Give the folder's full path.");
        // "~" gives home followed by an empty part, and "~/apps" gives home/apps; the slash left
        // by "~" is removed below.
        folder = home / argument.substr(argument.size() > 1 ? 2 : 1);
    } else if (argument.starts_with("~")) {
        throw InstallerError::step("Cannot tell which folder \u201c" + argument +
                                   "\u201d means. Give the folder's full path.");
    } else {
        folder = fs::path(argument).is_absolute() ? fs::path(argument) : workingFolder / argument;
    }
    folder = folder.lexically_normal();
    // For example, "/opt/vl/" normalises to "/opt/vl/" with an empty filename and becomes
    // "/opt/vl", while "/" stays as it is.
    if (!folder.has_filename() && folder != folder.root_path())
        folder = folder.parent_path(); // a trailing "/" outlives normalising
    installTarget(folder);
    return folder;
}

} // namespace vl::installer
