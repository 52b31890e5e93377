#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vl::installer {

// The way to a folder root installs into, judged and made a step at a time. Root reaches
// the destination by its path, so no one else may change where that path leads: every
// folder holding a step of the way, where its links lead and the destination itself
// included, must be root's alone. The privileged script walks the same way (its perl
// walk, PrivilegedScript.cpp) and says the same sentences.

// The first step of a way that users other than root may change, or that is no folder.
struct OpenStep {
    // The folder they may change: the one holding the step, or the destination itself.
    std::filesystem::path folder;
    // When the step is a link: the link, as the destination names it (past other links,
    // where it was reached).
    std::filesystem::path link;
    // The destination itself may be changed.
    bool destination = false;
    // Who may change it (a login name, or "user <uid>") when that is one user other than
    // root; empty when it is more, or not known.
    std::string user;
    // The step is no folder (`folder` is the step itself): a file, or something else.
    bool notAFolder = false;
    bool file = false;

    static OpenStep holding(std::filesystem::path folder, std::string user = {})
    {
        return {std::move(folder), {}, false, std::move(user)};
    }
    static OpenStep linkIn(std::filesystem::path folder, std::filesystem::path link, std::string user = {})
    {
        return {std::move(folder), std::move(link), false, std::move(user)};
    }
    static OpenStep destinationOf(std::filesystem::path folder, std::string user = {})
    {
        return {std::move(folder), {}, true, std::move(user)};
    }
    static OpenStep notFolder(std::filesystem::path step, bool file)
    {
        return {std::move(step), {}, false, {}, true, file};
    }
};

// The sentence refusing an install into `destination` because of `step` (as root, unless
// the step is no folder, which refuses any install).
std::string openStepRefusal(const std::filesystem::path& destination, const OpenStep& step);

// The refusal where users other than root may change `folder`, which holds the destination
// or a step of the way to it.
std::string changeableByOthers(const std::filesystem::path& destination, const std::filesystem::path& folder);

// Whether `user` may add and remove entries in the open `folder`, the sticky bit aside: its
// owner, or by mode, group (its member list, or their primary group) or ACL. An ACL that
// cannot be read lets no one: the sentences that ask this never promise what is not known.
bool mayWriteInto(int folder, uid_t user);

// Whether `user` may remove an entry owned by `entryOwner` from the open `folder`: root,
// the folder's owner, or one who may write into it, where a sticky folder also wants the
// entry to be theirs.
bool mayRemoveFrom(int folder, uid_t entryOwner, uid_t user);

// A user as sentences name them: their login name, or "user <uid>".
std::string accountName(uid_t uid);

// Who an extended ACL (the bytes of a folder's "system.posix_acl_access") lets write
// beyond the folder's owner, its mask applied. Nothing when the bytes are not an ACL this
// can read, which counts as writable by anyone.
struct AclWriters {
    std::vector<uid_t> users;
    std::vector<gid_t> groups;
    bool owningGroup = false;
};
std::optional<AclWriters> aclWriters(std::string_view bytes);

// Walks `destination` from "/" a name at a time as it names things, each folder held open
// and each entry looked at in the folder holding it, never followed unseen; a link is then
// followed by what it says. Judged for root (`rootUser`: 0, but for a stand-in for pkexec
// that runs the copy as its own user), whoever walks, the first step others may change
// stops the walk (refused()): a folder owned by another user, or writable by another user
// or by a group with a member other than root (its member list, and users whose primary
// group it is), by mode or ACL, an ACL that cannot be read counting as writable by anyone,
// and everyone's write too, but where the folder is sticky over an entry of root's. The
// entry is judged by its own owner (who may replace it in a sticky folder). With `make`,
// each missing folder is made in the folder held open above it and opened without
// following a link, so a link swapped in under its name at any moment is refused, never
// followed; without, the walk stops at the first missing folder, as what the install makes
// from there on is root's. Whether judged or not, a step that is no folder (a file on the
// way) is refused. Without `make`, a folder the walker may not look into ends the walk
// unrefused: what lies past it is judged by root's copy, which can look; unjudged, so
// does any entry that cannot be read. Throws std::filesystem::filesystem_error when a
// folder cannot be made or opened.
class SafeWay {
public:
    // Judged for `rootUser` when set; not judged otherwise.
    SafeWay(const std::filesystem::path& destination, std::optional<uid_t> rootUser, bool make);
    ~SafeWay();
    SafeWay(const SafeWay&) = delete;
    SafeWay& operator=(const SafeWay&) = delete;

    const std::optional<OpenStep>& refused() const { return refused_; }
    // The destination held open (O_PATH); -1 when refused or not there.
    int folder() const { return folder_; }

private:
    int folder_ = -1; // before refused_, which the walk that sets it initialises
    std::optional<OpenStep> refused_;
};

} // namespace vl::installer
