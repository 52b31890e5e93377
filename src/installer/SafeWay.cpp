#include "installer/SafeWay.h"

#include "model/Files.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <system_error>
#include <set>
#include <utility>

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/fsuid.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace vl::installer {

namespace fs = std::filesystem;

namespace {

constexpr const char* kAclName = "system.posix_acl_access";

// The kernel's form of an ACL: a version, then entries of tag, permissions and id, little-endian.
constexpr std::uint32_t kAclVersion = 2;
constexpr std::uint16_t kUserObject = 0x01, kUser = 0x02, kGroupObject = 0x04, kGroup = 0x08, kMask = 0x10,
                        kOther = 0x20;
constexpr std::uint16_t kWrite = 0x02;

std::uint32_t littleEndian(std::string_view bytes, std::size_t at, std::size_t size)
{
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < size; ++i)
        value |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + i])) << (8 * i);
    return value;
}

enum class AclRead { none, read, unreadable };

// The folder's access ACL. A file system without ACLs has none.
AclRead readAcl(int folder, std::string& bytes)
{
    // An O_PATH descriptor cannot be asked for attributes: the folder itself is, opened
    // again from it (root may always), or else through its entry in /proc.
    const files::Descriptor readable(::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC));
    const std::string procPath = "/proc/self/fd/" + std::to_string(folder);
    const auto get = [&](char* into, std::size_t size) {
        return readable.get() >= 0 ? ::fgetxattr(readable.get(), kAclName, into, size)
                                   : ::getxattr(procPath.c_str(), kAclName, into, size);
    };
    const auto failure = [] { return errno == ENODATA || errno == ENOTSUP ? AclRead::none : AclRead::unreadable; };
    for (int tries = 0; tries < 4; ++tries) {
        const ssize_t size = get(nullptr, 0);
        if (size < 0)
            return failure();
        bytes.assign(static_cast<std::size_t>(size), '\0');
        const ssize_t got = get(bytes.data(), bytes.size());
        if (got >= 0) {
            bytes.resize(static_cast<std::size_t>(got));
            return AclRead::read;
        }
        if (errno != ERANGE) // grown meanwhile: asked again
            return failure();
    }
    return AclRead::unreadable;
}

std::string userName(uid_t uid)
{
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) != 0 || !found)
        return "user " + std::to_string(uid);
    return found->pw_name;
}

// Who besides root may change an entry: the users known by name, and whether anyone else
// may (everyone, or a group not all of whose members are known).
struct Changers {
    std::set<uid_t> users;
    bool anyone = false;
};

// Adds the members of group `gid` but root's own (`ours`) to `changers`: its member list, and
// the users whose primary group it is. A group the system does not know may have anyone.
template <typename Ours>
void addMembers(gid_t gid, const Ours& ours, Changers& changers)
{
    std::vector<char> buffer(65536);
    struct group entry {};
    struct group* found = nullptr;
    if (::getgrgid_r(gid, &entry, buffer.data(), buffer.size(), &found) != 0 || !found) {
        changers.anyone = true;
        return;
    }
    for (char** member = found->gr_mem; member && *member; ++member) {
        std::vector<char> userBuffer(16384);
        passwd user{};
        passwd* known = nullptr;
        if (::getpwnam_r(*member, &user, userBuffer.data(), userBuffer.size(), &known) != 0 || !known)
            changers.anyone = true;
        else if (!ours(known->pw_uid))
            changers.users.insert(known->pw_uid);
    }
    std::vector<char> userBuffer(16384);
    passwd user{};
    passwd* next = nullptr;
    ::setpwent();
    while (::getpwent_r(&user, userBuffer.data(), userBuffer.size(), &next) == 0 && next) {
        if (next->pw_gid == gid && !ours(next->pw_uid))
            changers.users.insert(next->pw_uid);
    }
    ::endpwent();
}

// Who besides root (`rootUser`) may change what the open `folder` holds as its entry owned
// by `owner`: nothing when no one; the one user when it is one known by name.
struct Others {
    std::optional<uid_t> user;
};

std::optional<Others> othersWhoMayChange(int folder, uid_t owner, uid_t rootUser)
{
    const auto ours = [rootUser](uid_t user) { return user == 0 || user == rootUser; };
    struct stat info {};
    if (::fstat(folder, &info) != 0)
        return Others{};
    Changers changers;
    if (!ours(info.st_uid))
        changers.users.insert(info.st_uid);
    // In a folder that is sticky over an entry of ours, only the folder's owner may
    // rename or remove it, whoever else may write there.
    const bool sticky = (info.st_mode & S_ISVTX) != 0 && ours(owner);
    // With an extended ACL, the mode's group bits are its mask: the owning group's own
    // rights are in the ACL.
    bool groupWrites = (info.st_mode & S_IWGRP) != 0;
    std::string bytes;
    switch (readAcl(folder, bytes)) {
    case AclRead::none: break;
    case AclRead::unreadable: return Others{};
    case AclRead::read: {
        const auto writers = aclWriters(bytes);
        if (!writers)
            return Others{};
        if (!sticky) {
            for (const uid_t user : writers->users)
                if (!ours(user))
                    changers.users.insert(user);
            for (const gid_t group : writers->groups)
                addMembers(group, ours, changers);
        }
        groupWrites = writers->owningGroup;
        break;
    }
    }
    if (!sticky && groupWrites)
        addMembers(info.st_gid, ours, changers);
    if (!sticky && (info.st_mode & S_IWOTH) != 0)
        changers.anyone = true;
    if (changers.users.empty() && !changers.anyone)
        return std::nullopt;
    if (changers.users.size() == 1 && !changers.anyone)
        return Others{*changers.users.begin()};
    return Others{};
}

// Which user makes files here: this thread's file-system user, which may be lent (FilesAs).
uid_t fileUser()
{
    return static_cast<uid_t>(::setfsuid(static_cast<uid_t>(-1)));
}

[[noreturn]] void throwErrno(const char* what, const fs::path& path, int error = errno)
{
    throw fs::filesystem_error(what, path, std::error_code(error, std::generic_category()));
}

int openStep(int folder, const char* name)
{
    return ::openat(folder, name, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

struct Identity {
    dev_t device;
    ino_t inode;
    bool operator==(const Identity&) const = default;
};

} // namespace

std::optional<AclWriters> aclWriters(std::string_view bytes)
{
    if (bytes.size() < 4 || (bytes.size() - 4) % 8 != 0 || littleEndian(bytes, 0, 4) != kAclVersion)
        return std::nullopt;
    AclWriters writers;
    std::uint16_t mask = 0x07;
    std::uint16_t owningGroup = 0;
    for (std::size_t at = 4; at < bytes.size(); at += 8) {
        const auto tag = static_cast<std::uint16_t>(littleEndian(bytes, at, 2));
        const auto permissions = static_cast<std::uint16_t>(littleEndian(bytes, at + 2, 2));
        const std::uint32_t id = littleEndian(bytes, at + 4, 4);
        switch (tag) {
        case kUserObject:
        case kOther: break; // the mode's own bits, judged from the mode
        case kUser:
            if (permissions & kWrite)
                writers.users.push_back(static_cast<uid_t>(id));
            break;
        case kGroup:
            if (permissions & kWrite)
                writers.groups.push_back(static_cast<gid_t>(id));
            break;
        case kGroupObject: owningGroup = permissions; break;
        case kMask: mask = permissions; break;
        default: return std::nullopt;
        }
    }
    if ((mask & kWrite) == 0) {
        writers.users.clear();
        writers.groups.clear();
    }
    writers.owningGroup = (owningGroup & mask & kWrite) != 0;
    return writers;
}

namespace {

// Whether `user` is in group `gid`: named in its member list, or theirs as their primary group.
bool isMember(uid_t user, gid_t gid)
{
    std::vector<char> userBuffer(16384);
    passwd account{};
    passwd* known = nullptr;
    if (::getpwuid_r(user, &account, userBuffer.data(), userBuffer.size(), &known) != 0 || !known)
        return false;
    if (known->pw_gid == gid)
        return true;
    std::vector<char> buffer(65536);
    struct group entry {};
    struct group* found = nullptr;
    if (::getgrgid_r(gid, &entry, buffer.data(), buffer.size(), &found) != 0 || !found)
        return false;
    for (char** member = found->gr_mem; member && *member; ++member)
        if (std::strcmp(*member, known->pw_name) == 0)
            return true;
    return false;
}

} // namespace

bool mayWriteInto(int folder, uid_t user)
{
    struct stat info {};
    if (::fstat(folder, &info) != 0)
        return false;
    if (user == 0 || info.st_uid == user || (info.st_mode & S_IWOTH) != 0)
        return true;
    std::string bytes;
    switch (readAcl(folder, bytes)) {
    case AclRead::none: return (info.st_mode & S_IWGRP) != 0 && isMember(user, info.st_gid);
    case AclRead::unreadable: return false;
    case AclRead::read: break;
    }
    const auto writers = aclWriters(bytes);
    if (!writers)
        return false;
    if (std::find(writers->users.begin(), writers->users.end(), user) != writers->users.end())
        return true;
    for (const gid_t group : writers->groups)
        if (isMember(user, group))
            return true;
    return writers->owningGroup && isMember(user, info.st_gid);
}

bool mayRemoveFrom(int folder, uid_t entryOwner, uid_t user)
{
    struct stat info {};
    if (::fstat(folder, &info) != 0)
        return user == 0;
    if (user == 0 || info.st_uid == user)
        return true;
    return mayWriteInto(folder, user) && ((info.st_mode & S_ISVTX) == 0 || entryOwner == user);
}

std::string accountName(uid_t uid)
{
    return userName(uid);
}

std::string changeableByOthers(const fs::path& destination, const fs::path& folder)
{
    return openStepRefusal(destination, OpenStep::holding(folder));
}

std::string openStepRefusal(const fs::path& destination, const OpenStep& step)
{
    if (step.notAFolder)
        return "Verseloom cannot be installed into " + destination.string() + ": " + step.folder.string()
            + (step.file ? " is a file, not a folder." : " is not a folder.");
    const std::string start =
        "Verseloom cannot be installed into " + destination.string() + " with administrator rights: ";
    const std::string choose = " Choose a folder only root can change, such as /opt.";
    if (step.destination) {
        if (!step.user.empty())
            return start + step.user
                + " can change that folder, and with it what root would put there. Run the installer as " + step.user
                + ", without sudo, to install there.";
        return start + "users other than root can change that folder itself, and with it what root would put there."
            + choose;
    }
    const std::string who = step.user.empty() ? "users other than root" : step.user;
    if (!step.link.empty())
        return start + who + " can change the link " + step.link.string() + " in " + step.folder.string()
            + ", and so where it leads." + choose;
    return start + who + " can change " + step.folder.string() + ", which holds it." + choose;
}

namespace {

// The folders of a way held open, the one reached last at the end, with their paths.
class HeldFolders {
public:
    HeldFolders() = default;
    ~HeldFolders() { backTo(0); }
    HeldFolders(const HeldFolders&) = delete;
    HeldFolders& operator=(const HeldFolders&) = delete;

    void reach(int fd, fs::path path)
    {
        fds_.push_back(fd);
        paths_.push_back(std::move(path));
    }
    void backTo(std::size_t count)
    {
        while (fds_.size() > count) {
            ::close(fds_.back());
            fds_.pop_back();
            paths_.pop_back();
        }
    }
    std::size_t size() const { return fds_.size(); }
    int last() const { return fds_.back(); }
    const fs::path& lastPath() const { return paths_.back(); }

private:
    std::vector<int> fds_;
    std::vector<fs::path> paths_;
};

// Who may change a step, as a refusal names them.
std::string nameOf(const Others& others)
{
    return others.user ? userName(*others.user) : std::string();
}

// The walk SafeWay describes; `reached` is given the destination held open when it is.
std::optional<OpenStep> walk(const fs::path& destination, std::optional<uid_t> rootUser, bool make, int& reached)
{
    const bool judge = rootUser.has_value();
    HeldFolders held;
    const int root = ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (root < 0)
        throwErrno("cannot open", "/");
    held.reach(root, "/");

    // The names still to walk, the next one last, each with the path the destination
    // gives it (none for a name a link said).
    struct Step {
        fs::path name;
        fs::path typed;
    };
    std::vector<Step> ahead;
    {
        fs::path typed = "/";
        for (const fs::path& name : destination.relative_path()) {
            typed /= name;
            ahead.push_back({name, typed});
        }
        std::reverse(ahead.begin(), ahead.end());
    }
    int linksFollowed = 0;
    int retries = 0;
    while (!ahead.empty()) {
        const Step step = std::move(ahead.back());
        ahead.pop_back();
        const fs::path& name = step.name;
        if (name.empty() || name == ".")
            continue;
        if (name == "..") {
            held.backTo(std::max<std::size_t>(held.size() - 1, 1));
            continue;
        }
        const int folder = held.last();
        const fs::path entry = held.lastPath() / name;
        struct stat info {};
        if (::fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno != ENOENT) {
                // A folder this user may not look into says nothing of who may change
                // what it holds: root's copy, which can look, judges it.
                if (!make && (errno == EACCES || !judge))
                    return std::nullopt;
                if (judge)
                    return OpenStep::holding(entry);
                throwErrno("cannot read", entry);
            }
            // Not there yet: what the install makes from here on is root's.
            if (judge) {
                if (const auto others = othersWhoMayChange(folder, *rootUser, *rootUser))
                    return OpenStep::holding(held.lastPath(), nameOf(*others));
            }
            if (!make)
                return std::nullopt;
            if (::mkdirat(folder, name.c_str(), ::geteuid() == 0 ? 0755 : 0777) != 0) {
                // Something took the name since: it is looked at as anything else there.
                if (errno == EEXIST && ++retries < 100) {
                    ahead.push_back(step);
                    continue;
                }
                throwErrno("cannot create", entry);
            }
            // Opened without following: a link swapped in for it is refused here.
            const int made = openStep(folder, name.c_str());
            if (made < 0)
                throwErrno("cannot create", entry);
            held.reach(made, entry);
            struct stat madeInfo {};
            if (::fstat(made, &madeInfo) != 0 || madeInfo.st_uid != fileUser())
                throwErrno("cannot create", entry, EEXIST);
            if (::geteuid() == 0) {
                // Readable by all whatever the umask, as the privileged script makes it.
                const files::Descriptor opened(::openat(made, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
                if (opened.get() < 0 || ::fchmod(opened.get(), 0755) != 0)
                    throwErrno("cannot set the permissions of", entry);
            }
            continue;
        }
        const bool isLink = S_ISLNK(info.st_mode);
        if (judge) {
            if (const auto others = othersWhoMayChange(folder, info.st_uid, *rootUser))
                return isLink ? OpenStep::linkIn(held.lastPath(), step.typed.empty() ? entry : step.typed,
                                                 nameOf(*others))
                              : OpenStep::holding(held.lastPath(), nameOf(*others));
        }
        if (isLink) {
            std::string leadsTo(PATH_MAX, '\0');
            const ssize_t length = ::readlinkat(folder, name.c_str(), leadsTo.data(), leadsTo.size());
            if (length <= 0 || static_cast<std::size_t>(length) >= leadsTo.size() || ++linksFollowed > 40) {
                if (judge)
                    return OpenStep::holding(entry);
                if (!make)
                    return std::nullopt;
                throwErrno("cannot follow", entry, length < 0 ? errno : ELOOP);
            }
            leadsTo.resize(static_cast<std::size_t>(length));
            const fs::path target = leadsTo;
            if (target.is_absolute())
                held.backTo(1);
            std::vector<Step> said;
            for (const fs::path& part : target.relative_path())
                said.push_back({part, {}});
            ahead.insert(ahead.end(), said.rbegin(), said.rend());
            continue;
        }
        if (!S_ISDIR(info.st_mode))
            return OpenStep::notFolder(entry, S_ISREG(info.st_mode));
        const int opened = openStep(folder, name.c_str());
        if (opened < 0) {
            if (!make)
                return std::nullopt;
            throwErrno("cannot open", entry);
        }
        held.reach(opened, entry);
        struct stat openedInfo {};
        if (::fstat(opened, &openedInfo) != 0)
            throwErrno("cannot open", entry);
        if (Identity{openedInfo.st_dev, openedInfo.st_ino} != Identity{info.st_dev, info.st_ino}) {
            // Replaced between the look and the open: looked at again.
            if (++retries >= 100)
                throwErrno("cannot open", entry, EAGAIN);
            held.backTo(held.size() - 1);
            ahead.push_back(step);
        }
    }
    // The folder that holds the install is a step of the way too.
    if (judge) {
        if (const auto others = othersWhoMayChange(held.last(), *rootUser, *rootUser))
            return OpenStep::destinationOf(held.lastPath(), nameOf(*others));
    }
    reached = ::fcntl(held.last(), F_DUPFD_CLOEXEC, 0);
    if (reached < 0)
        throwErrno("cannot open", destination);
    return std::nullopt;
}

} // namespace

SafeWay::SafeWay(const fs::path& destination, std::optional<uid_t> rootUser, bool make)
    : refused_(walk(destination, rootUser, make, folder_))
{}

SafeWay::~SafeWay()
{
    if (folder_ >= 0)
        ::close(folder_);
}

} // namespace vl::installer
