/*
 * Drives the onboarding guide and the contribution sheet through ShellHarness, which builds the
 * app shell with fakes: a secrets store, a scripted HTTP server (`maker`), a desktop opener and a
 * collected list of warnings. Each test finds a sheet window by object name, taps items, waits on
 * conditions with waitUntil, settles the window (sometimes under a label), and checks texts,
 * visibility and the SupportController's state. Server replies are scripted per path before the
 * tap that triggers the request. The last test runs the built program twice and reads the `shown:`
 * lines it prints, writing the settings file between runs.
 */
#include "ShellHarness.h"
#include "fakes/FocusRings.h"
#include "fakes/SmokeEnvironment.h"

#include "cloud/FalCredentialError.h"
#include "cloud/FalKeyStore.h"
#include "design/Palette.h"
#include "fakes/FocusRings.h"
#include "support/SupportController.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <QSettings>

#include <unistd.h>

#include <future>

using namespace vl;
using vl::testing::kTestKey;
using vl::testing::ShellHarness;
using vl::testing::waitUntil;

namespace {

// Looks up a child window of the main window by object name; it returns null when none exists,
// which callers assert against before use.
QQuickWindow* sheetNamed(const ShellHarness& s, const char* name)
{
    return s.window->findChild<QQuickWindow*>(name);
}

} // namespace

TEST(OnboardingWindow, AFirstStartWalksTheGuideAndOnlyFinishingClosesIt)
{
    // With `false` the harness starts as on a first start, so the guide opens by itself; the
    // default harness in later tests starts with the guide already finished.
    ShellHarness s(false);
    ASSERT_NE(s.window, nullptr);
    QQuickWindow* sheet = sheetNamed(s, "onboardingSheet");
    ASSERT_NE(sheet, nullptr);
    ASSERT_TRUE(waitUntil([&] { return sheet->isVisible(); })) << "a first start shows the guide";
    // Minimum size checks; the guide may be larger than 880 by 700, but not smaller.
    EXPECT_GE(sheet->width(), 880);
    EXPECT_GE(sheet->height(), 700);
    EXPECT_FALSE(sheetNamed(s, "contributionSheet")->isVisible());
    ShellHarness::settle(sheet, "onboarding-1");
    EXPECT_EQ(ShellHarness::text(sheet, "stepText"), "1 OF 3");
    EXPECT_FALSE(ShellHarness::shown(sheet, "backButton"));

    // The sheet must be the active window so the Escape key click is delivered to it rather than
    // to the main window.
    sheet->requestActivate();
    QTest::keyClick(sheet, Qt::Key_Escape);
    sheet->close();
    ShellHarness::settle(sheet);
    // Both Escape and close() were tried above; the guide is still visible after settling, so only
    // the footer's finishing button may dismiss it.
    EXPECT_TRUE(sheet->isVisible()) << "Escape and closing do not dismiss the guide";

    ShellHarness::tap(sheet, ShellHarness::item(sheet, "nextButton"));
    ShellHarness::settle(sheet, "onboarding-2-no-key");
    EXPECT_EQ(ShellHarness::text(sheet, "stepText"), "2 OF 3");
    EXPECT_EQ(ShellHarness::text(sheet, "keyStatusTitle"), "Connect your Fal account");
    EXPECT_EQ(ShellHarness::text(sheet, "keySetupButton"), "Open Fal Setup");

    // The key sheet over the guide: closing it rereads the keyring.
    ShellHarness::tap(sheet, ShellHarness::item(sheet, "keySetupButton"));
    // The key setup sheet is its own child window, separate from the guide.
    QQuickWindow* keySheet = sheetNamed(s, "onboardingKeySheet");
    ASSERT_NE(keySheet, nullptr);
    ASSERT_TRUE(waitUntil([&] { return keySheet->isVisible(); }));
    // The key is written straight into the fake secrets while the key sheet is open, so the store
    // only learns of it when closing the sheet rereads the keyring.
    FalKeyStore(s.secrets).saveKey(kTestKey);
    ShellHarness::settle(keySheet);
    ShellHarness::tap(keySheet, ShellHarness::item(keySheet, "closeButton"));
    ASSERT_TRUE(waitUntil([&] { return !keySheet->isVisible(); }));
    // hasFalAPIKey turns true only after that reread, and the page texts below follow from it.
    EXPECT_TRUE(waitUntil([&] { return s.store->hasFalAPIKey(); }));
    ShellHarness::settle(sheet, "onboarding-2-key");
    EXPECT_EQ(ShellHarness::text(sheet, "keyStatusTitle"), "Fal is connected");
    EXPECT_EQ(ShellHarness::text(sheet, "keySetupButton"), "Manage Key");

    ShellHarness::tap(sheet, ShellHarness::item(sheet, "nextButton"));
    ShellHarness::settle(sheet, "onboarding-3-idle");
    EXPECT_EQ(ShellHarness::text(sheet, "stepText"), "3 OF 3");
    EXPECT_EQ(ShellHarness::text(sheet, "nextButton"), "Start Creating");
    EXPECT_TRUE(ShellHarness::shown(sheet, "backButton"));
    EXPECT_TRUE(ShellHarness::shown(sheet, "checkoutButton"));
    EXPECT_FALSE(ShellHarness::shown(sheet, "notNowButton")) << "the guide's footer is the way past the offer";

    // A failed start, then a checkout waiting for payment, then paid.
    s.maker.script("/api/support/checkout", {fakes::Reply::text("no", 500)});
    ShellHarness::tap(sheet, ShellHarness::item(sheet, "checkoutButton"));
    ASSERT_TRUE(waitUntil([&] { return s.shell->support().hasError(); }));
    ShellHarness::settle(sheet, "onboarding-3-error");
    // The shown error is the controller's fixed unavailable message, not the server's body "no".
    EXPECT_EQ(ShellHarness::text(sheet, "errorText").toStdString(), support::SupportController::unavailableMessage());
    // After a failure the button stays enabled, so the user can retry at once.
    EXPECT_TRUE(ShellHarness::item(sheet, "checkoutButton")->isEnabled());

    // A good reply carries a session id and a payment URL that points back into the fake server.
    s.maker.script("/api/support/checkout",
                   {fakes::Reply::json({{"sessionId", "cs_1"}, {"url", s.maker.url("/pay/cs_1")}})});
    ShellHarness::tap(sheet, ShellHarness::item(sheet, "checkoutButton"));
    ASSERT_TRUE(waitUntil([&] { return s.shell->support().isAwaitingPayment(); }));
    ShellHarness::settle(sheet, "onboarding-3-awaiting");
    EXPECT_TRUE(ShellHarness::shown(sheet, "waitingRow"));
    // While payment is awaited, the checkout button is disabled so a second session can't be
    // started.
    EXPECT_FALSE(ShellHarness::item(sheet, "checkoutButton")->isEnabled());
    // The request body names where the checkout began; here it is `macos-onboarding`, and
    // `macos-menu` when it starts from the menu.
    const auto checkout = s.maker.requests("/api/support/checkout").back();
    EXPECT_NE(checkout.body.find("macos-onboarding"), std::string::npos);

    // The status reply is scripted only once payment is awaited; waitUntil gives the pending
    // status check time to see `paid`.
    s.maker.script("/api/support/status", {fakes::Reply::json({{"paid", true}})});
    ASSERT_TRUE(waitUntil([&] { return s.shell->support().paymentCompleted(); }));
    ShellHarness::settle(sheet, "onboarding-3-paid");
    EXPECT_EQ(ShellHarness::text(sheet, "contributionTitle"), "Thank you for backing the work.");
    EXPECT_FALSE(ShellHarness::shown(sheet, "checkoutButton"));

    // On page 3 the next button reads "Start Creating" and is the only way to close the guide.
    ShellHarness::tap(sheet, ShellHarness::item(sheet, "nextButton"));
    ASSERT_TRUE(waitUntil([&] { return !sheet->isVisible(); }));
    // Finishing stores onboarding version 2, the same value the program test writes to skip the
    // guide.
    EXPECT_EQ(s.h.settings.integer("sharewareOnboardingVersion"), 2);
    EXPECT_TRUE(s.warnings.isEmpty()) << s.warnings.join('\n').toStdString();
}

TEST(OnboardingWindow, TheKeyPageOffersNoSetupUntilTheKeyringHasAnswered)
{
    // The promise gates the keyring reader: the shared future is copied into the reader, which
    // blocks until set_value and then throws the no-answer error.
    std::promise<void> deadline;
    std::shared_future<void> passed = deadline.get_future().share();
    ShellHarness s(false, {}, [passed]() -> std::optional<std::string> {
        passed.wait();
        throw FalCredentialError::keyringNoAnswer();
    });
    ASSERT_NE(s.window, nullptr);
    QQuickWindow* sheet = sheetNamed(s, "onboardingSheet");
    ASSERT_NE(sheet, nullptr);
    ASSERT_TRUE(waitUntil([&] { return sheet->isVisible(); }));
    ShellHarness::tap(sheet, ShellHarness::item(sheet, "nextButton"));
    // While the reader is still blocked, page 2 shows the checking state and offers no setup
    // button.
    ShellHarness::settle(sheet, "onboarding-2-checking");
    EXPECT_EQ(ShellHarness::text(sheet, "keyStatusTitle"), "Checking the system keyring\u2026");
    EXPECT_FALSE(ShellHarness::shown(sheet, "keySetupButton"));

    // Releasing the gate lets the reader throw, which moves the store to KeyState::unanswered.
    deadline.set_value();
    ASSERT_TRUE(waitUntil([&] { return s.store->keyState() == KeyState::unanswered; }));
    ShellHarness::settle(sheet, "onboarding-2-unanswered");
    EXPECT_EQ(ShellHarness::text(sheet, "keyStatusTitle"), "Key status unknown");
    // The status text is the error's what() text, word for word.
    EXPECT_EQ(ShellHarness::text(sheet, "keyStatusText").toStdString(), FalCredentialError::keyringNoAnswer().what());
    // An unanswered keyring still offers no setup, just like the checking state.
    EXPECT_FALSE(ShellHarness::shown(sheet, "keySetupButton"));
}

// Back, pressed by keys on the second page, is gone on the first: the keys go on to the
// nearest control of the guide, not nowhere.
TEST(OnboardingWindow, BackByKeysToTheFirstPageHandsTheKeysOn)
{
    // Both activation keys are tried, each with a fresh harness, so that state from one run can't
    // carry into the other.
    for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Space}) {
        SCOPED_TRACE(key == Qt::Key_Return ? "Return" : "Space");
        ShellHarness s(false);
        ASSERT_NE(s.window, nullptr);
        QQuickWindow* sheet = sheetNamed(s, "onboardingSheet");
        ASSERT_NE(sheet, nullptr);
        ASSERT_TRUE(waitUntil([&] { return sheet->isVisible(); }));
        sheet->requestActivate();
        ShellHarness::tap(sheet, ShellHarness::item(sheet, "nextButton"));
        ShellHarness::settle(sheet);
        QQuickItem* back = ShellHarness::item(sheet, "backButton");
        ASSERT_TRUE(back && back->isVisible());
        // Tab as the focus reason gives the button keyboard focus, as a user tabbing to it would.
        back->forceActiveFocus(Qt::TabFocusReason);
        QTest::keyClick(sheet, key);
        // Page 1 has no back button, so the focus that was on it has to move somewhere else.
        ASSERT_TRUE(waitUntil([&] { return ShellHarness::text(sheet, "stepText") == "1 OF 3"; }));
        // Both the expected receiver of later keys and the item to check are the first page's next
        // button.
        vl::testing::expectKeysHandedOn(
            sheet, [&] { return ShellHarness::item(sheet, "nextButton"); },
            [&] { return ShellHarness::item(sheet, "nextButton"); });
        // The labelled settle happens only once, for Return.
        if (key == Qt::Key_Return)
            ShellHarness::settle(sheet, "onboarding-back-keys-handed-on");
        EXPECT_TRUE(s.warnings.isEmpty()) << s.warnings.join('\n').toStdString();
    }
}

TEST(OnboardingWindow, SettingsReopensTheGuideOnItsFirstPage)
{
    ShellHarness s;
    ASSERT_NE(s.window, nullptr);
    QQuickWindow* sheet = sheetNamed(s, "onboardingSheet");
    // The default harness has a finished guide, so nothing opens on start.
    EXPECT_FALSE(sheet->isVisible()) << "a finished guide stays closed";
    QQuickWindow* w = s.openSettings();
    ASSERT_NE(w, nullptr);
    // The settings window's guide button reopens the guide, and it starts over at page 1.
    ShellHarness::tap(w, ShellHarness::item(w, "guideButton"));
    ASSERT_TRUE(waitUntil([&] { return sheet->isVisible(); }));
    EXPECT_EQ(ShellHarness::text(sheet, "stepText"), "1 OF 3");
    EXPECT_TRUE(s.warnings.isEmpty()) << s.warnings.join('\n').toStdString();
}

TEST(ContributionWindow, TheMenuClearsAnOldErrorAndTheSheetFollowsTheCheckout)
{
    ShellHarness s;
    ASSERT_NE(s.window, nullptr);
    support::SupportController& support = s.shell->support();
    // An error is seeded first so the test can show that opening from the menu clears it.
    support.setErrorMessageText("An old failure.");
    QObject* action = s.window->findChild<QObject*>("payWhatYouLikeAction");
    ASSERT_NE(action, nullptr);
    // Fires the menu action through its `trigger` slot by name, the same path a menu click takes.
    QMetaObject::invokeMethod(action, "trigger");
    QQuickWindow* sheet = sheetNamed(s, "contributionSheet");
    ASSERT_TRUE(waitUntil([&] { return sheet->isVisible(); }));
    EXPECT_FALSE(support.hasError()) << "the menu clears an earlier error";
    EXPECT_GE(sheet->width(), 640);
    EXPECT_GE(sheet->height(), 480);
    ShellHarness::settle(sheet, "contribution-idle");
    EXPECT_EQ(ShellHarness::text(sheet, "supportTitle"), "Help keep Verseloom independent.");

    // The 800 ms delay keeps the request pending, so the starting state can be checked right after
    // the tap without waiting.
    auto slow = fakes::Reply::text("down", 503);
    slow.delay = std::chrono::milliseconds(800);
    s.maker.script("/api/support/checkout", {slow});
    ShellHarness::tap(sheet, ShellHarness::item(sheet, "checkoutButton"));
    ASSERT_TRUE(support.isStartingCheckout());
    ShellHarness::settle(sheet, "contribution-starting");
    EXPECT_FALSE(ShellHarness::item(sheet, "checkoutButton")->isEnabled());
    // Once the 503 reply arrives, starting ends and the sheet shows the error.
    ASSERT_TRUE(waitUntil([&] { return !support.isStartingCheckout(); }));
    ShellHarness::settle(sheet, "contribution-error");
    EXPECT_TRUE(ShellHarness::shown(sheet, "errorText"));

    s.maker.script("/api/support/checkout",
                   {fakes::Reply::json({{"sessionId", "cs_9"}, {"url", s.maker.url("/pay/cs_9")}})});
    ShellHarness::tap(sheet, ShellHarness::item(sheet, "checkoutButton"));
    ASSERT_TRUE(waitUntil([&] { return support.isAwaitingPayment(); }));
    ShellHarness::settle(sheet, "contribution-awaiting");
    EXPECT_TRUE(ShellHarness::shown(sheet, "waitingRow"));
    // A successful start clears the error from the earlier failure.
    EXPECT_FALSE(ShellHarness::shown(sheet, "errorText"));
    // Exactly one URL is opened on the fake desktop: the payment page of this session.
    ASSERT_EQ(s.desktop.opened.size(), 1u);
    EXPECT_NE(s.maker.requests("/api/support/checkout").back().body.find("macos-menu"), std::string::npos);

    // "Not Now" closes the sheet; the payment check goes on and the next opening shows it.
    ShellHarness::tap(sheet, ShellHarness::item(sheet, "notNowButton"));
    ASSERT_TRUE(waitUntil([&] { return !sheet->isVisible(); }));
    // Closing with Not Now stops presenting the sheet, but payment is still awaited in the
    // background.
    EXPECT_FALSE(support.isPresented());
    s.maker.script("/api/support/status", {fakes::Reply::json({{"paid", true}})});
    ASSERT_TRUE(waitUntil([&] { return support.paymentCompleted(); }));
    // Reopening from the menu shows the paid state that was reached while the sheet was closed.
    QMetaObject::invokeMethod(action, "trigger");
    ASSERT_TRUE(waitUntil([&] { return sheet->isVisible(); }));
    ShellHarness::settle(sheet, "contribution-paid");
    EXPECT_EQ(ShellHarness::text(sheet, "supportTitle"), "Thank you.");
    EXPECT_FALSE(ShellHarness::shown(sheet, "checkoutButton"));
    EXPECT_TRUE(s.warnings.isEmpty()) << s.warnings.join('\n').toStdString();
}

// Every stop Tab reaches in the contribution sheet wears its whole ring: a picture of the
// sheet shows all four edges of it in lime, none cut off by the card the control sits in.
TEST(ContributionWindow, EveryStopWearsItsWholeRing)
{
    ShellHarness s;
    ASSERT_NE(s.window, nullptr);
    s.shell->support().presentFromMenu();
    QQuickWindow* sheet = sheetNamed(s, "contributionSheet");
    ASSERT_NE(sheet, nullptr);
    // The sheet must be exposed for grabWindow to capture real pixels.
    ASSERT_TRUE(waitUntil([&] { return sheet->isVisible() && sheet->isExposed(); }));
    sheet->requestActivate();
    // Tab only moves focus inside the active window, so the test waits until the sheet is active.
    ASSERT_TRUE(QTest::qWaitForWindowActive(sheet));
    const QColor lime = vl::design::Palette::lime();
    // Each channel must be within 39 of lime's; for a channel of 200, values 161 through 239 pass.
    const auto isLime = [&](const QColor& c) {
        return std::abs(c.red() - lime.red()) < 40 && std::abs(c.green() - lime.green()) < 40
            && std::abs(c.blue() - lime.blue()) < 40;
    };
    // The ring round `control`, found by what it rings.
    const std::function<QQuickItem*(QQuickItem*, QQuickItem*)> ringOf = [&](QQuickItem* root, QQuickItem* control) {
        if (root->objectName() == QLatin1String("focusRing") && root->isVisible()
            && root->property("target").value<QQuickItem*>() == control)
            return root;
        for (QQuickItem* child : root->childItems())
            if (QQuickItem* found = ringOf(child, control))
                return found;
        // The cast gives the lambda one return type on every path.
        return static_cast<QQuickItem*>(nullptr);
    };
    std::vector<std::string> rung;
    QQuickItem* first = nullptr;
    // At most 10 presses; the loop stops once focus comes back to the first stop, which means one
    // full Tab cycle.
    for (int press = 0; press < 10; ++press) {
        QTest::keyClick(sheet, Qt::Key_Tab);
        QQuickItem* focused = sheet->activeFocusItem();
        ASSERT_NE(focused, nullptr);
        if (focused == first)
            break;
        if (!first)
            first = focused;
        const std::string name = focused->objectName().toStdString();
        rung.push_back(name);
        QQuickItem* ring = ringOf(sheet->contentItem(), focused);
        ASSERT_NE(ring, nullptr) << name << " wears no ring";
        // Only the Not Now stop settles under a label; the other stops settle without one.
        ShellHarness::settle(sheet, name == "notNowButton" ? QStringLiteral("contribution-ring-not-now") : QString());
        const QImage shot = sheet->grabWindow();
        // Scene coordinates are logical pixels, so each is scaled to image pixels; at ratio 2, x =
        // 10.5 reads pixel column 21.
        const qreal scale = shot.devicePixelRatio();
        // The ring's own rectangle in scene coordinates, which match the window's logical
        // coordinates.
        const QRectF r = ring->mapRectToScene(QRectF(0, 0, ring->width(), ring->height()));
        const auto at = [&](qreal x, qreal y) {
            return shot.pixelColor(static_cast<int>(std::floor(x * scale)), static_cast<int>(std::floor(y * scale)));
        };
        // The middle of each 2-pixel edge.
        const struct {
            const char* edge;
            QColor seen;
        } edges[] = {{"left", at(r.left() + 1, r.center().y())},
                     {"right", at(r.right() - 1, r.center().y())},
                     {"top", at(r.center().x(), r.top() + 1)},
                     {"bottom", at(r.center().x(), r.bottom() - 1)}};
        for (const auto& e : edges)
            EXPECT_TRUE(isLime(e.seen)) << name << ": the ring's " << e.edge << " edge shows "
                                        << e.seen.name().toStdString();
    }
    // The close, Not Now and checkout buttons must all be among the stops Tab reached.
    for (const char* control : {"closeButton", "notNowButton", "checkoutButton"})
        EXPECT_NE(std::find(rung.begin(), rung.end(), control), rung.end()) << control << " is not a Tab stop";
    EXPECT_TRUE(s.warnings.isEmpty()) << s.warnings.join('\n').toStdString();
}

TEST(Program, AFirstStartShowsTheGuideAndALaterOneDoesNot)
{
    // A throwaway home directory, so the first run finds no stored settings.
    files::TemporaryDirectory home("app-onboarding");
    // The environment points the program at that home, so its config lands under `home/config`.
    QProcessEnvironment env = vl::test::smokeEnvironment(home.path());

    // Runs the program to its end (10 s to start, 120 s to finish), expects exit code 0 with
    // stderr shown on failure, and returns stdout.
    const auto start = [&] {
        QProcess program;
        program.setProcessEnvironment(env);
        program.start(QStringLiteral(VL_APP_BINARY), {});
        EXPECT_TRUE(program.waitForStarted(10000));
        EXPECT_TRUE(program.waitForFinished(120000));
        EXPECT_EQ(program.exitCode(), 0) << program.readAllStandardError().toStdString();
        return QString::fromLocal8Bit(program.readAllStandardOutput());
    };
    const QString first = start();
    // The program prints `shown: <objectName>` for each window it shows.
    EXPECT_TRUE(first.contains("shown: onboardingSheet")) << first.toStdString();

    // Finishing the guide stores version 2, as the settings file keeps it.
    QSettings settings(QString::fromStdString((home.path() / "config" / "pro.quillmarsh.verseloom" / "Verseloom.conf").string()),
                       QSettings::IniFormat);
    // Writing version 2 into the program's INI file stands for a finished guide, as the first
    // test's final check records it.
    settings.setValue("sharewareOnboardingVersion", 2);
    settings.sync();
    const QString later = start();
    // On a later start the main window shows and the guide does not.
    EXPECT_TRUE(later.contains("shown: mainWindow")) << later.toStdString();
    EXPECT_FALSE(later.contains("shown: onboardingSheet")) << later.toStdString();
}
