// Every sheet and dialog on a real X server, under a window manager that holds windows to
// their size limits as the desktop's do and a screen whose free area a panel narrows:
// each comes up wholly on that area with every control inside it, whatever its texts wrap
// to and wherever the window that opens it sits, and its buttons act.

#include "HintedWindowManager.h"
#include "app/ShellHarness.h"

#include "app/SingleInstance.h"
#include "app/StartProblem.h"
#include "cloud/FalKeyStore.h"
#include "design/SheetPlacement.h"
#include "fakes/EventLoopWait.h"
#include "fakes/FocusRings.h"
#include "model/Files.h"
#include "pipeline/ClipFixtures.h"
#include "support/SupportController.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QScreen>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

using namespace vl;
using vl::test::HintedWindowManager;
using vl::testing::ringShownFor;
using vl::testing::ShellHarness;
using vl::testing::waitUntil;

namespace {

#define SKIP_WITHOUT_X11()                                                                                             \
    if (QGuiApplication::platformName() != QLatin1String("xcb"))                                                        \
    GTEST_SKIP() << "no Xvfb to run an X server"

std::string displayName() { return qEnvironmentVariable("DISPLAY").toStdString(); }

// The test's screen is 1280 × 1024; a panel takes the top 28 pixels.
const QRect kFreeArea(0, 28, 1280, 996);

std::string describe(const QRect& r)
{
    return QStringLiteral("%1×%2 at (%3, %4)").arg(r.width()).arg(r.height()).arg(r.x()).arg(r.y()).toStdString();
}

// The window manager first, with its free area known to Qt, then what the test puts up.
struct ManagedScreen {
    explicit ManagedScreen(const QRect& freeArea) : wm(displayName(), freeArea)
    {
        EXPECT_TRUE(wm.managing());
        EXPECT_TRUE(waitUntil([&] { return QGuiApplication::primaryScreen()->availableGeometry() == freeArea; }));
    }

    // Why `w` is not wholly on the free area where the X server has it; empty when it is.
    std::string offTheFreeArea(QWindow* w) const
    {
        const QRect place = wm.placeOf(static_cast<std::uint32_t>(w->winId()));
        if (place.isEmpty())
            return "the X server does not know the window";
        return wm.freeArea().contains(place) ? std::string()
                                             : describe(place) + " is not within " + describe(wm.freeArea());
    }

    // Waits until the X server has `w` where it was asked to be.
    bool placed(QWindow* w, const QRect& where) const
    {
        return waitUntil([&] { return wm.placeOf(static_cast<std::uint32_t>(w->winId())) == where; });
    }

    // Every control the user reaches in `w` (buttons, click areas, text fields) that is
    // shown but does not lie wholly inside the window as large as the X server has it.
    std::vector<std::string> controlsOutside(QQuickWindow* w) const
    {
        const QRectF area(QPointF(), wm.placeOf(static_cast<std::uint32_t>(w->winId())).size());
        std::vector<std::string> outside;
        const std::function<void(QQuickItem*)> visit = [&](QQuickItem* item) {
            if (!item->isVisible())
                return;
            const bool control = item->inherits("QQuickAbstractButton") || item->inherits("QQuickMouseArea")
                || item->inherits("QQuickTextInput");
            const QRectF shown = item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
            if (control && item->width() > 0 && item->height() > 0 && !area.contains(shown)) {
                QString name = item->objectName().isEmpty() ? QString::fromLatin1(item->metaObject()->className())
                                                            : item->objectName();
                outside.push_back(QStringLiteral("%1 %2×%3 at (%4, %5) in a window of %6×%7")
                                      .arg(name)
                                      .arg(shown.width())
                                      .arg(shown.height())
                                      .arg(shown.x())
                                      .arg(shown.y())
                                      .arg(area.width())
                                      .arg(area.height())
                                      .toStdString());
            }
            // A web page's items are Chromium's (and of a build UBSan cannot follow).
            if (item->inherits("QQuickWebEngineView"))
                return;
            for (QQuickItem* child : item->childItems())
                visit(child);
        };
        visit(w->contentItem());
        return outside;
    }

    // The user's look at a window just shown: where it is, and that each control is in it.
    void expectOnTheFreeAreaWithEveryControlInside(QQuickWindow* w, const std::string& what) const
    {
        ASSERT_NE(w, nullptr) << what;
        ASSERT_TRUE(waitUntil([&] { return w->isVisible() && w->isExposed(); })) << what;
        ShellHarness::settle(w);
        EXPECT_EQ(offTheFreeArea(w), "") << what;
        for (const std::string& control : controlsOutside(w))
            ADD_FAILURE() << what << ": " << control << " lies outside its window";
    }

    // With WINDOW_SHOTS set, leaves a picture of the whole screen there as <name>.png.
    void shoot(const QString& name) const
    {
        const QString folder = qEnvironmentVariable("WINDOW_SHOTS");
        if (!folder.isEmpty())
            wm.screenShot().save(folder + "/" + name + ".png");
    }

    HintedWindowManager wm;
};

// The main window over a store with frames to look at, under the window manager.
struct SheetDesk : ManagedScreen, ShellHarness {
    SheetDesk() : ManagedScreen(kFreeArea) { reset(); }

    // Forty chunks, each with a frame made at the vendor (so each can be edited), three
    // characters and two lines per chunk: the plan question counts them all.
    void reset()
    {
        Project p = vl::testing::projectWithChunks(40, 0);
        const std::string picture = vl::testing::writePicture(h.folder.path() / "frame.png", 90, 90, 160);
        for (StoryboardChunk& c : p.chunks) {
            c.frame = vl::testing::frameAt(picture, h.vendor.defaultImageURL());
            c.frame->editRequest = "make the sky sunset orange and keep the words on the harbour wall";
            c.imagePrompt = "a neon harbour at night, the words painted on the sea wall";
        }
        for (const char* name : {"Mara", "Ode", "The Ferryman"}) {
            CharacterReference c;
            c.name = name;
            p.characters.push_back(c);
        }
        for (int i = 0; i < 80; ++i) {
            TranscriptSegment line;
            line.text = "line " + std::to_string(i);
            line.start = i * 2.0;
            line.end = line.start + 2.0;
            p.transcript.push_back(line);
        }
        store->setProject(std::move(p));
        store->setSelectedStage(PipelineStage::frames);
        settle();
    }

    // The first shown top-level window other than `except` that holds an item named so.
    static QQuickWindow* shownWindowWith(const char* itemName, QWindow* except = nullptr)
    {
        for (QWindow* each : QGuiApplication::topLevelWindows()) {
            auto* quick = qobject_cast<QQuickWindow*>(each);
            if (quick && quick != except && quick->isVisible() && item(quick, itemName))
                return quick;
        }
        return nullptr;
    }

    // A menu entry as the user picks it.
    static void pick(QObject* sheet, const char* name)
    {
        QObject* entry = object(sheet, name);
        ASSERT_NE(entry, nullptr) << name;
        ASSERT_TRUE(entry->property("enabled").toBool()) << name;
        QMetaObject::invokeMethod(entry, "triggered");
    }

    QQuickWindow* openViewer()
    {
        tap(findShownItem(window->contentItem(), "thumbnail"));
        QQuickWindow* viewer = nullptr;
        EXPECT_TRUE(waitUntil([&] { return (viewer = shownWindowWith("viewerColumn")) != nullptr; }));
        return viewer;
    }
};

struct Placement {
    const char* name;
    const char* shot; // the pictures' names
    QRect mainWindow;
    QRect settingsWindow;
};

} // namespace

// At the main window's least and first sizes, in the free area's corners and half past
// its edge, every sheet it opens (and the key sheet over the settings window) comes up
// on the free area, holds all its controls, and does what its buttons say.
TEST(SheetsOnScreen, EverySheetComesUpOnTheFreeAreaWithItsControlsInsideAndTheyAct)
{
    SKIP_WITHOUT_X11();
    SheetDesk d;
    ASSERT_NE(d.window, nullptr);
    const Placement placements[] = {
        {"least size, top left", "least", {0, 28, 1040, 680}, {0, 28, 460, 700}},
        {"first size, top left", "first", {0, 28, 1200, 800}, {820, 28, 460, 700}},
        // Sheets taller than the window would hang past the screen's foot.
        {"least size, bottom right corner", "least-corner", {240, 344, 1040, 680}, {820, 324, 460, 700}},
        // Centred on the window, a sheet would start left of the screen.
        {"first size, half past the left edge", "first-past-edge", {-600, 100, 1200, 800}, {-300, 100, 460, 700}},
    };
    for (const Placement& p : placements) {
        SCOPED_TRACE(p.name);
        d.reset();
        d.window->setGeometry(p.mainWindow);
        ASSERT_TRUE(d.placed(d.window, p.mainWindow));
        d.window->requestActivate();
        d.settle();

        // The viewer, and over it the plan question: Cancel keeps the plan.
        QQuickWindow* viewer = d.openViewer();
        d.expectOnTheFreeAreaWithEveryControlInside(viewer, "the viewer");
        ASSERT_NE(viewer, nullptr);
        auto* question = viewer->findChild<QQuickWindow*>("planQuestion");
        ASSERT_NE(question, nullptr);
        SheetDesk::pick(viewer, "regeneratePlanItem");
        d.expectOnTheFreeAreaWithEveryControlInside(question, "the plan question");
        d.shoot(QStringLiteral("sheets-%1-plan-question").arg(QLatin1String(p.shot)));
        EXPECT_GT(ShellHarness::item(question, "planQuestionText")->property("lineCount").toInt(), 1)
            << "the question wraps";
        ShellHarness::tap(question, ShellHarness::item(question, "cancelButton"));
        ASSERT_TRUE(waitUntil([&] { return !question->isVisible(); }));
        EXPECT_EQ(d.store->project().chunks.size(), 40u);

        // The edit and prompt sheets over the viewer; Save keeps what was typed.
        SheetDesk::pick(viewer, "editItem");
        QQuickWindow* edit = viewer->findChild<QQuickWindow*>("editSheet");
        d.expectOnTheFreeAreaWithEveryControlInside(edit, "the edit sheet over the viewer");
        ShellHarness::tap(edit, ShellHarness::item(edit, "closeButton"));
        ASSERT_TRUE(waitUntil([&] { return !edit->isVisible(); }));

        SheetDesk::pick(viewer, "editPromptItem");
        QQuickWindow* prompt = viewer->findChild<QQuickWindow*>("promptSheet");
        d.expectOnTheFreeAreaWithEveryControlInside(prompt, "the prompt sheet");
        ShellHarness::item(prompt, "promptEditor")->setProperty("text", "a harbour at dawn");
        ShellHarness::tap(prompt, ShellHarness::item(prompt, "saveButton"));
        ASSERT_TRUE(waitUntil([&] { return !prompt->isVisible(); }));
        EXPECT_EQ(std::count_if(d.store->project().chunks.begin(), d.store->project().chunks.end(),
                                [](const StoryboardChunk& c) { return c.imagePrompt == "a harbour at dawn"; }),
                  1);

        // Regenerate plan, answered with the mouse.
        SheetDesk::pick(viewer, "regeneratePlanItem");
        ASSERT_TRUE(waitUntil([&] { return question->isVisible(); }));
        ShellHarness::settle(question);
        ShellHarness::tap(question, ShellHarness::item(question, "confirmButton"));
        ASSERT_TRUE(waitUntil([&] { return d.store->project().chunks.empty(); }));
        EXPECT_FALSE(question->isVisible());
        d.reset();

        // The edit sheet straight from a card.
        d.tap(ShellHarness::findShownItem(d.window->contentItem(), "editButton"));
        QQuickWindow* cardEdit = nullptr;
        ASSERT_TRUE(waitUntil([&] { return (cardEdit = SheetDesk::shownWindowWith("instructionField")) != nullptr; }));
        d.expectOnTheFreeAreaWithEveryControlInside(cardEdit, "the edit sheet from a card");
        ShellHarness::tap(cardEdit, ShellHarness::item(cardEdit, "closeButton"));
        ASSERT_TRUE(waitUntil([&] { return SheetDesk::shownWindowWith("instructionField") == nullptr; }));

        // The contribution sheet, growing by its error sentence; Not Now closes it.
        d.maker.script("/api/support/checkout", {fakes::Reply::text("no", 500)});
        d.shell->support().presentFromMenu();
        auto* contribution = d.window->findChild<QQuickWindow*>("contributionSheet");
        d.expectOnTheFreeAreaWithEveryControlInside(contribution, "the contribution sheet");
        ShellHarness::tap(contribution, ShellHarness::item(contribution, "checkoutButton"));
        ASSERT_TRUE(waitUntil([&] { return d.shell->support().hasError(); }));
        d.expectOnTheFreeAreaWithEveryControlInside(contribution, "the contribution sheet with its error");
        ShellHarness::tap(contribution, ShellHarness::item(contribution, "notNowButton"));
        ASSERT_TRUE(waitUntil([&] { return !contribution->isVisible(); }));
        EXPECT_FALSE(d.shell->support().isPresented());

        // The welcome guide and the key sheet over it.
        d.shell->onboarding().setPresented(true);
        auto* guide = d.window->findChild<QQuickWindow*>("onboardingSheet");
        d.expectOnTheFreeAreaWithEveryControlInside(guide, "the welcome guide");
        ShellHarness::tap(guide, ShellHarness::item(guide, "nextButton"));
        ASSERT_TRUE(waitUntil([&] { return ShellHarness::shown(guide, "keySetupButton"); }));
        ShellHarness::settle(guide);
        ShellHarness::tap(guide, ShellHarness::item(guide, "keySetupButton"));
        auto* guideKeySheet = d.window->findChild<QQuickWindow*>("onboardingKeySheet");
        d.expectOnTheFreeAreaWithEveryControlInside(guideKeySheet, "the key sheet from the welcome guide");
        ShellHarness::tap(guideKeySheet, ShellHarness::item(guideKeySheet, "closeButton"));
        ASSERT_TRUE(waitUntil([&] { return !guideKeySheet->isVisible(); }));
        d.shell->onboarding().complete();
        ASSERT_TRUE(waitUntil([&] { return !guide->isVisible(); }));

        // The key sheet from Settings: a key typed into its manual field connects.
        QQuickWindow* settings = d.openSettings();
        ASSERT_NE(settings, nullptr);
        settings->setGeometry(p.settingsWindow);
        ASSERT_TRUE(d.placed(settings, p.settingsWindow));
        ShellHarness::tap(settings, ShellHarness::item(settings, "connectButton"));
        QQuickWindow* keySheet = d.keySheet();
        d.expectOnTheFreeAreaWithEveryControlInside(keySheet, "the key sheet from Settings");
        d.shoot(QStringLiteral("sheets-%1-key-sheet-from-settings").arg(QLatin1String(p.shot)));
        d.shell->keySetup().setManualKey(vl::testing::kTestKey);
        ShellHarness::tap(keySheet, ShellHarness::item(keySheet, "verifyButton"));
        ASSERT_TRUE(waitUntil([&] { return ShellHarness::shown(keySheet, "doneButton"); }, 30000));
        d.expectOnTheFreeAreaWithEveryControlInside(keySheet, "the key sheet, connected");
        ShellHarness::tap(keySheet, ShellHarness::item(keySheet, "doneButton"));
        ASSERT_TRUE(waitUntil([&] { return !keySheet->isVisible(); }));
        settings->close();
        FalKeyStore(d.secrets).deleteKey();
        d.store->setHasFalAPIKey(false);
        ASSERT_TRUE(waitUntil([&] { return !settings->isVisible(); }));
    }
    EXPECT_TRUE(d.warnings.isEmpty()) << d.warnings.join('\n').toStdString();
}

// The sheets a start opens (the welcome guide at the first start, the contribution sheet
// at every fourth) come up centred on the main window where the window manager placed
// it, not where the window asked to be before it was placed.
TEST(SheetsOnScreen, TheSheetsAStartOpensAreCentredOnThePlacedMainWindow)
{
    SKIP_WITHOUT_X11();
    struct Start {
        const char* name;
        bool onboarded;
        int launchesBefore;
        const char* sheet;
    };
    const Start starts[] = {{"the first start", false, 0, "onboardingSheet"},
                            {"the fourth start", true, 3, "contributionSheet"}};
    for (const Start& start : starts) {
        SCOPED_TRACE(start.name);
        ManagedScreen screen(kFreeArea);
        ShellHarness s(start.onboarded, {}, {}, start.launchesBefore);
        ASSERT_NE(s.window, nullptr);
        auto* sheet = s.window->findChild<QQuickWindow*>(start.sheet);
        ASSERT_NE(sheet, nullptr);
        ASSERT_TRUE(waitUntil([&] { return sheet->isVisible() && sheet->isExposed(); }));
        ShellHarness::settle(sheet);
        screen.shoot(QStringLiteral("start-%1").arg(QLatin1String(start.sheet)));
        // The window manager puts a window that names no place of its own at the free
        // area's top left corner.
        const QRect mainWindow = screen.wm.placeOf(static_cast<std::uint32_t>(s.window->winId()));
        ASSERT_EQ(mainWindow.topLeft(), kFreeArea.topLeft());
        const QRect place = screen.wm.placeOf(static_cast<std::uint32_t>(sheet->winId()));
        EXPECT_EQ(describe(place),
                  describe(vl::design::sheetGeometry(place.size(), mainWindow, QMargins(), kFreeArea)));
        EXPECT_EQ(screen.offTheFreeArea(sheet), "");
        EXPECT_TRUE(s.warnings.isEmpty()) << s.warnings.join('\n').toStdString();
    }
}

// On a free area shorter than a sheet, the sheet is no taller than the area and lies on
// it; what it holds below the fold is scrolled to with the wheel, and then it acts.
TEST(SheetsOnScreen, ASheetTallerThanTheFreeAreaFitsItAndScrollsToWhatItHolds)
{
    SKIP_WITHOUT_X11();
    const QRect shortArea(0, 28, 1280, 560);
    ManagedScreen screen(shortArea);
    ShellHarness s;
    ASSERT_NE(s.window, nullptr);
    s.window->requestActivate();

    s.shell->onboarding().setPresented(true);
    auto* guide = s.window->findChild<QQuickWindow*>("onboardingSheet");
    ASSERT_NE(guide, nullptr);
    ASSERT_TRUE(waitUntil([&] { return guide->isVisible() && guide->isExposed(); }));
    ShellHarness::settle(guide, "guide-short-screen");
    EXPECT_EQ(screen.offTheFreeArea(guide), "");
    QQuickItem* next = ShellHarness::item(guide, "nextButton");
    ASSERT_NE(next, nullptr);
    const auto inView = [&](QQuickItem* item) {
        const QRectF area(QPointF(), screen.wm.placeOf(static_cast<std::uint32_t>(guide->winId())).size());
        return area.contains(item->mapRectToScene(QRectF(0, 0, item->width(), item->height())));
    };
    EXPECT_FALSE(inView(next)) << "the guide's foot is below the fold";
    // The wheel over the guide's page, a notch at a time, until its foot shows (a
    // scroll area takes a notch only after the one before it, by the events' times).
    const QPointF over(guide->width() / 2.0, guide->height() / 2.0);
    for (int notch = 0; notch < 40 && !inView(next); ++notch) {
        QWheelEvent wheel(over, guide->mapToGlobal(over), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
        wheel.setTimestamp(static_cast<quint64>(1000 + 300 * notch));
        QGuiApplication::sendEvent(guide, &wheel);
        ShellHarness::settle(guide);
    }
    ASSERT_TRUE(inView(next)) << "the wheel brings the guide's buttons into view";
    ShellHarness::settle(guide, "guide-short-screen-scrolled");
    ShellHarness::tap(guide, next);
    ASSERT_TRUE(waitUntil([&] { return ShellHarness::text(guide, "stepText") == "2 OF 3"; }));
    s.shell->onboarding().complete();
    ASSERT_TRUE(waitUntil([&] { return !guide->isVisible(); }));

    // The key sheet from Settings is taller than this area too; its manual field and
    // its button are above the fold.
    QQuickWindow* settings = s.openSettings();
    ASSERT_NE(settings, nullptr);
    ShellHarness::tap(settings, ShellHarness::item(settings, "connectButton"));
    QQuickWindow* keySheet = s.keySheet();
    ASSERT_NE(keySheet, nullptr);
    ASSERT_TRUE(waitUntil([&] { return keySheet->isVisible() && keySheet->isExposed(); }));
    ShellHarness::settle(keySheet, "key-short-screen");
    EXPECT_EQ(screen.offTheFreeArea(keySheet), "");
    EXPECT_LE(keySheet->height(), shortArea.height());
    for (const char* name : {"manualKeyField", "verifyButton", "closeButton"}) {
        QQuickItem* control = ShellHarness::item(keySheet, name);
        ASSERT_NE(control, nullptr) << name;
        EXPECT_TRUE(QRectF(QPointF(), screen.wm.placeOf(static_cast<std::uint32_t>(keySheet->winId())).size())
                        .contains(control->mapRectToScene(QRectF(0, 0, control->width(), control->height()))))
            << name;
    }
    ShellHarness::tap(keySheet, ShellHarness::item(keySheet, "closeButton"));
    ASSERT_TRUE(waitUntil([&] { return !keySheet->isVisible(); }));
    EXPECT_TRUE(s.warnings.isEmpty()) << s.warnings.join('\n').toStdString();
}

// The windows a start shows before the main window: on the free area, all they say in
// them, and Quit acts.
TEST(SheetsOnScreen, TheStartWindowsShowAllTheySayOnTheFreeArea)
{
    SKIP_WITHOUT_X11();
    ManagedScreen screen(kFreeArea);
    {
        const QString message = app::SingleInstance::noAnswerMessage()
            + QStringLiteral(" The projects folder /home/someone/.local/share/Verseloom/projects/"
                             "a-rather-long-folder-name-that-goes-on-and-on could not be made either.");
        QQmlApplicationEngine engine;
        std::unique_ptr<QQuickWindow> problem = app::makeStartProblemWindow(engine, message);
        ASSERT_NE(problem, nullptr);
        problem->show();
        screen.expectOnTheFreeAreaWithEveryControlInside(problem.get(), "the start-problem window");
        QQuickItem* text = ShellHarness::item(problem.get(), "startProblemText");
        ASSERT_NE(text, nullptr);
        EXPECT_GT(text->property("lineCount").toInt(), 2);
        EXPECT_LE(text->mapToScene(QPointF(0, text->property("contentHeight").toDouble())).y(),
                  screen.wm.placeOf(static_cast<std::uint32_t>(problem->winId())).height())
            << "the whole message shows";
    }
    {
        vl::files::TemporaryDirectory runtime("sheets-test");
        app::SingleInstance instance(QString::fromStdString(runtime.path().string()));
        app::StartWait wait(instance, std::chrono::milliseconds(0));
        QQmlApplicationEngine engine;
        std::unique_ptr<QQuickWindow> waiting = app::makeStartWaitWindow(engine, wait);
        ASSERT_NE(waiting, nullptr);
        screen.expectOnTheFreeAreaWithEveryControlInside(waiting.get(), "the waiting window");
        QQuickItem* text = ShellHarness::item(waiting.get(), "startWaitText");
        ASSERT_NE(text, nullptr);
        EXPECT_LE(text->mapToScene(QPointF(0, text->property("contentHeight").toDouble())).y(),
                  screen.wm.placeOf(static_cast<std::uint32_t>(waiting->winId())).height());
        ShellHarness::tap(waiting.get(), ShellHarness::item(waiting.get(), "startWaitQuit"));
        EXPECT_TRUE(wait.isOver());
    }
}

// Under a window manager, Ctrl+O opens Open Project for the keys: Down walks from the
// first row, Return opens the saved project on the row chosen; File closed from code takes
// the submenu with it; neither leaves a menu on screen or prints a warning.
TEST(SheetsOnScreen, CtrlOOpensASavedProjectFromTheKeysAndLeavesNoMenuBehind)
{
    SKIP_WITHOUT_X11();
    SheetDesk desk;
    ASSERT_NE(desk.window, nullptr);
    QObject* fileMenu = desk.object("fileMenu");
    QObject* openMenu = desk.object("openProjectMenu");
    ASSERT_TRUE(fileMenu && openMenu);
    ProjectLibrary library(desk.h.projectsRoot(), desk.h.settings);
    const Project first = vl::testing::projectWithChunks(2, 1, "Harbour Lights");
    const Project second = vl::testing::projectWithChunks(3, 3, "Paper Lanterns");
    library.save(first);
    library.save(second);
    const auto shownPopups = [&desk] {
        QStringList shown;
        for (QObject* popup : desk.window->findChildren<QObject*>())
            if (popup->inherits("QQuickPopup") && popup->property("visible").toBool())
                shown << popup->objectName();
        return shown.join(", ").toStdString();
    };
    // Newest first, and the open project may be listed among them: the row is read, not assumed.
    const auto rowOf = [openMenu](const Project& p) {
        return SheetDesk::menuRowStarting(openMenu, QString::fromStdString(p.title));
    };
    desk.store->refreshSavedProjects();
    ASSERT_TRUE(waitUntil([&] { return rowOf(first) && rowOf(second); }));
    ASSERT_TRUE(vl::testing::StoreHarness::waitForIdle(*desk.store));

    desk.window->requestActivate();
    ASSERT_TRUE(QTest::qWaitForWindowActive(desk.window));
    QTest::keyClick(desk.window, Qt::Key_O, Qt::ControlModifier);
    desk.settle();
    ASSERT_TRUE(openMenu->property("visible").toBool());
    EXPECT_EQ(openMenu->property("currentIndex").toInt(), -1);
    QTest::keyClick(desk.window, Qt::Key_Down);
    desk.settle();
    EXPECT_EQ(openMenu->property("currentIndex").toInt(), 0) << "the first Down goes to the first row";
    desk.shoot("x11-open-project-first-row");
    const std::optional<int> row = rowOf(second);
    ASSERT_TRUE(row);
    for (int i = 0; i < *row; ++i)
        QTest::keyClick(desk.window, Qt::Key_Down);
    QTest::keyClick(desk.window, Qt::Key_Return);
    EXPECT_TRUE(waitUntil([&] { return desk.store->project().id == second.id; }))
        << "opened " << desk.store->project().title;
    desk.settle();
    EXPECT_EQ(shownPopups(), "");

    QTest::keyClick(desk.window, Qt::Key_O, Qt::ControlModifier);
    desk.settle();
    ASSERT_TRUE(openMenu->property("visible").toBool());
    QMetaObject::invokeMethod(fileMenu, "close");
    desk.settle();
    EXPECT_EQ(shownPopups(), "") << "closing File closes Open Project";
    EXPECT_TRUE(desk.warnings.isEmpty()) << desk.warnings.join('\n').toStdString();
}

// From Settings, the keys alone open the welcome guide, the contribution sheet and the
// key sheet: each comes up with the keys (the X server's and Qt's), its first control
// focused and ringed however it was left the time before, and Tab acts in it. Closed by
// the keys (Escape, or Return on the guide's last page), it gives them back to Settings,
// though the guide and the contribution sheet hang on the main window. Several rounds, as
// the window manager's timing varies from one to the next.
TEST(SheetsOnScreen, ASheetOpenedByKeysFromSettingsTakesTheKeysAndGivesThemBack)
{
    SKIP_WITHOUT_X11();
    SheetDesk d;
    ASSERT_NE(d.window, nullptr);
    QQuickWindow* settings = d.openSettings();
    ASSERT_NE(settings, nullptr);
    struct Case {
        const char* button;
        const char* sheet;
        bool escapeCloses; // the guide goes only when finished
    };
    const Case cases[] = {{"guideButton", "onboardingSheet", false},
                          {"contributionButton", "contributionSheet", true},
                          {"connectButton", "settingsKeySheet", true}};
    // Qt's window with the keys (not `isActive`, true too for the window a sheet hangs on)
    // and the X server's.
    const auto hasTheKeys = [&](QWindow* w) {
        return QGuiApplication::focusWindow() == w && d.wm.inputFocus() == static_cast<std::uint32_t>(w->winId());
    };
    const auto keysAt = [&] {
        QWindow* focus = QGuiApplication::focusWindow();
        return (focus ? focus->objectName() : QStringLiteral("nothing")).toStdString() + " (X sends them to "
            + std::to_string(d.wm.inputFocus()) + ", Settings is " + std::to_string(settings->winId()) + ")";
    };
    // Settings is given the keys as a user would click it: the window manager may still be
    // busy mapping it, so it is asked again now and then.
    QElapsedTimer asked;
    asked.start();
    settings->requestActivate();
    ASSERT_TRUE(waitUntil(
        [&] {
            if (hasTheKeys(settings))
                return true;
            if (asked.elapsed() > 1000) {
                settings->requestActivate();
                asked.restart();
            }
            return false;
        },
        60000))
        << "the keys go to " << keysAt();
    for (int round = 1; round <= 3; ++round) {
        for (const Case& c : cases) {
            const std::string what = std::string(c.sheet) + ", round " + std::to_string(round);
            ASSERT_TRUE(hasTheKeys(settings)) << what << ": the keys go to " << keysAt();
            QQuickItem* opener = ShellHarness::item(settings, c.button);
            ASSERT_NE(opener, nullptr) << what;
            opener->forceActiveFocus(Qt::TabFocusReason);
            QTest::keyClick(settings, Qt::Key_Return);
            auto* sheet = d.window->findChild<QQuickWindow*>(c.sheet);
            if (!sheet)
                sheet = settings->findChild<QQuickWindow*>(c.sheet);
            ASSERT_NE(sheet, nullptr) << what;
            ASSERT_TRUE(waitUntil([&] { return sheet->isVisible() && sheet->isExposed(); })) << what;
            EXPECT_TRUE(waitUntil([&] { return hasTheKeys(sheet); }, 60000)) << what << ": the keys go to " << keysAt();
            QQuickItem* first = sheet->activeFocusItem();
            ASSERT_NE(first, nullptr) << what;
            EXPECT_EQ(first, sheet->contentItem()->nextItemInFocusChain(true))
                << what << ": the focus is on " << first->objectName().toStdString() << ", not the first control";
            EXPECT_TRUE(ringShownFor(sheet->contentItem(), first)) << what;
            if (round == 1) {
                ShellHarness::settle(sheet);
                d.shoot(QStringLiteral("keys-from-settings-%1").arg(QLatin1String(c.sheet)));
            }

            // The keys the user presses go where the X server sends them.
            QWindow* keys = QGuiApplication::focusWindow();
            ASSERT_EQ(keys, sheet) << what << ": the keys go to " << keysAt();
            QQuickItem* next = first->nextItemInFocusChain(true);
            QTest::keyClick(keys, Qt::Key_Tab);
            EXPECT_EQ(sheet->activeFocusItem(), next) << what << ": Tab moves on (or stays, the one stop there is)";
            EXPECT_TRUE(ringShownFor(sheet->contentItem(), sheet->activeFocusItem())) << what;
            QTest::keyClick(keys, Qt::Key_Escape);
            if (c.escapeCloses) {
                EXPECT_TRUE(waitUntil([&] { return !sheet->isVisible(); })) << what << ": Escape closes it";
            } else {
                ShellHarness::settle(sheet);
                EXPECT_TRUE(sheet->isVisible()) << what << ": Escape does not skip the guide";
                // Return on Next to the last page, and on Start Creating there.
                QQuickItem* nextButton = ShellHarness::item(sheet, "nextButton");
                ASSERT_NE(nextButton, nullptr) << what;
                nextButton->forceActiveFocus(Qt::TabFocusReason);
                for (int page = 0; page < 3 && sheet->isVisible(); ++page) {
                    QTest::keyClick(sheet, Qt::Key_Return);
                    ShellHarness::settle(sheet);
                }
                ASSERT_TRUE(waitUntil([&] { return !sheet->isVisible(); })) << what << ": Start Creating finishes it";
            }
            EXPECT_TRUE(waitUntil([&] { return hasTheKeys(settings); }, 60000))
                << what << ": closed, it gives the keys to " << keysAt();
        }
    }
    EXPECT_TRUE(d.warnings.isEmpty()) << d.warnings.join('\n').toStdString();
}
