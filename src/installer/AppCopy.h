#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include <sys/types.h>

namespace vl::installer {

// The installed tree's fixed name inside the destination folder.
inline constexpr const char* kAppFolderName = "verseloom";

// A small file at the top of every tree the installer puts in place. A later install
// replaces a folder only when it finds this in it: nothing else under that name is ours.
inline constexpr const char* kInstallMarkerName = ".verseloom-installation";

// Beside the target, each run stages the new tree, and moves the old one aside, in a folder
// of its own, ".verseloom.<run>.new" and ".verseloom.<run>.old", holding the tree as
// "verseloom" and this file, whose text is stageNote(run, kind). What a stopped run left
// is cleared only from folders that have both and belong to the installer's user: a folder
// merely named like one is someone else's.
inline constexpr const char* kStageMarkerName = ".verseloom-stage";
std::string stageNote(std::string_view run, std::string_view kind);

// Installers take turns in a destination by holding this file in it, which only the user
// who made it (root, for root's copies) may open: anyone may lock a folder they can read.
inline constexpr const char* kLockName = ".verseloom.lock";

// Where the installer puts Verseloom unless told otherwise. Installs made there before
// the marker existed are recognised by the program's own layout instead.
inline constexpr const char* kDefaultDestination = "/opt";

inline constexpr const char* kCancelledMessage =
    "Administrator authorization was cancelled \u2014 Verseloom was not installed.";
inline constexpr const char* kRefusedMessage =
    "Administrator authorization was refused \u2014 Verseloom was not installed.";
inline constexpr const char* kAuthenticatedInstallFailed = "The authenticated install failed.";

// destination + "/verseloom", once the destination is a usable place to install into:
// absolute, already normal (no ".", "..", doubled or trailing "/"), and not "/" itself.
// Everything that removes a tree works on this path only. Throws InstallerError.
std::filesystem::path installTarget(const std::filesystem::path& destination);

// Whether `folder` is a tree an earlier install left: a real folder (not a link) holding
// the marker file, or, when it is `legacyDestination`/verseloom, a folder that holds the
// program's own layout (bin/verseloom, its menu entry) and nothing else.
bool isInstallation(const std::filesystem::path& folder,
                    const std::filesystem::path& legacyDestination = kDefaultDestination);

// Refuses, with a sentence naming the folder, an install that could replace what is not
// ours: a target that exists and is not an installation, a target that is or holds one of
// `ownFolders` (the payload, the installer, the checkout it was built from), or a target
// inside the payload. Throws InstallerError.
void checkInstallTarget(const std::filesystem::path& source, const std::filesystem::path& destination,
                        const std::vector<std::filesystem::path>& ownFolders = {},
                        const std::filesystem::path& legacyDestination = kDefaultDestination);

// Where a copy asks the machine how much room there is, and a point to watch it at; tests
// put their own in.
struct CopyHooks {
    // Bytes the file system holding `folder` has free for this user; empty: the file
    // system's own answer.
    std::function<std::uintmax_t(const std::filesystem::path& folder)> freeSpace;
    // Runs once a direct copy has staged the whole new tree, before it is swapped in.
    std::function<void()> staged;
    // Runs once the target has been checked again, right before the new tree goes in.
    std::function<void()> checked;
};

// The refusal of an install that does not fit: how much the tree takes in `folder` and
// how much is free there.
std::string notEnoughSpace(const std::filesystem::path& folder, std::uintmax_t needed, std::uintmax_t available);

// Why nothing can be installed into `destination`, or nothing when it may be tried: it is
// not a usable place (installTarget), its way runs through something that is no folder,
// or, for a copy root makes (directly or through pkexec; `rootUser` is who root is,
// privilegedUser), some folder on the way to it, where its links lead and the destination
// itself included, may be changed by users other than root (SafeWay.h), whoever asks; a
// folder the asker may not look into is left for root's copy to judge. Both copies refuse
// what this refuses; the installer asks it early too, before anything is sent or a
// password asked for. Reads the path's entries one by one, following none unseen.
std::optional<std::string> destinationRefusal(const std::filesystem::path& destination,
                                              std::optional<uid_t> rootUser);

// Whom `pkexec` runs the privileged copy as: root (0) when it is set-uid root, as
// installed; the user running it otherwise, as a stand-in does. Nothing when it is not
// there, as no copy is made through it then.
std::optional<uid_t> privilegedUser(const std::filesystem::path& pkexec);

// Copies `source` (the payload tree) to the target as this user: into a staging folder
// beside the target first, then the old tree is renamed aside, the new one renamed in and
// the old one removed. Only one installer works in a destination at a time; staging
// folders an earlier, killed run of this user left there are removed. A tree that does not
// fit in the free space is refused before the copy and when the disk fills up during it.
// The target is checked again once the tree is staged, as something else may have taken
// its name meanwhile: its identity is read first and that entry checked, and only that
// entry is moved aside. A failure at any point leaves the old tree in place (or, when even
// putting it back fails, names where it is). The folders of the destination that are
// missing are made one by one from the folder above, held open (SafeWay), and everything
// in the destination is reached from the folder held open, never through a link: as root,
// what destinationRefusal refuses is refused, at every step as it is made. Throws
// std::filesystem::filesystem_error or InstallerError.
void directInstall(const std::filesystem::path& source, const std::filesystem::path& destination,
                   const std::vector<std::filesystem::path>& ownFolders = {},
                   const std::filesystem::path& legacyDestination = kDefaultDestination,
                   const CopyHooks& hooks = {});

// The argument list handed to pkexec: the privileged script (PrivilegedScript.h) and
// what it takes.
std::vector<std::string> privilegedArguments(const std::filesystem::path& source,
                                             const std::filesystem::path& destination,
                                             const std::filesystem::path& legacyDestination = kDefaultDestination);

// The sentence for an install that needs administrator rights it cannot ask for:
// `situation` followed by how to get on, whatever started the installer.
std::string administratorRightsUnavailable(const std::string& situation);

// Runs the script through pkexec, which asks for the administrator's password, over the
// source resolved beforehand, once checkInstallTarget has passed and the tree fits in the
// free space (hooks.freeSpace; the script measures again as root). Exit 126 (dialog
// dismissed) and 127 with polkit's "Not authorized" become their sentences; pkexec's
// other errors and the script's failures are shown in their own words, else
// kAuthenticatedInstallFailed. Throws InstallerError (also when pkexec cannot start) or
// vl::Cancelled when stopped.
void privilegedInstall(const std::filesystem::path& pkexec, const std::filesystem::path& source,
                       const std::filesystem::path& destination, std::stop_token stop = {},
                       const std::vector<std::filesystem::path>& ownFolders = {},
                       const std::filesystem::path& legacyDestination = kDefaultDestination,
                       const CopyHooks& hooks = {});

} // namespace vl::installer
