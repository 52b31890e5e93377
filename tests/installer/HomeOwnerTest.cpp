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

#include <pwd.h>
#include <sys/stat.h>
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

// A stand-in that notes who runs it into `noted`: its user, group and groups, HOME, USER,
// LOGNAME, SUDO_UID (or "unset"), the folder it runs in and its arguments, one a line.
void writeIdsNotingProgram(const fs::path& program, const fs::path& noted)
{
    test::writeScript(program, "#!/bin/sh\n"
                               "{ id -u; id -g; id -G; printf '%s\\n' \"$HOME\" \"$USER\" \"$LOGNAME\" "
                               "\"${SUDO_UID-unset}\" \"$(pwd)\" \"$*\"; } > '" + noted.string() + ".part' && "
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
        ASSERT_EQ(seen.size(), 9u) << c.what;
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
    }
}

// What a program started for the user finds in its environment: theirs where root's run
// had its own, and nothing that only root's run needed.
TEST(HomeOwner, aProgramStartedForTheUserGetsTheirEnvironment)
{
    test::Sandbox box;
    const fs::path theirs = box.root.path() / "run-theirs";
    const fs::path roots = box.root.path() / "run-roots";
    fs::create_directories(theirs);
    fs::create_directories(roots);
    if (::geteuid() == 0) {
        ASSERT_EQ(::chown(theirs.c_str(), kNobody, kNobody), 0);
    }
    // Only root can give a folder away; otherwise both runtime folders are the owner's.
    const HomeOwner owner{::geteuid() == 0 ? kNobody : ::geteuid(), kNobody, "nobody", "/home/nobody", {}};
    QProcessEnvironment ours;
    for (const auto& [name, value] : std::vector<std::pair<const char*, std::string>>{
             {"HOME", "/home/nobody"}, {"USER", "root"}, {"LOGNAME", "root"}, {"SUDO_UID", "65534"},
             {"SUDO_GID", "65534"}, {"SUDO_USER", "nobody"}, {"SUDO_COMMAND", "/usr/bin/verseloom-installer"},
             {"PKEXEC_UID", "65534"}, {"MAIL", "/var/mail/root"}, {"QTWEBENGINE_DISABLE_SANDBOX", "1"},
             {"DBUS_SESSION_BUS_ADDRESS", "disabled:"}, {"DISPLAY", ":1"}, {"XAUTHORITY", "/home/nobody/.Xauthority"},
             {"PATH", "/usr/bin:/bin"}, {"LANG", "de_DE.UTF-8"}})
        ours.insert(QString::fromLatin1(name), QString::fromStdString(value));

    const struct {
        const char* what;
        std::string runtime;
        std::string bus;
        bool runtimeKept;
        bool busKept;
    } cases[] = {
        {"sudo -E from their session", theirs.string(), "unix:path=" + theirs.string() + "/bus", true, true},
        {"their bus turned off for the installer alone", theirs.string(), "disabled:", true, false},
        {"root's runtime folder", roots.string(), "", false, false},
    };
    for (const auto& c : cases) {
        QProcessEnvironment given = ours;
        given.insert("XDG_RUNTIME_DIR", QString::fromStdString(c.runtime));
        if (c.bus.empty())
            given.remove("DBUS_SESSION_BUS_ADDRESS");
        else
            given.insert("DBUS_SESSION_BUS_ADDRESS", QString::fromStdString(c.bus));
        const QProcessEnvironment got = environmentForOwner(owner, given);
        EXPECT_EQ(got.value("HOME").toStdString(), "/home/nobody") << c.what;
        EXPECT_EQ(got.value("USER").toStdString(), "nobody") << c.what;
        EXPECT_EQ(got.value("LOGNAME").toStdString(), "nobody") << c.what;
        for (const char* gone : {"SUDO_UID", "SUDO_GID", "SUDO_USER", "SUDO_COMMAND", "PKEXEC_UID", "MAIL",
                                 "QTWEBENGINE_DISABLE_SANDBOX"})
            EXPECT_FALSE(got.contains(gone)) << c.what << ": " << gone;
        for (const char* kept : {"DISPLAY", "XAUTHORITY", "PATH", "LANG"})
            EXPECT_EQ(got.value(kept), given.value(kept)) << c.what << ": " << kept;
        if (::geteuid() == 0) {
            EXPECT_EQ(got.contains("XDG_RUNTIME_DIR"), c.runtimeKept) << c.what;
        }
        EXPECT_EQ(got.contains("DBUS_SESSION_BUS_ADDRESS"), c.busKept) << c.what;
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
