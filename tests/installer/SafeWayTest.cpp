/*
 * Tests that the installer's two copies, the in-process directInstall and the shell text
 * kPrivilegedScript, refuse destinations that users other than root could change, and otherwise
 * install without leaving anything others can write. Each case builds folders under a fresh
 * Sandbox, runs each copy copiesHere allows through refusalOf, and compares what it said with a
 * sentence built by the message helpers here. The shared-table test also snapshots trees with
 * stateOf, and requires the second copy to leave the destination as the first did and nothing
 * outside the install to change. It also requires the user's check before pkexec to say what
 * root's copy would. Cases needing chown or another user's identity run only as root, and ACL
 * cases are skipped where setxattr fails.
 */
#include "InstallerTestSupport.h"

#include "installer/AppCopy.h"
#include "installer/HomeOwner.h"
#include "installer/PrivilegedScript.h"
#include "installer/SafeWay.h"
#include "media/transcription/ChildProcess.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>
#include <iostream>
#include <map>
#include <sstream>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace vl::installer {
namespace {

namespace fs = std::filesystem;

using test::Sandbox;

// The expected sentences spell these ids out as "user 4321", and the aclWriters table uses 4321
// and 4400 literally, so these values must stay in step with those strings.
constexpr uid_t kOtherUser = 4321;
constexpr gid_t kOtherGroup = 4400;
// A user the system names, in a group of their own.
constexpr uid_t kNobody = 65534;
// Cases chown to this pair and expect the sentences to name the owner "nobody"; runAsUser is given
// the same number for user and group.
constexpr gid_t kNobodysGroup = 65534;

// An ACL in the kernel's form: entries of tag, permissions and id after the version.
struct AclEntry {
    // aclBytes writes each field little-endian at its own width, two, two and four bytes, so every
    // entry takes eight bytes after the four-byte version.
    std::uint16_t tag;
    std::uint16_t permissions;
    // Entries built without an id keep all bits set, as the owner, owning group, mask and other
    // entries name no one of their own.
    std::uint32_t id = 0xffffffff;
};
// Tag values in the kernel ACL format; setAcl emits entries in ascending tag order, owner first
// and other last.
constexpr std::uint16_t kUserObject = 0x01, kUser = 0x02, kGroupObject = 0x04, kGroup = 0x08, kMask = 0x10,
                        kOther = 0x20;

// The result is 4 + 8 × entries bytes long. For example, version 2 with {kUserObject, 7} and
// {kUser, 7, 4321} gives 20 bytes, and the "cut short" case keeps 15 of them: the first entry
// whole and three bytes of the second.
std::string aclBytes(std::uint32_t version, const std::vector<AclEntry>& entries)
{
    std::string bytes;
    // Emits `size` bytes of value, lowest first; any higher bytes beyond `size` are dropped.
    const auto put = [&bytes](std::uint32_t value, int size) {
        for (int i = 0; i < size; ++i)
            bytes.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
    };
    put(version, 4);
    for (const AclEntry& entry : entries) {
        put(entry.tag, 2);
        put(entry.permissions, 2);
        put(entry.id, 4);
    }
    return bytes;
}

// A folder's mode 775 and an ACL with `extra` entries and `mask`; false where the file
// system keeps no ACLs.
bool setAcl(const fs::path& folder, const std::vector<AclEntry>& extra, std::uint16_t mask)
{
    // Only kUser and kGroup entries of `extra` are taken, each placed after its object entry so
    // tags stay ascending; any other tag in `extra` is ignored. The owner gets 7, the owning group
    // and other 5.
    std::vector<AclEntry> entries{{kUserObject, 7}};
    for (const AclEntry& entry : extra)
        if (entry.tag == kUser)
            entries.push_back(entry);
    entries.push_back({kGroupObject, 5});
    for (const AclEntry& entry : extra)
        if (entry.tag == kGroup)
            entries.push_back(entry);
    // With a mask present, the folder's group mode bits follow the mask, so mask 7 leaves the mode
    // 775 and mask 5 makes it 755, and every named entry is limited to the mask's bits.
    entries.push_back({kMask, mask});
    entries.push_back({kOther, 5});
    const std::string bytes = aclBytes(2, entries);
    // Any setxattr failure returns false, which every caller treats as a file system that keeps no
    // ACLs.
    return ::setxattr(folder.c_str(), "system.posix_acl_access", bytes.data(), bytes.size(), 0) == 0;
}

// What a copy said when it refused, empty when it installed. The script is run on its
// own, as root would run it past the installer's own checks: for the user pkexec names
// `askedBy` when given. The direct copy notes in `staged` the mode and group of the folder
// it staged the tree in.
std::string refusalOf(const std::string& copy, const fs::path& payload, const fs::path& destination,
                      std::optional<uid_t> askedBy = {}, std::string* staged = nullptr)
{
    // The direct copy runs in this process with its current ids, so the cases run through
    // runAsUser exercise it as that user.
    if (copy == "direct") {
        CopyHooks hooks;
        // Called by directInstall once the tree is staged. It scans the destination for a name
        // ending ".new" and writes its permission bits in octal and its group, such as "700 0"; a
        // later match overwrites an earlier one.
        hooks.staged = [&] {
            for (const auto& entry : fs::directory_iterator(destination)) {
                struct stat info {};
                if (staged && entry.path().filename().string().ends_with(".new")
                    && ::lstat(entry.path().c_str(), &info) == 0) {
                    std::ostringstream mode;
                    // Masking with 07777 keeps permission and set-id bits but drops the file-type
                    // bits, so a folder reads "700" rather than "40700".
                    mode << std::oct << (info.st_mode & 07777);
                    *staged = mode.str() + " " + std::to_string(info.st_gid);
                }
            }
        };
        try {
            // A refusal arrives as an exception, and its what() text is the sentence compared by
            // the tests; returning normally means it installed.
            directInstall(payload, destination, {}, kDefaultDestination, hooks);
        } catch (const std::exception& e) {
            return e.what();
        }
        return {};
    }
    ChildProcessOptions options;
    // Caps the standard error collected, which is the refusal text read below.
    options.errorLimit = 4096;
    // With askedBy, the child gets a copy of this process's whole environment plus PKEXEC_UID, so
    // the script acts as if pkexec had run it for that user; without it, the environment option is
    // left unset.
    if (askedBy) {
        options.environment.emplace();
        for (char** variable = environ; *variable; ++variable)
            options.environment->emplace_back(*variable);
        options.environment->push_back("PKEXEC_UID=" + std::to_string(*askedBy));
    }
    // With sh -c, the word after the script text becomes $0 ("verseloom-install") and the rest its
    // positional parameters: the destination, the verseloom folder inside it, the payload, and an
    // empty last one.
    const auto result = runChildProcess("/bin/sh",
                                        {"-c", kPrivilegedScript, "verseloom-install", destination.string(),
                                         (destination / "verseloom").string(), payload.string(), ""},
                                        {}, options);
    // Exit status 0 counts as installed, whatever the script wrote.
    if (result.exitStatus == 0)
        return {};
    // One trailing newline is dropped so the text compares equal to the helpers' sentences. A
    // failure that printed nothing reads as "exit N", which matches no expected sentence.
    std::string said = result.standardError;
    if (said.ends_with('\n'))
        said.pop_back();
    return said.empty() ? "exit " + std::to_string(result.exitStatus) : said;
}

std::vector<std::string> copiesHere()
{
    // Only root's copies are judged: the direct copy judges as root only.
    if (::geteuid() == 0)
        return {"direct", "script"};
    return {"script"};
}

// False for a missing path or a non-folder, so in the race test both a vanished target and
// anything made inside it fail the check.
bool isEmptyFolder(const fs::path& folder)
{
    return fs::is_directory(folder) && fs::is_empty(folder);
}

// Feeds aclWriters raw bytes and checks which user and group ids it finds with write after the
// mask, and whether the owning group has write. Unreadable input, whether another version, an
// unknown tag, a truncated entry or no bytes, must give nullopt.
TEST(SafeWay, readsWhoAnAclLetsWrite)
{
    // Worked case: in "a user whose write the mask takes away", user 4321 has 7 and group 4400 has
    // 7, but mask 5 leaves each with read and search only, so both lists are empty; the owning
    // group's 7 masked to 5 also loses write.
    const struct {
        const char* what;
        std::string bytes;
        bool readable;
        std::vector<uid_t> users;
        std::vector<gid_t> groups;
        // Whether the owning group entry can write once masked. In "no mask" nothing limits its 7,
        // so it counts; in "a group and the owning group", 7 & 7 counts and group 4400's 6 & 7
        // keeps the write bit.
        bool owningGroup;
    } cases[] = {
        {"a user who writes",
         aclBytes(2, {{kUserObject, 7}, {kUser, 7, 4321}, {kGroupObject, 5}, {kMask, 7}, {kOther, 5}}),
         true,
         {4321},
         {},
         false},
        {"a user who only reads",
         aclBytes(2, {{kUserObject, 7}, {kUser, 5, 4321}, {kGroupObject, 5}, {kMask, 7}, {kOther, 5}}),
         true,
         {},
         {},
         false},
        {"a user whose write the mask takes away",
         aclBytes(2,
                  {{kUserObject, 7}, {kUser, 7, 4321}, {kGroup, 7, 4400}, {kGroupObject, 7}, {kMask, 5}, {kOther, 5}}),
         true,
         {},
         {},
         false},
        {"a group and the owning group",
         aclBytes(2, {{kUserObject, 7}, {kGroupObject, 7}, {kGroup, 6, 4400}, {kMask, 7}, {kOther, 5}}),
         true,
         {},
         {4400},
         true},
        {"no mask", aclBytes(2, {{kUserObject, 7}, {kGroupObject, 7}, {kOther, 5}}), true, {}, {}, true},
        {"another version", aclBytes(1, {{kUserObject, 7}, {kGroupObject, 5}, {kOther, 5}}), false, {}, {}, false},
        {"a tag it does not know", aclBytes(2, {{kUserObject, 7}, {0x40, 7, 4321}, {kOther, 5}}), false, {}, {}, false},
        {"cut short", aclBytes(2, {{kUserObject, 7}, {kUser, 7, 4321}}).substr(0, 15), false, {}, {}, false},
        {"nothing", "", false, {}, {}, false},
    };
    // ASSERT_EQ on readability ends the whole test at the first mismatch, since the lists below
    // are only meaningful for a parsed ACL.
    for (const auto& c : cases) {
        const auto writers = aclWriters(c.bytes);
        ASSERT_EQ(writers.has_value(), c.readable) << c.what;
        if (!writers)
            continue;
        EXPECT_EQ(writers->users, c.users) << c.what;
        EXPECT_EQ(writers->groups, c.groups) << c.what;
        EXPECT_EQ(writers->owningGroup, c.owningGroup) << c.what;
    }
}

// Folders under `above` arranged for root to install into the destination they answer;
// `refusal` is the sentence either copy must say (empty: it installs), and nothing may be
// made in `untouched`.
struct Arranged {
    fs::path destination;
    std::string refusal;
    // Checked for both a "verseloom" and an "apps" entry, so an install that followed a link into
    // it, or made the destination there, shows up.
    fs::path untouched;
};

// For a destination another account owns or may write through an ACL: it names that account and
// tells them to run the installer as themselves.
std::string userCanChange(const fs::path& destination, const std::string& user)
{
    return "Verseloom cannot be installed into " + destination.string() + " with administrator rights: " + user
        + " can change that folder, and with it what root would put there. Run the installer as " + user
        + ", without sudo, to install there.";
}

// `link` and `destination` differ when the link is on the way. For destination opt/t/x/apps, the
// link named is opt/t/x, as the destination spells it, while `folder` is tmp, the real folder that
// holds it.
std::string linkCanChange(const fs::path& destination, const fs::path& link, const fs::path& folder,
                          const std::string& who = "users other than root")
{
    return "Verseloom cannot be installed into " + destination.string() + " with administrator rights: " + who
        + " can change the link " + link.string() + " in " + folder.string()
        + ", and so where it leads. Choose a folder only root can change, such as /opt.";
}

// `folder` is the changeable one holding the destination, such as home/nobody for
// home/nobody/rootowned; `who` defaults to no named user.
std::string folderCanChange(const fs::path& destination, const fs::path& folder,
                            const std::string& who = "users other than root")
{
    return "Verseloom cannot be installed into " + destination.string() + " with administrator rights: " + who
        + " can change " + folder.string() + ", which holds it. Choose a folder only root can change, such as /opt.";
}

// For a destination whose group or other bits let others write. No account is named, unlike
// userCanChange.
std::string destinationCanChange(const fs::path& destination)
{
    return "Verseloom cannot be installed into " + destination.string()
        + " with administrator rights: users other than root can change that folder itself, and with it what root "
          "would put there. Choose a folder only root can change, such as /opt.";
}

// Each case yields an Arranged: the destination to try, the sentence both copies must say, and a
// folder in which a refusal must leave nothing. Cases that chown run only as root.
TEST(SafeWay, rootRefusesWhatOthersCanChangeThroughAnAclOrAsTheDestination)
{
    // Decides both whether root-only cases run and whether destinationRefusal is compared at the
    // end.
    const bool root = ::geteuid() == 0;
    const struct {
        const char* what;
        bool needsRoot;
        // Nothing when the file system keeps no ACLs.
        std::function<std::optional<Arranged>(const fs::path& above)> arrange;
    } cases[] = {
        {"a link in a folder another user may write through an ACL", false,
         [](const fs::path& above) -> std::optional<Arranged> {
             fs::create_directories(above / "etc");
             fs::create_directories(above / "shared");
             fs::permissions(above / "shared", fs::perms(0775));
             // The link in shared points at etc; the ACL below lets user 4321 write shared and so
             // replace the link, and the sentence names that user.
             fs::create_directory_symlink(above / "etc", above / "shared/ulink");
             if (!setAcl(above / "shared", {{kUser, 7, kOtherUser}}, 7))
                 return std::nullopt;
             return Arranged{above / "shared/ulink",
                             linkCanChange(above / "shared/ulink", above / "shared/ulink", above / "shared",
                                           "user 4321"),
                             above / "etc"};
         }},
        {"a folder another group may write through an ACL", false,
         [](const fs::path& above) -> std::optional<Arranged> {
             fs::create_directories(above / "shared");
             fs::permissions(above / "shared", fs::perms(0775));
             if (!setAcl(above / "shared", {{kGroup, 7, kOtherGroup}}, 7))
                 return std::nullopt;
             // The expected sentence comes from the installer's own changeableByOthers for this
             // destination and folder, as a group entry names no single user.
             return Arranged{above / "shared/apps", changeableByOthers(above / "shared/apps", above / "shared"),
                             above / "shared"};
         }},
        {"a folder whose ACL mask takes another user's write away", false,
         [](const fs::path& above) -> std::optional<Arranged> {
             fs::create_directories(above / "etc");
             fs::create_directories(above / "shared");
             fs::create_directory_symlink(above / "etc", above / "shared/ulink");
             // Mask 5 cuts user 4321 to read and search on shared, so the link is no concern and
             // the install goes through ulink into etc; no refusal is expected.
             if (!setAcl(above / "shared", {{kUser, 7, kOtherUser}}, 5))
                 return std::nullopt;
             return Arranged{above / "shared/ulink", "", {}};
         }},
        {"a folder root may write through an ACL", false,
         [](const fs::path& above) -> std::optional<Arranged> {
             fs::create_directories(above / "shared");
             // A named entry for uid 0 grants write only to root itself, so the folder is treated
             // as root's alone and the install proceeds.
             if (!setAcl(above / "shared", {{kUser, 7, 0}}, 7))
                 return std::nullopt;
             return Arranged{above / "shared/apps", "", {}};
         }},
        {"a destination another user may write through an ACL", false,
         [](const fs::path& above) -> std::optional<Arranged> {
             fs::create_directories(above / "apps");
             // An ACL on the destination itself is refused with userCanChange, naming "user 4321",
             // rather than with destinationCanChange.
             if (!setAcl(above / "apps", {{kUser, 7, kOtherUser}}, 7))
                 return std::nullopt;
             return Arranged{above / "apps", userCanChange(above / "apps", "user 4321"), above / "apps"};
         }},
        {"a destination of another user's", true,
         [](const fs::path& above) -> std::optional<Arranged> {
             fs::create_directories(above / "srv/apps");
             // The destination belongs to 65534, named "nobody" in the sentence, so root would be
             // installing into that user's folder.
             EXPECT_EQ(::chown((above / "srv/apps").c_str(), 65534, 65534), 0);
             return Arranged{above / "srv/apps", userCanChange(above / "srv/apps", "nobody"), above / "srv/apps"};
         }},
        {"a destination of another user's, through root's own link", true,
         [](const fs::path& above) -> std::optional<Arranged> {
             fs::create_directories(above / "srv/ann");
             EXPECT_EQ(::chown((above / "srv/ann").c_str(), kOtherUser, kOtherUser), 0);
             fs::create_directories(above / "opt");
             // root's own opt/apps leads to srv/ann, which 4321 owns. The sentence names the
             // destination as given, opt/apps, while `untouched` is the real folder behind it.
             fs::create_directory_symlink(above / "srv/ann", above / "opt/apps");
             return Arranged{above / "opt/apps", userCanChange(above / "opt/apps", "user 4321"), above / "srv/ann"};
         }},
        {"a destination another group may write", true,
         [](const fs::path& above) -> std::optional<Arranged> {
             fs::create_directories(above / "team");
             // Root owns the folder, but mode 775 with group 4400 lets that group write it, so the
             // sentence names no one.
             EXPECT_EQ(::chown((above / "team").c_str(), 0, kOtherGroup), 0);
             fs::permissions(above / "team", fs::perms(0775));
             return Arranged{above / "team", destinationCanChange(above / "team"), above / "team"};
         }},
        {"another user's link, named as the destination names it, past root's own link", true,
         [](const fs::path& above) -> std::optional<Arranged> {
             fs::create_directories(above / "etc");
             fs::create_directories(above / "tmp");
             // tmp is sticky and writable by everyone, so each user can remove only their own
             // entries. The lchown below makes x another user's, so its owner can still swap it.
             fs::permissions(above / "tmp", fs::perms(01777));
             fs::create_directory_symlink(above / "etc", above / "tmp/x");
             EXPECT_EQ(::lchown((above / "tmp/x").c_str(), kOtherUser, kOtherUser), 0);
             fs::create_directories(above / "opt");
             fs::create_directory_symlink(above / "tmp", above / "opt/t");
             // Root's own link opt/t leads into tmp; the check must walk past it and judge x where
             // it really lies.
             return Arranged{above / "opt/t/x/apps",
                             linkCanChange(above / "opt/t/x/apps", above / "opt/t/x", above / "tmp"), above / "etc"};
         }},
    };
    // A GTEST_SKIP here ends the whole test at the first ACL case without ACL support, cases after
    // it included.
    for (const std::string& copy : copiesHere()) {
        for (const auto& c : cases) {
            if (c.needsRoot && !root)
                continue;
            const std::string what = copy + ", " + c.what;
            // A fresh sandbox and payload for each case and copy, so no run sees what another
            // left.
            Sandbox box;
            const fs::path payload = box.makePayload();
            const auto arranged = c.arrange(box.root.path() / "above");
            if (!arranged)
                GTEST_SKIP() << "this file system keeps no ACLs";
            const std::string said = refusalOf(copy, payload, arranged->destination);
            EXPECT_EQ(said, arranged->refusal) << what;
            if (arranged->refusal.empty()) {
                // On success the verseloom folder must be a complete installation, reached through
                // any links in the destination.
                EXPECT_TRUE(isInstallation(arranged->destination / "verseloom")) << what;
            } else {
                EXPECT_FALSE(fs::exists(arranged->untouched / "verseloom")) << what;
                EXPECT_FALSE(fs::exists(arranged->untouched / "apps")) << what;
            }
            // The installer asks before anything is sent, as root would.
            if (root) {
                // The installer's early check, asked as uid 0 for the same destination, must give
                // the copies' sentence, or none when they install.
                EXPECT_EQ(destinationRefusal(arranged->destination, uid_t{0}).value_or(""), said) << what;
            }
        }
    }
}

// A default ACL on `folder`: whatever is made in it grants `user` write, as far as its mode
// lets it.
bool setDefaultAcl(const fs::path& folder, uid_t user)
{
    // Other is given 7 in the default too, so whatever the copies create inside inherits write for
    // other and for kOtherUser unless its mode or own ACL narrows it; the judged cases then
    // require writableBy to find nothing.
    const std::string bytes =
        aclBytes(2, {{kUserObject, 7}, {kUser, 7, user}, {kGroupObject, 5}, {kMask, 7}, {kOther, 7}});
    return ::setxattr(folder.c_str(), "system.posix_acl_default", bytes.data(), bytes.size(), 0) == 0;
}

// What under `folder`, itself included, `user` may write: tried as them where this process
// may act as another user, else read from the modes and ACLs.
std::vector<std::string> writableBy(const fs::path& folder, uid_t user)
{
    // The folder itself comes first. Links are left out, since their own permissions do not govern
    // writing.
    std::vector<fs::path> entries{folder};
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        if (!entry.is_symlink())
            entries.push_back(entry.path());
    std::vector<std::string> writable;
    // As root, the check runs on its own thread, joined before returning, under FilesAs for that
    // user. faccessat with AT_EACCESS asks the kernel using effective ids, so modes, ownership and
    // ACLs all count.
    if (::geteuid() == 0) {
        std::thread([&] {
            const FilesAs theirs(HomeOwner{user, user, "other", {}, {}});
            for (const fs::path& entry : entries)
                if (::faccessat(AT_FDCWD, entry.c_str(), W_OK, AT_EACCESS) == 0)
                    writable.push_back(entry.string());
        }).join();
        return writable;
    }
    for (const fs::path& entry : entries) {
        struct stat info {};
        if (::lstat(entry.c_str(), &info) != 0)
            continue;
        // Without root, other's write bit counts, or the owner's write bit when `user` owns the
        // entry. Group membership is not considered.
        bool may = (info.st_mode & S_IWOTH) != 0 || (info.st_uid == user && (info.st_mode & S_IWUSR) != 0);
        std::string bytes(4096, '\0');
        const ssize_t got = ::lgetxattr(entry.c_str(), "system.posix_acl_access", bytes.data(), bytes.size());
        // An access ACL that aclWriters cannot parse counts as writable, which fails the test
        // rather than passing it; a parsed one counts when `user` is among its writers.
        if (got >= 0) {
            bytes.resize(static_cast<std::size_t>(got));
            const auto writers = aclWriters(bytes);
            may = may || !writers || std::count(writers->users.begin(), writers->users.end(), user) > 0;
        }
        if (may)
            writable.push_back(entry.string());
    }
    return writable;
}

// What a case leaves for both copies to judge.
struct Judged {
    fs::path destination;
    // What either copy says (empty: it installs).
    std::string refusal;
    // Refused: where nothing may be made. Installed: where nothing may be left that
    // kOtherUser can write.
    fs::path untouched;
    // The user whose installer asks root's copy through pkexec: refused, it says the same
    // before pkexec is run.
    std::optional<uid_t> askedBy;
    // When set, what it cannot see is left to root's copy: their installer asks pkexec
    // (the password), and root's copy for them then says this (empty: it installs).
    std::optional<std::string> afterPassword;
};

// `then` is the advice, which varies with who meets the lock. In the cases here, root is told
// "Remove it and try again.", a user meeting root's file is told to ask the administrator, and one
// meeting another user's lock in a sticky folder is told to ask that owner or the administrator.
std::string lockRefused(const fs::path& destination, const std::string& owner, const std::string& then)
{
    return "Verseloom cannot be installed into " + destination.string() + ": " + destination.string()
        + "/.verseloom.lock, which belongs to " + owner + ", is not the lock of its installer. " + then;
}

// `file` is the regular file found on the way, which may be the destination itself.
std::string notAFolder(const fs::path& destination, const fs::path& file)
{
    return "Verseloom cannot be installed into " + destination.string() + ": " + file.string()
        + " is a file, not a folder.";
}

// In "tmp", sticky and writable by everyone as /tmp is, a hard link named as the lock to a
// file of root's elsewhere.
void makeHardLinkedLock(const fs::path& above)
{
    // The file is made by this process, so it is root's in the root-only cases that use this, and
    // set readable by all.
    test::writeText(above / "etc/shadow", "root's own\n");
    fs::permissions(above / "etc/shadow", fs::perms(0644));
    fs::create_directories(above / "tmp");
    fs::permissions(above / "tmp", fs::perms(01777));
    // The lock's name is a second hard link to etc/shadow, so stateOf shows "links 2" on both
    // names, and any write through the lock would show as a change to etc/shadow.
    fs::create_hard_link(above / "etc/shadow", above / "tmp/.verseloom.lock");
}

// Everything under `folder`, itself included and links not followed, by its path from
// there: what it is, its mode, owner, group and access ACL, and a file's link count and
// bytes or a link's target. A folder's own link count and size follow what it holds.
std::map<std::string, std::string> stateOf(const fs::path& folder)
{
    // Keys are paths relative to `folder`, the folder itself being "."; a missing folder gives an
    // empty map.
    std::map<std::string, std::string> state;
    std::error_code error;
    // symlink_status makes a dangling link count as present rather than missing.
    if (!fs::exists(fs::symlink_status(folder, error)))
        return state;
    std::vector<fs::path> entries{folder};
    // An error ends the walk and keeps what was gathered. The iterator does not descend through
    // links to folders, so a link's target is recorded only by its text.
    for (fs::recursive_directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
        entries.push_back(it->path());
    for (const fs::path& entry : entries) {
        struct stat info {};
        if (::lstat(entry.c_str(), &info) != 0)
            continue;
        std::ostringstream line;
        // st_mode in octal keeps the type bits, so a folder reads like "40755" and a regular file
        // like "100644", followed by owner:group.
        line << std::oct << info.st_mode << std::dec << ' ' << info.st_uid << ':' << info.st_gid;
        std::string acl(4096, '\0');
        const ssize_t got = ::lgetxattr(entry.c_str(), "system.posix_acl_access", acl.data(), acl.size());
        // Only an ACL of at least one byte is listed, as its raw bytes in decimal.
        if (got > 0) {
            line << " acl";
            for (const char byte : acl.substr(0, static_cast<std::size_t>(got)))
                line << ' ' << static_cast<int>(static_cast<unsigned char>(byte));
        }
        // A file's full content and link count are part of its line, so the payload's bytes and a
        // second hard link both count as state.
        if (S_ISREG(info.st_mode))
            line << " links " << info.st_nlink << ' ' << test::readText(entry);
        else if (S_ISLNK(info.st_mode))
            line << " -> " << fs::read_symlink(entry).string();
        state[entry.lexically_relative(folder).string()] = line.str();
    }
    return state;
}

// What changed under `above` beyond the install into `destination`: its tree, the lock,
// and the folders made on the way to it.
std::vector<std::string> changedOutsideTheInstall(const std::map<std::string, std::string>& before,
                                                  const std::map<std::string, std::string>& after,
                                                  const fs::path& above, const fs::path& destination)
{
    // The destination's path within `above`, such as "opt/new/apps", against which new entries are
    // allowed.
    const std::string install = destination.lexically_relative(above).string();
    // Compares whole path components, so "opt/a" holds "opt/a/b" but not "opt/ab".
    const auto isOrHolds = [](const std::string& outer, const std::string& inner) {
        return inner == outer || inner.starts_with(outer + "/");
    };
    std::vector<std::string> changed;
    // Every path that existed before must still exist with the same line. This includes the
    // destination itself, so a changed mode, owner or ACL on it is reported.
    for (const auto& [path, was] : before) {
        const auto now = after.find(path);
        if (now == after.end())
            changed.push_back(path + " is gone");
        else if (now->second != was)
            changed.push_back(path + ": " + was + " became " + now->second);
    }
    // A new path is allowed only as the verseloom tree, the lock beside it, or a folder on the
    // way: for opt/new/apps, opt/new and opt/new/apps may be made.
    for (const auto& [path, now] : after) {
        if (before.count(path) == 0 && !isOrHolds(install + "/verseloom", path) && path != install + "/.verseloom.lock"
            && !isOrHolds(path, install))
            changed.push_back(path + " was made");
    }
    return changed;
}

// The names a run leaves beside the install, but the lock: none of its staging folders.
std::vector<std::string> leftBeside(const fs::path& destination)
{
    // A missing destination gives an empty list. Any name starting ".verseloom." other than the
    // lock is reported.
    std::vector<std::string> left;
    std::error_code error;
    for (fs::directory_iterator it(destination, error), end; !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().string();
        if (name.starts_with(".verseloom.") && name != ".verseloom.lock")
            left.push_back(name);
    }
    return left;
}

// What under `target` is not in `group`, or carries a set-id bit.
std::vector<std::string> notInGroupOrSetId(const fs::path& target, gid_t group)
{
    // stateOf's keys are used only to visit every entry, "." being the target itself. Each is then
    // stat'ed for its group and set-user-ID or set-group-ID bits.
    std::vector<std::string> odd;
    for (const auto& [path, line] : stateOf(target)) {
        struct stat info {};
        if (::lstat((target / path).c_str(), &info) == 0
            && (info.st_gid != group || (info.st_mode & (S_ISUID | S_ISGID)) != 0))
            odd.push_back(path + ": " + line);
    }
    return odd;
}

// Where both copies judge the way, they leave, refuse and say the same, and change nothing
// outside the install; what root's copy would refuse is refused by the check the user's
// installer makes before pkexec asks for a password, and what that user cannot see is left
// to root's copy: from one table. A case copied by a user runs both copies as them: their
// direct copy, and the script as a pkexec stand-in runs it.
TEST(SafeWay, bothCopiesLeaveAndRefuseTheSameAndTheUsersCheckStandsInForRoot)
{
    // Each case yields a Judged and may run under its own passwd and group files and as its own
    // user. Copies are compared with each other and, when askedBy is set, with the user's
    // installer before and after the pkexec step.
    const bool root = ::geteuid() == 0;
    const struct {
        const char* what;
        bool needsRoot;
        // The accounts as the case sees them (empty: the machine's own).
        std::string passwd;
        std::string group;
        // The user whose copies they are (none: root's), in their own group.
        std::optional<uid_t> copiesBy;
        // Nothing when the file system keeps no ACLs.
        std::function<std::optional<Judged>(const fs::path& above)> arrange;
    } cases[] = {
        {"a default ACL granting another user write on the destination", false, "", "", {},
         [](const fs::path& above) -> std::optional<Judged> {
             fs::create_directories(above / "opt");
             if (!setDefaultAcl(above / "opt", kOtherUser))
                 return std::nullopt;
             // The destination exists with only a default ACL. The copies install, and nothing
             // under opt may end up writable by kOtherUser despite what the default grants.
             return Judged{above / "opt", "", above / "opt", {}, {}};
         }},
        {"a default ACL granting another user write above the folders the copy makes", false, "", "", {},
         [](const fs::path& above) -> std::optional<Judged> {
             fs::create_directories(above / "opt");
             if (!setDefaultAcl(above / "opt", kOtherUser))
                 return std::nullopt;
             // The copies make opt/new and opt/new/apps, which inherit the default ACL, and these
             // too must end up not writable by kOtherUser.
             return Judged{above / "opt/new/apps", "", above / "opt", {}, {}};
         }},
        {"a destination everyone may write", false, "", "", {},
         [](const fs::path& above) -> std::optional<Judged> {
             fs::create_directories(above / "open");
             fs::permissions(above / "open", fs::perms::all);
             // perms::all gives 0777, so others may write the destination and destinationCanChange
             // is expected.
             return Judged{above / "open", destinationCanChange(above / "open"), above / "open", {}, {}};
         }},
        {"a destination root owns inside another user's folder", true, "", "", {},
         [](const fs::path& above) -> std::optional<Judged> {
             fs::create_directories(above / "home/nobody/rootowned");
             EXPECT_EQ(::chown((above / "home/nobody").c_str(), kNobody, kNobodysGroup), 0);
             // The destination is root's, but its parent belongs to nobody. With askedBy kNobody
             // and no afterPassword, nobody's own installer must say the same sentence before
             // pkexec would run.
             return Judged{above / "home/nobody/rootowned",
                           folderCanChange(above / "home/nobody/rootowned", above / "home/nobody", "nobody"),
                           above / "home/nobody/rootowned", kNobody, {}};
         }},
        {"root's own link into another user's folder", true, "", "", {},
         [](const fs::path& above) -> std::optional<Judged> {
             fs::create_directories(above / "home/nobody");
             EXPECT_EQ(::chown((above / "home/nobody").c_str(), kNobody, kNobodysGroup), 0);
             fs::create_directories(above / "opt");
             // The link's target does not exist yet; it lies in nobody's folder, which the
             // sentence names as the one holding the destination.
             fs::create_directory_symlink(above / "home/nobody/apps", above / "opt/apps");
             return Judged{above / "opt/apps", folderCanChange(above / "opt/apps", above / "home/nobody", "nobody"),
                           above / "home/nobody", {}, {}};
         }},
        {"another user's link in a folder group root may write, with that user in group root", true, "",
         "root:x:0:nobody\n", {},
         [](const fs::path& above) -> std::optional<Judged> {
             fs::create_directories(above / "etc");
             fs::create_directories(above / "shared");
             fs::permissions(above / "shared", fs::perms(0775));
             fs::create_directory_symlink(above / "etc", above / "shared/ulink");
             EXPECT_EQ(::lchown((above / "shared/ulink").c_str(), kNobody, kNobodysGroup), 0);
             return Judged{above / "shared/ulink",
                           linkCanChange(above / "shared/ulink", above / "shared/ulink", above / "shared", "nobody"),
                           above / "etc", {}, {}};
         }},
        {"a folder group root may write, with no one but root in group root", true, "", "root:x:0:\n", {},
         [](const fs::path& above) -> std::optional<Judged> {
             fs::create_directories(above / "shared");
             // The same 0775 folder of group root, with no member listed in group root, counts as
             // root's alone, and the install goes ahead.
             fs::permissions(above / "shared", fs::perms(0775));
             return Judged{above / "shared/apps", "", above / "shared", {}, {}};
         }},
        {"a folder a group may write that is another user's by their primary group", true,
         "root:x:0:0:root:/root:/bin/bash\nnobody:x:65534:4400:nobody:/nonexistent:/usr/sbin/nologin\n",
         "root:x:0:\nteam:x:4400:\n", {},
         [](const fs::path& above) -> std::optional<Judged> {
             // The passwd lines give nobody primary group 4400, the group of this 0775 folder. The
             // folder counts as changeable by nobody though group 4400 lists no members.
             fs::create_directories(above / "team");
             EXPECT_EQ(::chown((above / "team").c_str(), 0, kOtherGroup), 0);
             fs::permissions(above / "team", fs::perms(0775));
             return Judged{above / "team/apps", folderCanChange(above / "team/apps", above / "team", "nobody"),
                           above / "team", {}, {}};
         }},
        {"a set-group-ID destination", true, "", "", {},
         [](const fs::path& above) -> std::optional<Judged> {
             fs::create_directories(above / "local");
             EXPECT_EQ(::chown((above / "local").c_str(), 0, kOtherGroup), 0);
             // The destination is set-group-ID and in group 4400, but the copies install, and
             // notInGroupOrSetId below still requires group 0 and no set-id bits on the installed
             // tree.
             fs::permissions(above / "local", fs::perms(02755));
             return Judged{above / "local", "", above / "local", {}, {}};
         }},
        {"a set-group-ID folder above the destination, which the copies make", true, "", "", {},
         [](const fs::path& above) -> std::optional<Judged> {
             fs::create_directories(above / "local");
             EXPECT_EQ(::chown((above / "local").c_str(), 0, kOtherGroup), 0);
             fs::permissions(above / "local", fs::perms(02755));
             // A folder made inside a set-group-ID folder inherits its group and the set-group-ID
             // bit; for the install to pass, local/apps and the tree must still end up in group 0.
             return Judged{above / "local/apps", "", above / "local", {}, {}};
         }},
        {"a set-group-ID destination of the user's own, copied by them", true, "", "", kNobody,
         [](const fs::path& above) -> std::optional<Judged> {
             // Copied by nobody, so the expected group is 65534 rather than the destination's
             // 4400.
             fs::create_directories(above / "home/nobody/apps");
             EXPECT_EQ(::chown((above / "home/nobody").c_str(), kNobody, kNobodysGroup), 0);
             EXPECT_EQ(::chown((above / "home/nobody/apps").c_str(), kNobody, kOtherGroup), 0);
             fs::permissions(above / "home/nobody/apps", fs::perms(02755));
             return Judged{above / "home/nobody/apps", "", above / "home/nobody/apps", {}, {}};
         }},
        {"a hard link named as the lock, to a file of root's, in a sticky folder everyone may write", true, "", "",
         {},
         [](const fs::path& above) -> std::optional<Judged> {
             makeHardLinkedLock(above);
             // Met by root, the lock is refused with root's advice, and stateOf before and after
             // shows etc/shadow unchanged.
             return Judged{above / "tmp", lockRefused(above / "tmp", "root", "Remove it and try again."),
                           above / "tmp", {}, {}};
         }},
        {"a hard link named as the lock, to a file of root's, in a sticky folder, met by a user's copies", true, "",
         "", kNobody,
         [](const fs::path& above) -> std::optional<Judged> {
             makeHardLinkedLock(above);
             // Same arrangement, copied as nobody: the sentence keeps "root" as the owner but
             // changes the advice.
             return Judged{above / "tmp",
                           lockRefused(above / "tmp", "root", "Ask the administrator to remove it, then try again."),
                           above / "tmp", {}, {}};
         }},
        {"a file of another user's named as the lock, in a folder only root may change", true, "", "", {},
         [](const fs::path& above) -> std::optional<Judged> {
             // Root's copies refuse with root's advice. kOtherUser's installer, asked, passes its
             // early checks, reaches pkexec, and the script then run for them gives the
             // administrator's advice.
             test::writeText(above / "opt/.verseloom.lock", "");
             EXPECT_EQ(::chown((above / "opt/.verseloom.lock").c_str(), kNobody, kNobodysGroup), 0);
             fs::permissions(above / "opt/.verseloom.lock", fs::perms(0600));
             return Judged{above / "opt", lockRefused(above / "opt", "nobody", "Remove it and try again."),
                           above / "opt", kOtherUser,
                           lockRefused(above / "opt", "nobody", "Ask the administrator to remove it, then try again.")};
         }},
        {"a file of another user's named as the lock, in a sticky folder, met by a user's copies", true, "", "",
         kOtherUser,
         [](const fs::path& above) -> std::optional<Judged> {
             fs::create_directories(above / "tmp");
             // A lock of nobody's in a sticky folder met by kOtherUser's copies: the advice names
             // nobody, who may remove it, besides the administrator.
             fs::permissions(above / "tmp", fs::perms(01777));
             test::writeText(above / "tmp/.verseloom.lock", "");
             EXPECT_EQ(::chown((above / "tmp/.verseloom.lock").c_str(), kNobody, kNobodysGroup), 0);
             fs::permissions(above / "tmp/.verseloom.lock", fs::perms(0600));
             return Judged{above / "tmp",
                           lockRefused(above / "tmp", "nobody",
                                       "Ask nobody or the administrator to remove it, then try again."),
                           above / "tmp", {}, {}};
         }},
        {"a folder only root may enter above the destination", true, "", "", {},
         [](const fs::path& above) -> std::optional<Judged> {
             fs::create_directories(above / "secret");
             // Root installs through a folder only it may enter. For nobody, the early checks pass
             // and pkexec is reached; the root copy run for them installs, hence the empty
             // afterPassword.
             fs::permissions(above / "secret", fs::perms(0700));
             return Judged{above / "secret/apps", "", above / "secret", kNobody, std::string()};
         }},
        {"a file on the way", true, "", "", {},
         [](const fs::path& above) -> std::optional<Judged> {
             test::writeText(above / "home/notes.txt", "mine\n");
             // A regular file in the path is refused by name, and nobody's installer must say the
             // same before pkexec.
             return Judged{above / "home/notes.txt/apps",
                           notAFolder(above / "home/notes.txt/apps", above / "home/notes.txt"), above / "home",
                           kNobody, {}};
         }},
        {"a file on the way of a user's own copies", true, "", "", kNobody,
         [](const fs::path& above) -> std::optional<Judged> {
             // The user's own copies meet a file of theirs as the destination itself, so
             // destination and file are the same path.
             test::writeText(above / "home/nobody/notes.txt", "mine\n");
             EXPECT_EQ(::chown((above / "home/nobody").c_str(), kNobody, kNobodysGroup), 0);
             EXPECT_EQ(::chown((above / "home/nobody/notes.txt").c_str(), kNobody, kNobodysGroup), 0);
             return Judged{above / "home/nobody/notes.txt",
                           notAFolder(above / "home/nobody/notes.txt", above / "home/nobody/notes.txt"),
                           above / "home/nobody", {}, {}};
         }},
    };
    // What the first copy left of each case, for the second to leave the same.
    std::map<std::string, std::map<std::string, std::string>> left;
    // `left`, declared above, is keyed by the case description alone, so the second copy of a case
    // is compared with the first.
    for (const std::string& copy : copiesHere()) {
        for (const auto& c : cases) {
            if (c.needsRoot && !root)
                continue;
            const std::string what = copy + ", " + c.what;
            Sandbox box;
            const fs::path payload = box.makePayload();
            // Every user may reach the cases' folders and read the payload.
            fs::permissions(box.root.path(), fs::perms(0755));
            const fs::path above = box.root.path() / "above";
            // A lambda so the same steps can run directly or under runWithAccounts. An unsupported
            // ACL skips only this case, printing a gtest-style line, where the earlier test
            // skipped all.
            const auto judge = [&] {
                const auto arranged = c.arrange(above);
                if (!arranged) {
                    std::cout << "[ SKIPPED ] " << what << ": this file system keeps no ACLs\n";
                    return;
                }
                const auto before = stateOf(above);
                std::string said, staged;
                // 0 for root's copies, else the user's number, which runAsUser also takes as their
                // group.
                const gid_t group = c.copiesBy ? *c.copiesBy : 0;
                if (c.copiesBy) {
                    ASSERT_TRUE(test::runAsUser(*c.copiesBy, *c.copiesBy, [&] {
                        said = refusalOf(copy, payload, arranged->destination, {}, &staged);
                    })) << what;
                } else {
                    said = refusalOf(copy, payload, arranged->destination, {}, &staged);
                }
                EXPECT_EQ(said, arranged->refusal) << what;
                // No staging or other .verseloom. name may remain beside the install, whether it
                // succeeded or was refused.
                EXPECT_EQ(leftBeside(arranged->destination), std::vector<std::string>{}) << what;
                // Links may name the sandbox, which is each copy's own.
                auto leaves = stateOf(arranged->destination);
                for (auto& [path, line] : leaves)
                    if (const auto at = line.find(box.root.path().string()); at != std::string::npos)
                        line.replace(at, box.root.path().string().size(), "<sandbox>");
                // Sandbox paths in link targets were replaced above, so both copies' trees compare
                // equal despite living in different sandboxes.
                if (const auto first = left.find(c.what); first != left.end())
                    EXPECT_EQ(leaves, first->second) << what << ": what the other copy left";
                else
                    left[c.what] = leaves;
                if (arranged->refusal.empty()) {
                    EXPECT_TRUE(isInstallation(arranged->destination / "verseloom")) << what;
                    // The installed tree must carry the expected group even under a set-group-ID
                    // folder, and no set-id bits.
                    EXPECT_EQ(notInGroupOrSetId(arranged->destination / "verseloom", group), std::vector<std::string>{})
                        << what;
                    if (copy == "direct") {
                        // The direct copy must stage in a folder of mode 700 in the same group, as
                        // captured by refusalOf's hook.
                        EXPECT_EQ(staged, "700 " + std::to_string(group)) << what << ": its stage";
                    }
                    // On success `untouched` is checked for write by kOtherUser, covering what
                    // default ACLs could have granted.
                    EXPECT_EQ(writableBy(arranged->untouched, kOtherUser), std::vector<std::string>{}) << what;
                } else {
                    EXPECT_FALSE(fs::exists(arranged->untouched / "verseloom")) << what;
                    EXPECT_FALSE(fs::exists(arranged->untouched / "apps")) << what;
                }
                // Every case, installed or refused, must leave everything outside the install as
                // it was.
                EXPECT_EQ(changedOutsideTheInstall(before, stateOf(above), above, arranged->destination),
                          std::vector<std::string>{})
                    << what;
                if (!arranged->askedBy)
                    return;
                // Their installer cannot write there, so it would ask pkexec, installed
                // set-uid root: run only once nothing is refused before.
                const std::string asked = "pkexec asks for the password";
                InstallerContext context = box.context;
                context.destination = arranged->destination;
                context.canWrite = mayWrite;
                // A refusal expected before pkexec would make the fake program's "pkexec must not
                // run" text show up in `copied` and fail the comparison below.
                context.pkexecProgram = box.pkexecThatExits(1, arranged->afterPassword ? asked : "pkexec must not run");
                // Mode 04755 makes the program set-user-ID, as the Judged comment says pkexec is
                // installed.
                ASSERT_EQ(::chmod(context.pkexecProgram.c_str(), 04755), 0);
                std::string early, copied;
                ASSERT_TRUE(test::runAsUser(*arranged->askedBy, *arranged->askedBy, [&] {
                    // The early check, run as the asking user, with mayWrite deciding whether they
                    // can write there themselves.
                    early = destinationRefusalFor(context).value_or("");
                    try {
                        // Any exception's text is kept; with a refusal expected, it must be the
                        // copies' sentence, proving pkexec was not run.
                        privilegedInstall(context.pkexecProgram, payload, arranged->destination);
                    } catch (const std::exception& e) {
                        copied = e.what();
                    }
                }));
                if (!arranged->afterPassword) {
                    EXPECT_EQ(early, arranged->refusal) << what << ": the check before anything is sent";
                    EXPECT_EQ(copied, arranged->refusal) << what << ": the check before pkexec is run";
                    return;
                }
                // Here the user cannot see the problem: the early check passes, and the error is
                // the fake pkexec's own message.
                EXPECT_EQ(early, "") << what << ": the check before anything is sent";
                EXPECT_EQ(copied, asked) << what << ": the check before pkexec is run";
                const auto beforeRoot = stateOf(above);
                // The script then runs as this root process with PKEXEC_UID set to the asking
                // user, and must say afterPassword or install.
                EXPECT_EQ(refusalOf("script", payload, arranged->destination, arranged->askedBy),
                          *arranged->afterPassword)
                    << what << ": root's copy, for them";
                EXPECT_EQ(leftBeside(arranged->destination), std::vector<std::string>{}) << what;
                EXPECT_EQ(changedOutsideTheInstall(beforeRoot, stateOf(above), above, arranged->destination),
                          std::vector<std::string>{})
                    << what << ": root's copy, for them";
            };
            // Cases with no accounts of their own use the machine's. The others run under
            // runWithAccounts with their passwd and group text, and its failure fails the case.
            if (c.passwd.empty() && c.group.empty())
                judge();
            else
                ASSERT_TRUE(test::runWithAccounts(c.passwd, c.group, judge)) << what;
        }
    }
}

// Another user makes and removes a link where root is about to make a folder, as fast as
// they can, while root installs below it: root makes the folder itself or refuses the
// link, and never makes anything where the link points.
TEST(SafeWay, aLinkSwappedInWhileRootMakesTheWayIsNeverFollowed)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to make links as another user";
    // Both copies run here, as this test needs root throughout.
    for (const std::string& copy : {std::string("direct"), std::string("script")}) {
        Sandbox box;
        const fs::path payload = box.makePayload();
        const fs::path above = box.root.path() / "above";
        const fs::path elsewhere = above / "etc";
        const fs::path shared = above / "tmp";
        fs::create_directories(elsewhere);
        fs::create_directories(shared);
        fs::permissions(box.root.path(), fs::perms(0755));
        fs::permissions(above, fs::perms(0755));
        fs::permissions(shared, fs::perms(01777));
        // racedir sits in the sticky, world-writable tmp, where the racer may make and remove a
        // link of its own; root must make a/b below it.
        const fs::path racing = shared / "racedir";
        const fs::path destination = racing / "a/b";
        // 200 tries of the direct copy and 25 of the script, each starting with nothing at
        // racedir.
        const int tries = copy == "direct" ? 200 : 25;
        int refused = 0;
        int installed = 0;
        for (int i = 0; i < tries; ++i) {
            std::atomic<bool> stop = false;
            std::atomic<long> swaps = 0;
            // The racer works as kOtherUser, so the links it makes are theirs, which lets it
            // remove them again in the sticky folder.
            std::thread racer([&] {
                const FilesAs theirs(HomeOwner{kOtherUser, kOtherUser, "racer", {}, {}});
                // The link stays, and stays away, for spans of every length, so that it is
                // there at one step of root's and gone at another.
                for (unsigned span = 0; !stop; span = (span * 7 + 3) % 512) {
                    // A link is counted only when made, that is when racedir did not exist. Once
                    // root has made racedir as a real folder, symlink fails and unlink cannot
                    // remove a folder, so root's folder stays.
                    if (::symlink(elsewhere.c_str(), racing.c_str()) == 0)
                        ++swaps;
                    for (unsigned spin = 0; spin < span && !stop; ++spin)
                        std::this_thread::yield();
                    ::unlink(racing.c_str());
                    for (unsigned spin = 0; spin < (span * 5) % 256 && !stop; ++spin)
                        std::this_thread::yield();
                }
            });
            // Let the racer get going before root starts.
            while (swaps < 10 && !stop)
                std::this_thread::yield();
            // Root installs below racedir while the racer keeps swapping the link.
            const std::string said = refusalOf(copy, payload, destination);
            stop = true;
            racer.join();
            // Whatever the outcome, nothing may have been made in etc, where the link points.
            ASSERT_TRUE(isEmptyFolder(elsewhere)) << copy << ", try " << i << ": " << said;
            if (said.empty()) {
                ++installed;
                EXPECT_TRUE(isInstallation(destination / "verseloom")) << copy;
            } else {
                ++refused;
                // Any refusal must name racedir as a link that users other than root can change,
                // in tmp.
                EXPECT_EQ(said, linkCanChange(destination, racing, shared)) << copy;
            }
            // remove_all takes away the link itself or root's racedir tree, never the link's
            // target, so the next try starts clean.
            fs::remove_all(racing);
        }
        EXPECT_EQ(refused + installed, tries) << copy;
    }
}

} // namespace
} // namespace vl::installer
