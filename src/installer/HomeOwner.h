#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace vl::installer {

// The user a root run of the installer works for (`sudo -E`, or any root run whose HOME is
// someone else's): the shared settings, the menu entry and the Whisper runtime it leaves in
// that home are theirs, made with their rights, never root's.
struct HomeOwner {
    uid_t uid = 0;
    gid_t gid = 0;
    std::string name; // the login name; "user <uid>" when the system has none
    std::filesystem::path home;
    std::vector<gid_t> groups; // supplementary groups; none for a user the system does not know

    bool operator==(const HomeOwner&) const = default;
};

// Whose home this run writes in. Nothing when it is the process's own: not root, or root
// with a home of root's and no one behind sudo or pkexec. Otherwise the owner of `home`,
// who must be the user behind sudo (SUDO_UID) or pkexec (PKEXEC_UID) when one is named.
// Throws InstallerError saying how to run the installer when it cannot tell: root started
// for one user with another's home, or with a home that is not theirs.
std::optional<HomeOwner> homeOwnerOfRun(uid_t effectiveUid, const std::filesystem::path& home,
                                        const std::string& sudoUid, const std::string& pkexecUid);

// The same, from this process: its effective user, HOME, SUDO_UID and PKEXEC_UID.
std::optional<HomeOwner> homeOwnerOfThisRun();

// The rights this thread works with now (its effective user, group and groups), to come
// back to for work that needs them while the thread works as someone else.
HomeOwner rightsOfThisThread();

// Refuses, with how to run the installer instead, a destination inside the home of the
// user root works for: the application tree there would be root's. Throws InstallerError.
void checkDestinationForOwner(const std::filesystem::path& destination, const std::optional<HomeOwner>& owner);

// While it lives, what this thread creates, opens and removes it does with `owner`'s rights
// (their file-system user, group and groups): what it makes is theirs, and what they may
// not touch it cannot touch either. Nothing happens without an owner. Other threads keep
// their own rights; a thread started meanwhile begins with these. Throws std::system_error
// when the rights cannot be taken.
class FilesAs {
public:
    explicit FilesAs(const std::optional<HomeOwner>& owner);
    ~FilesAs();
    FilesAs(const FilesAs&) = delete;
    FilesAs& operator=(const FilesAs&) = delete;

private:
    void restore();

    bool switched_ = false;
    uid_t previousUid_ = 0;
    gid_t previousGid_ = 0;
    std::vector<gid_t> previousGroups_;
};

} // namespace vl::installer
