/*
 * Tests a key-setup controller that watches the clipboard for a copied API key, checks it against
 * a fake vendor, saves it in a keyring and then takes it off the clipboard. Each test builds a
 * KeySheet, which connects the controller to a sample project store, an in-memory keyring, a
 * memory or held clipboard and a fake desktop. The test drives the watch itself: look runs one
 * tick and waits for any clipboard read it started, settle waits for the check to end, and checks
 * counts the verify requests the vendor received. HeldClipboard blocks each read until it is
 * released, so tests can change the sheet or the clipboard while a read is in flight. LoopTurns
 * shows that the event loop kept turning during that time.
 */
#include "cloud/FalCredentialError.h"
#include "cloud/FalError.h"
#include "cloud/FalKeyStore.h"
#include "cloud/MemorySecretStore.h"
#include "fakes/FakeDesktop.h"
#include "fakes/VendorReplies.h"
#include "pipeline/HeldClipboard.h"
#include "pipeline/StoreHarness.h"
#include "screens/keysetup/KeySetupController.h"

#include <QCoreApplication>
#include <QSignalSpy>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

#include <condition_variable>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <thread>

using namespace vl;
using namespace vl::screens;
using vl::testing::kTestKey;
using vl::testing::HeldClipboard;
using vl::testing::StoreHarness;
using vl::testing::waitUntil;

namespace {

// A second key in the same form as kTestKey, used wherever a copy must differ from the first key.
constexpr const char* kOtherKey = "6FA459EA-EE8A-3CA4-894E-DB77E160355E:fedcba9876543210fedcba9876543210";

// The sentence shown for a refused key, taken from the error type so the tests do not repeat its
// wording.
std::string invalidKeyText() { return FalCredentialError::invalidKey().what(); }

// Counts the turns of the window's event loop.
struct LoopTurns {
    // The 10 ms timer fires only while something spins the event loop, so a rising count shows the
    // window thread was not blocked.
    LoopTurns()
    {
        QObject::connect(&timer, &QTimer::timeout, [this] { ++count; });
        timer.start(10);
    }
    // Waits for a few more turns.
    bool more() const
    {
        // Takes a snapshot of the count and waits up to 30 s for five more timer ticks: from 12 it
        // waits for 17. A false result means the loop stalled.
        const int at = count;
        return waitUntil([&] { return count >= at + 5; }, 30000);
    }
    QTimer timer;
    int count = 0;
};

// A controller over a store, an in-memory keyring, a memory clipboard (or the one
// given) and the fake vendor; the watch does not run by itself: the test ticks.
struct KeySheet {
    // A null pointer selects the sheet's own MemoryClipboard; tests that need reads to block pass
    // a HeldClipboard instead.
    explicit KeySheet(Clipboard* given = nullptr) : givenClipboard(given)
    {
        store = h.make(ProjectStore::sampleProject());
        controller = makeController();
    }

    // Builds a new context for each controller from the sheet's members, so the keyring, clipboard
    // and desktop must outlive the controller.
    std::unique_ptr<KeySetupController> makeController()
    {
        KeySetupContext c;
        c.secrets = &secrets;
        c.http = &sharedHttpClient();
        c.endpoints = h.vendor.endpoints();
        c.clipboard = givenClipboard ? givenClipboard : &clipboard;
        c.desktop = &desktop;
        c.watchInterval = std::chrono::milliseconds(0);
        return std::make_unique<KeySetupController>(store.get(), std::move(c));
    }

    // Waits for the verification under way to end and its outcome to land.
    bool settle()
    {
        return waitUntil([&] { return !controller->isValidating(); });
    }
    // One tick of the watch, and the reading of a new copy it started.
    bool look()
    {
        // The tick may start an asynchronous read of a new copy. Once isReadingClipboard drops,
        // the read has landed and any check it started is already running, so callers usually
        // follow with settle.
        controller->tick();
        return waitUntil([&] { return !controller->isReadingClipboard(); });
    }
    void copy(const std::string& text) { clipboard.setText(text); }
    // Counts every verify request the fake vendor saw, refused ones included, so it measures how
    // many checks actually reached the vendor.
    std::size_t checks() const { return h.vendor.requests(fakes::Route::verifyKey).size(); }
    // Reads the key back through FalKeyStore, as the app would load it. The const_cast is needed
    // because this helper is const while FalKeyStore takes a mutable store.
    std::optional<std::string> savedKey() const { return FalKeyStore(const_cast<MemorySecretStore&>(secrets)).loadKey(); }

    // Members are destroyed in reverse order, so the controller goes first, before the store,
    // clipboards, keyring and harness it points at.
    StoreHarness h;
    MemorySecretStore secrets;
    MemoryClipboard clipboard;
    Clipboard* givenClipboard = nullptr;
    test::FakeDesktop desktop;
    std::unique_ptr<ProjectStore> store;
    std::unique_ptr<KeySetupController> controller;
};

} // namespace

// A key already on the clipboard when the sheet opens is the starting point, not a new copy, so
// three ticks start no check and send no request.
TEST(KeySetup, OpensIdleAndIgnoresAKeyAlreadyOnTheClipboard)
{
    KeySheet s;
    s.copy(kTestKey);
    s.controller->open();
    EXPECT_EQ(s.controller->footerText(), "Sign in or create an account, then create and copy an API key.");
    EXPECT_FALSE(s.controller->isValidating());
    for (int i = 0; i < 3; ++i)
        s.controller->tick();
    EXPECT_FALSE(s.controller->isValidating());
    EXPECT_EQ(s.checks(), 0u);
    EXPECT_FALSE(s.store->hasFalAPIKey());
}

// An exact copy and a copy padded with whitespace must both be trimmed to the same key before it
// is sent and stored.
TEST(KeySetup, ACopiedKeyIsVerifiedSavedAndTakenOffTheClipboard)
{
    struct Case {
        const char* name;
        std::string copied;
    };
    for (const Case& c : {Case{"exact", kTestKey}, Case{"padded", std::string("  ") + kTestKey + "\n"}}) {
        SCOPED_TRACE(c.name);
        KeySheet s;
        s.controller->open();
        s.copy(c.copied);
        ASSERT_TRUE(s.look());
        EXPECT_TRUE(s.controller->isValidating());
        EXPECT_EQ(s.controller->footerText(), "Verifying the copied key with fal.ai...");
        ASSERT_TRUE(s.settle());

        EXPECT_EQ(s.checks(), 1u);
        const auto check = s.h.vendor.requests(fakes::Route::verifyKey).front();
        // The key goes to the vendor as "Key " followed by the bare key; padding from the second
        // case must not appear here.
        EXPECT_EQ(check.header("authorization"), std::string("Key ") + kTestKey);
        EXPECT_EQ(s.secrets.stored(FalKeyStore::kService, FalKeyStore::kAccount), std::string(kTestKey));
        EXPECT_TRUE(s.store->hasFalAPIKey());
        EXPECT_FALSE(s.clipboard.text().has_value()) << "the key does not stay on the clipboard";
        EXPECT_FALSE(s.controller->hasError());
        EXPECT_EQ(s.controller->statusMessage(),
                  "Connected. The key was saved in the system keyring and removed from the clipboard.");

        // Clearing counted as a change; the next look finds nothing to do.
        ASSERT_TRUE(s.look());
        EXPECT_FALSE(s.controller->isValidating());
        EXPECT_EQ(s.checks(), 1u);
    }
}

// HeldClipboard counts reads started and reads still held, and records any read made on the window
// thread. LoopTurns proves the loop kept turning while a read was stuck.
TEST(KeySetup, AClipboardThatTakesItsTimeIsReadWhileTheWindowTurns)
{
    HeldClipboard held;
    KeySheet s(&held);
    LoopTurns turns;
    s.controller->open();
    held.memory.setText(kTestKey);
    s.controller->tick();
    ASSERT_TRUE(waitUntil([&] { return held.held() == 1; })) << "the new copy is being read";
    ASSERT_TRUE(turns.more());
    EXPECT_EQ(held.held(), 1);
    EXPECT_FALSE(s.controller->isValidating()) << "nothing is checked before the copy is read";

    // Read: the key is checked and saved, then the clipboard is read again before the
    // key is taken off it, and the window turns meanwhile too.
    held.release();
    // When a second read starts, the key is already saved but still on the clipboard. So the
    // controller reads the clipboard again to confirm it still holds the key before clearing it.
    ASSERT_TRUE(waitUntil([&] { return held.started() == 2; }, 30000));
    ASSERT_TRUE(turns.more());
    EXPECT_EQ(held.held(), 1);
    EXPECT_TRUE(s.controller->isValidating());
    EXPECT_EQ(s.savedKey(), std::string(kTestKey));
    EXPECT_EQ(held.memory.text(), std::string(kTestKey));
    held.release();
    ASSERT_TRUE(s.settle());
    EXPECT_FALSE(held.memory.text().has_value()) << "the key is taken off the clipboard once read";
    EXPECT_EQ(s.controller->statusMessage(),
              "Connected. The key was saved in the system keyring and removed from the clipboard.");
    // No read ran on the window thread, so a clipboard owner that answers slowly cannot freeze the
    // window.
    EXPECT_EQ(held.onWindowThread(), 0);
}

// The program leaves while the sheet's look at a new copy waits for the clipboard's
// owner: the sheet and the store go at once, and the late answer lands nowhere.
TEST(KeySetup, LeavingNeverWaitsForALookAtTheClipboard)
{
    HeldClipboard held;
    // The sheet is on the heap so it can be destroyed while its read is still held.
    auto s = std::make_unique<KeySheet>(&held);
    s->controller->open();
    held.memory.setText(kTestKey);
    s->controller->tick();
    ASSERT_TRUE(waitUntil([&] { return held.held() == 1; }));

    // The sheet goes, then the store.
    EXPECT_TRUE(endsWithoutWaitingForTheReading(held, [&] { s.reset(); }))
        << "leaving waited for the reading";
    EXPECT_EQ(held.held(), 1);

    // The held read is let go only after the sheet is gone. The key still being on the clipboard
    // shows the late result started no check and no clear.
    held.release();
    ASSERT_TRUE(waitUntil([&] { return held.held() == 0; }));
    EXPECT_EQ(held.memory.text(), std::string(kTestKey)) << "nothing acted on the late answer";
}

// Each case starts a read of kTestKey and disturbs the sheet or the clipboard while that read is
// held. The read's result counts only if nothing changed since it began. Reopening means no check
// happens and the key stays. A new key means the stale read is dropped and kOtherKey is checked. A
// new copy made before the clear means the key is saved but the new text is left alone.
TEST(KeySetup, AReadingCountsOnlyWhileTheSheetAndTheClipboardAreAsWhenItBegan)
{
    struct Case {
        const char* name;
        // A null meanwhile selects the branch that lets the first read land and changes the
        // clipboard during the read made before the clear.
        std::function<void(KeySheet&, HeldClipboard&)> meanwhile; // while the first copy is read
        std::size_t checks;                                        // once every look has landed
        std::optional<std::string> saved;
        std::optional<std::string> onClipboard;
    };
    const std::vector<Case> cases = {
        {"nothing", [](KeySheet&, HeldClipboard&) {}, 1, kTestKey, std::nullopt},
        {"the sheet opened afresh", [](KeySheet& s, HeldClipboard&) { s.controller->close(); s.controller->open(); },
         0, std::nullopt, kTestKey},
        {"another key copied", [](KeySheet&, HeldClipboard& held) { held.memory.setText(kOtherKey); }, 1, kOtherKey,
         std::nullopt},
        {"another copy made before the key is taken off", nullptr, 1, kTestKey, "a shopping list"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HeldClipboard held;
        KeySheet s(&held);
        s.controller->open();
        held.memory.setText(kTestKey);
        s.controller->tick();
        ASSERT_TRUE(waitUntil([&] { return held.held() == 1; }));
        if (c.meanwhile) {
            c.meanwhile(s, held);
        } else {
            // The first reading lands; the one before the key is taken off is held
            // while another copy is made.
            held.release();
            ASSERT_TRUE(waitUntil([&] { return held.started() == 2; }, 30000));
            held.memory.setText("a shopping list");
        }
        for (int i = 0; i < 5; ++i)
            held.release(); // every reading from now on goes through
        // Waits for reads, then for any check, then looks once more so a copy made during the
        // stale read is taken up. Only after that are the counts compared.
        ASSERT_TRUE(waitUntil([&] { return !s.controller->isReadingClipboard(); }));
        ASSERT_TRUE(s.settle());
        ASSERT_TRUE(s.look()); // the next tick reads a copy made meanwhile
        ASSERT_TRUE(s.settle());
        EXPECT_EQ(s.checks(), c.checks);
        EXPECT_EQ(s.savedKey(), c.saved);
        EXPECT_EQ(held.memory.text(), c.onClipboard);
        EXPECT_EQ(held.onWindowThread(), 0);
    }
}

// Clipboard text not shaped like a key is ignored by the watch. A typed key is trimmed, checked
// and saved without touching the clipboard, and the field is emptied once it succeeds.
TEST(KeySetup, AManualKeyLeavesOtherClipboardTextAlone)
{
    KeySheet s;
    s.controller->open();
    s.copy("a shopping list");
    ASSERT_TRUE(s.look());
    EXPECT_FALSE(s.controller->isValidating()) << "text without the key's form is ignored";

    s.controller->setManualKey(QString(" ") + kTestKey);
    EXPECT_TRUE(s.controller->canVerifyManualKey());
    s.controller->verifyManualKey();
    EXPECT_FALSE(s.controller->canVerifyManualKey()) << "no second check while one runs";
    ASSERT_TRUE(s.settle());
    EXPECT_EQ(s.savedKey(), std::string(kTestKey));
    EXPECT_EQ(s.clipboard.text(), std::string("a shopping list"));
    EXPECT_EQ(s.controller->statusMessage(), "Connected. The key was saved in the system keyring.");
    EXPECT_TRUE(s.controller->manualKey().isEmpty());
    EXPECT_TRUE(s.store->hasFalAPIKey());
}

// The banner asking for a key is no longer true once a key is stored, whether the sheet
// saved it or the keyring was read again; a banner about anything else stays.
TEST(KeySetup, AStoredKeyTakesDownTheBannerThatAskedForOne)
{
    const std::string askedForKey = FalError::missingAPIKey().what();
    const std::string otherBanner = FalError::timedOut().what();
    const auto bySheet = [](KeySheet& s) {
        s.controller->open();
        s.copy(kTestKey);
        ASSERT_TRUE(s.look());
        ASSERT_TRUE(s.settle());
    };
    const auto byKeyring = [](KeySheet& s) {
        // The loader returns kTestKey, so the refresh finds a key. The state leaving missing shows
        // the refresh has landed.
        s.store->refreshKeyState([] { return std::optional<std::string>(kTestKey); });
        ASSERT_TRUE(waitUntil([&] { return s.store->keyState() != KeyState::missing; }));
    };
    struct Case {
        const char* name;
        bool askedForKey; // the banner shown is the one asking for a key
        std::function<void(KeySheet&)> storeKey;
    };
    const Case cases[] = {
        {"the sheet saves a copied key", true, bySheet},
        {"the keyring is read again", true, byKeyring},
        {"another banner, the sheet saves a key", false, bySheet},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KeySheet s;
        // Waiting for the key state to read missing first keeps the later banner check from racing
        // the store's own key lookup.
        ASSERT_TRUE(waitUntil([&] { return s.store->keyState() == KeyState::missing; }));
        // A frame asked for without a key: the banner asks for one.
        Project p = s.store->project();
        // A processed character and one planned chunk let generateFrame get far enough to need a
        // key, which raises the missing-key banner.
        p.characters = {vl::testing::processedCharacter(s.h.vendor.url("/media/mara.png"))};
        p.primaryCharacterID = p.characters[0].id;
        p.chunks = {vl::testing::plannedChunk(1)};
        s.store->setProject(p);
        s.store->generateFrame(p.chunks[0].id);
        ASSERT_TRUE(StoreHarness::waitForIdle(*s.store));
        ASSERT_EQ(s.store->lastError(), askedForKey);
        if (!c.askedForKey)
            s.store->setLastError(otherBanner);

        c.storeKey(s);
        EXPECT_TRUE(s.store->hasFalAPIKey());
        // Only the banner asking for a key is removed; the timeout banner set in the third case
        // survives the save.
        EXPECT_EQ(s.store->lastError(), c.askedForKey ? std::nullopt : std::optional<std::string>(otherBanner));
    }
}

TEST(KeySetup, ACopyMadeDuringACheckIsTakenUpRightAfterIt)
{
    KeySheet s;
    // The first check answers slowly, so the second copy lands while it runs.
    s.h.vendor.inject(fakes::Route::verifyKey, [] {
        auto r = fakes::replies::keyAccepted();
        r.delay = std::chrono::milliseconds(400);
        return r;
    }());
    s.controller->open();
    s.copy(kTestKey);
    ASSERT_TRUE(s.look());
    ASSERT_TRUE(s.controller->isValidating());
    s.copy(kOtherKey);
    s.controller->tick(); // skipped: a check is running
    ASSERT_TRUE(s.settle());
    EXPECT_EQ(s.checks(), 1u);
    EXPECT_EQ(s.savedKey(), std::string(kTestKey));
    // The clipboard is cleared only while it still holds the key that was checked, so the newer
    // key stays.
    EXPECT_EQ(s.clipboard.text(), std::string(kOtherKey)) << "a different key stays on the clipboard";

    // The copy skipped during the check is still new to the watch, so this look checks it and the
    // new key replaces the saved one.
    ASSERT_TRUE(s.look());
    ASSERT_TRUE(s.settle());
    EXPECT_EQ(s.checks(), 2u);
    EXPECT_EQ(s.savedKey(), std::string(kOtherKey));
}

TEST(KeySetup, ARefusedKeyShowsWhyAndIsNotRetriedUntilTheClipboardChanges)
{
    KeySheet s;
    // The refusal answers a single request; later checks get the fake vendor's normal acceptance,
    // as the second check below shows.
    s.h.vendor.inject(fakes::Route::verifyKey, fakes::replies::refusal(401, "No"), 1);
    s.controller->open();
    s.copy(kTestKey);
    ASSERT_TRUE(s.look());
    ASSERT_TRUE(s.settle());
    EXPECT_TRUE(s.controller->hasError());
    EXPECT_EQ(s.controller->footerText().toStdString(), invalidKeyText());
    EXPECT_FALSE(s.store->hasFalAPIKey());
    EXPECT_FALSE(s.savedKey().has_value());
    EXPECT_EQ(s.clipboard.text(), std::string(kTestKey)) << "a refused key is not cleared";

    // With the refused key unchanged on the clipboard, further ticks start no check.
    for (int i = 0; i < 3; ++i)
        s.controller->tick();
    EXPECT_EQ(s.checks(), 1u);

    // The same key copied again is a new copy: checked again, and this time accepted.
    s.copy(kTestKey);
    ASSERT_TRUE(s.look());
    EXPECT_FALSE(s.controller->hasError()) << "a new attempt replaces the error at once";
    ASSERT_TRUE(s.settle());
    EXPECT_EQ(s.checks(), 2u);
    EXPECT_TRUE(s.store->hasFalAPIKey());
}

TEST(KeySetup, TheSameKeyCopiedTwiceIsCheckedTwice)
{
    KeySheet s;
    s.controller->open();
    for (int i = 0; i < 2; ++i) {
        s.copy(kTestKey);
        ASSERT_TRUE(s.look());
        ASSERT_TRUE(s.settle());
    }
    EXPECT_EQ(s.checks(), 2u);
}

// Each case sets up a failure and checks a typed key. The clipboard holds kTestKey from before
// open, so the watch ignores it. Spaces only fail locally with no request. Keyring failures come
// after the vendor accepts the key, so one request is counted but nothing is stored.
TEST(KeySetup, FailuresShowTheirSentenceAndChangeNothing)
{
    struct Case {
        const char* name;
        std::function<void(KeySheet&)> arrange;
        QString typed;
        std::string message;
        std::size_t checks;
    };
    const std::vector<Case> cases = {
        {"keyring refuses the write", [](KeySheet& s) { s.secrets.failWrites(SecretStatus::accessDenied); },
         kTestKey, FalCredentialError::keychain(SecretStatus::accessDenied).what(), 1},
        {"keyring does not answer", [](KeySheet& s) { s.secrets.failWrites(SecretStatus::noAnswer); }, kTestKey,
         FalCredentialError::keyringNoAnswer().what(), 1},
        {"spaces only", [](KeySheet&) {}, "   ", invalidKeyText(), 0},
        {"vendor error",
         [](KeySheet& s) { s.h.vendor.inject(fakes::Route::verifyKey, fakes::Reply::text("down", 503)); }, kTestKey,
         FalCredentialError::validationFailed(503, "").what(), 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KeySheet s;
        s.copy(kTestKey);
        c.arrange(s);
        s.controller->open();
        s.controller->setManualKey(c.typed);
        EXPECT_TRUE(s.controller->canVerifyManualKey()) << "only an empty field disables the button";
        s.controller->verifyManualKey();
        ASSERT_TRUE(s.settle());
        EXPECT_EQ(s.controller->errorMessage().toStdString(), c.message);
        EXPECT_EQ(s.checks(), c.checks);
        EXPECT_FALSE(s.store->hasFalAPIKey());
        EXPECT_FALSE(s.secrets.stored(FalKeyStore::kService, FalKeyStore::kAccount).has_value());
        EXPECT_EQ(s.clipboard.text(), std::string(kTestKey));
        EXPECT_EQ(s.controller->manualKey(), c.typed) << "the typed key stays for another try";
    }
}

// Built by hand because it needs endpoints other than the fake vendor's. Declared after s, so it
// is destroyed before the sheet's members.
TEST(KeySetup, AnUnreachableVendorSaysTheCheckIsUnavailable)
{
    KeySheet s;
    KeySetupContext c;
    c.secrets = &s.secrets;
    c.http = &sharedHttpClient();
    c.endpoints = FalEndpoints::loopback("http://127.0.0.1:1"); // nothing listens there
    c.clipboard = &s.clipboard;
    c.watchInterval = std::chrono::milliseconds(0);
    KeySetupController controller(s.store.get(), c);
    controller.open();
    // Calls verifyAndSave directly, skipping both the clipboard watch and the typed field.
    controller.verifyAndSave(kTestKey);
    ASSERT_TRUE(waitUntil([&] { return !controller.isValidating(); }));
    EXPECT_EQ(controller.errorMessage().toStdString(), FalCredentialError::validationUnavailable().what());
}

TEST(KeySetup, ACheckOutlivingTheSheetStillSavesAndTeardownWaitsForIt)
{
    KeySheet s;
    auto slow = fakes::replies::keyAccepted();
    slow.delay = std::chrono::milliseconds(300);
    s.h.vendor.inject(fakes::Route::verifyKey, slow);
    s.controller->open();
    s.controller->setManualKey(kTestKey);
    s.controller->verifyManualKey();
    // Closing while a check runs does not cancel it: the key is still saved once the check
    // settles.
    s.controller->close();
    EXPECT_TRUE(s.controller->manualKey().isEmpty()) << "closing forgets the typed key";
    ASSERT_TRUE(s.settle());
    EXPECT_TRUE(s.store->hasFalAPIKey());
    EXPECT_EQ(s.savedKey(), std::string(kTestKey));

    // Destroyed while a check runs: it is stopped and joined, nothing lands afterwards.
    auto held = fakes::replies::keyAccepted();
    held.delay = std::chrono::milliseconds(2000);
    s.h.vendor.inject(fakes::Route::verifyKey, held);
    // Resets the flag so that any save by the second check would show up in the final expectation.
    s.store->setHasFalAPIKey(false);
    s.controller->verifyAndSave(kOtherKey);
    s.controller.reset();
    // The spin gives any result already queued a chance to be delivered before the flag is read.
    vl::testing::spin(50);
    EXPECT_FALSE(s.store->hasFalAPIKey());
}

TEST(KeySetup, ReopeningStartsAfresh)
{
    KeySheet s;
    s.h.vendor.inject(fakes::Route::verifyKey, fakes::replies::refusal(403, "No"), 1);
    s.controller->open();
    // The sheet is on the keys page before closing, so the final expectation shows that reopening
    // drops the page state along with the error.
    s.controller->setCurrentURL(QUrl("https://fal.ai/dashboard/keys"));
    s.controller->verifyAndSave(kTestKey);
    ASSERT_TRUE(s.settle());
    ASSERT_TRUE(s.controller->hasError());
    s.controller->close();
    s.controller->open();
    EXPECT_FALSE(s.controller->hasError());
    EXPECT_EQ(s.controller->statusMessage(), KeySetupController::initialStatus());
    EXPECT_FALSE(s.controller->isOnKeysPage());
}

TEST(KeySetup, KeysPageIsFoundInTheDecodedPathOnly)
{
    // Only the decoded path counts. An encoded slash still matches, and extra segments around the
    // path are allowed. A path that appears only in a query parameter does not match, and an empty
    // address never does.
    const std::vector<std::pair<const char*, bool>> cases = {
        {"https://fal.ai/dashboard/keys", true},
        {"https://fal.ai/dashboard/keys?tab=api", true},
        {"https://fal.ai/dashboard%2Fkeys", true},
        {"https://fal.ai/team/x/dashboard/keys/new", true},
        {"https://fal.ai/login?next=/dashboard/keys", false},
        {"https://fal.ai/dashboard", false},
        {"", false},
    };
    for (const auto& [address, expected] : cases)
        EXPECT_EQ(KeySetupController::isKeysPage(QUrl(address)), expected) << address;
}

TEST(KeySetup, OpenInBrowserAsksTheDesktopForTheKeysPage)
{
    KeySheet s;
    // Goes through the injected desktop, so the test sees the requested URL instead of a browser
    // opening.
    s.controller->openInBrowser();
    ASSERT_EQ(s.desktop.opened.size(), 1u);
    EXPECT_EQ(s.desktop.opened.front(), QUrl("https://fal.ai/dashboard/keys"));
}

TEST(KeySetup, TheKeyNeverReachesALogOrAFile)
{
    // The handler is a captureless lambda converted to a function pointer, so it can reach only a
    // static list.
    static QStringList messages;
    messages.clear();
    const QtMessageHandler previous = qInstallMessageHandler(
        [](QtMsgType, const QMessageLogContext&, const QString& message) { messages << message; });
    const QString home = qEnvironmentVariable("HOME");
    const std::filesystem::path errFile = std::filesystem::path(home.toStdString()) / "stderr.txt";
    // Flushing before redirecting keeps earlier buffered output out of the capture. Flushing again
    // afterwards makes everything written reach the file before fd 2 is restored.
    std::fflush(stderr);
    const int savedErr = ::dup(2);
    FILE* capture = std::fopen(errFile.c_str(), "w");
    ::dup2(::fileno(capture), 2);
    {
        // Runs one clipboard key that is accepted and one typed key that is refused, so both
        // success and failure paths get a chance to write.
        KeySheet s;
        s.controller->open();
        s.copy(std::string(" ") + kTestKey);
        ASSERT_TRUE(s.look());
        ASSERT_TRUE(s.settle());
        s.h.vendor.inject(fakes::Route::verifyKey, fakes::replies::refusal(401, "No"));
        s.controller->setManualKey(kOtherKey);
        s.controller->verifyManualKey();
        ASSERT_TRUE(s.settle());
        EXPECT_TRUE(s.store->hasFalAPIKey());
    }
    std::fflush(stderr);
    ::dup2(savedErr, 2);
    ::close(savedErr);
    std::fclose(capture);
    qInstallMessageHandler(previous);

    const std::string secret = std::string(kTestKey).substr(37);
    const std::string other = std::string(kOtherKey).substr(37);
    for (const QString& m : messages)
        EXPECT_FALSE(m.contains(QString::fromStdString(secret)) || m.contains(QString::fromStdString(other)));
    // Every regular file under HOME, the stderr capture included, is read whole as bytes and
    // searched for either key.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(home.toStdString())) {
        if (!entry.is_regular_file())
            continue;
        std::ifstream in(entry.path(), std::ios::binary);
        const std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_EQ(content.find(secret), std::string::npos) << entry.path();
        EXPECT_EQ(content.find(other), std::string::npos) << entry.path();
    }
}
