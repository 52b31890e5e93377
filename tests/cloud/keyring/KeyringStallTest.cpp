// A start and the settings screen against a Secret Service that stops answering: its
// daemon is stopped with SIGSTOP (the script runs it in a session bus of its own, so
// only this test's daemon is touched).

#include "cloud/FalCredentialError.h"
#include "cloud/FalKeyStore.h"
#include "cloud/KeyringSecretStore.h"
#include "fakes/EventLoopWait.h"
#include "model/Files.h"
#include "model/Settings.h"
#include "pipeline/ProjectStore.h"
#include "screens/settings/SettingsModel.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QElapsedTimer>
#include <QTimer>

#include <signal.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace vl {
namespace {

const std::string kKey = "0B5E2C4A-1234-4ABC-9DEF-0123456789AB:0123456789abcdef0123456789ABCDEF";

// The stopped daemon makes every wait long: a generous ceiling for each.
bool waitUntil(const std::function<bool()>& done) { return testing::waitUntil(done, 120000); }

// The daemon that owns the Secret Service on this session bus, stopped until resumed
// (at the latest when this goes).
class StoppedKeyring {
public:
    StoppedKeyring()
    {
        const auto pid = QDBusConnection::sessionBus().interface()->servicePid(QStringLiteral("org.freedesktop.secrets"));
        pid_ = pid.isValid() ? static_cast<pid_t>(pid.value()) : 0;
        stopped_ = pid_ > 0 && ::kill(pid_, SIGSTOP) == 0;
    }
    ~StoppedKeyring() { resume(); }
    StoppedKeyring(const StoppedKeyring&) = delete;
    StoppedKeyring& operator=(const StoppedKeyring&) = delete;

    bool stopped() const { return stopped_; }
    void resume()
    {
        if (std::exchange(stopped_, false))
            ::kill(pid_, SIGCONT);
    }

private:
    pid_t pid_ = 0;
    bool stopped_ = false;
};

// The loop of this thread turns while `condition` holds: a timer on it keeps firing.
struct LoopTurns {
    explicit LoopTurns(std::function<bool()> condition) : while_(std::move(condition))
    {
        QObject::connect(&timer, &QTimer::timeout, [this] {
            if (while_())
                ++turns;
        });
        timer.start(5);
    }
    std::function<bool()> while_;
    QTimer timer;
    int turns = 0;
};

TEST(StoppedKeyring, TheStartAndSettingsKeepTurningAndSayTheKeyringDidNotAnswer)
{
    KeyringSecretStore keyring(std::chrono::seconds(5));
    FalKeyStore(keyring).saveKey(kKey); // while it answers
    const std::string noAnswer = FalCredentialError::keyringNoAnswer().what();

    StoppedKeyring stopped;
    ASSERT_TRUE(stopped.stopped());
    MemorySettings settings;
    files::TemporaryDirectory folder("keyring-stall");
    StoreContext context;
    context.settings = &settings;
    context.projectsRoot = folder.path() / "projects";
    context.loadKey = [&keyring] { return FalKeyStore(keyring).loadKey(); };

    // The start: the store and the screen exist at once, the key unknown.
    ProjectStore store(ProjectStore::sampleProject(), PipelineServices{}, context);
    screens::SettingsModel page(&store, &keyring);
    EXPECT_EQ(store.keyState(), KeyState::checking);
    EXPECT_FALSE(page.canConnect());
    LoopTurns whileChecking([&] { return store.keyState() == KeyState::checking; });
    ASSERT_TRUE(waitUntil([&] { return store.keyState() != KeyState::checking; }));
    EXPECT_GE(whileChecking.turns, 5) << "the loop turned while the keyring was asked";
    EXPECT_EQ(store.keyState(), KeyState::unanswered);
    EXPECT_EQ(page.connectionExplanation().toStdString(), noAnswer);
    EXPECT_FALSE(page.canConnect());

    // Settings shown: the keyring is asked again, and again says nothing.
    page.setWatching(true);
    EXPECT_EQ(store.keyState(), KeyState::checking);
    LoopTurns whileAskedAgain([&] { return store.keyState() == KeyState::checking; });
    ASSERT_TRUE(waitUntil([&] { return store.keyState() != KeyState::checking; }));
    EXPECT_GE(whileAskedAgain.turns, 5);
    EXPECT_EQ(store.keyState(), KeyState::unanswered);
    page.setWatching(false);

    // The keyring answers again: showing the settings finds the key.
    stopped.resume();
    page.setWatching(true);
    ASSERT_TRUE(waitUntil([&] { return store.keyState() == KeyState::stored; }));
    EXPECT_TRUE(page.canRemoveKey());

    // Removing it while the keyring is stopped again.
    StoppedKeyring stoppedAgain;
    ASSERT_TRUE(stoppedAgain.stopped());
    page.removeKey();
    LoopTurns whileRemoving([&] { return !page.hasCredentialError(); });
    ASSERT_TRUE(waitUntil([&] { return page.hasCredentialError(); }));
    EXPECT_GE(whileRemoving.turns, 5) << "the loop turned while the keyring was asked";
    EXPECT_EQ(page.credentialError().toStdString(), noAnswer);
    EXPECT_EQ(store.keyState(), KeyState::stored) << "nothing says the key went";

    stoppedAgain.resume();
    FalKeyStore(keyring).deleteKey();
}

// Leaving while the stopped keyring keeps the start's reading of the key waiting: the
// store goes at once (it abandons the keyring once its project is saved), never after
// the keyring's deadline, and the daemon stays stopped all along.
TEST(StoppedKeyring, TheStoreGoesWithoutWaitingOutTheKeyring)
{
    KeyringSecretStore keyring(std::chrono::minutes(10)); // a deadline no test waits out
    FalKeyStore(keyring).saveKey(kKey);

    StoppedKeyring stopped;
    ASSERT_TRUE(stopped.stopped());
    MemorySettings settings;
    files::TemporaryDirectory folder("keyring-leave");
    StoreContext context;
    context.settings = &settings;
    context.projectsRoot = folder.path() / "projects";
    // How the reading under way ends: left unanswered, or (waited out) with the error
    // the bus gives up with, which would read as no key at all.
    std::atomic<bool> leftUnanswered = false;
    context.loadKey = [&keyring, &leftUnanswered] {
        try {
            return FalKeyStore(keyring).loadKey();
        } catch (const FalCredentialError&) {
            leftUnanswered = true;
            throw;
        }
    };
    context.secrets = &keyring;
    auto store = std::make_unique<ProjectStore>(ProjectStore::sampleProject(), PipelineServices{}, context);
    LoopTurns whileChecking([&] { return store && store->keyState() == KeyState::checking; });
    ASSERT_TRUE(waitUntil([&] { return whileChecking.turns >= 20; })) << "the keyring answered while stopped";

    // Should the store wait for the keyring, the daemon goes on after a ceiling far
    // below the keyring's deadline.
    std::mutex mutex;
    std::condition_variable changed;
    bool gone = false, resumed = false;
    std::thread watchdog([&] {
        std::unique_lock lock(mutex);
        if (!changed.wait_for(lock, std::chrono::seconds(60), [&] { return gone; })) {
            resumed = true;
            stopped.resume();
        }
    });
    store.reset();
    {
        std::lock_guard lock(mutex);
        gone = true;
    }
    changed.notify_all();
    watchdog.join();
    EXPECT_FALSE(resumed) << "the store waited for the keyring";
    EXPECT_TRUE(leftUnanswered) << "the reading waited for the keyring until it gave up";

    stopped.resume();
    KeyringSecretStore answering(std::chrono::seconds(20));
    EXPECT_EQ(FalKeyStore(answering).loadKey(), kKey) << "the key is still there";
    FalKeyStore(answering).deleteKey();
}

} // namespace
} // namespace vl

// The application object exists and its loop turns, as under the program's window.
int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    QCoreApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
