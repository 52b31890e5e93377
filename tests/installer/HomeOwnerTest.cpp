#include "ModelHarness.h"

#include "fakes/SmokeEnvironment.h"
#include "installer/DesktopEntry.h"
#include "installer/HomeOwner.h"
#include "installer/InstallerError.h"
#include "installer/ProgramsForOwner.h"
#include "installer/SharedSuiteFile.h"
#include "installer/UpdateSubscription.h"
#include "installer/view/OwnersDesktop.h"
#include "pipeline/X11ClipboardOwner.h"

#include <QProcess>
#include <QProcessEnvironment>

#include <gtest/gtest.h>

#include <set>
#include <sstream>

#include <cstring>

#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace vl::installer {
namespace {

namespace fs = std::filesystem;
using test::ModelHarness;

// Users that own homes here: one the system knows (nobody) and one it does not.
constexpr uid_t kNobody = 65534;
constexpr uid_t kStranger = 4242;

// A folder of the sandbox given to `uid`, with the folders above it open to that user.
fs::path homeOf(const test::Sandbox& box, const std::string& name, uid_t uid)
{
    fs::permissions(box.root.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                         fs::perms::others_read | fs::perms::others_exec);
    const fs::path home = box.root.path() / "homes" / name;
    fs::create_directories(home);
    EXPECT_EQ(::chown(home.c_str(), uid, uid), 0);
    return home;
}

// Every entry below `folder` whose owner is not `uid`.
std::vector<std::string> notOwnedBy(const fs::path& folder, uid_t uid)
{
    std::vector<std::string> strangers;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        struct stat info{};
        if (::lstat(entry.path().c_str(), &info) != 0 || info.st_uid != uid || info.st_gid != uid)
            strangers.push_back(entry.path().lexically_relative(folder).string() + " (uid " +
                                std::to_string(info.st_uid) + ")");
    }
    return strangers;
}

TEST(HomeOwner, isTheOwnerOfHomeOrTheInstallerSaysHowToRunIt)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root can give a folder to another user";
    test::Sandbox box;
    const fs::path nobodysHome = homeOf(box, "nobody", kNobody);
    const fs::path strangersHome = homeOf(box, "stranger", kStranger);
    const fs::path rootsHome = box.root.path() / "homes/root";
    fs::create_directories(rootsHome);
    const bool strangerUnknown = ::getpwuid(kStranger) == nullptr;

    const struct {
        const char* what;
        uid_t effectiveUid;
        fs::path home;
        std::string sudoUid, pkexecUid;
        std::optional<uid_t> owner;  // none: the process's own files
        std::string refusal;         // part of the sentence, when refused
        std::string asker = "nobody";
    } cases[] = {
        {"an ordinary user", 1000, nobodysHome, "", "", std::nullopt, ""},
        {"root at home", 0, rootsHome, "", "", std::nullopt, ""},
        {"root with no HOME", 0, "", "", "", std::nullopt, ""},
        {"root with a user's HOME", 0, nobodysHome, "", "", kNobody, ""},
        {"root with the HOME of a user the system does not know", 0, strangersHome, "", "", kStranger, ""},
        {"sudo -E", 0, nobodysHome, std::to_string(kNobody), "", kNobody, ""},
        {"pkexec with the user's HOME", 0, nobodysHome, "", std::to_string(kNobody), kNobody, ""},
        {"sudo from root", 0, rootsHome, "0", "", std::nullopt, ""},
        {"sudo -E with another user's HOME", 0, nobodysHome, std::to_string(kStranger), "", std::nullopt,
         "HOME (" + nobodysHome.string() + ") is nobody\u2019s", "user 4242"},
        {"sudo, HOME reset to root's", 0, rootsHome, std::to_string(kNobody), "", std::nullopt,
         "The installer runs as root for nobody, but HOME (" + rootsHome.string() + ") is root\u2019s"},
        {"pkexec with no HOME", 0, "", "", std::to_string(kNobody), std::nullopt, "HOME (not set)"},
        {"sudo with a HOME that is gone", 0, box.root.path() / "gone", std::to_string(kNobody), "", std::nullopt,
         "is no folder of theirs"},
    };
    for (const auto& c : cases) {
        std::optional<HomeOwner> owner;
        std::string refusal;
        try {
            owner = homeOwnerOfRun(c.effectiveUid, c.home, c.sudoUid, c.pkexecUid);
        } catch (const InstallerError& e) {
            refusal = e.what();
        }
        if (!c.refusal.empty()) {
            EXPECT_NE(refusal.find(c.refusal), std::string::npos) << c.what << ": " << refusal;
            EXPECT_NE(refusal.find("Run the installer as " + c.asker + ", without sudo"), std::string::npos)
                << c.what << ": " << refusal;
            continue;
        }
        EXPECT_EQ(refusal, "") << c.what;
        ASSERT_EQ(owner.has_value(), c.owner.has_value()) << c.what;
        if (!owner)
            continue;
        EXPECT_EQ(owner->uid, *c.owner) << c.what;
        EXPECT_EQ(owner->gid, *c.owner) << c.what;
        EXPECT_EQ(owner->home, c.home) << c.what;
        if (*c.owner == kStranger && strangerUnknown) {
            EXPECT_EQ(owner->name, "user 4242") << c.what;
            EXPECT_TRUE(owner->groups.empty()) << c.what;
        }
    }

    // The application tree as root inside that home would be root's.
    const auto nobody = homeOwnerOfRun(0, nobodysHome, "", "");
    EXPECT_NO_THROW(checkDestinationForOwner("/opt", nobody));
    EXPECT_NO_THROW(checkDestinationForOwner(nobodysHome / "apps", std::nullopt));
    EXPECT_NO_THROW(checkDestinationForOwner(nobodysHome.string() + "-apps", nobody));
    for (const fs::path& inside : {nobodysHome / "apps", nobodysHome}) {
        try {
            checkDestinationForOwner(inside, nobody);
            ADD_FAILURE() << inside << " was let through";
        } catch (const InstallerError& e) {
            EXPECT_EQ(std::string(e.what()),
                      "Verseloom would be installed into " + inside.string() +
                          " as root, inside nobody\u2019s home, where nobody could not update or remove it. Run the "
                          "installer as nobody, without sudo, to install there.");
        }
    }
}

// Root installing for a user whose HOME it runs with (sudo -E): the shared settings, the
// menu entry and the Whisper runtime land in that home as the user's, and so does every
// folder made for them. As the program runs, its threads work with the user's rights
// throughout and the application tree is copied with root's own.
TEST(HomeOwner, aRootRunLeavesNothingOfRootsInTheUsersHome)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "a run for another user needs root";
    const struct {
        const char* what;
        InstallerModel::WhisperChoice choice;
        bool asTheProgramRuns; // the user's rights taken for the whole run, as main() does
    } cases[] = {
        {"a Whisper built", InstallerModel::WhisperChoice::install, false},
        {"a Whisper linked", InstallerModel::WhisperChoice::existing, false},
        {"a Whisper built, as the program runs", InstallerModel::WhisperChoice::install, true},
    };
    for (const auto& c : cases) {
        const auto choice = c.choice;
        const bool build = choice == InstallerModel::WhisperChoice::install;
        ModelHarness h;
        const fs::path home = homeOf(h.box, "nobody", kNobody);
        const auto owner = homeOwnerOfRun(0, home, std::to_string(kNobody), "");
        ASSERT_TRUE(owner.has_value());
        auto& context = h.box.context;
        context.homeOwner = owner;
        context.whisper.owner = owner;
        context.whisper.lookup.home = home;
        context.whisper.lookup.dataFolder = home / ".local/share";
        context.applicationsFolder = home / ".local/share/applications";
        context.sharedSuiteFile = home / ".config/pro.quillmarsh.verseloom/shared.conf";
        SharedSuiteFile suite(context.sharedSuiteFile, owner);
        context.sharedSuite = &suite;
        // The fake python and pip run as the user: they must be able to note their calls.
        h.box.fakePython();
        test::writeText(h.box.tools / "pip-calls", "");
        fs::permissions(h.box.tools / "pip-calls", fs::perms::all & ~fs::perms::owner_exec & ~fs::perms::group_exec &
                                                        ~fs::perms::others_exec);
        test::writeScript(h.box.root.path() / "system/bin/whisper", "#!/bin/sh\n");
        h.make();
        h.model->setExportDestination(QString::fromStdString((home / "Videos").string()));
        if (!build) {
            h.model->startWhisperDetection();
            ASSERT_TRUE(test::waitUntil([&] { return !h.model->detectedWhisperPath().isEmpty(); }));
        }
        h.model->pickWhisperChoice(choice);
        {
            std::optional<FilesAs> asTheUser;
            if (c.asTheProgramRuns) {
                context.copyRights = rightsOfThisThread();
                asTheUser.emplace(owner);
            }
            h.install();
            ASSERT_TRUE(h.waitForEnd()) << c.what;
        }
        ASSERT_TRUE(h.model->finished()) << c.what << ": " << h.model->failure().toStdString();
        EXPECT_EQ(h.states().back(), build ? "whisper:done" : "whisper-link:done") << c.what;

        EXPECT_EQ(suite.string(kDefaultExportDestinationKey), (home / "Videos").string());
        EXPECT_TRUE(fs::is_regular_file(context.applicationsFolder / kDesktopEntryName));
        const fs::path runtime = WhisperRuntime::runtimeFolder(context.whisper);
        EXPECT_TRUE(fs::exists(build ? runtime / "venv/bin/whisper" : runtime / "resolved-runtime.txt"));
        EXPECT_EQ(notOwnedBy(home, kNobody), std::vector<std::string>{}) << c.what;
        struct stat info{};
        ASSERT_EQ(::stat(context.sharedSuiteFile.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 07777, 0600u) << c.what << ": the settings are the user's alone";
        // The application tree outside the home is root's.
        EXPECT_EQ(notOwnedBy(h.box.target(), 0), std::vector<std::string>{}) << c.what;
    }
}

// The window of a root run for a user, on an X server: whatever the process keeps in their
// home (Qt's shader cache among it) is theirs too, not only what the installer writes.
TEST(HomeOwner, theWindowOfARootRunLeavesNothingOfRootsInTheUsersHome)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "a run for another user needs root";
    vl::test::XServer server;
    if (server.name().empty())
        GTEST_SKIP() << "no Xvfb to run an X server";
    test::Sandbox box;
    const fs::path home = homeOf(box, "nobody", kNobody);
    const fs::path runtime = box.root.path() / "run-nobody";
    fs::create_directories(runtime);
    ASSERT_EQ(::chown(runtime.c_str(), kNobody, kNobody), 0);
    fs::permissions(runtime, fs::perms::owner_all);

    // sudo -E as the user would start it: their HOME and runtime folder, nothing else set.
    QProcessEnvironment env = vl::test::smokeEnvironment(box.root.path());
    for (const char* name : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "PKEXEC_UID"})
        env.remove(name);
    env.insert("HOME", QString::fromStdString(home.string()));
    env.insert("XDG_RUNTIME_DIR", QString::fromStdString(runtime.string()));
    env.insert("SUDO_UID", QString::number(kNobody));
    env.insert("QT_QPA_PLATFORM", "xcb");
    env.insert("DISPLAY", QString::fromStdString(server.name()));
    env.insert("PATH", "/nonexistent");
    QProcess program;
    program.setProcessEnvironment(env);
    program.start(QStringLiteral(VL_INSTALLER_BINARY), {});
    ASSERT_TRUE(program.waitForStarted(10000));
    ASSERT_TRUE(program.waitForFinished(120000)) << "the installer did not quit after its first frame";
    const std::string errors = QString::fromLocal8Bit(program.readAllStandardError()).toStdString();
    EXPECT_EQ(program.exitCode(), 0) << errors;
    EXPECT_EQ(notOwnedBy(home, kNobody), std::vector<std::string>{}) << errors;
}

// A socket bound at `path`, left behind for `uid`, as a session's bus leaves one.
void makeSocket(const fs::path& path, uid_t uid)
{
    const files::Descriptor fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    ASSERT_GE(fd.get(), 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    ASSERT_LT(path.string().size(), sizeof(address.sun_path));
    std::strcpy(address.sun_path, path.c_str());
    ASSERT_EQ(::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0) << path;
    ASSERT_EQ(::lchown(path.c_str(), uid, uid), 0);
}

// A folder made for `uid`, as the system makes their runtime folder.
void makeFolderOf(const fs::path& folder, uid_t uid)
{
    fs::create_directories(folder);
    ASSERT_EQ(::chown(folder.c_str(), uid, uid), 0);
}

// A stand-in that notes who runs it into `noted`: its user, group and groups, HOME, USER,
// LOGNAME, SUDO_UID (or "unset"), the folder it runs in, its arguments and its session bus
// (or "unset"), one a line.
void writeIdsNotingProgram(const fs::path& program, const fs::path& noted)
{
    test::writeScript(program, "#!/bin/sh\n"
                               "{ id -u; id -g; id -G; printf '%s\\n' \"$HOME\" \"$USER\" \"$LOGNAME\" "
                               "\"${SUDO_UID-unset}\" \"$(pwd)\" \"$*\" \"${DBUS_SESSION_BUS_ADDRESS-unset}\"; } > '" +
                                   noted.string() + ".part' && "
                               "mv '" + noted.string() + ".part' '" + noted.string() + "'\n");
}

std::vector<std::string> lines(const std::string& text)
{
    std::vector<std::string> list;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        list.push_back(line);
    return list;
}

std::set<std::string> words(const std::string& text)
{
    std::set<std::string> set;
    std::istringstream in(text);
    for (std::string word; in >> word;)
        set.insert(word);
    return set;
}

// Sets an environment variable of this process while it lives, as sudo would have left it.
class Variable {
public:
    Variable(const char* name, const char* value) : name_(name)
    {
        if (const char* old = std::getenv(name))
            previous_ = old;
        ::setenv(name, value, 1);
    }
    ~Variable()
    {
        if (previous_)
            ::setenv(name_, previous_->c_str(), 1);
        else
            ::unsetenv(name_);
    }
    Variable(const Variable&) = delete;
    Variable& operator=(const Variable&) = delete;

private:
    const char* name_;
    std::optional<std::string> previous_;
};

// Root running for a user (sudo -E) starts the program, the file manager and the browser
// for them: each runs as that user, with their groups and their HOME, USER and LOGNAME,
// none of sudo's notes, in their home when it is the program. Run as root, the program
// would leave its settings and caches in their home as root's.
TEST(HomeOwner, whatARootRunStartsForTheUserRunsAsThem)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "a run for another user needs root";
    test::Sandbox box;
    const fs::path home = homeOf(box, "nobody", kNobody);
    const auto owner = homeOwnerOfRun(0, home, std::to_string(kNobody), "");
    ASSERT_TRUE(owner.has_value());
    std::set<std::string> groups = {std::to_string(owner->gid)};
    for (const gid_t group : owner->groups)
        groups.insert(std::to_string(group));

    box.makePayload();
    writeIdsNotingProgram(box.target() / "bin/verseloom", home / "program");
    writeIdsNotingProgram(box.tools / "xdg-open", home / "opener");
    writeIdsNotingProgram(box.tools / "dbus-send", home / "file-manager");
    test::writeScript(box.tools / "no-bus", "#!/bin/sh\nexit 1\n");
    box.context.launch = InstallerContext::forThisUser(box.root.path() / "installer", owner).launch;
    InstallerModel model(box.context);
    OwnersDesktop desktop(*owner, box.tools / "dbus-send", box.tools / "xdg-open");
    OwnersDesktop desktopWithoutBus(*owner, box.tools / "no-bus", box.tools / "xdg-open");
    const Variable sudoUid("SUDO_UID", std::to_string(kNobody).c_str());
    const Variable sudoUser("SUDO_USER", "nobody");
    const Variable user("USER", "root");
    // Root's own session bus, which the user's programs must not be handed.
    makeSocket(box.root.path() / "roots-bus", 0);
    const std::string rootsBus = "unix:path=" + (box.root.path() / "roots-bus").string();
    const Variable bus("DBUS_SESSION_BUS_ADDRESS", rootsBus.c_str());
    struct stat theirs{};
    const fs::path theirBus = fs::path(kRuntimeFoldersRoot) / std::to_string(kNobody) / "bus";
    const bool hasBus = ::lstat(theirBus.c_str(), &theirs) == 0 && S_ISSOCK(theirs.st_mode) && theirs.st_uid == kNobody;

    const QString installed = QString::fromStdString(box.target().string());
    const struct {
        const char* what;
        std::function<void()> start;
        const char* noted;
        std::string folder;    // empty: any
        std::string arguments;
    } cases[] = {
        {"Open App", [&] { model.openInstalledApp(); }, "program", home.string(), ""},
        {"Reveal, their file manager on their bus", [&] { desktop.reveal(installed); }, "file-manager", "",
         "--session --print-reply --dest=org.freedesktop.FileManager1 /org/freedesktop/FileManager1 "
         "org.freedesktop.FileManager1.ShowItems array:string:file://" + box.target().string() + " string:"},
        {"Reveal, no file manager answering", [&] { desktopWithoutBus.reveal(installed); }, "opener", "",
         box.target().string()},
        {"a web page", [&] { desktop.openUrl(QUrl(QStringLiteral("https://example.org/a"))); }, "opener", "",
         "https://example.org/a"},
    };
    for (const auto& c : cases) {
        const fs::path noted = home / c.noted;
        std::error_code ignored;
        fs::remove(noted, ignored);
        c.start();
        ASSERT_TRUE(test::waitUntil([&] { return fs::exists(noted); })) << c.what << ": nothing was started";
        const auto seen = lines(test::readText(noted));
        ASSERT_EQ(seen.size(), 10u) << c.what;
        EXPECT_EQ(seen[0], std::to_string(kNobody)) << c.what;
        EXPECT_EQ(seen[1], std::to_string(owner->gid)) << c.what;
        EXPECT_EQ(words(seen[2]), groups) << c.what << ": root's groups stay behind";
        EXPECT_EQ(seen[3], home.string()) << c.what;
        EXPECT_EQ(seen[4], "nobody") << c.what;
        EXPECT_EQ(seen[5], "nobody") << c.what;
        EXPECT_EQ(seen[6], "unset") << c.what;
        if (!c.folder.empty()) {
            EXPECT_EQ(seen[7], c.folder) << c.what;
        }
        EXPECT_EQ(seen[8], c.arguments) << c.what;
        EXPECT_EQ(seen[9], hasBus ? "unix:path=" + theirBus.string() : "unset") << c.what << ": root's bus";
    }
}

// What a program started for the user finds in its environment: theirs where root's run
// had its own, and nothing that only root's run needed.
TEST(HomeOwner, aProgramStartedForTheUserGetsTheirEnvironment)
{
    const HomeOwner owner{::geteuid() == 0 ? kNobody : ::geteuid(), kNobody, "nobody", "/home/nobody", {}};
    QProcessEnvironment given;
    for (const auto& [name, value] : std::vector<std::pair<const char*, std::string>>{
             {"HOME", "/home/nobody"}, {"USER", "root"}, {"LOGNAME", "root"}, {"SUDO_UID", "65534"},
             {"SUDO_GID", "65534"}, {"SUDO_USER", "nobody"}, {"SUDO_COMMAND", "/usr/bin/verseloom-installer"},
             {"PKEXEC_UID", "65534"}, {"MAIL", "/var/mail/root"}, {"QTWEBENGINE_DISABLE_SANDBOX", "1"},
             {"DISPLAY", ":1"}, {"XAUTHORITY", "/home/nobody/.Xauthority"}, {"PATH", "/usr/bin:/bin"},
             {"LANG", "de_DE.UTF-8"}})
        given.insert(QString::fromLatin1(name), QString::fromStdString(value));

    const QProcessEnvironment got = environmentForOwner(owner, given);
    EXPECT_EQ(got.value("HOME").toStdString(), "/home/nobody");
    EXPECT_EQ(got.value("USER").toStdString(), "nobody");
    EXPECT_EQ(got.value("LOGNAME").toStdString(), "nobody");
    for (const char* gone :
         {"SUDO_UID", "SUDO_GID", "SUDO_USER", "SUDO_COMMAND", "PKEXEC_UID", "MAIL", "QTWEBENGINE_DISABLE_SANDBOX"})
        EXPECT_FALSE(got.contains(gone)) << gone;
    for (const char* kept : {"DISPLAY", "XAUTHORITY", "PATH", "LANG"})
        EXPECT_EQ(got.value(kept), given.value(kept)) << kept;
}

// Started by root inside root's own session, the user's program is handed the user's own
// bus and runtime folder, or none: never root's, and never one reached through a link the
// user could point anywhere.
TEST(HomeOwner, aProgramStartedForTheUserGetsTheirOwnBusOrNone)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root can give a socket to another user";
    test::Sandbox box;
    // A space in the runtime root: the address handed on must escape it.
    const fs::path runtimeRoot = box.root.path() / "run user";
    const fs::path roots = runtimeRoot / "0";
    makeFolderOf(roots, 0);
    makeSocket(roots / "bus", 0);
    // nobody: their own folder and bus.
    const fs::path nobodys = runtimeRoot / std::to_string(kNobody);
    makeFolderOf(nobodys, kNobody);
    makeSocket(nobodys / "bus", kNobody);
    // 4242: their "bus" is a link of theirs to root's socket.
    const fs::path linked = runtimeRoot / std::to_string(kStranger);
    makeFolderOf(linked, kStranger);
    fs::create_symlink(roots / "bus", linked / "bus");
    ASSERT_EQ(::lchown((linked / "bus").c_str(), kStranger, kStranger), 0);
    // 4243: a plain file of theirs named "bus".
    const uid_t plainFile = 4243;
    makeFolderOf(runtimeRoot / "4243", plainFile);
    test::writeScript(runtimeRoot / "4243/bus", "");
    ASSERT_EQ(::chown((runtimeRoot / "4243/bus").c_str(), plainFile, plainFile), 0);
    // 4244: their runtime folder is a link of theirs to nobody's.
    const uid_t linkedFolder = 4244;
    fs::create_directory_symlink(nobodys, runtimeRoot / "4244");
    ASSERT_EQ(::lchown((runtimeRoot / "4244").c_str(), linkedFolder, linkedFolder), 0);
    // 4245: a socket of root's in a folder of theirs.
    const uid_t rootsSocket = 4245;
    makeFolderOf(runtimeRoot / "4245", rootsSocket);
    makeSocket(runtimeRoot / "4245/bus", 0);
    // 4246: no runtime folder at all.
    const uid_t none = 4246;
    // nobody's own session, as sudo -E hands it over: a socket of theirs elsewhere, and a
    // link of theirs to it.
    const fs::path session = box.root.path() / "session";
    makeFolderOf(session, kNobody);
    makeSocket(session / "bus", kNobody);
    fs::create_symlink(session / "bus", session / "link");
    ASSERT_EQ(::lchown((session / "link").c_str(), kNobody, kNobody), 0);

    const std::string rootsBus = "unix:path=" + (roots / "bus").string();
    const std::string nobodysBus = "unix:path=" + box.root.path().string() + "/run%20user/65534/bus";
    const struct {
        const char* what;
        uid_t uid;
        std::string bus;     // given; empty: none
        std::string runtime; // given; empty: none
        std::string busHandedOn;
        std::string runtimeHandedOn;
    } cases[] = {
        {"root's bus, the user has one", kNobody, rootsBus, roots.string(), nobodysBus, nobodys.string()},
        {"root's bus with its guid", kNobody, rootsBus + ",guid=0123456789abcdef", "", nobodysBus, nobodys.string()},
        {"root's bus, escaped", kNobody, "unix:path=" + box.root.path().string() + "/run%20user/0/bus", "",
         nobodysBus, nobodys.string()},
        {"root's bus turned off", kNobody, "disabled:", "", nobodysBus, nobodys.string()},
        {"no bus given", kNobody, "", "", nobodysBus, nobodys.string()},
        {"root's abstract socket", kNobody, "unix:abstract=/tmp/dbus-root", "", nobodysBus, nobodys.string()},
        {"root's bus among others", kNobody, "unix:path=" + (session / "bus").string() + ";" + rootsBus, "",
         nobodysBus, nobodys.string()},
        {"their own session's bus (sudo -E)", kNobody, "unix:path=" + (session / "bus").string(), nobodys.string(),
         "unix:path=" + (session / "bus").string(), nobodys.string()},
        {"their session's bus through a link", kNobody, "unix:path=" + (session / "link").string(), "", nobodysBus,
         nobodys.string()},
        {"root's bus, the user's is a link to it", kStranger, rootsBus, roots.string(), "", linked.string()},
        {"root's bus, the user's is a plain file", plainFile, rootsBus, roots.string(), "",
         (runtimeRoot / "4243").string()},
        {"root's bus, the user's folder is a link", linkedFolder, rootsBus, roots.string(), "", ""},
        {"root's bus, a socket of root's in the user's folder", rootsSocket, rootsBus, roots.string(), "",
         (runtimeRoot / "4245").string()},
        {"root's bus, no runtime folder", none, rootsBus, roots.string(), "", ""},
        {"a link to root's socket, no runtime folder", none, "unix:path=" + (linked / "bus").string(), "", "", ""},
    };
    for (const auto& c : cases) {
        const HomeOwner owner{c.uid, c.uid, "them", "/home/them", {}};
        QProcessEnvironment given;
        given.insert("PATH", "/usr/bin:/bin");
        if (!c.bus.empty())
            given.insert("DBUS_SESSION_BUS_ADDRESS", QString::fromStdString(c.bus));
        if (!c.runtime.empty())
            given.insert("XDG_RUNTIME_DIR", QString::fromStdString(c.runtime));
        const QProcessEnvironment got = environmentForOwner(owner, given, runtimeRoot);
        EXPECT_EQ(got.value("DBUS_SESSION_BUS_ADDRESS").toStdString(), c.busHandedOn) << c.what;
        EXPECT_EQ(got.contains("DBUS_SESSION_BUS_ADDRESS"), !c.busHandedOn.empty()) << c.what;
        EXPECT_EQ(got.value("XDG_RUNTIME_DIR").toStdString(), c.runtimeHandedOn) << c.what;
        EXPECT_EQ(got.contains("XDG_RUNTIME_DIR"), !c.runtimeHandedOn.empty()) << c.what;
    }
}

// What the user would get wrong they are told before the window opens.
TEST(HomeOwner, theProgramRefusesARootRunItCannotDoAsTheUser)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "a run for another user needs root";
    test::Sandbox box;
    const fs::path home = homeOf(box, "nobody", kNobody);
    const struct {
        const char* what;
        std::string sudoUid;
        QStringList arguments;
        std::string said;
    } cases[] = {
        {"sudo -E with another user's HOME", std::to_string(kStranger), {},
         "The installer runs as root for user 4242, but HOME (" + home.string() + ") is nobody\u2019s"},
        {"a destination in the user's home", "", {"--destination", QString::fromStdString((home / "apps").string())},
         "Verseloom would be installed into " + (home / "apps").string() + " as root, inside nobody\u2019s home"},
    };
    for (const auto& c : cases) {
        QProcessEnvironment env = vl::test::smokeEnvironment(box.root.path());
        env.insert("HOME", QString::fromStdString(home.string()));
        env.insert("PATH", "/nonexistent");
        env.remove("SUDO_UID");
        env.remove("PKEXEC_UID");
        if (!c.sudoUid.empty())
            env.insert("SUDO_UID", QString::fromStdString(c.sudoUid));
        QProcess program;
        program.setProcessEnvironment(env);
        program.start(QStringLiteral(VL_INSTALLER_BINARY), c.arguments);
        ASSERT_TRUE(program.waitForStarted(10000));
        ASSERT_TRUE(program.waitForFinished(120000)) << c.what;
        const std::string errors = QString::fromLocal8Bit(program.readAllStandardError()).toStdString();
        EXPECT_EQ(program.exitCode(), 2) << c.what << ": " << errors;
        EXPECT_NE(errors.find(c.said), std::string::npos) << c.what << ": " << errors;
    }
    EXPECT_EQ(notOwnedBy(home, kNobody), std::vector<std::string>{});
}

} // namespace
} // namespace vl::installer
