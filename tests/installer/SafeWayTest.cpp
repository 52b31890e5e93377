#include "InstallerTestSupport.h"

#include "installer/AppCopy.h"
#include "installer/HomeOwner.h"
#include "installer/PrivilegedScript.h"
#include "installer/SafeWay.h"
#include "media/transcription/ChildProcess.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <thread>

#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace vl::installer {
namespace {

namespace fs = std::filesystem;

using test::Sandbox;

constexpr uid_t kOtherUser = 4321;
constexpr gid_t kOtherGroup = 4400;

// An ACL in the kernel's form: entries of tag, permissions and id after the version.
struct AclEntry {
    std::uint16_t tag;
    std::uint16_t permissions;
    std::uint32_t id = 0xffffffff;
};
constexpr std::uint16_t kUserObject = 0x01, kUser = 0x02, kGroupObject = 0x04, kGroup = 0x08, kMask = 0x10,
                        kOther = 0x20;

std::string aclBytes(std::uint32_t version, const std::vector<AclEntry>& entries)
{
    std::string bytes;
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
    std::vector<AclEntry> entries{{kUserObject, 7}};
    for (const AclEntry& entry : extra)
        if (entry.tag == kUser)
            entries.push_back(entry);
    entries.push_back({kGroupObject, 5});
    for (const AclEntry& entry : extra)
        if (entry.tag == kGroup)
            entries.push_back(entry);
    entries.push_back({kMask, mask});
    entries.push_back({kOther, 5});
    const std::string bytes = aclBytes(2, entries);
    return ::setxattr(folder.c_str(), "system.posix_acl_access", bytes.data(), bytes.size(), 0) == 0;
}

// What a copy said when it refused, empty when it installed. The script is run on its
// own, as root would run it past the installer's own checks.
std::string refusalOf(const std::string& copy, const fs::path& payload, const fs::path& destination)
{
    if (copy == "direct") {
        try {
            directInstall(payload, destination);
        } catch (const std::exception& e) {
            return e.what();
        }
        return {};
    }
    ChildProcessOptions options;
    options.errorLimit = 4096;
    const auto result = runChildProcess("/bin/sh",
                                        {"-c", kPrivilegedScript, "verseloom-install", destination.string(),
                                         (destination / "verseloom").string(), payload.string(), ""},
                                        {}, options);
    if (result.exitStatus == 0)
        return {};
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

bool isEmptyFolder(const fs::path& folder)
{
    return fs::is_directory(folder) && fs::is_empty(folder);
}

TEST(SafeWay, readsWhoAnAclLetsWrite)
{
    const struct {
        const char* what;
        std::string bytes;
        bool readable;
        std::vector<uid_t> users;
        std::vector<gid_t> groups;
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
    fs::path untouched;
};

std::string userCanChange(const fs::path& destination, const std::string& user)
{
    return "Verseloom cannot be installed into " + destination.string() + " with administrator rights: " + user
        + " can change that folder, and with it what root would put there. Run the installer as " + user
        + ", without sudo, to install there.";
}

std::string linkCanChange(const fs::path& destination, const fs::path& link, const fs::path& folder)
{
    return "Verseloom cannot be installed into " + destination.string()
        + " with administrator rights: users other than root can change the link " + link.string() + " in "
        + folder.string() + ", and so where it leads. Choose a folder only root can change, such as /opt.";
}

TEST(SafeWay, rootRefusesWhatOthersCanChangeThroughAnAclOrAsTheDestination)
{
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
             fs::create_directory_symlink(above / "etc", above / "shared/ulink");
             if (!setAcl(above / "shared", {{kUser, 7, kOtherUser}}, 7))
                 return std::nullopt;
             return Arranged{above / "shared/ulink",
                             linkCanChange(above / "shared/ulink", above / "shared/ulink", above / "shared"),
                             above / "etc"};
         }},
        {"a folder another group may write through an ACL", false,
         [](const fs::path& above) -> std::optional<Arranged> {
             fs::create_directories(above / "shared");
             fs::permissions(above / "shared", fs::perms(0775));
             if (!setAcl(above / "shared", {{kGroup, 7, kOtherGroup}}, 7))
                 return std::nullopt;
             return Arranged{above / "shared/apps", changeableByOthers(above / "shared/apps", above / "shared"),
                             above / "shared"};
         }},
        {"a folder whose ACL mask takes another user's write away", false,
         [](const fs::path& above) -> std::optional<Arranged> {
             fs::create_directories(above / "etc");
             fs::create_directories(above / "shared");
             fs::create_directory_symlink(above / "etc", above / "shared/ulink");
             if (!setAcl(above / "shared", {{kUser, 7, kOtherUser}}, 5))
                 return std::nullopt;
             return Arranged{above / "shared/ulink", "", {}};
         }},
        {"a folder root may write through an ACL", false,
         [](const fs::path& above) -> std::optional<Arranged> {
             fs::create_directories(above / "shared");
             if (!setAcl(above / "shared", {{kUser, 7, 0}}, 7))
                 return std::nullopt;
             return Arranged{above / "shared/apps", "", {}};
         }},
        {"a destination another user may write through an ACL", false,
         [](const fs::path& above) -> std::optional<Arranged> {
             fs::create_directories(above / "apps");
             if (!setAcl(above / "apps", {{kUser, 7, kOtherUser}}, 7))
                 return std::nullopt;
             return Arranged{above / "apps", userCanChange(above / "apps", "user 4321"), above / "apps"};
         }},
        {"a destination of another user's", true,
         [](const fs::path& above) -> std::optional<Arranged> {
             fs::create_directories(above / "srv/apps");
             EXPECT_EQ(::chown((above / "srv/apps").c_str(), 65534, 65534), 0);
             return Arranged{above / "srv/apps", userCanChange(above / "srv/apps", "nobody"), above / "srv/apps"};
         }},
        {"a destination of another user's, through root's own link", true,
         [](const fs::path& above) -> std::optional<Arranged> {
             fs::create_directories(above / "srv/ann");
             EXPECT_EQ(::chown((above / "srv/ann").c_str(), kOtherUser, kOtherUser), 0);
             fs::create_directories(above / "opt");
             fs::create_directory_symlink(above / "srv/ann", above / "opt/apps");
             return Arranged{above / "opt/apps", userCanChange(above / "opt/apps", "user 4321"), above / "srv/ann"};
         }},
        {"a destination another group may write", true,
         [](const fs::path& above) -> std::optional<Arranged> {
             fs::create_directories(above / "team");
             EXPECT_EQ(::chown((above / "team").c_str(), 0, kOtherGroup), 0);
             fs::permissions(above / "team", fs::perms(0775));
             return Arranged{above / "team", changeableByOthers(above / "team", above / "team"), above / "team"};
         }},
        {"another user's link, named as the destination names it, past root's own link", true,
         [](const fs::path& above) -> std::optional<Arranged> {
             fs::create_directories(above / "etc");
             fs::create_directories(above / "tmp");
             fs::permissions(above / "tmp", fs::perms(01777));
             fs::create_directory_symlink(above / "etc", above / "tmp/x");
             EXPECT_EQ(::lchown((above / "tmp/x").c_str(), kOtherUser, kOtherUser), 0);
             fs::create_directories(above / "opt");
             fs::create_directory_symlink(above / "tmp", above / "opt/t");
             return Arranged{above / "opt/t/x/apps",
                             linkCanChange(above / "opt/t/x/apps", above / "opt/t/x", above / "tmp"), above / "etc"};
         }},
    };
    for (const std::string& copy : copiesHere()) {
        for (const auto& c : cases) {
            if (c.needsRoot && !root)
                continue;
            const std::string what = copy + ", " + c.what;
            Sandbox box;
            const fs::path payload = box.makePayload();
            const auto arranged = c.arrange(box.root.path() / "above");
            if (!arranged)
                GTEST_SKIP() << "this file system keeps no ACLs";
            const std::string said = refusalOf(copy, payload, arranged->destination);
            EXPECT_EQ(said, arranged->refusal) << what;
            if (arranged->refusal.empty()) {
                EXPECT_TRUE(isInstallation(arranged->destination / "verseloom")) << what;
            } else {
                EXPECT_FALSE(fs::exists(arranged->untouched / "verseloom")) << what;
                EXPECT_FALSE(fs::exists(arranged->untouched / "apps")) << what;
            }
            // The installer asks before anything is sent, as root would.
            if (root) {
                EXPECT_EQ(destinationRefusal(arranged->destination, true).value_or(""), said) << what;
            }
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
        const fs::path racing = shared / "racedir";
        const fs::path destination = racing / "a/b";
        const int tries = copy == "direct" ? 200 : 25;
        int refused = 0;
        int installed = 0;
        for (int i = 0; i < tries; ++i) {
            std::atomic<bool> stop = false;
            std::atomic<long> swaps = 0;
            std::thread racer([&] {
                const FilesAs theirs(HomeOwner{kOtherUser, kOtherUser, "racer", {}, {}});
                // The link stays, and stays away, for spans of every length, so that it is
                // there at one step of root's and gone at another.
                for (unsigned span = 0; !stop; span = (span * 7 + 3) % 512) {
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
            const std::string said = refusalOf(copy, payload, destination);
            stop = true;
            racer.join();
            ASSERT_TRUE(isEmptyFolder(elsewhere)) << copy << ", try " << i << ": " << said;
            if (said.empty()) {
                ++installed;
                EXPECT_TRUE(isInstallation(destination / "verseloom")) << copy;
            } else {
                ++refused;
                EXPECT_EQ(said, linkCanChange(destination, racing, shared)) << copy;
            }
            fs::remove_all(racing);
        }
        EXPECT_EQ(refused + installed, tries) << copy;
    }
}

} // namespace
} // namespace vl::installer
