#pragma once

#include "installer/AppCopy.h"
#include "installer/HomeOwner.h"
#include "installer/WhisperRuntime.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace vl {
class HttpClient;
class Settings;
} // namespace vl

namespace vl::installer {

// Everything outside the installer's own process, in one place: where things are, the
// probes it asks, the programs it starts, the network and the shared defaults suite.
// Tests point every entry at fakes and temporary folders.
struct InstallerContext {
    // Holds the application tree to install, under the name kAppFolderName.
    std::filesystem::path payloadFolder;
    // The folder that receives the tree; no page changes it.
    std::filesystem::path destination = kDefaultDestination;
    // Where an install made before installs were marked may be found and replaced.
    std::filesystem::path legacyDestination = kDefaultDestination;
    // Folders an install must never replace or hold: the payload, the installer's own
    // folder and the checkout it was built from.
    std::vector<std::filesystem::path> ownFolders;
    // Where the applications menu finds desktop entries ($XDG_DATA_HOME/applications).
    std::filesystem::path applicationsFolder;
    WhisperSetup whisper;
    // The user whose home the menu entry and the shared suite are written in, when root
    // runs the installer for them; they are written with that user's rights. None: ours.
    std::optional<HomeOwner> homeOwner;
    // The rights the application tree is copied with, when the process otherwise works
    // with the home owner's: root's own. None: the working thread's.
    std::optional<HomeOwner> copyRights;
    std::filesystem::path pkexecProgram = "/usr/bin/pkexec";

    // Whether this process may write into the destination without asking for rights.
    std::function<bool(const std::filesystem::path&)> canWrite;
    // Starts the installed program, detached from the installer (as the home's owner, when
    // root runs for them).
    std::function<bool(const std::filesystem::path& program)> launch;

    HttpClient* http = nullptr;
    Settings* sharedSuite = nullptr;
    // The file behind sharedSuite, kept owner-only: it holds the user's name and e-mail.
    std::filesystem::path sharedSuiteFile;
    // Empty: $VL_UPDATES_BASE_URL, else the maker's server.
    std::string updatesBaseUrl;
    std::chrono::seconds subscribeTimeout{60};
    // The breath between two successful steps, so each card is seen to finish.
    std::chrono::milliseconds pause{220};

    // This user's setup: payload beside the program, XDG folders, pkexec, a detached
    // launcher, and whose home it all is (`owner`, when root runs for someone). The
    // network client and the suite are the caller's to set.
    static InstallerContext forThisUser(const std::filesystem::path& programFolder,
                                        const std::optional<HomeOwner>& owner = {});
};

// The folder a --destination argument names, as the user meant it: a relative one from
// `workingFolder`, a leading "~" as `home`. Throws InstallerError for an empty argument, a
// "~name" the shell left unexpanded, or a folder that cannot hold an install.
std::filesystem::path destinationFromArgument(const std::string& argument, const std::filesystem::path& workingFolder,
                                              const std::filesystem::path& home);

// Why the copy into the context's destination will be refused, asked before anything is
// sent or copied: judged as the copy will judge it (destinationRefusal), as root's copy
// when this process is root or the destination is not this user's to write and pkexec is
// asked, standing in for root then, with the rights the copy is made with. Nothing when it
// may be tried. Reads only the entries on the destination's path.
std::optional<std::string> destinationRefusalFor(const InstallerContext& context);

// How the copy reaches the context's destination: made by this process (a folder it may
// write), through pkexec, which may ask for the administrator's password, or not at all,
// for want of pkexec. Asks canWrite, which reads the destination's nearest folder.
enum class CopyRoute { direct, privileged, noPkexec };
CopyRoute copyRouteFor(const InstallerContext& context);

// What the user is told when the copy needs administrator rights and pkexec is not there.
std::string noPkexecFor(const std::filesystem::path& destination);

// True when the nearest existing folder of `path` may be written by this process.
bool mayWrite(const std::filesystem::path& path);

} // namespace vl::installer
