#pragma once

#include "installer/HomeOwner.h"

#include <QProcessEnvironment>
#include <QStringList>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace vl::installer {

// The command line that runs `program` with `arguments` as `owner`, from a root process:
// setpriv with their real and effective user and group and their groups (none for a user
// the system does not know), so that nothing of root's rights reaches the program.
std::vector<std::string> commandAsOwner(const HomeOwner& owner, const std::filesystem::path& program,
                                        const std::vector<std::string>& arguments);

// Where the system keeps each user's runtime folder, named by their uid.
inline constexpr const char* kRuntimeFoldersRoot = "/run/user";

// What a program started for `owner` finds in its environment: ours, with their HOME, USER
// and LOGNAME, and without what belongs to root's run alone (sudo's and pkexec's notes,
// root's mailbox, the web engine's sandbox switch that only root needs). Its session bus
// and runtime folder are theirs or none: the ones given when they are the owner's own
// (a socket, a folder they own, reached through no link), else those of their runtime
// folder under `runtimeRoot` when those are, else none.
QProcessEnvironment environmentForOwner(const HomeOwner& owner, const QProcessEnvironment& ours,
                                        const std::filesystem::path& runtimeRoot = kRuntimeFoldersRoot);

// Starts `program` detached from the installer. When root runs for `owner`, it runs as
// them: their ids and groups, their environment, in their home; otherwise as we are.
// False when it could not be started.
bool startDetachedFor(const std::optional<HomeOwner>& owner, const std::filesystem::path& program,
                      const QStringList& arguments = {});

} // namespace vl::installer
