/*
 * Works out, for a run as root, whose home the installer writes into, and lets a thread touch
 * files with that user's rights. homeOwnerOfRun stats HOME and compares its owner with a user id
 * read from SUDO_UID, or failing that PKEXEC_UID. When the two disagree, refuseHome throws a
 * message saying how to run the installer. account fills in a user's name, primary group and
 * supplementary groups from the password and group databases. FilesAs switches the calling
 * thread's groups, file-system group and file-system user in that order, and restore sets them
 * back, so leaving its scope returns the thread to its earlier rights.
 */
#include "installer/HomeOwner.h"

#include "installer/InstallerError.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <system_error>
#include <vector>

#include <grp.h>
#include <pwd.h>
#include <sys/fsuid.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace vl::installer {

namespace fs = std::filesystem;

namespace {

// A user id as sudo and pkexec hand it over; none for anything else, and none for root.
std::optional<uid_t> askingUid(const std::string& text)
{
    // from_chars reads plain decimal, so "1000" gives 1000, while "1000x" (stop short of end),
    // "-5" (an error for an unsigned type) and "" give nothing. 0 is refused because root asking
    // for root names no other user, and the all-ones value is refused because FilesAs passes it to
    // ask without changing anything.
    uid_t uid = 0;
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, uid);
    if (text.empty() || error != std::errc() || stop != end || uid == 0 || uid == static_cast<uid_t>(-1))
        return std::nullopt;
    return uid;
}

// A user as the password database knows them; gid is empty and groups is empty when the uid has no
// entry.
struct Account {
    std::string name;
    std::optional<gid_t> gid;
    std::vector<gid_t> groups;
};

// Unknown uids fall back to the name "user <uid>", so messages can still name them.
Account account(uid_t uid)
{
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) != 0 || !found)
        return {"user " + std::to_string(uid), std::nullopt, {}};
    // Room for 64 groups at first; getgrouplist returns -1 when that is too few and sets count to
    // the number it needs.
    Account known{found->pw_name, found->pw_gid, std::vector<gid_t>(64)};
    int count = static_cast<int>(known.groups.size());
    if (::getgrouplist(found->pw_name, found->pw_gid, known.groups.data(), &count) < 0) {
        // Second try with exactly the reported size; if it still fails, the user is given no
        // supplementary groups rather than a partial list.
        known.groups.resize(static_cast<std::size_t>(count));
        if (::getgrouplist(found->pw_name, found->pw_gid, known.groups.data(), &count) < 0)
            count = 0;
    }
    // Trims the vector to the groups actually filled in, for example from 64 slots to 3; max
    // guards a negative count.
    known.groups.resize(static_cast<std::size_t>(std::max(count, 0)));
    return known;
}

// The thread's own supplementary groups: the system call, not the C library's setgroups,
// which hands the change to every thread of the process.
bool setThreadGroups(const std::vector<gid_t>& groups)
{
    // The count is passed as the number of gid_t entries; the call returns 0 on success and -1 on
    // failure.
    return ::syscall(SYS_setgroups, groups.size(), groups.data()) == 0;
}

// Always throws; an empty HOME is shown as "not set" so the message never has an empty pair of
// parentheses.
[[noreturn]] void refuseHome(const std::string& asker, const fs::path& home, const std::string& whose)
{
    throw InstallerError::step("The installer runs as root for " + asker + ", but HOME ("
                               + (home.empty() ? std::string("not set") : home.string()) + ") is " + whose + ", so "
                               + asker
                               + "\u2019s settings and menu entry would be made in the wrong place. "
                                 "Run the installer as "
                               + asker
                               + ", without sudo (it asks for administrator "
                                 "rights when it needs them), or keep "
                               + asker + "\u2019s HOME with sudo -E.");
}

bool isInside(const fs::path& path, const fs::path& folder)
{
    // Purely lexical, with no symlinks resolved. For example, /home/ann/apps/vl against /home/ann
    // gives "apps/vl", which is inside; /opt/vl gives "../../opt/vl", which is outside. The folder
    // itself gives ".", which counts as inside. The result is empty when one path is relative and
    // the other absolute.
    const fs::path relative = path.lexically_normal().lexically_relative(folder.lexically_normal());
    return !relative.empty() && *relative.begin() != "..";
}

} // namespace

std::optional<HomeOwner> homeOwnerOfRun(uid_t effectiveUid, const fs::path& home, const std::string& sudoUid,
                                        const std::string& pkexecUid)
{
    // A run that is not root writes only in its own home, whatever the environment says.
    if (effectiveUid != 0)
        return std::nullopt;
    std::optional<uid_t> asker = askingUid(sudoUid);
    if (!asker)
        asker = askingUid(pkexecUid);

    struct stat info {};
    // stat follows symlinks, so HOME may be a link to the real folder. It must be absolute, must
    // exist and must be a directory.
    if (home.empty() || !home.is_absolute() || ::stat(home.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
        // Without an asker this is root's own run, so it is left to work as itself.
        if (asker)
            refuseHome(account(*asker).name, home, "no folder of theirs");
        return std::nullopt;
    }
    if (info.st_uid == 0) {
        if (asker)
            refuseHome(account(*asker).name, home, "root\u2019s");
        return std::nullopt;
    }
    const Account owner = account(info.st_uid);
    // With no asker, a root run whose HOME belongs to uid 1000 works for uid 1000. With an asker
    // of 1001, the same HOME is refused.
    if (asker && *asker != info.st_uid)
        refuseHome(account(*asker).name, home, owner.name + "\u2019s");
    // For an owner missing from the password database, the home folder's own group stands in for
    // the primary group.
    return HomeOwner{info.st_uid, owner.gid.value_or(info.st_gid), owner.name, home, owner.groups};
}

std::optional<HomeOwner> homeOwnerOfThisRun()
{
    // An unset variable reads as empty, which askingUid and the HOME checks treat as absent.
    const auto variable = [](const char* name) {
        const char* value = std::getenv(name);
        return std::string(value ? value : "");
    };
    return homeOwnerOfRun(::geteuid(), variable("HOME"), variable("SUDO_UID"), variable("PKEXEC_UID"));
}

HomeOwner rightsOfThisThread()
{
    HomeOwner rights{::geteuid(), ::getegid(), account(::geteuid()).name, {}, {}};
    // getgroups with size 0 only counts the groups. The second call fills them in, and a different
    // count (the list changed in between) leaves the list empty.
    const int count = ::getgroups(0, nullptr);
    rights.groups.resize(static_cast<std::size_t>(std::max(count, 0)));
    if (count > 0 && ::getgroups(count, rights.groups.data()) != count)
        rights.groups.clear();
    return rights;
}

void checkDestinationForOwner(const fs::path& destination, const std::optional<HomeOwner>& owner)
{
    if (!owner || !isInside(destination, owner->home))
        return;
    throw InstallerError::step("Verseloom would be installed into " + destination.string() + " as root, inside "
                               + owner->name + "\u2019s home, where " + owner->name
                               + " could not update or remove it. Run the installer as " + owner->name
                               + ", without sudo, to install there.");
}

FilesAs::FilesAs(const std::optional<HomeOwner>& owner)
{
    // Without an owner, switched_ stays false, so the destructor does nothing.
    if (!owner)
        return;
    const int count = ::getgroups(0, nullptr);
    previousGroups_.resize(static_cast<std::size_t>(std::max(count, 0)));
    // The old groups are read before anything changes, so a failure here leaves the thread as it
    // was.
    if (count > 0 && ::getgroups(count, previousGroups_.data()) != count)
        throw std::system_error(errno, std::generic_category(), "cannot read this thread's groups");
    // Groups first: once the user is no longer root, they cannot be chosen freely. Each
    // set-call answers with the value before it; asking again with an impossible value
    // tells whether the change took.
    switched_ = true;
    // switched_ is already true, so restore can undo whichever of these calls did take effect.
    bool took = setThreadGroups(owner->groups);
    previousGid_ = static_cast<gid_t>(::setfsgid(owner->gid));
    previousUid_ = static_cast<uid_t>(::setfsuid(owner->uid));
    // setfsuid and setfsgid with the all-ones value change nothing and return the current value,
    // which shows whether the earlier call was applied.
    took = took && static_cast<uid_t>(::setfsuid(static_cast<uid_t>(-1))) == owner->uid
        && static_cast<gid_t>(::setfsgid(static_cast<gid_t>(-1))) == owner->gid;
    if (!took) {
        restore();
        throw std::system_error(EPERM, std::generic_category(),
                                "cannot take the rights of " + owner->name + " for their files");
    }
}

FilesAs::~FilesAs()
{
    restore();
}

// switched_ is cleared first, so a second call, for example from the destructor after the
// constructor's own restore, does nothing. The values are put back in the reverse order the
// constructor set them, and their results are not checked.
void FilesAs::restore()
{
    if (!switched_)
        return;
    switched_ = false;
    ::setfsuid(previousUid_);
    ::setfsgid(previousGid_);
    setThreadGroups(previousGroups_);
}

} // namespace vl::installer
