#include "cloud/FalCredentialError.h"
#include "cloud/FalKeyStore.h"
#include "design/Intent.h"
#include "fakes/FakeDesktop.h"
#include "fakes/HeldSecretStore.h"
#include "fakes/LetGoAfter.h"
#include "model/MediaLibrary.h"
#include "pipeline/StoreHarness.h"
#include "screens/keysetup/KeySetupController.h"
#include "screens/onboarding/OnboardingModel.h"
#include "screens/settings/SettingsModel.h"

#include <QScopeGuard>
#include <QSignalSpy>
#include <QTimer>

#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

using namespace vl;
using namespace vl::screens;
using vl::testing::kTestKey;
using vl::testing::StoreHarness;
using vl::testing::waitUntil;

namespace {

const std::string kNoAnswer = FalCredentialError::keyringNoAnswer().what();

// The held keyring, telling the test when the program abandons it.
struct WatchedKeyring : fakes::HeldSecretStore {
    using HeldSecretStore::HeldSecretStore;
    void abandonRequests() override
    {
        if (onAbandon)
            onAbandon();
        HeldSecretStore::abandonRequests();
    }
    std::function<void()> onAbandon;
};

// A start whose keyring keeps every caller waiting until the test lets go, with a key
// stored in it: the store and the two screens that show the key, all on this thread,
// and a timer on it that counts the turns of its loop.
struct StalledKeyring {
    // `ceiling`: how long a held call may wait at most.
    explicit StalledKeyring(std::chrono::milliseconds ceiling = std::chrono::seconds(30)) : keyring(ceiling)
    {
        keyring.memory.write(FalKeyStore::kService, FalKeyStore::kAccount, kTestKey);
        keyring.hold();
        StoreContext c = h.context();
        c.loadKey = [this] { return FalKeyStore(keyring).loadKey(); };
        c.secrets = &keyring;
        store = std::make_unique<ProjectStore>(ProjectStore::sampleProject(), PipelineServices{}, c);
        settings = std::make_unique<SettingsModel>(store.get(), &keyring);
        guide = std::make_unique<OnboardingModel>(store.get(), &keyring, &h.settings, nullptr);
        QObject::connect(&tick, &QTimer::timeout, [this] { ++ticks; });
        tick.start(5);
    }
    ~StalledKeyring() { keyring.release(); } // nothing outlives the test waiting

    // The loop keeps turning while `calls` keyring calls wait: the window never waits.
    bool turnsWhileTheKeyringWaits(int calls = 1)
    {
        const int before = ticks;
        return waitUntil([&] { return ticks >= before + 5 && keyring.waiting() >= calls; }, 60000);
    }
    bool settlesAt(KeyState state) { return waitUntil([&] { return store->keyState() == state; }, 60000); }
    // The key as the keyring answers it, with the keyring answering.
    void knownStored()
    {
        keyring.release();
        ASSERT_TRUE(settlesAt(KeyState::stored));
        keyring.hold();
    }

    // What the two screens say and offer, in one line for the comparisons.
    std::string shown() const
    {
        return settings->connectionChipText().toStdString() + " | " + settings->connectionExplanation().toStdString()
               + " | connect " + (settings->canConnect() ? "yes" : "no") + ", remove "
               + (settings->canRemoveKey() ? "yes" : "no") + " | " + guide->keyStatusTitle().toStdString() + " | "
               + guide->keyStatusText().toStdString() + " | set up " + (guide->canSetUpKey() ? "yes" : "no");
    }

    // The program leaves: the screens go, then the store. True when the store went
    // while the keyring still held its callers; should it wait for them instead, the
    // keyring lets go after a ceiling far below its own.
    bool storeGoesWhileTheKeyringHolds()
    {
        return vl::testing::returnsWithoutLettingGo(
            std::chrono::seconds(60),
            [this] {
                guide.reset();
                settings.reset();
                store.reset();
            },
            [this] { keyring.release(); });
    }

    StoreHarness h;
    WatchedKeyring keyring;
    std::unique_ptr<ProjectStore> store;
    std::unique_ptr<SettingsModel> settings;
    std::unique_ptr<OnboardingModel> guide;
    QTimer tick;
    int ticks = 0;
};

const std::string kChecking = "Checking | Checking the system keyring\u2026 | connect no, remove no | Checking the "
                              "system keyring\u2026 | Looking for a key stored on this computer. | set up no";
const std::string kStored = "Connected | Your user-owned key is stored in the system keyring. Generation requests go "
                            "directly from this computer to fal.ai and use your Fal credits. | connect yes, remove "
                            "yes | Fal is connected | Your API key is stored securely in the system keyring. | set "
                            "up yes";
const std::string kUnanswered = "No answer | " + kNoAnswer + " | connect no, remove no | Key status unknown | "
                                + kNoAnswer + " | set up no";

} // namespace

// The start does not wait for the keyring: the key counts as unknown (not as missing,
// and nothing offers to add one) until the keyring answers.
TEST(StalledKeyring, TheKeyIsUnknownUntilTheKeyringAnswers)
{
    StalledKeyring k;
    EXPECT_EQ(k.store->keyState(), KeyState::checking);
    ASSERT_TRUE(k.turnsWhileTheKeyringWaits());
    EXPECT_EQ(k.store->keyState(), KeyState::checking);
    EXPECT_FALSE(k.settings->hasKey());
    EXPECT_EQ(k.shown(), kChecking);
    EXPECT_EQ(k.settings->connectionChipIntent(), design::Intent::Pending);

    k.keyring.release();
    ASSERT_TRUE(k.settlesAt(KeyState::stored));
    EXPECT_EQ(k.shown(), kStored);
}

// Every place that reads the key for the screens leaves the window's thread free, and a
// keyring past its deadline is said where the key is shown; showing the screen again
// asks again.
TEST(StalledKeyring, AKeyringPastItsDeadlineIsSaidAndAskedAgainLater)
{
    struct Case {
        const char* name;
        std::function<void(StalledKeyring&)> ask;   // with the key known stored; none: the start's own reading
        std::function<void(StalledKeyring&)> again; // the screen shown again
    };
    const Case cases[] = {
        {"the start", nullptr, [](StalledKeyring& k) { k.settings->setWatching(true); }},
        {"settings: the key sheet closed", [](StalledKeyring& k) { k.settings->keySheetClosed(); },
         [](StalledKeyring& k) { k.settings->setWatching(true); }},
        {"guide: the key sheet closed", [](StalledKeyring& k) { k.guide->keySheetClosed(); },
         [](StalledKeyring& k) { k.guide->start(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StalledKeyring k;
        if (c.ask) {
            k.knownStored();
            c.ask(k);
            EXPECT_EQ(k.shown(), kStored) << "what was known stays while the keyring is asked";
        }
        ASSERT_TRUE(k.turnsWhileTheKeyringWaits());
        k.keyring.letDeadlinePass();
        ASSERT_TRUE(k.settlesAt(KeyState::unanswered));
        EXPECT_EQ(k.shown(), kUnanswered);
        EXPECT_EQ(k.settings->connectionChipIntent(), design::Intent::Bad);

        c.again(k);
        EXPECT_EQ(k.store->keyState(), KeyState::checking);
        ASSERT_TRUE(k.turnsWhileTheKeyringWaits());
        k.keyring.release();
        ASSERT_TRUE(k.settlesAt(KeyState::stored));
    }
}

// Removing the key waits for the keyring on a worker: meanwhile nothing offers to add,
// replace or remove it; then the key is gone, or the keyring's silence is the message.
TEST(StalledKeyring, RemovingTheKeyLeavesTheWindowFree)
{
    for (const bool answers : {true, false}) {
        SCOPED_TRACE(answers ? "the keyring answers" : "the keyring does not answer");
        StalledKeyring k;
        k.knownStored();
        k.settings->removeKey();
        EXPECT_FALSE(k.settings->canRemoveKey());
        EXPECT_FALSE(k.settings->canConnect());
        EXPECT_EQ(k.settings->connectionChipText(), "Checking");
        ASSERT_TRUE(k.turnsWhileTheKeyringWaits());
        if (answers) {
            k.keyring.release();
            ASSERT_TRUE(k.settlesAt(KeyState::missing));
            EXPECT_EQ(k.keyring.memory.stored(FalKeyStore::kService, FalKeyStore::kAccount), std::nullopt);
            EXPECT_EQ(k.settings->connectionChipText(), "Not connected");
            EXPECT_TRUE(k.settings->canConnect());
            EXPECT_FALSE(k.settings->hasCredentialError());
        } else {
            k.keyring.letDeadlinePass();
            ASSERT_TRUE(waitUntil([&] { return k.settings->hasCredentialError(); }, 60000));
            EXPECT_EQ(k.settings->credentialError().toStdString(), kNoAnswer);
            EXPECT_EQ(k.store->keyState(), KeyState::stored) << "the key is still there";
            EXPECT_TRUE(k.settings->canRemoveKey());
        }
    }
}

// A cloud run needs the key: a keyring past its deadline ends it with that sentence, not
// with the one for a missing key.
TEST(StalledKeyring, ACloudRunSaysTheKeyringDidNotAnswer)
{
    StalledKeyring k;
    k.knownStored();
    const std::string picture = k.h.picture("reference.png");
    k.store->addCharacter("Ada");
    const Uuid id = k.store->project().characters.back().id;
    k.store->editProject([&](Project& p) { p.character(id)->referenceImagePaths.push_back(picture); });
    k.store->processCharacter(id);
    ASSERT_TRUE(k.turnsWhileTheKeyringWaits());
    k.keyring.letDeadlinePass();
    ASSERT_TRUE(waitUntil([&] { return !k.store->isBusy(); }, 60000));
    EXPECT_EQ(k.store->lastError(), kNoAnswer);
    EXPECT_TRUE(k.h.vendor.requests().empty()) << "nothing went out without a key";
}

// Leaving while the keyring keeps a worker waiting: the open project is saved first,
// then every keyring wait ends with no answer, so the process (and its instance lock)
// goes at once instead of after the keyring's deadline; the key stays as it was.
TEST(StalledKeyring, TheStoreGoesAtOnceWhileTheKeyringKeepsAWorkerWaiting)
{
    struct Case {
        const char* name;
        std::function<void(StalledKeyring&)> ask; // with the key known stored; none: the start's own reading
    };
    const Case cases[] = {
        {"the start's reading of the key", nullptr},
        {"a removal of the key", [](StalledKeyring& k) { k.settings->removeKey(); }},
        {"a cloud run asking for the key",
         [](StalledKeyring& k) {
             const std::string picture = k.h.picture("reference.png");
             k.store->addCharacter("Ada");
             const Uuid id = k.store->project().characters.back().id;
             k.store->editProject([&](Project& p) { p.character(id)->referenceImagePaths.push_back(picture); });
             k.store->processCharacter(id);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StalledKeyring k(std::chrono::minutes(10)); // a deadline no test waits out
        if (c.ask) {
            k.knownStored();
            c.ask(k);
        }
        ASSERT_TRUE(k.turnsWhileTheKeyringWaits());
        k.store->editProject([](Project& p) { p.title = "Edited just before quitting"; });
        const Uuid projectID = k.store->project().id;
        const ProjectLibrary library(k.h.projectsRoot(), k.h.settings);
        std::optional<std::string> savedWhenAbandoned;
        k.keyring.onAbandon = [&] {
            if (!savedWhenAbandoned)
                savedWhenAbandoned = library.loadProject(projectID).value_or(Project{}).title;
        };

        EXPECT_TRUE(k.storeGoesWhileTheKeyringHolds()) << "the store waited for the keyring";
        EXPECT_GE(k.keyring.abandonedWaits(), 1);
        EXPECT_EQ(savedWhenAbandoned, "Edited just before quitting") << "saved before the keyring was let go";
        EXPECT_EQ(k.keyring.memory.stored(FalKeyStore::kService, FalKeyStore::kAccount), kTestKey)
            << "no answer removed or wrote nothing";
        EXPECT_TRUE(k.h.vendor.requests().empty()) << "nothing went out without a key";
    }
}

// Connect in the key sheet while the keyring keeps the save waiting, then quit (what
// the program does once the project is saved): the save ends with no answer, not as
// a stored key, and the sheet's thread is free to go.
TEST(StalledKeyring, AKeySaveUnderWayAtQuitIsNoSuccess)
{
    const std::string newKey = "0B5E2C4A-1234-4ABC-9DEF-0123456789AB:0123456789abcdef0123456789ABCDEF";
    StalledKeyring k(std::chrono::minutes(10));
    test::FakeDesktop desktop;
    KeySetupContext c;
    c.secrets = &k.keyring;
    c.http = &sharedHttpClient();
    c.endpoints = k.h.vendor.endpoints();
    c.clipboard = &k.h.clipboard;
    c.desktop = &desktop;
    c.watchInterval = std::chrono::milliseconds(0);
    KeySetupController sheet(k.store.get(), std::move(c));
    // Should the save still wait, the sheet (which joins it) must not wait out the ceiling.
    const auto letGo = qScopeGuard([&] { k.keyring.release(); });
    QSignalSpy saved(&sheet, &KeySetupController::keySaved);
    sheet.verifyAndSave(QString::fromStdString(newKey));
    ASSERT_TRUE(k.turnsWhileTheKeyringWaits(2)) << "the start's reading and the save both wait";

    k.store->abandonKeyringRequests();
    ASSERT_TRUE(waitUntil([&] { return !sheet.isValidating(); }, 60000)) << "the save still waits for the keyring";
    EXPECT_EQ(sheet.errorMessage().toStdString(), kNoAnswer);
    EXPECT_EQ(saved.count(), 0);
    ASSERT_TRUE(k.settlesAt(KeyState::unanswered)) << "no answer, never a missing key";
    EXPECT_EQ(k.keyring.memory.stored(FalKeyStore::kService, FalKeyStore::kAccount), kTestKey);
}
