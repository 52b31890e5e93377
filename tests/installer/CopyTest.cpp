#include "InstallerTestSupport.h"

#include "installer/AppCopy.h"
#include "installer/InstallerContext.h"
#include "installer/DesktopEntry.h"
#include "installer/HomeOwner.h"
#include "installer/InstallerError.h"
#include "installer/PrivilegedScript.h"
#include "installer/SafeWay.h"
#include "media/transcription/ChildProcess.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <thread>

#include <dlfcn.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

namespace {

// Set by a test: renames asking for RENAME_NOREPLACE fail with EINVAL, as on a file system
// that cannot do them (NFS, 9p, eCryptfs, FUSE without rename2).
bool refuseNoReplace = false;
// Set by a test: renames asking for RENAME_EXCHANGE fail with EINVAL, as on such a file system.
bool refuseExchange = false;
// Set by a test: called after each of the program's renames that took place.
std::function<void()> afterRename;
// Set by a test: asked before each of the program's fchmod calls with the mode it sets;
// true fails it with EPERM.
std::function<bool(mode_t)> refuseFchmod;

} // namespace

// The program's renames land here (an executable's own definition comes before the C
// library's); all but those a test refuses go on to the real one.
extern "C" int renameat2(int fromFolder, const char* from, int toFolder, const char* to, unsigned int flags) noexcept
{
    if ((refuseNoReplace && (flags & RENAME_NOREPLACE) != 0) || (refuseExchange && (flags & RENAME_EXCHANGE) != 0)) {
        errno = EINVAL;
        return -1;
    }
    using Rename = int (*)(int, const char*, int, const char*, unsigned int);
    static const auto real = reinterpret_cast<Rename>(dlsym(RTLD_NEXT, "renameat2"));
    const int done = real(fromFolder, from, toFolder, to, flags);
    if (done == 0 && afterRename)
        afterRename();
    return done;
}

extern "C" int renameat(int fromFolder, const char* from, int toFolder, const char* to) noexcept
{
    using Rename = int (*)(int, const char*, int, const char*);
    static const auto real = reinterpret_cast<Rename>(dlsym(RTLD_NEXT, "renameat"));
    const int done = real(fromFolder, from, toFolder, to);
    if (done == 0 && afterRename)
        afterRename();
    return done;
}

extern "C" int fchmod(int fd, mode_t mode) noexcept
{
    if (refuseFchmod && refuseFchmod(mode)) {
        errno = EPERM;
        return -1;
    }
    using Change = int (*)(int, mode_t);
    static const auto real = reinterpret_cast<Change>(dlsym(RTLD_NEXT, "fchmod"));
    return real(fd, mode);
}

namespace vl::installer {
namespace {

namespace fs = std::filesystem;

using test::Sandbox;
using test::SmallDisk;
using test::writeScript;
using test::writeText;

std::string failureOf(const std::function<void()>& action)
{
    try {
        action();
    } catch (const std::exception& e) {
        return e.what();
    }
    return {};
}

// The entries of a folder, but the lock installers take turns by, which stays.
std::vector<std::string> entriesOf(const fs::path& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        if (entry.path().filename() != ".verseloom.lock")
            names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

mode_t modeOf(const fs::path& path)
{
    struct stat info{};
    ::lstat(path.c_str(), &info);
    return info.st_mode & 07777;
}

// An installed older version, with a file the new one no longer has.
void installOldVersion(const fs::path& target)
{
    writeText(target / "old-only.txt", "old");
    writeScript(target / "bin/verseloom", "#!/bin/sh\necho old\n");
    writeText(target / kInstallMarkerName, "Verseloom\n");
}

// What installs left before they were marked: the program and its desktop entry.
void makeUnmarkedInstall(const fs::path& target)
{
    writeScript(target / "bin/verseloom", "#!/bin/sh\necho old\n");
    writeText(target / "share/applications/pro.quillmarsh.verseloom.desktop", "[Desktop Entry]\n");
}

// What a run of the installer that was stopped leaves in `stage` (".verseloom.<run>.<kind>"):
// part of a tree, and the note naming the installer and that run.
void makeLeftover(const fs::path& stage)
{
    const std::string name = stage.filename().string();
    const std::string kind = name.substr(name.rfind('.') + 1);
    const std::string run = name.substr(std::string(".verseloom.").size(), 36);
    writeText(stage / "verseloom/bin/verseloom", "half");
    writeText(stage / kStageMarkerName, stageNote(run, kind));
}

// A stand-in for pkexec that runs the command with the tools in `bin` first on its PATH.
fs::path pkexecWithToolsFrom(const fs::path& tools, const fs::path& bin)
{
    const fs::path pkexec = tools / "pkexec-path";
    writeScript(pkexec, "#!/bin/sh\nPATH='" + bin.string() + "':\"$PATH\" exec \"$@\"\n");
    return pkexec;
}

// A stand-in for pkexec that runs the command with `library` preloaded, and the tools in
// `bin` first on its PATH when given.
fs::path pkexecPreloading(const fs::path& tools, const std::string& library, const fs::path& bin = {})
{
    const fs::path pkexec = tools / "pkexec-preload";
    std::string body = "#!/bin/sh\nexport LD_PRELOAD='" + library + "'\n";
    if (!bin.empty())
        body += "PATH='" + bin.string() + "':\"$PATH\"\n";
    writeScript(pkexec, body + "exec \"$@\"\n");
    return pkexec;
}

// While this lives, the direct copy's renames cannot ask not to replace, nor can the
// privileged script's when it is run through pkexecWhereRenamesCannotRefuseToReplace.
class RenamesCannotRefuseToReplace {
public:
    explicit RenamesCannotRefuseToReplace(bool on = true) { refuseNoReplace = on; }
    ~RenamesCannotRefuseToReplace() { refuseNoReplace = false; }
    RenamesCannotRefuseToReplace(const RenamesCannotRefuseToReplace&) = delete;
    RenamesCannotRefuseToReplace& operator=(const RenamesCannotRefuseToReplace&) = delete;
};

fs::path pkexecWhereRenamesCannotRefuseToReplace(const fs::path& tools, const fs::path& bin = {})
{
    return pkexecPreloading(tools, VL_NO_REPLACE_RENAME_REFUSED, bin);
}

// A user's own folder that happens to have the install's name: a checkout, say.
void makeUsersFolder(const fs::path& folder)
{
    writeText(folder / ".git/HEAD", "ref: refs/heads/main\n");
    writeText(folder / "notes.txt", "uncommitted work");
    writeScript(folder / "bin/verseloom", "#!/bin/sh\n");
}

bool usersFolderIsIntact(const fs::path& folder)
{
    return fs::exists(folder / ".git/HEAD") && test::readText(folder / "notes.txt") == "uncommitted work";
}

// Everything under `folder`, links not followed, one path a line.
std::vector<std::string> everythingIn(const fs::path& folder)
{
    std::vector<std::string> paths;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        paths.push_back(entry.path().string());
    std::sort(paths.begin(), paths.end());
    return paths;
}

// Under `above`: a folder of ours, "etc", and in "tmp", sticky and writable by everyone as
// /tmp is, another user's link "x" to it.
void makeUsersLinkInASharedFolder(const fs::path& above)
{
    fs::create_directories(above / "etc");
    fs::create_directories(above / "tmp");
    fs::permissions(above / "tmp", fs::perms::all | fs::perms::sticky_bit);
    fs::create_directory_symlink(above / "etc", above / "tmp/x");
    EXPECT_EQ(::lchown((above / "tmp/x").c_str(), 4321, 4321), 0);
}

// The two ways of copying, over one destination: as this user, and through a pkexec
// stand-in that runs the script as we are.
const struct {
    const char* name;
    std::function<void(Sandbox&, const fs::path& payload, const fs::path& destination,
                       const std::vector<fs::path>& ownFolders, const fs::path& legacy)>
        install;
} kCopies[] = {
    {"direct",
     [](Sandbox&, const fs::path& payload, const fs::path& destination, const std::vector<fs::path>& own,
        const fs::path& legacy) { directInstall(payload, destination, own, legacy); }},
    {"privileged",
     [](Sandbox& box, const fs::path& payload, const fs::path& destination, const std::vector<fs::path>& own,
        const fs::path& legacy) { privilegedInstall(box.pkexecThatRuns(), payload, destination, {}, own, legacy); }},
};

TEST(AppCopy, theTargetIsAFixedNameInAnAbsoluteNormalFolder)
{
    EXPECT_EQ(installTarget("/opt"), fs::path("/opt/verseloom"));
    EXPECT_EQ(installTarget("/home/ann/my apps"), fs::path("/home/ann/my apps/verseloom"));
    for (const char* refused : {"", "opt", "/", "//", "/opt/", "/opt/../etc", "/opt/./x", "/opt//x", "./opt"})
        EXPECT_THROW(installTarget(refused), InstallerError) << '"' << refused << '"';
}

TEST(InstallerContext, aDestinationArgumentMeansWhatTheUserTyped)
{
    const fs::path here = "/home/ann/code/verseloom", home = "/home/ann";
    const struct {
        std::string argument;
        std::string folder; // empty: refused
    } cases[] = {
        {"/srv/apps", "/srv/apps"},
        {"/srv/apps/", "/srv/apps"},
        {"..", "/home/ann/code"}, // from where ./dev install was typed, not where ./dev goes
        {"apps", "/home/ann/code/verseloom/apps"},
        {"./apps/../tools/", "/home/ann/code/verseloom/tools"},
        {"~", "/home/ann"},
        {"~/apps", "/home/ann/apps"},
        {"~/", "/home/ann"},
        {"", ""},
        {"~bob/apps", ""},
        {"~bob", ""},
        {"/", ""},
        {"../../../..", ""},
    };
    for (const auto& c : cases) {
        std::string folder, error;
        try {
            folder = destinationFromArgument(c.argument, here, home).string();
        } catch (const InstallerError& e) {
            error = e.what();
        }
        EXPECT_EQ(folder, c.folder) << '"' << c.argument << '"';
        EXPECT_EQ(error.empty(), !c.folder.empty()) << '"' << c.argument << "\": " << error;
    }
    EXPECT_THROW(destinationFromArgument("~/apps", here, ""), InstallerError) << "no HOME to expand";
}

TEST(AppCopy, directCopyReplacesTheOldTreeWhole)
{
    Sandbox box;
    const fs::path payload = box.makePayload();
    installOldVersion(box.target());
    directInstall(payload, box.destination);
    EXPECT_FALSE(fs::exists(box.target() / "old-only.txt"));
    EXPECT_EQ(test::readText(box.target() / "bin/verseloom"), "#!/bin/sh\necho verseloom\n");
    EXPECT_EQ(modeOf(box.target() / "bin/verseloom"), 0755);
    EXPECT_EQ(entriesOf(box.destination), std::vector<std::string>{"verseloom"}) << "nothing staged is left";

    // Into a destination that does not exist yet.
    Sandbox fresh;
    fresh.makePayload();
    directInstall(fresh.payloadFolder / "verseloom", fresh.destination / "deeper");
    EXPECT_TRUE(fs::exists(fresh.destination / "deeper/verseloom/bin/verseloom"));
}

TEST(AppCopy, aFailedDirectCopyKeepsTheOldTree)
{
    for (const auto& copy : kCopies) {
        Sandbox box;
        const fs::path payload = box.makePayload();
        ASSERT_EQ(::mkfifo((payload / "share/a-pipe").c_str(), 0644), 0); // not a file we can copy
        installOldVersion(box.target());
        const std::string error = failureOf([&] { copy.install(box, payload, box.destination, {}, {}); });
        EXPECT_TRUE(error.find("a-pipe") != std::string::npos ||
                    error == "The installer payload holds something other than files, folders and links; Verseloom "
                             "was not installed.")
            << copy.name << ": " << error;
        EXPECT_TRUE(fs::exists(box.target() / "old-only.txt")) << copy.name;
        EXPECT_EQ(entriesOf(box.destination), std::vector<std::string>{"verseloom"}) << copy.name;
    }
}

TEST(AppCopy, replacesOnlyWhatAnEarlierInstallLeft)
{
    const auto notOurs = [](const fs::path& target) {
        return target.string() + " is not a Verseloom installation, so the installer leaves it alone. Move it "
                                 "elsewhere or choose another folder.";
    };
    const struct {
        const char* what;
        std::function<void(const fs::path& target)> arrange;
        bool atLegacyPlace; // the destination is where unmarked installs used to go
        bool replaced;
    } cases[] = {
        {"nothing there yet", [](const fs::path&) {}, false, true},
        {"an earlier install", installOldVersion, false, true},
        {"a user's folder of that name", makeUsersFolder, false, false},
        {"a user's folder, even where installs used to go", makeUsersFolder, true, false},
        {"a file of that name", [](const fs::path& t) { writeText(t, "mine"); }, false, false},
        {"a link to an earlier install",
         [](const fs::path& t) {
             installOldVersion(t.parent_path() / "elsewhere");
             fs::create_directory_symlink(t.parent_path() / "elsewhere", t);
         },
         false, false},
        {"a marker that is a link",
         [](const fs::path& t) {
             makeUsersFolder(t);
             writeText(t.parent_path() / "marker", "x");
             fs::create_symlink(t.parent_path() / "marker", t / kInstallMarkerName);
         },
         false, false},
        {"an unmarked install where installs used to go",
         makeUnmarkedInstall,
         true, true},
        {"the same layout anywhere else",
         makeUnmarkedInstall,
         false, false},
        {"that layout with more beside it",
         [](const fs::path& t) {
             makeUnmarkedInstall(t);
             writeText(t / "thesis.tex", "mine");
         },
         true, false},
    };
    for (const auto& copy : kCopies) {
        for (const auto& c : cases) {
            Sandbox box;
            const fs::path payload = box.makePayload();
            c.arrange(box.target());
            const auto before = fs::exists(fs::symlink_status(box.target())) ? entriesOf(box.destination)
                                                                              : std::vector<std::string>{};
            const fs::path legacy = c.atLegacyPlace ? box.destination : fs::path(kDefaultDestination);
            const std::string error =
                failureOf([&] { copy.install(box, payload, box.destination, {}, legacy); });
            const std::string what = std::string(copy.name) + ", " + c.what;
            if (c.replaced) {
                EXPECT_EQ(error, "") << what;
                EXPECT_TRUE(isInstallation(box.target())) << what << ": the new tree carries the marker";
                EXPECT_EQ(test::readText(box.target() / "bin/verseloom"), "#!/bin/sh\necho verseloom\n") << what;
            } else {
                EXPECT_EQ(error, notOurs(box.target())) << what;
                EXPECT_EQ(entriesOf(box.destination), before) << what << ": nothing was added or moved";
                if (fs::exists(box.target() / "notes.txt")) {
                    EXPECT_TRUE(usersFolderIsIntact(box.target())) << what;
                }
            }
        }
    }
}

TEST(AppCopy, neverInstallsOverTheInstallersOwnFiles)
{
    // `./dev install --destination ..` from a checkout named verseloom: the target is the
    // checkout, which holds the payload and the installer.
    for (const auto& copy : kCopies) {
        Sandbox box;
        box.makePayload();
        const fs::path checkout = box.destination / "verseloom";
        makeUsersFolder(checkout);
        writeText(checkout / kInstallMarkerName, "Verseloom\n"); // even one that looks installed
        const fs::path payload = checkout / "build/payload/verseloom";
        fs::create_directories(payload.parent_path());
        fs::rename(box.payloadFolder / "verseloom", payload);
        const std::vector<fs::path> own = {payload.parent_path(), checkout / "build/installer", checkout};
        const std::string error = failureOf([&] { copy.install(box, payload, box.destination, own, {}); });
        EXPECT_EQ(error, "Verseloom cannot be installed into " + checkout.string() +
                             ": that folder holds the installer's own files. Choose another folder.")
            << copy.name;
        EXPECT_TRUE(usersFolderIsIntact(checkout)) << copy.name;
        EXPECT_EQ(entriesOf(box.destination), std::vector<std::string>{"verseloom"}) << copy.name;

        // Nor into the payload itself, whatever the caller passed as its own.
        const fs::path inside = payload / "share/applications";
        EXPECT_EQ(failureOf([&] { copy.install(box, payload, inside, {}, {}); }),
                  "Verseloom cannot be installed into " + (inside / "verseloom").string() +
                      ": that folder lies inside the installer's own files. Choose another folder.")
            << copy.name;
        EXPECT_FALSE(fs::exists(inside / "verseloom")) << copy.name;
    }
}

TEST(AppCopy, aFolderThatAppearsDuringTheCopyIsLeftAlone)
{
    // While the tree is copied, the user moves the install away (when there is one) and
    // puts a folder of their own under its name.
    const struct {
        const char* copy;
        bool earlierInstall;
    } cases[] = {{"direct", false}, {"direct", true}, {"privileged", false}, {"privileged", true}};
    for (const auto& c : cases) {
        const std::string what = std::string(c.copy) + (c.earlierInstall ? ", over an install" : ", into nothing");
        Sandbox box;
        const fs::path payload = box.makePayload();
        if (c.earlierInstall)
            installOldVersion(box.target());
        const fs::path arriving = box.root.path() / "arriving", movedAway = box.root.path() / "moved-away";
        makeUsersFolder(arriving);

        std::string error;
        if (std::string(c.copy) == "direct") {
            CopyHooks hooks;
            hooks.staged = [&] {
                if (fs::exists(box.target()))
                    fs::rename(box.target(), movedAway);
                fs::rename(arriving, box.target());
            };
            error = failureOf([&] { directInstall(payload, box.destination, {}, {}, hooks); });
        } else {
            // The script narrows the modes of the staged tree once the copy is done.
            const fs::path bin = box.tools / "arriving-bin";
            const std::string target = "'" + box.target().string() + "'";
            writeScript(bin / "chmod", "#!/bin/sh\ncase \"$*\" in *-R*)\n"
                                       "  [ ! -e " + target + " ] || mv " + target + " '" + movedAway.string() + "'\n"
                                       "  mv '" + arriving.string() + "' " + target + " ;;\n"
                                       "esac\nexec /bin/chmod \"$@\"\n");
            error = failureOf([&] { privilegedInstall(pkexecWithToolsFrom(box.tools, bin), payload, box.destination); });
        }
        EXPECT_FALSE(fs::exists(arriving)) << what << ": the folder arrived";
        EXPECT_EQ(error, box.target().string() + " is not a Verseloom installation, so the installer leaves it alone. "
                                                 "Move it elsewhere or choose another folder.")
            << what;
        EXPECT_TRUE(usersFolderIsIntact(box.target())) << what;
        EXPECT_EQ(entriesOf(box.target()), (std::vector<std::string>{".git", "bin", "notes.txt"})) << what;
        EXPECT_EQ(entriesOf(box.destination), std::vector<std::string>{"verseloom"}) << what << ": the stage is gone";
        if (c.earlierInstall) {
            EXPECT_EQ(test::readText(movedAway / "old-only.txt"), "old") << what;
        }
    }
}

TEST(AppCopy, aFolderMadeAfterTheLastCheckIsNotReplaced)
{
    // An empty folder takes the name after the last check: renaming the new tree onto it,
    // or moving it aside as the old install, would remove it without a word.
    for (const char* copy : {"direct", "privileged", "privileged, swap refused"}) {
        for (const bool earlierInstall : {false, true}) {
            const std::string what = std::string(copy) + (earlierInstall ? ", over an install" : ", into nothing");
            const bool swapRefused = std::string(copy).ends_with("swap refused");
            Sandbox box;
            const fs::path payload = box.makePayload();
            if (earlierInstall)
                installOldVersion(box.target());
            std::string error;
            if (std::string(copy) == "direct") {
                CopyHooks hooks;
                hooks.checked = [&] {
                    if (fs::exists(box.target()))
                        fs::rename(box.target(), box.root.path() / "moved-away");
                    fs::create_directory(box.target());
                };
                error = failureOf([&] { directInstall(payload, box.destination, {}, {}, hooks); });
            } else {
                // Into nothing, the folder is made as the staged tree is about to go in; over
                // an install, between the check and the install being moved aside.
                const fs::path bin = box.tools / "late-bin";
                const std::string target = "'" + box.target().string() + "'";
                const std::string movedAway = "'" + (box.root.path() / "moved-away").string() + "'";
                if (earlierInstall && swapRefused) {
                    writeScript(bin / "mkdir", "#!/bin/sh\ncase \"$*\" in *verseloom.*.old)\n"
                                               "  /bin/mv " + target + " " + movedAway + " && /bin/mkdir " + target +
                                               " ;;\nesac\nexec /bin/mkdir \"$@\"\n");
                } else if (earlierInstall) {
                    // Just before the trees are swapped, once.
                    const std::string once = "'" + (box.tools / "swapped-once").string() + "'";
                    writeScript(bin / "perl", "#!/bin/sh\n[ -e " + once + " ] || { : > " + once + " && /bin/mv " +
                                                  target + " " + movedAway + " && /bin/mkdir " + target +
                                                  "; }\nexec /usr/bin/perl \"$@\"\n");
                } else

                    writeScript(bin / "mv", "#!/bin/sh\ncase \"$*\" in *-n\\ -T*)\n"
                                            "  [ -e " + target + " ] || /bin/mkdir " + target + " ;;\n"
                                            "esac\nexec /bin/mv \"$@\"\n");
                if (swapRefused)
                    writeScript(bin / "perl", "#!/bin/sh\nexit 1\n");
                error = failureOf([&] { privilegedInstall(pkexecWithToolsFrom(box.tools, bin), payload, box.destination); });
            }
            if (earlierInstall) {
                EXPECT_EQ(test::readText(box.root.path() / "moved-away" / "old-only.txt"), "old") << what;
            }
            EXPECT_EQ(error, box.target().string() + " is not a Verseloom installation, so the installer leaves it "
                                                     "alone. Move it elsewhere or choose another folder.")
                << what;
            EXPECT_TRUE(fs::is_directory(box.target())) << what;
            EXPECT_TRUE(entriesOf(box.target()).empty()) << what << ": the folder was replaced";
            for (const std::string& entry : entriesOf(box.destination)) {
                EXPECT_FALSE(entry.find("verseloom.new") != std::string::npos || entry.ends_with(".new"))
                    << what << ": the stage is left: " << entry;
            }
        }
    }
}

std::uintmax_t freeSpaceOf(const fs::path& folder)
{
    const fs::space_info info = fs::space(folder);
    return info.available;
}

TEST(AppCopy, aTreeThatDoesNotFitIsRefusedWithTheSpaceItNeeds)
{
    // A 1 MiB disk and a payload of a little over 2 MB: each file in whole 4 KiB blocks,
    // and a block for each of its ten folders and for the marker.
    const struct {
        const char* what;
        bool privileged;
        // Free space as the installer is told it before the copy: the disk's own, or (so
        // the copy starts and fills it up) more than enough.
        bool claimsRoom;
        bool scriptClaimsRoom;
    } cases[] = {
        {"direct, before the copy", false, false, false},
        {"direct, when the disk fills up", false, true, false},
        {"privileged, before the password is asked for", true, false, false},
        {"privileged, the script before the copy", true, true, false},
        {"privileged, when the disk fills up", true, true, true},
    };
    for (const auto& c : cases) {
        Sandbox box;
        const SmallDisk disk(box.root.path() / "small", "1m");
        if (!disk.mounted())
            GTEST_SKIP() << "no tmpfs can be mounted here (needs root)";
        const fs::path payload = box.makePayload();
        writeText(payload / "share/verseloom/big.bin", std::string(2'000'000, 'x'));
        const fs::path destination = box.root.path() / "small/apps";

        CopyHooks hooks;
        int asked = 0;
        if (c.claimsRoom)
            hooks.freeSpace = [&](const fs::path& folder) {
                return ++asked == 1 ? std::uintmax_t(1) << 40 : freeSpaceOf(folder);
            };
        std::string error;
        if (!c.privileged) {
            error = failureOf([&] { directInstall(payload, destination, {}, {}, hooks); });
        } else {
            fs::path pkexec = box.pkexecThatExits(1, "pkexec must not run before the space is known");
            if (c.claimsRoom) {
                const fs::path bin = box.tools / "roomy-bin";
                // The script's first look at the free space sees plenty; later ones the truth.
                const std::string looked = "'" + (box.tools / "looked").string() + "'";
                writeScript(bin / "stat", "#!/bin/sh\ncase \"$*\" in *'%S %a'*)\n"
                                          "  if " + std::string(c.scriptClaimsRoom ? "true" : "false") + " && [ ! -e " +
                                              looked + " ]; then\n"
                                          "    : > " + looked + "; echo 4096 268435456; exit 0\n"
                                          "  fi ;;\nesac\nexec /bin/stat \"$@\"\n");
                pkexec = pkexecWithToolsFrom(box.tools, bin);
            }
            error = failureOf([&] { privilegedInstall(pkexec, payload, destination, {}, {}, {}, hooks); });
        }
        EXPECT_EQ(error, "Not enough space in " + destination.string() +
                             " to install Verseloom (needs 2.1 MB, 1 MB free).")
            << c.what;
        EXPECT_TRUE(!fs::exists(destination) || entriesOf(destination).empty()) << c.what << ": nothing is left there";
    }
}

TEST(AppCopy, rootReadsThePayloadWithTheAskingUsersGroups)
{
    if (::geteuid() != 0 || std::system("unshare -m true 2>/dev/null") != 0)
        GTEST_SKIP() << "needs root and a mount namespace to name a user of its own";
    Sandbox box;
    const fs::path payload = box.makePayload();
    // The payload is shared with the user through a group they are in, not their own.
    const unsigned user = 4321, group = 4400;
    for (const auto& entry : fs::recursive_directory_iterator(payload)) {
        ASSERT_EQ(::lchown(entry.path().c_str(), 0, group), 0);
        ASSERT_EQ(::chmod(entry.path().c_str(), entry.is_directory() || entry.path().filename() == "verseloom" ? 0750 : 0640), 0);
    }
    ASSERT_EQ(::chown(payload.c_str(), 0, group), 0);
    ASSERT_EQ(::chmod(payload.c_str(), 0750), 0);
    // The user as the system knows them, in a mount namespace of the stand-in's own.
    writeText(box.tools / "passwd", test::readText("/etc/passwd") + "ann:x:" + std::to_string(user) + ":" +
                                        std::to_string(user) + "::/nonexistent:/bin/sh\n");
    writeText(box.tools / "group", test::readText("/etc/group") + "ann:x:" + std::to_string(user) + ":\nsongs:x:" +
                                       std::to_string(group) + ":ann\n");
    const fs::path pkexec = box.tools / "pkexec-as-ann";
    writeScript(pkexec, "#!/bin/sh\nexec unshare -m sh -c 'mount --bind \"$1\" /etc/passwd && mount --bind \"$2\" "
                        "/etc/group && shift 2 && PKEXEC_UID=" + std::to_string(user) + " exec \"$@\"' pkexec '" +
                            (box.tools / "passwd").string() + "' '" + (box.tools / "group").string() + "' \"$@\"\n");

    ASSERT_EQ(failureOf([&] { privilegedInstall(pkexec, payload, box.destination); }), "");
    EXPECT_EQ(test::readText(box.target() / "bin/verseloom"), "#!/bin/sh\necho verseloom\n");
    EXPECT_TRUE(fs::exists(box.target() / "share/verseloom/fonts/Anton-Regular.ttf"));
}

TEST(AppCopy, clearsOnlyItsOwnLeftoversAndNoneWhileAnotherInstallerWorks)
{
    const std::string uuid = "0F8FAD5B-D9CB-469F-A165-70867728950E", other = "9B2E4C1A-3D5F-4E6A-8B7C-0D1E2F3A4B5C";
    const std::vector<std::string> ours = {".verseloom." + uuid + ".new", ".verseloom." + uuid + ".old",
                                           ".verseloom." + other + ".new",
                                           ".verseloom.9b2e4c1a-3d5f-4e6a-8b7c-0d1e2f3a4b5c.old"};
    // Not ours to remove: other names, another program's staging folder, a link and a file
    // under our names.
    const std::vector<std::string> kept = {".other." + uuid + ".new", ".verseloom.notes.new", "keep",
                                           "verseloom.new.toolong1", ".verseloom." + uuid + ".tmp"};
    const std::string link = ".verseloom." + uuid.substr(0, 35) + "1.old";
    const std::string file = ".verseloom." + uuid.substr(0, 35) + "2.new";
    for (const auto& copy : kCopies) {
        Sandbox box;
        const fs::path payload = box.makePayload();
        installOldVersion(box.target());
        for (const auto& name : ours)
            makeLeftover(box.destination / name);
        for (const auto& name : kept)
            writeText(box.destination / name / "x", "x");
        fs::create_directory_symlink(box.destination / "keep", box.destination / link);
        writeText(box.destination / file, "x");
        std::vector<std::string> expected = kept;
        expected.insert(expected.end(), {"verseloom", link, file});
        std::sort(expected.begin(), expected.end());

        // While another installer holds the lock, its staging folders are its own.
        {
            const int held = ::open((box.destination / ".verseloom.lock").c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0600);
            ASSERT_GE(held, 0);
            ASSERT_EQ(::flock(held, LOCK_EX), 0);
            EXPECT_EQ(failureOf([&] { copy.install(box, payload, box.destination, {}, {}); }),
                      "Another installer is installing into " + box.destination.string() +
                          " right now. Try again once it has finished.")
                << copy.name;
            ::close(held);
            EXPECT_EQ(entriesOf(box.destination).size(), expected.size() + ours.size()) << copy.name;
            EXPECT_EQ(test::readText(box.target() / "bin/verseloom"), "#!/bin/sh\necho old\n") << copy.name;
        }
        ASSERT_EQ(failureOf([&] { copy.install(box, payload, box.destination, {}, {}); }), "") << copy.name;
        EXPECT_EQ(entriesOf(box.destination), expected) << copy.name;
        EXPECT_TRUE(fs::exists(box.destination / "keep/x")) << copy.name << ": the link was not followed";
    }

    if (::geteuid() != 0)
        return;
    // A staging name in someone else's hands is theirs.
    for (const auto& copy : kCopies) {
        Sandbox box;
        const fs::path payload = box.makePayload();
        for (const auto& name : ours) {
            makeLeftover(box.destination / name);
            ASSERT_EQ(::chown((box.destination / name).c_str(), 4321, 4321), 0);
        }
        ASSERT_EQ(failureOf([&] { copy.install(box, payload, box.destination, {}, {}); }), "") << copy.name;
        EXPECT_EQ(entriesOf(box.destination).size(), ours.size() + 1) << copy.name;
    }
}

// Anyone who may read a folder may flock it, as `flock -n /opt sleep 12` does: what
// installers take turns by is a file in it that only they may open, so another user holding
// the folder stops no install, and cannot take that file either.
TEST(AppCopy, onlyAnotherInstallerCanMakeAnInstallWait)
{
    const bool root = ::geteuid() == 0;
    const std::optional<HomeOwner> other =
        root ? std::optional(HomeOwner{65534, 65534, "nobody", {}, {}}) : std::nullopt;
    for (const auto& copy : kCopies) {
        Sandbox box;
        const fs::path payload = box.makePayload();
        installOldVersion(box.target());
        int held = -1;
        {
            const FilesAs theirs(other);
            held = ::open(box.destination.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        }
        ASSERT_GE(held, 0);
        ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
        EXPECT_EQ(failureOf([&] { copy.install(box, payload, box.destination, {}, {}); }), "") << copy.name;
        EXPECT_EQ(test::readText(box.target() / "bin/verseloom"), "#!/bin/sh\necho verseloom\n") << copy.name;
        ::close(held);
        if (other) {
            const FilesAs theirs(other);
            EXPECT_LT(::open((box.destination / ".verseloom.lock").c_str(), O_RDONLY | O_CLOEXEC), 0) << copy.name;
            EXPECT_EQ(errno, EACCES) << copy.name;
        }
    }

    // What only takes the lock's name is not taken for it, nor followed.
    const std::string owner = accountName(::geteuid());
    for (const auto& copy : kCopies) {
        Sandbox box;
        const fs::path payload = box.makePayload();
        writeText(box.root.path() / "elsewhere", "kept");
        fs::create_directories(box.destination);
        fs::create_symlink(box.root.path() / "elsewhere", box.destination / ".verseloom.lock");
        const mode_t before = modeOf(box.root.path() / "elsewhere");
        EXPECT_EQ(failureOf([&] { copy.install(box, payload, box.destination, {}, {}); }),
                  "Verseloom cannot be installed into " + box.destination.string() + ": " +
                      (box.destination / ".verseloom.lock").string() + ", which belongs to " + owner +
                      ", is not the lock of its installer. Remove it and try again.")
            << copy.name;
        EXPECT_FALSE(fs::exists(box.target())) << copy.name;
        EXPECT_EQ(modeOf(box.root.path() / "elsewhere"), before) << copy.name;
        EXPECT_EQ(test::readText(box.root.path() / "elsewhere"), "kept") << copy.name;
    }
}

TEST(AppCopy, thePrivilegedCopyTakesEveryPathAsOneArgument)
{
    for (const std::string name :
         {"with space", "it's", "quote\"d", "$(touch INJECTED)", "`touch INJECTED`", "semi;colon && touch INJECTED",
          "new\nline", "back\\slash", "-dash", "*"}) {
        Sandbox box;
        const fs::path payload = box.makePayload();
        const fs::path destination = box.root.path() / name / "apps";
        const fs::path source = box.root.path() / ("payload " + name);
        fs::rename(payload, source);
        const std::string error = failureOf([&] { privilegedInstall(box.pkexecThatRuns(), source, destination); });
        EXPECT_EQ(error, "") << name;
        EXPECT_TRUE(isExecutableFile(destination / "verseloom/bin/verseloom")) << name;
        EXPECT_EQ(entriesOf(destination), std::vector<std::string>{"verseloom"}) << name;
        for (const fs::path& folder : {box.root.path(), fs::current_path(), fs::path("/")})
            EXPECT_FALSE(fs::exists(folder / "INJECTED")) << name;
    }
}

// Either copy, run as root from a payload with set-id and group- or world-writable files
// and folders, installs none: a set-uid file copied by root would run as root, and a file
// others may write would be theirs to change. Every other bit of the payload's modes stays.
TEST(AppCopy, neitherCopyInstallsAnythingSetIdOrWritableByOthers)
{
    const struct {
        const char* path;
        bool folder;
        mode_t payload;
        mode_t installed;
    } entries[] = {
        {"bin/set-uid", false, 04775, 0755}, {"bin/set-gid", false, 02755, 0755},
        {"bin/both", false, 06777, 0755},     {"open.txt", false, 0666, 0644},
        {"group.txt", false, 0660, 0640},     {"private.txt", false, 0600, 0600},
        {"open", true, 0777, 0755},           {"shared", true, 02775, 0755},
        {"sticky", true, 01777, 01755},       {"closed", true, 0700, 0700},
    };
    for (const auto& copy : kCopies) {
        for (const bool update : {false, true}) {
            const std::string what = std::string(copy.name) + (update ? ", an update" : ", a first install");
            Sandbox box;
            const fs::path payload = box.makePayload();
            for (const auto& entry : entries) {
                if (entry.folder)
                    fs::create_directories(payload / entry.path);
                else
                    writeScript(payload / entry.path, "#!/bin/sh\n");
            }
            for (const auto& entry : entries)
                ASSERT_EQ(::chmod((payload / entry.path).c_str(), entry.payload), 0) << entry.path;
            ASSERT_EQ(::chmod(payload.c_str(), 02777), 0);
            if (update)
                installOldVersion(box.target());
            // Whatever the umask: it would only ever narrow what the copy makes.
            const mode_t umask = ::umask(0);
            const std::string error =
                failureOf([&] { copy.install(box, payload, box.destination, {}, kDefaultDestination); });
            ::umask(umask);
            ASSERT_EQ(error, "") << what;
            EXPECT_EQ(modeOf(box.target()), 0755) << what;
            for (const auto& entry : entries)
                EXPECT_EQ(modeOf(box.target() / entry.path), entry.installed) << what << ": " << entry.path;
            for (const auto& entry : fs::recursive_directory_iterator(box.target())) {
                const mode_t mode = modeOf(entry.path());
                if (!entry.is_symlink()) {
                    EXPECT_EQ(mode & (S_ISUID | S_ISGID | S_IWGRP | S_IWOTH), 0u) << what << ": " << entry.path();
                }
            }
        }
    }
}

// Whether this file system swaps two names in one step (RENAME_EXCHANGE).
bool exchangeIsOffered(const fs::path& folder)
{
    fs::create_directories(folder / "a");
    fs::create_directories(folder / "b");
    const bool offered = ::renameat2(AT_FDCWD, (folder / "a").c_str(), AT_FDCWD, (folder / "b").c_str(),
                                     RENAME_EXCHANGE) == 0;
    fs::remove_all(folder);
    return offered;
}

// An update swaps the new tree in for the old one in one step where the file system can,
// so the installed Verseloom is never missing while it is replaced; where the swap is
// refused, it is replaced in two steps as before, and is updated all the same.
TEST(AppCopy, anUpdateNeverLeavesTheTargetMissingWhereTreesCanBeSwapped)
{
    for (const auto& copy : kCopies) {
        for (const bool offered : {true, false}) {
            const bool direct = std::string(copy.name) == "direct";
            const std::string what = std::string(copy.name) + (offered ? ", swap offered" : ", swap refused");
            Sandbox box;
            if (offered && !exchangeIsOffered(box.root.path() / "probe")) {
                std::cout << "[ SKIPPED ] " << what << ": this file system cannot swap two names\n";
                continue;
            }
            utsname machine{};
            ::uname(&machine);
            const std::string arch = machine.machine;
            if (offered && !direct && arch != "x86_64" && arch != "aarch64") {
                std::cout << "[ SKIPPED ] " << what << ": the script swaps on x86_64 and aarch64 only\n";
                continue;
            }
            const fs::path payload = box.makePayload();
            installOldVersion(box.target());
            const fs::path target = box.target();
            std::atomic<bool> missing = false;
            std::string error;
            if (direct) {
                // Looked at after each of the copy's renames, so no moment between two is missed.
                refuseExchange = !offered;
                afterRename = [&] {
                    struct stat info{};
                    if (::lstat(target.c_str(), &info) != 0)
                        missing = true;
                };
                error = failureOf([&] { directInstall(payload, box.destination); });
                afterRename = nullptr;
                refuseExchange = false;
            } else {
                // The script's steps are programs of their own: watched from here meanwhile.
                const fs::path bin = box.root.path() / "bin";
                writeScript(bin / "perl", "#!/bin/sh\nexit 1\n"); // as where the kernel refuses the swap
                const fs::path pkexec = offered ? box.pkexecThatRuns() : pkexecWithToolsFrom(box.tools, bin);
                std::atomic<bool> done = false;
                std::thread watcher([&] {
                    while (!done) {
                        struct stat info{};
                        if (::lstat(target.c_str(), &info) != 0)
                            missing = true;
                    }
                });
                error = failureOf([&] { privilegedInstall(pkexec, payload, box.destination); });
                done = true;
                watcher.join();
            }
            EXPECT_EQ(error, "") << what;
            if (offered) {
                EXPECT_FALSE(missing) << what << ": the target was missing during the update";
            }
            EXPECT_TRUE(isInstallation(target)) << what;
            EXPECT_EQ(test::readText(target / "bin/verseloom"), "#!/bin/sh\necho verseloom\n") << what;
            EXPECT_FALSE(fs::exists(target / "old-only.txt")) << what;
            EXPECT_EQ(entriesOf(box.destination), std::vector<std::string>{"verseloom"})
                << what << ": nothing hidden is left";
        }
    }
}

TEST(AppCopy, thePrivilegedCopySwapsInANewTreeWithSettledModes)
{
    Sandbox box;
    const fs::path payload = box.makePayload();
    writeText(payload / "private.txt", "x");
    fs::permissions(payload / "private.txt", fs::perms::owner_read | fs::perms::owner_write);
    writeScript(payload / "bin/tool", "#!/bin/sh\n");
    fs::permissions(payload / "bin/tool", fs::perms::owner_all);
    writeText(payload / "open.txt", "x");
    fs::permissions(payload / "open.txt", fs::perms::all);
    fs::create_directories(payload / "closed");
    fs::permissions(payload / "closed", fs::perms::owner_all);
    writeScript(payload / "bin/set-id", "#!/bin/sh\n");
    ASSERT_EQ(::chmod((payload / "bin/set-id").c_str(), 06755), 0);
    installOldVersion(box.target());

    ASSERT_EQ(failureOf([&] { privilegedInstall(box.pkexecThatRuns(), payload, box.destination); }), "");
    EXPECT_FALSE(fs::exists(box.target() / "old-only.txt")) << "the old tree goes once the new one is in";
    EXPECT_EQ(entriesOf(box.destination), std::vector<std::string>{"verseloom"});
    // Modes are kept as the payload has them, never widened; only group and other write
    // and the set-id bits go.
    EXPECT_EQ(modeOf(box.target()), 0755);
    EXPECT_EQ(modeOf(box.target() / "closed"), 0700);
    EXPECT_EQ(modeOf(box.target() / "private.txt"), 0600);
    EXPECT_EQ(modeOf(box.target() / "bin/tool"), 0700);
    EXPECT_EQ(modeOf(box.target() / "bin/verseloom"), 0755);
    EXPECT_EQ(modeOf(box.target() / "open.txt"), 0755) << "no one but the owner may write";
    EXPECT_EQ(modeOf(box.target() / "bin/set-id"), 0755) << "nothing runs as the installed files' owner";
}

TEST(AppCopy, aPayloadSwappedForALinkWhileThePromptIsUpIsRefused)
{
    const struct {
        const char* what;
        std::string swap; // run by the stand-in for pkexec before the script, with $1 the source
    } cases[] = {
        {"the payload itself", "mv \"$1\" \"$1.real\" && ln -s \"$2\" \"$1\""},
        {"a folder on its way", "mv \"$(dirname \"$1\")\" \"$(dirname \"$1\").real\" && "
                                "ln -s \"$(dirname \"$2\")\" \"$(dirname \"$1\")\""},
    };
    for (const auto& c : cases) {
        Sandbox box;
        const fs::path payload = box.makePayload();
        installOldVersion(box.target());
        // Someone else's private folder, which the user can point a link at but not read.
        const fs::path secrets = box.root.path() / "private/verseloom";
        writeScript(secrets / "bin/verseloom", "#!/bin/sh\n");
        writeText(secrets / "key.pem", "private");
        fs::permissions(secrets / "key.pem", fs::perms::owner_read | fs::perms::owner_write);
        const fs::path pkexec = box.tools / "pkexec-swaps";
        writeScript(pkexec, "#!/bin/sh\nswap() {\n" + c.swap + "\n}\nswap \"$7\" '" + secrets.string() +
                                "' || exit 1\nexec \"$@\"\n");

        const std::string error = failureOf([&] { privilegedInstall(pkexec, payload, box.destination); });
        EXPECT_EQ(error, "The installer payload changed while waiting for authorization; Verseloom was not installed.")
            << c.what;
        EXPECT_FALSE(fs::exists(box.target() / "key.pem")) << c.what;
        EXPECT_TRUE(fs::exists(box.target() / "old-only.txt")) << c.what;
        EXPECT_EQ(entriesOf(box.destination), std::vector<std::string>{"verseloom"}) << c.what;
        EXPECT_EQ(modeOf(secrets / "key.pem"), 0600) << c.what;
    }

    // A link the payload already was when the copy began is followed then, before the
    // password is asked for: what is installed is what it pointed at.
    Sandbox box;
    const fs::path payload = box.makePayload();
    const fs::path linked = box.root.path() / "payload-link";
    fs::create_directory_symlink(payload, linked);
    ASSERT_EQ(failureOf([&] { privilegedInstall(box.pkexecThatRuns(), linked, box.destination); }), "");
    EXPECT_TRUE(isExecutableFile(box.target() / "bin/verseloom"));
    EXPECT_FALSE(fs::is_symlink(box.target()));
}

TEST(AppCopy, thePrivilegedCopyGivesTheTreeToRoot)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root can hand files to another owner";
    Sandbox box;
    const fs::path payload = box.makePayload();
    ASSERT_EQ(::chown((payload / "bin/verseloom").c_str(), 4321, 4321), 0);
    const fs::path outside = box.root.path() / "outside.txt";
    writeText(outside, "not ours");
    ASSERT_EQ(::chown(outside.c_str(), 4321, 4321), 0);
    fs::create_symlink(outside, payload / "link");

    ASSERT_EQ(failureOf([&] { privilegedInstall(box.pkexecThatRuns(), payload, box.destination); }), "");
    struct stat info{};
    ASSERT_EQ(::stat((box.target() / "bin/verseloom").c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, 0u);
    EXPECT_EQ(info.st_gid, 0u);
    ASSERT_EQ(::stat(outside.c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, 4321u) << "a link in the tree is not followed out of it";
    EXPECT_EQ(modeOf(outside), 0644);
}

TEST(AppCopy, aRefusedCancelledOrFailedPrivilegedCopyKeepsTheOldTree)
{
    const struct {
        const char* what;
        int pkexecStatus;         // -1: pkexec runs the script
        std::string brokenTool;   // a tool of the script that fails, found first on PATH
        std::string stderrText;
        std::string message;
    } cases[] = {
        {"dismissed", 126, "", "", kCancelledMessage},
        {"not authorised", 127, "", "Error executing command as another user: Not authorized", kRefusedMessage},
        {"no agent to ask", 127, "", "Error executing command as another user: No authentication agent found.",
         "Administrator authorization failed \u2014 Verseloom was not installed. pkexec said: Error executing command "
         "as another user: No authentication agent found."},
        {"pkexec without words", 127, "", "", kAuthenticatedInstallFailed},
        {"another failure mentioning cancel", 1, "", "cp: cannot stat /srv/cancelled/x: No such file",
         "cp: cannot stat /srv/cancelled/x: No such file"},
        {"a failure without words", 4, "", "", kAuthenticatedInstallFailed},
        {"copy fails", -1, "tar", "", "Could not copy Verseloom into "},
        {"modes fail", -1, "chmod", "", "Could not set the permissions of the installed files."},
        {"the swap fails", -1, "mv", "", "Could not put the new Verseloom in place."},
    };
    for (const auto& c : cases) {
        Sandbox box;
        const fs::path payload = box.makePayload();
        installOldVersion(box.target());
        fs::path pkexec;
        if (c.pkexecStatus >= 0) {
            pkexec = box.pkexecThatExits(c.pkexecStatus, c.stderrText);
        } else {
            // The broken tool fails only where it would touch the new tree: in its staging folder.
            const fs::path bin = box.tools / "broken-bin";
            // The staging folder's own mode is set in there too, before the tree is made.
            writeScript(bin / c.brokenTool,
                        "#!/bin/sh\ncase \"$(pwd -P)\" in *.new) [ \"$*\" = '00700 .' ] || exit 1;; esac\n"
                        "exec /bin/" + c.brokenTool + " \"$@\"\n");
            // Neither way of swapping the trees works.
            if (c.brokenTool == "mv")
                writeScript(bin / "perl", "#!/bin/sh\nexit 1\n");
            pkexec = pkexecWithToolsFrom(box.tools, bin);
        }
        const std::string error = failureOf([&] { privilegedInstall(pkexec, payload, box.destination); });
        if (c.brokenTool == "tar")
            EXPECT_EQ(error, c.message + box.destination.string() + ".") << c.what;
        else
            EXPECT_EQ(error, c.message) << c.what;
        EXPECT_TRUE(fs::exists(box.target() / "old-only.txt")) << c.what;
        EXPECT_EQ(test::readText(box.target() / "bin/verseloom"), "#!/bin/sh\necho old\n") << c.what;
        EXPECT_EQ(entriesOf(box.destination), std::vector<std::string>{"verseloom"}) << c.what << ": nothing left over";
    }
}

// A tool of the script, found first on PATH in `bin`, that fails without a word its `nth`
// call (0: every call) whose name and arguments match the shell pattern `pattern`, or does
// `instead` there; every other call is the real tool's.
void breakTool(const fs::path& bin, const std::string& name, const std::string& pattern, int nth,
               const std::string& instead = "exit 1")
{
    const std::string count = (bin / (name + ".calls")).string();
    const std::string call = std::to_string(nth);
    writeScript(bin / name, "#!/bin/sh\n"
                            "case \"" + name + " $*\" in " + pattern + ")\n"
                            "  n=$(($(cat '" + count + "' 2>/dev/null || echo 0) + 1)); echo $n >'" + count + "'\n"
                            "  { [ " + call + " = 0 ] || [ $n = " + call + " ]; } && { " + instead + "; } ;;\n"
                            "esac\n"
                            "exec /bin/" + name + " \"$@\"\n");
}

// Whatever step of a run fails, the run leaves nothing of its own beside the install (its
// staging folders, through the folder it holds), only the lock, and an older install stays
// as it was. Each step of the script is made to fail in turn by a tool that fails there;
// the direct copy fails where it can be made to. The destination hands down its group, as
// a set-group-ID folder does, so that the staging folders are given their maker's.
TEST(AppCopy, aRunThatFailsAtAnyStepLeavesNothingOfItsOwnBehind)
{
    const bool root = ::geteuid() == 0;
    const struct {
        const char* what;
        bool updating;
        // The script's tool that fails, the pattern of the call, and which call (0: every one).
        std::string tool;
        std::string call;
        int nth;
        // What the script says; ending in "…": what it starts with.
        std::string said;
        // How the direct copy is made to fail there; none: it cannot be.
        std::function<void(CopyHooks&)> breakDirect;
    } cases[] = {
        {"settling the staging folder's mode", false, "chmod", "'chmod 00700 .'", 1, "Could not prepare a folder in …",
         [](CopyHooks&) { refuseFchmod = [](mode_t mode) { return mode == 0700; }; }},
        {"giving the staging folder its maker's group", false, "chgrp", "chgrp*", 1, "Could not prepare a folder in …",
         {}},
        {"reading the payload", false, "tar", "'tar -cf'*", 1, "Could not copy Verseloom into …", {}},
        {"writing the copy", false, "tar", "'tar -xpf'*", 1, "Could not copy Verseloom into …", {}},
        {"looking over the copy", false, "find", "'find verseloom '*", 1,
         "The installer payload holds something other than files, folders and links; Verseloom was not installed.",
         {}},
        {"marking the copy", false, "rm", "'rm -rf -- verseloom/.verseloom-installation'", 1,
         "Could not mark the installed files as Verseloom's.", {}},
        {"giving the copy to root", false, "chown", "'chown -R'*", 1, "Could not give the installed files to root.",
         {}},
        {"narrowing the copy's modes", false, "chmod", "'chmod -R'*", 1,
         "Could not set the permissions of the installed files.",
         [](CopyHooks&) { refuseFchmod = [](mode_t mode) { return mode == 0644; }; }},
        {"putting the copy in place", false, "mv", "'mv -n -T'*", 1, "Could not put the new Verseloom in place.", {}},
        {"checking the installed tree once the copy is staged", true, "", "", 0, "",
         [](CopyHooks& hooks) { hooks.staged = [] { throw std::runtime_error("stopped once staged"); }; }},
        {"right before the trees are swapped", true, "", "", 0, "",
         [](CopyHooks& hooks) { hooks.checked = [] { throw std::runtime_error("stopped once checked"); }; }},
        {"making the folder the old tree goes aside in", true, "chgrp", "chgrp*", 2, "Could not prepare a folder in …",
         [](CopyHooks&) {
             refuseExchange = true;
             refuseFchmod = [calls = 0](mode_t mode) mutable { return mode == 0700 && ++calls == 2; };
         }},
        {"moving the old tree aside", true, "mv", "'mv -- '*' ./'", 1, "Could not move the installed Verseloom aside.",
         {}},
        {"putting the copy in place of the old tree", true, "mv", "'mv -n -T'*", 1,
         "Could not put the new Verseloom in place.", {}},
    };
    for (const auto& c : cases) {
        for (const std::string copy : {"direct", "script"}) {
            if ((copy == "direct" && !c.breakDirect) || (copy == "script" && c.tool.empty()) ||
                ((c.tool == "chown" || c.tool == "chgrp") && !root))
                continue;
            const std::string what = copy + ", " + c.what;
            Sandbox box;
            const fs::path payload = box.makePayload();
            fs::create_directories(box.destination);
            if (root) {
                ASSERT_EQ(::chown(box.destination.c_str(), 0, 4400), 0);
            }
            fs::permissions(box.destination, fs::perms(02755));
            if (c.updating)
                installOldVersion(box.target());
            std::string error;
            if (copy == "direct") {
                CopyHooks hooks;
                c.breakDirect(hooks);
                error = failureOf([&] { directInstall(payload, box.destination, {}, {}, hooks); });
                refuseFchmod = nullptr;
                refuseExchange = false;
                EXPECT_NE(error, "") << what;
            } else {
                const fs::path bin = box.tools / "broken-bin";
                breakTool(bin, c.tool, c.call, c.nth);
                // Neither way of swapping the trees works: the old tree is moved aside.
                if (c.updating)
                    breakTool(bin, "perl", "*", 0);
                error = failureOf([&] { privilegedInstall(pkexecWithToolsFrom(box.tools, bin), payload, box.destination); });
                const std::string ellipsis = "\u2026";
                if (c.said.ends_with(ellipsis))
                    EXPECT_TRUE(error.starts_with(c.said.substr(0, c.said.size() - ellipsis.size()))) << what << ": " << error;
                else
                    EXPECT_EQ(error, c.said) << what;
            }
            const std::vector<std::string> installed{"verseloom"};
            EXPECT_EQ(entriesOf(box.destination), c.updating ? installed : std::vector<std::string>{})
                << what << ": nothing left over";
            if (c.updating) {
                EXPECT_EQ(test::readText(box.target() / "bin/verseloom"), "#!/bin/sh\necho old\n") << what;
                EXPECT_TRUE(fs::exists(box.target() / "old-only.txt")) << what;
            }
        }
    }

    // The folder the old tree went aside in cannot be marked as the run's: something took
    // the note's name there. The old tree goes back.
    Sandbox box;
    const fs::path payload = box.makePayload();
    installOldVersion(box.target());
    const fs::path bin = box.tools / "broken-bin";
    breakTool(bin, "mv", "'mv -- '*' ./'", 1, "/bin/mv \"$@\" && mkdir .verseloom-stage; exit");
    breakTool(bin, "perl", "*", 0);
    EXPECT_EQ(failureOf([&] { privilegedInstall(pkexecWithToolsFrom(box.tools, bin), payload, box.destination); }),
              "Could not prepare a folder in " + box.destination.string() + ".");
    EXPECT_EQ(entriesOf(box.destination), std::vector<std::string>{"verseloom"}) << "nothing left over";
    EXPECT_EQ(test::readText(box.target() / "bin/verseloom"), "#!/bin/sh\necho old\n");
    EXPECT_TRUE(fs::exists(box.target() / "old-only.txt"));
}

TEST(AppCopy, whenNeitherTreeCanBePutInPlaceTheOldOneIsKept)
{
    // The trees cannot be swapped in one step, and every "mv -T" fails: the new tree cannot
    // go in, nor the old one back.
    Sandbox box;
    const fs::path payload = box.makePayload();
    installOldVersion(box.target());
    const fs::path bin = box.tools / "broken-bin";
    writeScript(bin / "mv", "#!/bin/sh\ncase \"$*\" in *-T*) exit 1;; esac\nexec /bin/mv \"$@\"\n");
    writeScript(bin / "perl", "#!/bin/sh\nexit 1\n");
    const fs::path pkexec = pkexecWithToolsFrom(box.tools, bin);

    const std::string error = failureOf([&] { privilegedInstall(pkexec, payload, box.destination); });
    const auto entries = entriesOf(box.destination);
    ASSERT_EQ(entries.size(), 1u);
    ASSERT_TRUE(entries[0].starts_with(".verseloom.") && entries[0].ends_with(".old")) << entries[0];
    const fs::path kept = box.destination / entries[0] / "verseloom";
    EXPECT_EQ(error, "Could not put the new Verseloom in place, nor the old one back: it is kept in " + kept.string() +
                         ".");
    EXPECT_EQ(test::readText(kept / "old-only.txt"), "old");
    EXPECT_EQ(test::readText(kept / "bin/verseloom"), "#!/bin/sh\necho old\n");

    // The next install that succeeds clears it away.
    ASSERT_EQ(failureOf([&] { privilegedInstall(box.pkexecThatRuns(), payload, box.destination); }), "");
    EXPECT_EQ(entriesOf(box.destination), std::vector<std::string>{"verseloom"});
}

TEST(AppCopy, thePrivilegedCopyMakesNothingWritableByOthersWhateverTheUmask)
{
    Sandbox box;
    const fs::path payload = box.makePayload();
    const fs::path pkexec = box.tools / "pkexec-umask";
    writeScript(pkexec, "#!/bin/sh\numask 000\nexec \"$@\"\n"); // pkexec hands the caller's umask on
    const fs::path destination = box.destination / "new/apps";
    ASSERT_EQ(failureOf([&] { privilegedInstall(pkexec, payload, destination); }), "");
    EXPECT_EQ(modeOf(box.destination / "new"), 0755);
    EXPECT_EQ(modeOf(destination), 0755);
    EXPECT_EQ(modeOf(destination / "verseloom"), 0755);
    EXPECT_EQ(modeOf(destination / "verseloom" / kInstallMarkerName), 0644);
}

TEST(AppCopy, rootCopiesOnlyWhatTheAskingUserCouldRead)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root can read as another user";
    const uid_t user = 4321;
    const struct {
        const char* what;
        std::function<void(const fs::path& payload, const fs::path& secrets)> arrange;
    } cases[] = {
        // What a folder swapped in mid-copy hands the reader: another user's private files.
        {"a folder of another user's in the payload",
         [](const fs::path& payload, const fs::path& secrets) { fs::rename(secrets, payload / "share/swapped"); }},
        {"a link to them", [](const fs::path& payload, const fs::path& secrets) {
             fs::create_directory_symlink(secrets, payload / "share/swapped");
         }},
    };
    for (const auto& c : cases) {
        Sandbox box;
        const fs::path payload = box.makePayload();
        installOldVersion(box.target());
        const fs::path secrets = box.root.path() / "secrets";
        writeText(secrets / "key.pem", "private");
        fs::permissions(secrets, fs::perms::owner_all);
        fs::permissions(secrets / "key.pem", fs::perms::owner_read | fs::perms::owner_write);
        ASSERT_EQ(::chown(secrets.c_str(), 4322, 4322), 0);
        ASSERT_EQ(::chown((secrets / "key.pem").c_str(), 4322, 4322), 0);
        // The user's own payload, readable by them.
        for (const auto& entry : fs::recursive_directory_iterator(payload))
            ASSERT_EQ(::lchown(entry.path().c_str(), user, user), 0);
        ASSERT_EQ(::chown(payload.c_str(), user, user), 0);
        c.arrange(payload, secrets);
        const fs::path pkexec = box.tools / "pkexec-as-user";
        writeScript(pkexec, "#!/bin/sh\nPKEXEC_UID=" + std::to_string(user) + " exec \"$@\"\n");

        const std::string error = failureOf([&] { privilegedInstall(pkexec, payload, box.destination); });
        for (const auto& entry : fs::recursive_directory_iterator(box.destination))
            EXPECT_NE(entry.path().filename(), "key.pem") << c.what << ": " << entry.path();
        if (!error.empty()) {
            EXPECT_EQ(error, "Could not copy Verseloom into " + box.destination.string() +
                                 " (./share/swapped: Cannot open: Permission denied).")
                << c.what;
            EXPECT_EQ(test::readText(box.target() / "bin/verseloom"), "#!/bin/sh\necho old\n") << c.what;
        } else {
            EXPECT_TRUE(fs::is_symlink(box.target() / "share/swapped")) << c.what << ": a link is copied as a link";
        }
        struct stat info{};
        ASSERT_EQ(::lstat((box.target() / "bin/verseloom").c_str(), &info), 0);
        EXPECT_EQ(info.st_uid, 0u) << c.what << ": what is installed is root's";
    }
}

TEST(AppCopy, withoutPkexecTheFailureSaysHowToGetOn)
{
    Sandbox box;
    const fs::path payload = box.makePayload();
    const std::string error =
        failureOf([&] { privilegedInstall(box.root.path() / "no/pkexec", payload, box.destination); });
    EXPECT_EQ(error, "Installing into " + box.destination.string() +
                         " needs administrator rights, and pkexec could not be started (No such file or directory): "
                         "install the pkexec package (polkit) and try again, or start the installer again with the "
                         "option --destination followed by a folder you own.");
}

TEST(AppCopy, aDirectCopyClearsWhatAKilledInstallerLeftHalfCopied)
{
    Sandbox box;
    const fs::path payload = box.makePayload();
    const std::string leftover = ".verseloom.0F8FAD5B-D9CB-469F-A165-70867728950E.new";
    makeLeftover(box.destination / leftover);
    // Not ours to remove: other names, and another program's staging folder.
    for (const std::string kept : {".verseloom.notes.new", ".other.0F8FAD5B-D9CB-469F-A165-70867728950E.new", "keep"})
        writeText(box.destination / kept, "x");
    directInstall(payload, box.destination);
    EXPECT_EQ(entriesOf(box.destination), (std::vector<std::string>{".other.0F8FAD5B-D9CB-469F-A165-70867728950E.new",
                                                                     ".verseloom.notes.new", "keep", "verseloom"}));
}

TEST(AppCopy, theScriptRefusesATargetThatIsNotItsLocationsVerseloom)
{
    Sandbox box;
    const fs::path payload = box.makePayload();
    const fs::path victim = box.root.path() / "victim";
    writeText(victim / "keep.txt", "x");
    // Asked to run directly, as root would be, past the checks the installer makes first.
    makeUsersFolder(box.target());
    const struct {
        std::string destination, target, legacy;
    } cases[] = {
        {box.destination.string(), victim.string(), ""},
        {"relative", "relative/verseloom", ""},
        {"/", "//verseloom", ""},
        {box.destination.string(), box.target().string(), ""},
        {box.destination.string(), box.target().string(), box.destination.string()},
        {(payload / "share/applications").string(), (payload / "share/applications/verseloom").string(), ""},
        {payload.parent_path().string(), payload.string(), ""},
    };
    for (const auto& c : cases) {
        ChildProcessOptions options;
        options.errorLimit = 4096;
        const auto result = runChildProcess("/bin/sh",
                                            {"-c", kPrivilegedScript, "verseloom-install", c.destination, c.target,
                                             payload.string(), c.legacy},
                                            {}, options);
        EXPECT_EQ(result.exitStatus, 1) << c.target;
        EXPECT_FALSE(result.standardError.empty());
    }
    EXPECT_TRUE(fs::exists(victim / "keep.txt"));
    EXPECT_FALSE(fs::exists(victim / "bin"));
    EXPECT_TRUE(usersFolderIsIntact(box.target()));
    EXPECT_FALSE(fs::exists(payload / "share/applications/verseloom"));
    EXPECT_EQ(entriesOf(box.destination), std::vector<std::string>{"verseloom"});
}

TEST(AppCopy, foldersOnlyNamedLikeStagingFoldersSurviveAnInstallAndAnUpdate)
{
    // Folders of people's own beside the target, whatever their names: only a folder that
    // a run of the installer made, and noted as such, is ever taken for a leftover.
    const std::string uuid = "0F8FAD5B-D9CB-469F-A165-70867728950E";
    const struct {
        std::string name;
        std::function<void(const fs::path& folder)> arrange; // beside the user's own file in it
    } folders[] = {
        {"verseloom.old.backup", {}},
        {"verseloom.new.240601", {}},
        {".verseloom." + uuid + ".new", {}},
        {".verseloom." + uuid + ".old", {}},
        {".verseloom.9b2e4c1a-3d5f-4e6a-8b7c-0d1e2f3a4b5c.new",
         [&](const fs::path& folder) { writeText(folder / kStageMarkerName, stageNote(uuid, "new")); }},
        {".verseloom.9B2E4C1A-3D5F-4E6A-8B7C-0D1E2F3A4B5C.old",
         [&](const fs::path& folder) { writeText(folder / kStageMarkerName, stageNote(uuid, "old") + "mine\n"); }},
        {".verseloom.0F8FAD5B-D9CB-469F-A165-70867728950F.old",
         [&](const fs::path& folder) {
             writeText(folder.parent_path() / "note", stageNote("0F8FAD5B-D9CB-469F-A165-70867728950F", "old"));
             fs::create_symlink(folder.parent_path() / "note", folder / kStageMarkerName);
         }},
    };
    for (const auto& copy : kCopies) {
        for (const bool update : {false, true}) {
            const std::string what = std::string(copy.name) + (update ? ", an update" : ", a first install");
            Sandbox box;
            const fs::path payload = box.makePayload();
            if (update)
                installOldVersion(box.target());
            for (const auto& folder : folders) {
                writeText(box.destination / folder.name / "mine.txt", "mine");
                if (folder.arrange)
                    folder.arrange(box.destination / folder.name);
            }
            ASSERT_EQ(failureOf([&] { copy.install(box, payload, box.destination, {}, {}); }), "") << what;
            EXPECT_EQ(test::readText(box.target() / "bin/verseloom"), "#!/bin/sh\necho verseloom\n") << what;
            for (const auto& folder : folders) {
                EXPECT_EQ(test::readText(box.destination / folder.name / "mine.txt"), "mine")
                    << what << ": " << folder.name;
            }
            EXPECT_EQ(entriesOf(box.destination).size(), std::size(folders) + 2) << what << ": the target and a note";
        }
    }
}

// A stand-in `stat` for the script that, at its `call`th look at the target's identity,
// moves the install to `movedAway` and puts the folder at `arriving` in its place.
fs::path statThatSwapsTheTarget(const Sandbox& box, int call, const fs::path& arriving, const fs::path& movedAway)
{
    const fs::path bin = box.tools / "swapping-bin";
    const std::string target = "'" + box.target().string() + "'";
    const std::string count = "'" + (box.tools / "identity-reads").string() + "'";
    writeScript(bin / "stat", "#!/bin/sh\ncase \"$*\" in *%d:%i*" + target + ")\n"
                              "  echo >> " + count + "\n"
                              "  if [ \"$(wc -l < " + count + ")\" = " + std::to_string(call) + " ]; then\n"
                              "    /bin/mv " + target + " '" + movedAway.string() + "' && /bin/mv '" +
                                  arriving.string() + "' " + target + "\n"
                              "  fi ;;\nesac\nexec /usr/bin/stat \"$@\"\n");
    return bin;
}

TEST(AppCopy, aFolderThatTakesTheNameAroundTheCheckIsNeverMovedAside)
{
    // The user moves the install away and puts a folder of their own under its name right
    // as the target is checked once the tree is staged; also where renames cannot refuse to
    // replace, so what was moved aside by mistake must go back another way.
    const struct {
        const char* copy;
        int identityRead; // privileged: the script's look at the target's identity it comes at
        bool renamesCannotRefuse;
    } cases[] = {
        {"direct", 0, false},     {"direct", 0, true},      {"privileged", 1, false},
        {"privileged", 2, false}, {"privileged", 1, true}, {"privileged", 2, true},
    };
    for (const auto& c : cases) {
        const std::string what = std::string(c.copy) + ", at identity read " + std::to_string(c.identityRead) +
                                 (c.renamesCannotRefuse ? ", renames that cannot refuse to replace" : "");
        Sandbox box;
        const fs::path payload = box.makePayload();
        installOldVersion(box.target());
        const fs::path arriving = box.root.path() / "arriving", movedAway = box.root.path() / "moved-away";
        makeUsersFolder(arriving);

        std::string error;
        if (std::string(c.copy) == "direct") {
            CopyHooks hooks;
            hooks.checked = [&] {
                fs::rename(box.target(), movedAway);
                fs::rename(arriving, box.target());
            };
            const RenamesCannotRefuseToReplace refusing(c.renamesCannotRefuse);
            error = failureOf([&] { directInstall(payload, box.destination, {}, {}, hooks); });
        } else {
            const fs::path bin = statThatSwapsTheTarget(box, c.identityRead, arriving, movedAway);
            const fs::path pkexec = c.renamesCannotRefuse ? pkexecWhereRenamesCannotRefuseToReplace(box.tools, bin)
                                                          : pkexecWithToolsFrom(box.tools, bin);
            error = failureOf([&] { privilegedInstall(pkexec, payload, box.destination); });
        }
        EXPECT_FALSE(fs::exists(arriving)) << what << ": the folder arrived";
        EXPECT_EQ(error, box.target().string() + " is not a Verseloom installation, so the installer leaves it alone. "
                                                 "Move it elsewhere or choose another folder.")
            << what;
        EXPECT_TRUE(usersFolderIsIntact(box.target())) << what;
        EXPECT_EQ(entriesOf(box.target()), (std::vector<std::string>{".git", "bin", "notes.txt"})) << what;
        EXPECT_EQ(entriesOf(box.destination), std::vector<std::string>{"verseloom"})
            << what << ": nothing is left beside it";
        EXPECT_EQ(test::readText(movedAway / "old-only.txt"), "old") << what;
    }
}

TEST(AppCopy, installsAndUpdatesWhereRenamesCannotRefuseToReplace)
{
    // NFS, 9p, eCryptfs and FUSE without rename2 refuse RENAME_NOREPLACE with EINVAL.
    for (const auto& copy : kCopies) {
        for (const bool update : {false, true}) {
            const std::string what = std::string(copy.name) + (update ? ", an update" : ", a first install");
            Sandbox box;
            const fs::path payload = box.makePayload();
            if (update)
                installOldVersion(box.target());
            std::string error;
            if (std::string(copy.name) == "direct") {
                const RenamesCannotRefuseToReplace refusing;
                error = failureOf([&] { directInstall(payload, box.destination); });
            } else {
                error = failureOf(
                    [&] { privilegedInstall(pkexecWhereRenamesCannotRefuseToReplace(box.tools), payload, box.destination); });
            }
            EXPECT_EQ(error, "") << what;
            EXPECT_TRUE(isInstallation(box.target())) << what;
            EXPECT_EQ(test::readText(box.target() / "bin/verseloom"), "#!/bin/sh\necho verseloom\n") << what;
            EXPECT_FALSE(fs::exists(box.target() / "old-only.txt")) << what;
            EXPECT_EQ(entriesOf(box.destination), std::vector<std::string>{"verseloom"})
                << what << ": nothing hidden is left";
        }
    }
}

TEST(AppCopy, rootNeverFollowsALinkPutWhereItStagesTheTree)
{
    // Someone who may write in the destination renames the staging folder away and puts a
    // folder of their own in its place, whose tree is a link to a folder of theirs (or one
    // root's work must not reach): while the tree is unpacked, before its modes are
    // narrowed, and once it is staged.
    const struct {
        const char* copy;
        const char* when; // the script's tool the swap comes before
    } cases[] = {{"privileged", "tar"}, {"privileged", "chmod"}, {"direct", ""}};
    for (const auto& c : cases) {
        const std::string what = std::string(c.copy) + " " + c.when;
        Sandbox box;
        const fs::path payload = box.makePayload();
        installOldVersion(box.target());
        const fs::path elsewhere = box.root.path() / "elsewhere";
        writeText(elsewhere / "keep.txt", "theirs");
        fs::permissions(elsewhere / "keep.txt", fs::perms::all);
        const std::string swap = "for stage in '" + box.destination.string() + "'/.verseloom.*.new '" +
                                 box.destination.string() +
                                 "'/verseloom.new.*; do\n"
                                 "  [ -d \"$stage\" ] && [ ! -e \"$stage.taken\" ] || continue\n"
                                 "  /bin/mv \"$stage\" \"$stage.taken\" && /bin/mkdir \"$stage\" && /bin/ln -s '" +
                                 elsewhere.string() + "' \"$stage/verseloom\"\ndone\n";

        std::string error;
        if (std::string(c.copy) == "direct") {
            CopyHooks hooks;
            hooks.staged = [&] { ASSERT_EQ(std::system(swap.c_str()), 0); };
            error = failureOf([&] { directInstall(payload, box.destination, {}, {}, hooks); });
        } else {
            const fs::path bin = box.tools / "swapping-bin";
            const std::string trigger = std::string(c.when) == "tar" ? "*-x*" : "*-R*";
            writeScript(bin / c.when, "#!/bin/sh\ncase \"$*\" in " + trigger + ")\n" + swap + ";;\nesac\nexec /bin/" +
                                          c.when + " \"$@\"\n");
            error = failureOf(
                [&] { privilegedInstall(pkexecWithToolsFrom(box.tools, bin), payload, box.destination); });
        }
        EXPECT_EQ(entriesOf(elsewhere), std::vector<std::string>{"keep.txt"}) << what << ": nothing was written there";
        EXPECT_EQ(modeOf(elsewhere / "keep.txt"), 0777) << what;
        EXPECT_EQ(test::readText(elsewhere / "keep.txt"), "theirs") << what;
        EXPECT_FALSE(fs::is_symlink(box.target())) << what;
        if (error.empty()) {
            EXPECT_EQ(test::readText(box.target() / "bin/verseloom"), "#!/bin/sh\necho verseloom\n") << what;
            EXPECT_TRUE(isInstallation(box.target())) << what;
        } else {
            EXPECT_EQ(error, "A folder the installer made in " + box.destination.string() +
                                 " was moved while Verseloom was being installed; Verseloom was not installed.")
                << what;
            EXPECT_EQ(test::readText(box.target() / "old-only.txt"), "old") << what;
        }
    }
}

TEST(AppCopy, rootRefusesADestinationOthersCanChangeAbove)
{
    const bool root = ::geteuid() == 0;
    const struct {
        const char* what;
        bool needsRoot;
        // Arranges the folders above the destination, under `above`, and answers the
        // destination and the step the refusal names (no folder: installed).
        std::function<std::pair<fs::path, OpenStep>(const fs::path& above)> arrange;
    } cases[] = {
        {"a folder everyone may write", false,
         [](const fs::path& above) {
             fs::create_directories(above / "shared");
             fs::permissions(above / "shared", fs::perms::all);
             return std::pair(above / "shared/apps", OpenStep::holding(above / "shared"));
         }},
        {"a folder everyone may write, deeper up", false,
         [](const fs::path& above) {
             fs::create_directories(above / "shared/team");
             fs::permissions(above / "shared", fs::perms::all);
             return std::pair(above / "shared/team/apps", OpenStep::holding(above / "shared"));
         }},
        {"a sticky folder everyone may write, over a folder of ours", false,
         [](const fs::path& above) {
             fs::create_directories(above / "tmp/apps");
             fs::permissions(above / "tmp", fs::perms::all | fs::perms::sticky_bit);
             return std::pair(above / "tmp/apps", OpenStep::holding(fs::path()));
         }},
        {"a link to a safe folder, in a folder everyone may write", false,
         [](const fs::path& above) {
             fs::create_directories(above / "safe/apps");
             fs::create_directories(above / "shared");
             fs::permissions(above / "shared", fs::perms::all);
             fs::create_directory_symlink(above / "safe", above / "shared/link");
             return std::pair(above / "shared/link/apps", OpenStep::linkIn(above / "shared", above / "shared/link"));
         }},
        {"another user's folder", true,
         [](const fs::path& above) {
             fs::create_directories(above / "ann");
             EXPECT_EQ(::chown((above / "ann").c_str(), 4321, 4321), 0);
             return std::pair(above / "ann/apps", OpenStep::holding(above / "ann", "user 4321"));
         }},
        {"a folder another group may write", true,
         [](const fs::path& above) {
             fs::create_directories(above / "team");
             EXPECT_EQ(::chown((above / "team").c_str(), 0, 4400), 0);
             fs::permissions(above / "team", fs::perms::owner_all | fs::perms::group_all | fs::perms::others_read |
                                                 fs::perms::others_exec);
             return std::pair(above / "team/apps", OpenStep::holding(above / "team"));
         }},
        {"another user's link in a sticky folder everyone may write, to a folder of ours", true,
         [](const fs::path& above) {
             makeUsersLinkInASharedFolder(above);
             return std::pair(above / "tmp/x", OpenStep::linkIn(above / "tmp", above / "tmp/x"));
         }},
        {"a folder past another user's link in a sticky folder everyone may write", true,
         [](const fs::path& above) {
             makeUsersLinkInASharedFolder(above);
             return std::pair(above / "tmp/x/apps", OpenStep::linkIn(above / "tmp", above / "tmp/x"));
         }},
        {"our link that leads through another user's link", true,
         [](const fs::path& above) {
             makeUsersLinkInASharedFolder(above);
             fs::create_directories(above / "opt");
             fs::create_directory_symlink(above / "tmp/x/apps", above / "opt/apps");
             return std::pair(above / "opt/apps", OpenStep::linkIn(above / "tmp", above / "tmp/x"));
         }},
        {"our link in a sticky folder everyone may write, to a folder of ours", false,
         [](const fs::path& above) {
             fs::create_directories(above / "run/apps");
             fs::create_directories(above / "var");
             fs::permissions(above / "var", fs::perms::all | fs::perms::sticky_bit);
             fs::create_directory_symlink("../run", above / "var/run");
             return std::pair(above / "var/run/apps", OpenStep::holding(fs::path()));
         }},
        {"our link that climbs back into a folder everyone may write", false,
         [](const fs::path& above) {
             fs::create_directories(above / "opt");
             fs::create_directories(above / "shared");
             fs::permissions(above / "shared", fs::perms::all);
             fs::create_directory_symlink("../shared/apps", above / "opt/apps");
             return std::pair(above / "opt/apps", OpenStep::holding(above / "shared"));
         }},
    };
    for (const auto& copy : kCopies) {
        if (std::string(copy.name) == "direct" && !root)
            continue; // only root's direct copies are refused
        for (const auto& c : cases) {
            if (c.needsRoot && !root)
                continue;
            const std::string what = std::string(copy.name) + ", " + c.what;
            Sandbox box;
            const fs::path payload = box.makePayload();
            const auto [destination, refused] = c.arrange(box.root.path() / "above");
            const std::vector<std::string> before = everythingIn(box.root.path() / "above");
            const std::string error = failureOf([&] { copy.install(box, payload, destination, {}, {}); });
            if (refused.folder.empty()) {
                EXPECT_EQ(error, "") << what;
                EXPECT_TRUE(isInstallation(destination / "verseloom")) << what;
            } else {
                // A link is named as the destination names it, with the folder that holds it.
                EXPECT_EQ(error, openStepRefusal(destination, refused)) << what;
                EXPECT_FALSE(fs::exists(destination / "verseloom")) << what;
                EXPECT_EQ(everythingIn(box.root.path() / "above"), before) << what << ": nothing is made anywhere";
            }
        }
    }

    // The script looks for itself, as root would run it past the installer's own checks.
    for (const auto& c : cases) {
        if (c.needsRoot && !root)
            continue;
        Sandbox box;
        const fs::path payload = box.makePayload();
        const auto [destination, refused] = c.arrange(box.root.path() / "above");
        const std::vector<std::string> before = everythingIn(box.root.path() / "above");
        ChildProcessOptions options;
        options.errorLimit = 4096;
        const auto result =
            runChildProcess("/bin/sh", {"-c", kPrivilegedScript, "verseloom-install", destination.string(),
                                        (destination / "verseloom").string(), payload.string(), ""},
                            {}, options);
        const std::string what = std::string("the script alone, ") + c.what;
        if (refused.folder.empty()) {
            EXPECT_EQ(result.exitStatus, 0) << what << ": " << result.standardError;
            EXPECT_TRUE(isInstallation(destination / "verseloom")) << what;
        } else {
            EXPECT_EQ(result.exitStatus, 1) << what;
            EXPECT_EQ(result.standardError, openStepRefusal(destination, refused) + "\n") << what;
            EXPECT_EQ(everythingIn(box.root.path() / "above"), before) << what << ": nothing is made anywhere";
        }
    }
}

TEST(DesktopEntry, pointsTheMenuAtTheInstalledProgram)
{
    const struct {
        std::string argument, written;
    } cases[] = {
        {"/opt/verseloom/bin/verseloom", "\"/opt/verseloom/bin/verseloom\""},
        {"/my apps/v", "\"/my apps/v\""},
        {"/a\"b$c`d\\e", "\"/a\\\\\"b\\\\$c\\\\`d\\\\\\\\e\""},
        {"/100%/v", "\"/100%%/v\""},
        {"/new\nline", "\"/new\\nline\""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(desktopExecArgument(c.argument), c.written) << c.argument;

    Sandbox box;
    box.makePayload();
    directInstall(box.payloadFolder / "verseloom", box.destination);
    writeDesktopEntry(box.context.applicationsFolder, box.target());
    const std::string entry = test::readText(box.context.applicationsFolder / kDesktopEntryName);
    EXPECT_NE(entry.find("Exec=\"" + (box.target() / "bin/verseloom").string() + "\"\n"), std::string::npos) << entry;
    EXPECT_NE(entry.find("TryExec=" + (box.target() / "bin/verseloom").string() + "\n"), std::string::npos) << entry;
    EXPECT_NE(entry.find("Icon=" + (box.target() / "share/icons/hicolor/scalable/apps/").string()), std::string::npos);
    EXPECT_NE(entry.find("Name=Verseloom\n"), std::string::npos);
}

} // namespace
} // namespace vl::installer
