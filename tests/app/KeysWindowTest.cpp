// Where the keys are after what the user opened went (a menu, a sheet, a file picker), after
// a control that changes the page, and while the status capsule floats over the stage:
// on the control a keyboard user expects, ringed, and never under the capsule.

#include "PageWindow.h"
#include "ShellHarness.h"
#include "fakes/FakeVendor.h"
#include "fakes/FocusRings.h"
#include "screens/ScreenFixtures.h"
#include "support/FilePicker.h"

#include <QGuiApplication>
#include <QQmlContext>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

using namespace vl;
using vl::testing::describe;
using vl::testing::PageWindow;
using vl::testing::projectWithChunks;
using vl::testing::ringShownFor;
using vl::testing::ShellHarness;
using vl::testing::StoreHarness;
using vl::testing::waitUntil;

namespace {

// One case's window: the main window over the test's store, or the shell with the
// settings window and the vendor's pages.
struct Scene {
    std::unique_ptr<PageWindow> page;
    std::unique_ptr<ShellHarness> shell;
    std::unique_ptr<support::QmlFilePicker> realPicker;

    QQuickWindow* main() const { return page ? page->window : shell->window; }
    QStringList warnings() const { return page ? page->warnings : shell->warnings; }
};

// Whether the status capsule floats over the item or its ring.
bool underCapsule(const Scene& s, QQuickItem* item)
{
    QQuickItem* capsule = PageWindow::findShownItem(s.main()->contentItem(), "statusCapsule");
    if (!capsule || !item || item->window() != s.main())
        return false;
    const QRectF covered = capsule->mapRectToScene(QRectF(0, 0, capsule->width(), capsule->height()));
    return covered.intersects(item->mapRectToScene(QRectF(0, 0, item->width(), item->height())).adjusted(-3, -3, 3, 3));
}

// Presses a key in the window that has the keys, as the keyboard does.
void press(Qt::Key key)
{
    QWindow* keys = QGuiApplication::focusWindow();
    ASSERT_NE(keys, nullptr) << "no window has the keys";
    QTest::keyClick(keys, key);
}

// The main window at its smallest, on `stage`, built, with the keys.
PageWindow& openOn(Scene& s, Project project, PipelineStage stage)
{
    s.page = std::make_unique<PageWindow>(std::move(project));
    PageWindow& w = *s.page;
    w.window->resize(1040, 680);
    w.window->requestActivate();
    EXPECT_TRUE(waitUntil([&] { return QGuiApplication::focusWindow() == w.window; }));
    w.select(stage);
    EXPECT_TRUE(w.built());
    w.settle();
    return w;
}

// Gives `control` the keys as Tab would.
void tabbedTo(QQuickItem* control)
{
    ASSERT_NE(control, nullptr);
    control->forceActiveFocus(Qt::TabFocusReason);
    ASSERT_TRUE(waitUntil([&] { return control->hasActiveFocus(); }));
}

// The frame viewer shown over the main window.
QQuickWindow* viewer(const Scene& s)
{
    for (QWindow* top : QGuiApplication::topLevelWindows()) {
        auto* quick = qobject_cast<QQuickWindow*>(top);
        if (quick && quick != s.main() && quick->isVisible() && PageWindow::findShownItem(quick->contentItem(), "menuDot"))
            return quick;
    }
    return nullptr;
}

QQuickItem* viewerItem(const Scene& s, const char* name)
{
    QQuickWindow* sheet = viewer(s);
    return sheet ? PageWindow::findShownItem(sheet->contentItem(), name) : nullptr;
}

// Opens the viewer of the first frame by keys and opens its actions menu with Return on
// the yellow dot.
void openTheActionsMenu(Scene& s)
{
    Project p = projectWithChunks(2, 2);
    p.chunks[0].frame->remoteURL = "https://v3.fal.media/files/frame.png"; // Edit reacts
    PageWindow& w = openOn(s, p, PipelineStage::frames);
    QQuickItem* cards = w.item("frameCards");
    ASSERT_NE(cards, nullptr);
    ASSERT_TRUE(waitUntil([&] { return w.item("thumbnail") != nullptr; }));
    tabbedTo(w.item("thumbnail"));
    press(Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return viewer(s) && QGuiApplication::focusWindow() == viewer(s); }, 30000));
    QQuickItem* dot = viewerItem(s, "menuDot");
    ASSERT_TRUE(waitUntil([&] { return viewer(s)->activeFocusItem() == viewerItem(s, "closeDot"); }))
        << "the viewer starts at its first dot, not at " << describe(viewer(s)->activeFocusItem());
    press(Qt::Key_Tab);
    ASSERT_TRUE(waitUntil([&] { return dot->hasActiveFocus(); }));
    press(Qt::Key_Return);
    QObject* menu = viewer(s)->findChild<QObject*>("actionsMenu");
    ASSERT_NE(menu, nullptr);
    ASSERT_TRUE(waitUntil([&] { return menu->property("opened").toBool(); }));
    ASSERT_FALSE(dot->hasActiveFocus()) << "the menu has the keys";
}

// The dialog of Qt's own file picker, while it is up in the main window.
QObject* filePickerDialog(QQuickWindow* window)
{
    std::function<QObject*(QQuickItem*)> search = [&](QQuickItem* item) -> QObject* {
        if (QQmlContext* context = qmlContext(item))
            if (QObject* owner = context->contextObject(); owner && owner->inherits("QQuickFileDialogImpl"))
                return owner->property("visible").toBool() ? owner : nullptr;
        for (QQuickItem* child : item->childItems())
            if (QObject* found = search(child))
                return found;
        return nullptr;
    };
    return search(window->contentItem());
}

// A character without a reference picture; its "Add reference…" opens the real file
// picker by Return. The picture it gets is processed slowly enough to be seen processing.
void openThePicker(Scene& s)
{
    Project p = projectWithChunks(2, 0);
    CharacterReference mara;
    mara.name = "Mara";
    p.characters = {mara};
    p.primaryCharacterID = mara.id;
    PageWindow& w = openOn(s, p, PipelineStage::characters);
    fakes::Reply slow = fakes::Reply::text(fakes::FakeVendor::pngBytes(), 200, "image/png");
    slow.delay = std::chrono::milliseconds(1500);
    w.h.vendor.serveFile("/media/frame.png", slow);
    s.realPicker = std::make_unique<support::QmlFilePicker>(*w.engine, w.window);
    w.picker.passTo = s.realPicker.get();
    ASSERT_EQ(w.text("referenceButton"), "Add reference\u2026");
    tabbedTo(w.item("referenceButton"));
    press(Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return filePickerDialog(w.window) != nullptr; }, 30000));
    ASSERT_TRUE(waitUntil([&] { return !w.item("referenceButton")->hasActiveFocus(); }))
        << "the picker has the keys";
}

// The fatal failures the running test has had so far: a case that stopped does not stop
// the cases after it.
int fatalFailures()
{
    const ::testing::TestResult* result = ::testing::UnitTest::GetInstance()->current_test_info()->result();
    int count = 0;
    for (int i = 0; i < result->total_part_count(); ++i)
        count += result->GetTestPartResult(i).fatally_failed() ? 1 : 0;
    return count;
}

} // namespace

// Each case ends with the keys where a keyboard user expects them: that control has them in
// the window that has the keys, it wears its ring, and the capsule does not cover it.
TEST(KeysWindow, TheKeysComeBackToWhereTheUserWasAndStayClearOfTheCapsule)
{
    struct Case {
        const char* name;
        std::function<void(Scene&)> steps;           // opens the window, presses the keys
        std::function<QQuickItem*(Scene&)> keysOn;   // has the keys then
        std::function<void(Scene&)> meanwhile = {};  // happens next; the keys stay
    };
    const auto inMain = [](const char* name) {
        return [name](Scene& s) { return PageWindow::findShownItem(s.main()->contentItem(), name); };
    };
    const Case cases[] = {
        {"the frame viewer's actions menu closed with Escape",
         [](Scene& s) {
             openTheActionsMenu(s);
             press(Qt::Key_Escape);
         },
         [](Scene& s) { return viewerItem(s, "menuDot"); }},
        {"the edit sheet opened from the actions menu, closed with Escape",
         [](Scene& s) {
             openTheActionsMenu(s);
             QQuickItem* edit = viewer(s)->findChild<QQuickItem*>("editItem");
             ASSERT_NE(edit, nullptr);
             ASSERT_TRUE(edit->isEnabled());
             for (int down = 0; down < 6 && !edit->property("highlighted").toBool(); ++down)
                 press(Qt::Key_Down);
             ASSERT_TRUE(edit->property("highlighted").toBool());
             QQuickWindow* before = viewer(s);
             press(Qt::Key_Return);
             ASSERT_TRUE(waitUntil([&] {
                 QWindow* keys = QGuiApplication::focusWindow();
                 return keys && keys != before && keys != s.main() && keys->objectName() == "editSheet";
             }, 30000)) << "the edit sheet has the keys";
             press(Qt::Key_Escape);
             ASSERT_TRUE(waitUntil([&] { return QGuiApplication::focusWindow() == before; }, 30000));
         },
         [](Scene& s) { return viewerItem(s, "menuDot"); }},
        {"Go to Characters on a storyboard without a character",
         [](Scene& s) {
             PageWindow& w = openOn(s, ProjectStore::defaultNewProject(), PipelineStage::storyboard);
             tabbedTo(w.item("goToCharactersButton"));
             press(Qt::Key_Return);
             ASSERT_TRUE(waitUntil([&] { return w.store->selectedStage() == PipelineStage::characters; }));
         },
         inMain("conceptField")},
        {"Add reference…, a picture chosen in the picker",
         [](Scene& s) {
             openThePicker(s);
             QObject* dialog = filePickerDialog(s.main());
             ASSERT_NE(dialog, nullptr);
             dialog->setProperty("selectedFile", QUrl::fromLocalFile(QString::fromStdString(s.page->h.picture("mara.png"))));
             QMetaObject::invokeMethod(dialog, "accept");
             ASSERT_TRUE(waitUntil([&] { return !s.page->store->project().characters[0].referenceImagePaths.empty(); }));
         },
         inMain("referenceButton"),
         [](Scene& s) {
             // Processed: "Character ready", and the keys are still there.
             ASSERT_TRUE(StoreHarness::waitForIdle(*s.page->store, 60000));
             ASSERT_FALSE(s.page->store->lastError()) << *s.page->store->lastError();
             ASSERT_TRUE(waitUntil([&] { return s.page->text("statusChip") == "Character ready"; }));
             EXPECT_EQ(s.page->text("referenceButton"), "Replace reference\u2026");
         }},
        {"Add reference…, the picker cancelled with Escape",
         [](Scene& s) {
             openThePicker(s);
             press(Qt::Key_Escape);
             ASSERT_TRUE(waitUntil([&] { return filePickerDialog(s.main()) == nullptr; }));
             EXPECT_TRUE(s.page->store->project().characters[0].referenceImagePaths.empty());
         },
         inMain("referenceButton")},
        {"Verify and Save in the key sheet",
         [](Scene& s) {
             s.shell = std::make_unique<ShellHarness>();
             ShellHarness& h = *s.shell;
             QQuickWindow* settings = h.openSettings();
             ASSERT_NE(settings, nullptr);
             settings->requestActivate();
             ASSERT_TRUE(waitUntil([&] { return QGuiApplication::focusWindow() == settings; }));
             tabbedTo(ShellHarness::item(settings, "connectButton"));
             press(Qt::Key_Return);
             QQuickWindow* sheet = h.keySheet();
             ASSERT_NE(sheet, nullptr);
             ASSERT_TRUE(waitUntil([&] { return QGuiApplication::focusWindow() == sheet; }, 30000));
             tabbedTo(ShellHarness::item(sheet, "manualKeyField"));
             vl::testing::typeText(sheet, vl::testing::kTestKey);
             press(Qt::Key_Tab);
             ASSERT_TRUE(waitUntil([&] { return ShellHarness::item(sheet, "verifyButton")->hasActiveFocus(); }));
             press(Qt::Key_Return);
             ASSERT_TRUE(waitUntil([&] { return ShellHarness::shown(sheet, "doneButton"); }, 30000));
             ASSERT_TRUE(waitUntil([&] { return !h.shell->keySetup().isValidating(); }, 30000));
         },
         [](Scene& s) { return ShellHarness::item(s.shell->keySheet(), "doneButton"); }},
        {"a storyboard card's field reached by Tab under an error in the capsule",
         [](Scene& s) {
             PageWindow& w = openOn(s, projectWithChunks(12, 0), PipelineStage::storyboard);
             w.store->setLastError("The planner failed. Check the connection and try again.");
             w.settle();
             ASSERT_TRUE(w.item("statusCapsule")->isVisible());
             tabbedTo(w.item("generateAllButton"));
             // Down the cards to the fifth, each stop clear of the capsule on the way.
             for (int tab = 0; tab < 60; ++tab) {
                 QQuickItem* card = w.item("chunkCard4");
                 QQuickItem* field = card ? PageWindow::findShownItem(card, "renderedTextField") : nullptr;
                 if (field && field->hasActiveFocus())
                     break;
                 ASSERT_TRUE(w.built());
                 press(Qt::Key_Tab);
                 w.settle();
                 EXPECT_FALSE(underCapsule(s, w.window->activeFocusItem()))
                     << describe(w.window->activeFocusItem()) << " is under the capsule";
             }
         },
         [](Scene& s) -> QQuickItem* {
             QQuickItem* card = s.page->item("chunkCard4");
             return card ? PageWindow::findShownItem(card, "renderedTextField") : nullptr;
         }},
        {"the intake's lyrics reached by Tab under an error in the capsule",
         [](Scene& s) {
             Project p = ProjectStore::defaultNewProject();
             p.audioPath = "/music/neon-overpass.mp3";
             p.rawLyrics = "one\ntwo\nthree";
             p.lyricsSource = LyricsSource::manual;
             PageWindow& w = openOn(s, p, PipelineStage::intake);
             w.store->setLastError("The planner failed. Check the connection and try again.");
             w.settle();
             tabbedTo(w.item("replaceButton"));
             press(Qt::Key_Tab);
         },
         inMain("lyricsEditor")},
        {"the last character's notes reached by Tab under an error in the capsule",
         [](Scene& s) {
             Project p = projectWithChunks(2, 0);
             for (const char* name : {"Mara", "Ines", "Odile"}) {
                 CharacterReference c;
                 c.name = name;
                 p.characters.push_back(c);
             }
             p.primaryCharacterID = p.characters[0].id;
             PageWindow& w = openOn(s, p, PipelineStage::characters);
             w.store->setLastError("The planner failed. Check the connection and try again.");
             w.settle();
             tabbedTo(PageWindow::findShownItem(w.item("characterCard2"), "deleteButton"));
             press(Qt::Key_Tab);
         },
         [](Scene& s) { return PageWindow::findShownItem(s.page->item("characterCard2"), "notesField"); }},
    };

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Scene s;
        const int failedBefore = fatalFailures();
        c.steps(s);
        if (fatalFailures() > failedBefore)
            continue;
        const auto expectKeysThere = [&](const char* when) {
            SCOPED_TRACE(when);
            const auto keysThere = [&] {
                QQuickItem* control = c.keysOn(s);
                return control && control->window() && QGuiApplication::focusWindow() == control->window()
                    && control->window()->activeFocusItem() == control;
            };
            QWindow* keys = QGuiApplication::focusWindow();
            auto* quick = qobject_cast<QQuickWindow*>(keys);
            ASSERT_TRUE(waitUntil(keysThere, 30000))
                << "the keys are on " << describe(quick ? quick->activeFocusItem() : nullptr) << " in "
                << (keys ? keys->objectName().toStdString() : "no window") << ", not on " << describe(c.keysOn(s));
            QQuickItem* control = c.keysOn(s);
            EXPECT_TRUE(waitUntil([&] { return ringShownFor(control->window()->contentItem(), control); }))
                << "no ring on " << describe(control);
            if (!qEnvironmentVariableIsEmpty("WINDOW_SHOTS"))
                PageWindow::settle(control->window(), QString::fromUtf8("keys-back-%1-%2").arg(&c - cases).arg(when));
            // The capsule floats over the stage; the keys' control and its ring stay clear of it.
            EXPECT_FALSE(underCapsule(s, control)) << describe(control) << " is under the capsule";
        };
        expectKeysThere("at once");
        if (c.meanwhile) {
            c.meanwhile(s);
            expectKeysThere("afterwards");
        }
        EXPECT_TRUE(s.warnings().isEmpty()) << s.warnings().join('\n').toStdString();
    }
}
