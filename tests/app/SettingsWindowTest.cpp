#include "ShellHarness.h"

#include "app/AppShell.h"
#include "cloud/FalCredentialError.h"
#include "cloud/FalKeyStore.h"
#include "cloud/MemorySecretStore.h"
#include "fakes/FakeDesktop.h"
#include "fakes/FocusRings.h"
#include "model/MediaLibrary.h"
#include "pipeline/FakeTranscriber.h"

#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>
#include <future>

using namespace vl;
using namespace vl::app;
using vl::testing::kTestKey;
using vl::testing::StoreHarness;
using vl::testing::waitUntil;
using vl::testing::ShellHarness;
using vl::testing::typeText;


TEST(SettingsWindow, ShowsTheEngineTheKeyAndTheVersion)
{
    ShellHarness s;
    ASSERT_NE(s.window, nullptr);
    QQuickWindow* w = s.openSettings();
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->width(), 460);
    ShellHarness::settle(w, "settings-no-key");
    EXPECT_EQ(ShellHarness::text(w, "connectionChip"), "Not connected");
    EXPECT_EQ(ShellHarness::text(w, "connectButton"), "Connect Fal");
    EXPECT_FALSE(ShellHarness::item(w, "removeKeyButton")->isVisible());
    EXPECT_TRUE(ShellHarness::text(w, "versionText").startsWith("Version "));

    FalKeyStore(s.secrets).saveKey(kTestKey);
    s.store->setHasFalAPIKey(true);
    ShellHarness::settle(w, "settings-key");
    EXPECT_EQ(ShellHarness::text(w, "connectionChip"), "Connected");
    EXPECT_EQ(ShellHarness::text(w, "connectButton"), "Replace Key");
    QQuickItem* remove = ShellHarness::item(w, "removeKeyButton");
    ASSERT_TRUE(remove->isVisible());

    s.secrets.failRemovals(SecretStatus::accessDenied);
    ShellHarness::tap(w, remove);
    ASSERT_TRUE(waitUntil([&] { return ShellHarness::item(w, "credentialError")->isVisible(); }));
    ShellHarness::settle(w, "settings-removal-failed");
    EXPECT_TRUE(s.store->hasFalAPIKey());
    s.secrets.failRemovals(std::nullopt);
    ShellHarness::tap(w, remove);
    ASSERT_TRUE(waitUntil([&] { return s.store->keyState() == KeyState::missing; }));
    ShellHarness::settle(w);
    EXPECT_FALSE(ShellHarness::item(w, "credentialError")->isVisible());
    EXPECT_TRUE(s.warnings.isEmpty()) << s.warnings.join('\n').toStdString();
}

TEST(SettingsWindow, AKeyringThatTakesItsTimeOrNeverAnswersIsSaidAndOffersNothingToReplace)
{
    // The key may well be stored: until the keyring answers nothing offers to connect or
    // replace it, and a keyring past its deadline is said where the key is shown.
    std::promise<void> deadline;
    std::shared_future<void> passed = deadline.get_future().share();
    ShellHarness s(true, {}, [passed]() -> std::optional<std::string> {
        passed.wait();
        throw FalCredentialError::keyringNoAnswer();
    });
    ASSERT_NE(s.window, nullptr);
    QQuickWindow* w = s.openSettings();
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(s.store->keyState(), KeyState::checking);
    ShellHarness::settle(w, "settings-key-checking");
    EXPECT_EQ(ShellHarness::text(w, "connectionChip"), "Checking");
    EXPECT_FALSE(ShellHarness::item(w, "connectButton")->isVisible());
    EXPECT_FALSE(ShellHarness::item(w, "removeKeyButton")->isVisible());

    deadline.set_value();
    ASSERT_TRUE(waitUntil([&] { return s.store->keyState() == KeyState::unanswered; }));
    ShellHarness::settle(w, "settings-key-unanswered");
    EXPECT_EQ(ShellHarness::text(w, "connectionChip"), "No answer");
    EXPECT_FALSE(ShellHarness::item(w, "connectButton")->isVisible());
    EXPECT_FALSE(ShellHarness::item(w, "removeKeyButton")->isVisible());
    EXPECT_TRUE(s.warnings.isEmpty()) << s.warnings.join('\n').toStdString();
}

// An engine installed or removed while the window is open shows in its row.
// A keyboard user closes the window with Escape or Ctrl+W, from wherever its focus is.
TEST(SettingsWindow, EscapeOrCtrlWClosesIt)
{
    ShellHarness s;
    ASSERT_NE(s.window, nullptr);
    const struct {
        const char* label;
        QKeyCombination keys;
    } cases[] = {
        {"Escape", QKeyCombination(Qt::Key_Escape)},
        {"Ctrl+W", QKeyCombination(Qt::ControlModifier, Qt::Key_W)},
    };
    for (const auto& c : cases) {
        QQuickWindow* w = s.openSettings();
        ASSERT_NE(w, nullptr) << c.label;
        w->requestActivate();
        ASSERT_TRUE(QTest::qWaitForWindowActive(w)) << c.label;
        QTest::keyClick(w, c.keys.key(), c.keys.keyboardModifiers());
        EXPECT_TRUE(waitUntil([&] { return !w->isVisible(); })) << c.label;
    }
    EXPECT_TRUE(s.warnings.isEmpty()) << s.warnings.join('\n').toStdString();
}

// Ctrl+Q quits from every window of the program as File's Quit does (the main window
// closes, saving, and the program is asked to quit): from Settings, from a sheet over the
// main window and from the key sheet over Settings; and once only from the main window.
TEST(SettingsWindow, CtrlQQuitsFromEveryWindow)
{
    struct Case {
        const char* label;
        std::function<QQuickWindow*(ShellHarness&)> open;
    };
    const Case cases[] = {
        {"the main window", [](ShellHarness& s) { return s.window; }},
        {"Settings", [](ShellHarness& s) { return s.openSettings(); }},
        {"the contribution sheet",
         [](ShellHarness& s) {
             s.shell->support().presentFromMenu();
             return s.window->findChild<QQuickWindow*>("contributionSheet");
         }},
        {"the key sheet over Settings",
         [](ShellHarness& s) {
             QQuickWindow* settings = s.openSettings();
             if (settings)
                 QMetaObject::invokeMethod(s.keySheet(), "open");
             return s.keySheet();
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        ShellHarness s;
        ASSERT_NE(s.window, nullptr);
        int quits = 0;
        QObject::connect(s.engine.get(), &QQmlEngine::quit, [&] { ++quits; });
        s.store->editProject([](Project& p) { p.title = "Quit from anywhere"; });
        QQuickWindow* w = c.open(s);
        ASSERT_NE(w, nullptr);
        ASSERT_TRUE(waitUntil([&] { return w->isVisible(); }));
        w->requestActivate();
        ASSERT_TRUE(QTest::qWaitForWindowActive(w));
        QTest::keyClick(w, Qt::Key_Q, Qt::ControlModifier);
        s.settle();
        EXPECT_EQ(quits, 1);
        EXPECT_FALSE(s.window->isVisible()) << "the main window closes as File's Quit closes it";
        const auto saved = ProjectLibrary(s.h.projectsRoot(), s.h.settings).loadProject(s.store->project().id);
        ASSERT_TRUE(saved);
        EXPECT_EQ(saved->title, "Quit from anywhere");
        EXPECT_TRUE(s.warnings.isEmpty()) << s.warnings.join('\n').toStdString();
    }
}

TEST(SettingsWindow, TheEngineRowFollowsTheEngineWhileTheWindowIsOpen)
{
    auto engine = std::make_shared<vl::testing::FakeTranscriber>("On-device Speech");
    PipelineServices engines;
    engines.transcriber = engine;
    ShellHarness s(true, engines);
    ASSERT_NE(s.window, nullptr);
    QQuickWindow* w = s.openSettings();
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(ShellHarness::text(w, "engineName"), "On-device Speech");

    engine->setName("Local Whisper");
    EXPECT_TRUE(waitUntil([&] { return ShellHarness::text(w, "engineName") == "Local Whisper"; }));
    EXPECT_EQ(ShellHarness::text(w, "engineChip"), "Ready");
    engine->setName("None");
    EXPECT_TRUE(waitUntil([&] { return ShellHarness::text(w, "engineChip") == "Unavailable"; }));
    ShellHarness::settle(w, "settings-no-engine");
    EXPECT_TRUE(s.warnings.isEmpty()) << s.warnings.join('\n').toStdString();
}

// The advanced fields store what the user types and nothing else: a field only
// visited stores nothing, so a default nobody chose is never pinned in the settings.
TEST(SettingsWindow, AdvancedFieldsStoreOnlyWhatIsTyped)
{
    ShellHarness s;
    ASSERT_NE(s.window, nullptr);
    QQuickWindow* w = s.openSettings();
    ASSERT_NE(w, nullptr);
    ShellHarness::tap(w, ShellHarness::item(w, "advancedToggle"));
    ShellHarness::settle(w, "settings-advanced");
    QQuickItem* model = ShellHarness::findItem(ShellHarness::item(w, "modelField"), "field");
    QQuickItem* workflow = ShellHarness::findItem(ShellHarness::item(w, "workflowField"), "field");
    QQuickItem* relay = ShellHarness::findItem(ShellHarness::item(w, "relayField"), "field");
    ASSERT_TRUE(model && workflow && relay && relay->isVisible());
    const std::string defaultRelay = s.store->proxyBaseURL();
    w->requestActivate();
    ASSERT_TRUE(QTest::qWaitForWindowActive(w));

    // Clicking into each field and out again, and Return in one, stores nothing.
    for (QQuickItem* field : {model, workflow, relay}) {
        ShellHarness::tap(w, field);
        ASSERT_TRUE(field->hasActiveFocus());
        QTest::keyClick(w, Qt::Key_Return);
    }
    ShellHarness::item(w, "settingsView")->forceActiveFocus();
    for (const char* key : {"generationModel", "editWorkflow", "proxyBaseURL"})
        EXPECT_FALSE(s.h.settings.string(key)) << key << " was stored without being typed";

    // Typing into the model stores each edit at once, an emptied field as empty text.
    model->forceActiveFocus();
    QMetaObject::invokeMethod(model, "selectAll");
    typeText(w, "custom/model");
    EXPECT_EQ(s.h.settings.string("generationModel"), std::string("custom/model"));
    QMetaObject::invokeMethod(model, "selectAll");
    QTest::keyClick(w, Qt::Key_Backspace);
    EXPECT_EQ(s.h.settings.string("generationModel"), std::string(""));
    EXPECT_EQ(model->property("text").toString(), "");

    // The relay shows a half-typed address as typed and stores it, resolved, when
    // editing ends.
    relay->forceActiveFocus();
    QMetaObject::invokeMethod(relay, "selectAll");
    typeText(w, "h");
    EXPECT_EQ(relay->property("text").toString(), "h") << "a half-typed address is left alone";
    typeText(w, "ttps://relay.example.org/api/fal/");
    EXPECT_FALSE(s.h.settings.string("proxyBaseURL")) << "nothing is stored while typing";
    QTest::keyClick(w, Qt::Key_Return);
    EXPECT_EQ(s.h.settings.string("proxyBaseURL"), std::string("https://relay.example.org/api/fal"));
    EXPECT_EQ(relay->property("text").toString(), "https://relay.example.org/api/fal");

    QMetaObject::invokeMethod(relay, "selectAll");
    typeText(w, "http://relay.example.org/api/fal");
    workflow->forceActiveFocus(); // leaving the field ends the edit too
    EXPECT_EQ(s.h.settings.string("proxyBaseURL"), defaultRelay) << "plain http falls back to the default";
    EXPECT_EQ(relay->property("text").toString().toStdString(), defaultRelay);
    EXPECT_FALSE(s.h.settings.string("editWorkflow"));
    EXPECT_TRUE(s.warnings.isEmpty()) << s.warnings.join('\n').toStdString();
}

TEST(SettingsWindow, TheKeySheetShowsTheVendorPageAndConnects)
{
    ShellHarness s;
    ASSERT_NE(s.window, nullptr);
    QQuickWindow* w = s.openSettings();
    ASSERT_NE(w, nullptr);
    screens::KeySetupController& keys = s.shell->keySetup();

    ShellHarness::tap(w, ShellHarness::item(w, "connectButton"));
    QQuickWindow* sheet = s.keySheet();
    ASSERT_NE(sheet, nullptr);
    ASSERT_TRUE(waitUntil([&] { return sheet->isVisible(); }));
    EXPECT_GE(sheet->width(), 1000);
    EXPECT_GE(sheet->height(), 700);
    ASSERT_TRUE(waitUntil([&] { return keys.isOnKeysPage(); }, 60000)) << "the keys page loads and reports itself";
    ShellHarness::settle(sheet, "key-idle");
    EXPECT_TRUE(ShellHarness::item(sheet, "keysPageChip")->isVisible());
    EXPECT_FALSE(ShellHarness::item(sheet, "doneButton")->isVisible());
    EXPECT_FALSE(ShellHarness::item(sheet, "verifyButton")->isEnabled()) << "nothing typed yet";

    // A page asking for a new window: an empty window.open() changes nothing and opens
    // no window; a request with an address opens in this view and is reported.
    QObject* web = ShellHarness::item(sheet, "accountPage")->property("item").value<QObject*>();
    ASSERT_NE(web, nullptr);
    // The address is reported as the page starts; its script (which keeps the cookie the
    // second opening looks for) has run once it has loaded.
    ASSERT_TRUE(waitUntil([&] { return !web->property("loading").toBool(); }, 60000));
    QMetaObject::invokeMethod(web, "runJavaScript", Q_ARG(QString, "window.open(); 1"));
    vl::testing::spin(500);
    EXPECT_EQ(keys.currentURL().path(), "/dashboard/keys");
    int visibleWindows = 0;
    for (QWindow* each : QGuiApplication::topLevelWindows())
        visibleWindows += each->isVisible() ? 1 : 0;
    EXPECT_EQ(visibleWindows, 3) << "the main window, settings and the sheet; no extra window";
    // (Offscreen, Chromium hands script-opened windows over as blocked addresses, so the
    // request with an address is given to the view's handler directly.)
    QVariant opened;
    QMetaObject::invokeMethod(web, "openInPlace", Q_RETURN_ARG(QVariant, opened),
                              Q_ARG(QVariant, QUrl(QString::fromStdString(s.h.vendor.url("/account/billing")))));
    EXPECT_TRUE(opened.toBool());
    ASSERT_TRUE(waitUntil([&] { return keys.currentURL().path() == "/account/billing"; }, 30000));
    EXPECT_FALSE(keys.isOnKeysPage()) << "leaving the keys page hides the chip";

    // Typed key, a slow check: the spinner shows and the button waits.
    auto slow = fakes::Reply::json({{"detail", "No"}}, 401);
    slow.delay = std::chrono::milliseconds(1500);
    s.h.vendor.inject(fakes::Route::verifyKey, slow);
    keys.setManualKey(kTestKey);
    ShellHarness::tap(sheet, ShellHarness::item(sheet, "verifyButton"));
    ASSERT_TRUE(keys.isValidating());
    ShellHarness::settle(sheet, "key-verifying");
    EXPECT_TRUE(ShellHarness::item(sheet, "verifyingSpinner")->isVisible());
    EXPECT_FALSE(ShellHarness::item(sheet, "verifyButton")->isEnabled());
    ASSERT_TRUE(waitUntil([&] { return !keys.isValidating(); }));
    ShellHarness::settle(sheet, "key-failed");
    EXPECT_EQ(ShellHarness::text(sheet, "footerText").toStdString(), FalCredentialError::invalidKey().what());
    // However long a sentence, the footer shows all of it, over as many lines as it takes.
    QQuickItem* footer = ShellHarness::item(sheet, "footerText");
    const QString sentence = QString::fromUtf8(FalCredentialError::invalidKey().what());
    const int sheetWidth = sheet->width();
    footer->setProperty("text", QStringList{sentence, sentence, sentence}.join(' '));
    ShellHarness::settle(sheet, "key-long-error");
    EXPECT_FALSE(footer->property("truncated").toBool());
    EXPECT_GT(footer->property("lineCount").toInt(), 1);
    EXPECT_EQ(sheet->width(), sheetWidth) << "the sheet keeps its width";
    EXPECT_LE(footer->mapToScene(QPointF(footer->width(), footer->height())).x(), sheet->width());
    EXPECT_LE(footer->mapToScene(QPointF(footer->width(), footer->height())).y(), sheet->height());

    ShellHarness::tap(sheet, ShellHarness::item(sheet, "verifyButton"));
    ASSERT_TRUE(waitUntil([&] { return !keys.isValidating(); }));
    ShellHarness::settle(sheet, "key-connected");
    EXPECT_TRUE(s.store->hasFalAPIKey());
    EXPECT_TRUE(ShellHarness::item(sheet, "connectedChip")->isVisible());
    EXPECT_EQ(ShellHarness::text(w, "connectionChip"), "Connected") << "the settings page follows at once";

    ShellHarness::tap(sheet, ShellHarness::item(sheet, "doneButton"));
    ASSERT_TRUE(waitUntil([&] { return !sheet->isVisible(); }));
    EXPECT_TRUE(keys.manualKey().isEmpty());

    // A second opening builds a new page, which finds the cookie the first one kept.
    ShellHarness::tap(w, ShellHarness::item(w, "connectButton"));
    ASSERT_TRUE(waitUntil([&] { return keys.currentURL().path() == "/dashboard/keys/again"; }, 60000));
    EXPECT_TRUE(keys.isOnKeysPage());
    EXPECT_TRUE(s.warnings.isEmpty()) << s.warnings.join('\n').toStdString();
}

// Tab goes round the key sheet and every stop it makes wears the focus ring. The vendor's
// page is no stop: a ring cannot tell a key from a click there, and the keyboard has the
// browser button and the key field instead.
TEST(SettingsWindow, TabGoesRoundTheKeySheetPastTheVendorsPageAndRingsEveryStop)
{
    ShellHarness s;
    ASSERT_NE(s.window, nullptr);
    QQuickWindow* w = s.openSettings();
    ASSERT_NE(w, nullptr);
    ShellHarness::tap(w, ShellHarness::item(w, "connectButton"));
    QQuickWindow* sheet = s.keySheet();
    ASSERT_NE(sheet, nullptr);
    ASSERT_TRUE(waitUntil([&] { return sheet->isVisible(); }));
    ASSERT_TRUE(waitUntil([&] { return s.shell->keySetup().isOnKeysPage(); }, 60000)) << "the keys page loads";
    ShellHarness::settle(sheet);
    sheet->requestActivate();

    // The page's own items are Chromium's, built without the type information the
    // sanitizer checks calls by: they are told by the web view that holds them.
    QQuickItem* loader = ShellHarness::item(sheet, "accountPage");
    ASSERT_NE(loader, nullptr);
    auto* web = qobject_cast<QQuickItem*>(loader->property("item").value<QObject*>());
    ASSERT_NE(web, nullptr);
    QQuickItem* first = ShellHarness::item(sheet, "openInBrowserButton");
    ASSERT_NE(first, nullptr);
    first->forceActiveFocus(Qt::TabFocusReason);
    std::string order;
    for (int press = 0; press < 30; ++press) {
        QTest::keyClick(sheet, Qt::Key_Tab);
        ShellHarness::settle(sheet);
        QQuickItem* focused = sheet->activeFocusItem();
        ASSERT_NE(focused, nullptr) << order;
        if (focused == first)
            break;
        ASSERT_FALSE(web->hasActiveFocus()) << "Tab stopped on the vendor's page after " << order;
        order += focused->objectName().toStdString() + "; ";
        EXPECT_TRUE(vl::testing::ringShownFor(sheet->contentItem(), focused, loader)) << "no ring on " << order;
    }
    EXPECT_EQ(sheet->activeFocusItem(), first) << "Tab goes round the sheet: " << order;
    EXPECT_TRUE(s.warnings.isEmpty()) << s.warnings.join('\n').toStdString();
}
