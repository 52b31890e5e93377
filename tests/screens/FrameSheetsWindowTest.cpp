/*
 * Drives the frame review sheets in real Qt Quick windows. A harness builds a four-chunk project,
 * loads the frames page into a window of its own, and opens each sheet from the Screens module
 * over it, passing the store and a chunk id as initial properties. The tests then tap, pick menu
 * items and press keys as a user would. They check window sizes, visibility, focus, tips and
 * rings, and what the store holds afterwards. Each test ends by expecting that no QML warnings
 * were collected, and the harness dismisses any lightbox before it unloads the page.
 */
#include "app/AppFixtures.h"
#include "fakes/FocusRings.h"
#include "fakes/FakeDesktop.h"
#include "ScreenPageWindow.h"
#include "fakes/WindowHarness.h"
#include "screens/frames/FrameContent.h"
#include "screens/frames/LightboxController.h"
#include "screens/PictureProvider.h"
#include "screens/ScreenServices.h"
#include "screens/lists/ChunkListModel.h"

#include <QFontMetricsF>
#include <QGuiApplication>
#include <QLinearGradient>
#include <QPainter>
#include <QQmlApplicationEngine>
#include <QQmlComponent>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

#include <gtest/gtest.h>

#include <functional>

// Links the three QML modules' static plugins into the test so the engine can resolve the
// Verseloom imports used by kFramesPage and by the sheets loaded from qrc.
Q_IMPORT_QML_PLUGIN(Verseloom_DesignPlugin)
Q_IMPORT_QML_PLUGIN(Verseloom_SupportPlugin)
Q_IMPORT_QML_PLUGIN(Verseloom_ScreensPlugin)

using namespace vl;
using namespace vl::screens;
using vl::testing::HeldOperation;
using vl::testing::ringShownFor;
using vl::testing::StoreHarness;

namespace {

// A 9:16 picture with something to see in it, so the shots show where it lands.
std::string poster(const std::filesystem::path& path, QColor top, QColor bottom)
{
    // Paints a top-to-bottom gradient between the two colours with bold white text centred on it,
    // saves it at path, and returns the path as a string so frameAt can point a frame at it.
    QImage image(360, 640, QImage::Format_RGB32);
    QPainter p(&image);
    QLinearGradient g(0, 0, 0, 640);
    g.setColorAt(0, top);
    g.setColorAt(1, bottom);
    p.fillRect(image.rect(), g);
    p.setPen(Qt::white);
    QFont font = p.font();
    font.setPixelSize(40);
    font.setBold(true);
    p.setFont(font);
    p.drawText(image.rect(), Qt::AlignCenter, QStringLiteral("NEON\nLIGHTS"));
    // Painting is ended before the save so the image is complete and no longer held by the
    // painter.
    p.end();
    image.save(QString::fromStdString(path.string()));
    return path.string();
}

// The frames page in a window of its own, as the workspace shows it, and the frame
// sheets opened over it.
const char* const kFramesPage = R"qml(
    import QtQuick
    import QtQuick.Controls
    import Verseloom.Design
    import Verseloom.Screens

    ApplicationWindow {
        width: 1200
        height: 800
        visible: true
        color: Theme.night

        Flickable {
            id: stageArea
            anchors.fill: parent
            contentWidth: width
            contentHeight: page.height + 48

            FrameReviewView {
                id: page
                x: 24
                y: 24
                width: stageArea.width - 48
                viewport: stageArea
            }
        }
    }
)qml";

// Per-test fixture. It builds the store, chunk list model and screen services that the frames page
// needs, loads the page, and offers helpers to open a sheet, find a sheet that another sheet owns,
// and pick a menu item.
struct SheetHarness : vl::test::WindowHarness {
    SheetHarness()
    {
        h.storedKey = vl::testing::kTestKey;
        // Sets up the four chunks as the four kinds the tests cover. Index 0 has a frame with the
        // vendor's default image URL, number 7 and its texts. Index 1 has a frame with only a
        // local file. Index 2 is left without a frame. Index 3 has a vendor frame, an edit request
        // and one undo step.
        Project project = vl::testing::projectWithChunks(4, 0);
        auto& c = project.chunks;
        c[0].chunkNumber = 7;
        c[0].renderedText = "NEON LIGHTS ON THE HARBOUR WALL, ALL NIGHT LONG";
        c[0].imagePrompt = "a neon harbour at night, the words painted on the sea wall";
        c[0].frame = vl::testing::frameAt(poster(h.folder.path() / "generated.png", QColor(255, 103, 72), QColor(3, 20, 19)),
                                          h.vendor.defaultImageURL());
        c[1].frame = vl::testing::frameAt(poster(h.folder.path() / "imported.png", QColor(15, 57, 47), QColor(214, 238, 39)));
        c[3].frame = vl::testing::frameAt(poster(h.folder.path() / "edited.png", QColor(244, 163, 57), QColor(6, 31, 30)),
                                          h.vendor.defaultImageURL());
        c[3].frame->editRequest = "make the sky sunset orange";
        // One undo entry, pointing at the generated poster, gives chunk 3 a history; in the first
        // test only this chunk shows the last edit.
        c[3].undoStack = {vl::testing::frameAt(c[0].frame->localPath)};
        for (const auto& chunk : c)
            ids.push_back(QString::fromStdString(chunk.id.text()));
        store = h.make(project);
        // The frames stage is selected before the page loads; the plan test later checks that
        // confirming a regeneration moves it to intake.
        store->setSelectedStage(PipelineStage::frames);
        chunks = std::make_unique<ChunkListModel>(store.get());
        services = std::make_unique<ScreenServices>(*store, picker, desktop, ProjectLists{.chunks = chunks.get()});
        // Each test asserts that window is non-null before going on.
        load([this](QQmlApplicationEngine& e) { return vl::testing::loadScreenPage(e, *services, kFramesPage); });
        if (window) {
            EXPECT_TRUE(exposed);
        }
    }
    ~SheetHarness()
    {
        // The lightbox is reached through static calls rather than through this harness. It is
        // dismissed here so it cannot outlive the harness and show up in the next test's window()
        // checks.
        LightboxController::dismiss();
        unload();
    }

    // Creates one of the module's sheets for a chunk and opens it over the frames page.
    QQuickWindow* open(const char* file, const QString& chunkID)
    {
        // The sheet is made with store and chunkID as initial properties so its bindings see them
        // from the start. A failed creation adds the component's error text to warnings, which
        // fails the test's last check, and returns null.
        QQmlComponent component(engine.get(), QUrl(QStringLiteral("qrc:/Verseloom/Screens/frames/") + file));
        QObject* created = component.createWithInitialProperties(
            {{"store", QVariant::fromValue<QObject*>(store.get())}, {"chunkID", chunkID}});
        if (!created) {
            warnings << component.errorString();
            return nullptr;
        }
        // Under the Qt object tree the engine now deletes the sheet when the engine goes, so the
        // tests never delete sheets themselves.
        created->setParent(engine.get());
        auto* sheet = qobject_cast<QQuickWindow*>(created);
        // Hangs the sheet on the page's window, as a child window of the page.
        sheet->setTransientParent(window);
        QMetaObject::invokeMethod(sheet, "open");
        EXPECT_TRUE(QTest::qWaitForWindowExposed(sheet));
        return sheet;
    }

    // Finds a window that a sheet creates for itself (the edit, prompt and plan question sheets)
    // by its object name under that sheet.
    static QQuickWindow* childSheet(QObject* viewer, const char* name)
    {
        return qobject_cast<QQuickWindow*>(object(viewer, name));
    }
    // A menu item as the user picks it; a disabled one does nothing.
    static void pick(QObject* sheet, const char* name)
    {
        QObject* menuItem = object(sheet, name);
        // ASSERT_NE inside this void helper only leaves the helper; the calling test goes on with
        // the failure recorded.
        ASSERT_NE(menuItem, nullptr) << name;
        // The triggered signal is sent only for an enabled item, as a user cannot pick a disabled
        // one, so callers can pick blindly and check the outcome.
        if (menuItem->property("enabled").toBool())
            QMetaObject::invokeMethod(menuItem, "triggered");
    }

    StoreHarness h;
    std::unique_ptr<ProjectStore> store;
    vl::test::FakeFilePicker picker;
    vl::test::FakeDesktop desktop;
    std::unique_ptr<ChunkListModel> chunks;
    std::unique_ptr<ScreenServices> services;
    QStringList ids; // generated (number 7), imported, unframed, edited
};

// Names of the chunk kinds by index, used to label failure messages.
const char* const kKinds[] = {"generated", "imported", "unframed", "edited"};

} // namespace

TEST(FrameSheetsWindow, TheViewerShowsEachKindOfChunkAndClosesFromItsRedDot)
{
    SheetHarness w;
    ASSERT_NE(w.window, nullptr);
    struct Case {
        int chunk;
        const char* kicker;
        bool lastEdit;
        int content; // FrameImage.Content
    };
    // Chunk 0 reads Frame 7 from the chunkNumber set in the harness, not from its place. Only the
    // unframed chunk 2 shows the placeholder content, and only chunk 3, which has an undo step,
    // shows its last edit.
    const Case cases[] = {{0, "Frame 7", false, FrameImage::Local},
                          {1, "Frame 2", false, FrameImage::Local},
                          {2, "Frame 3", false, FrameImage::Placeholder},
                          {3, "Frame 4", true, FrameImage::Local}};
    for (const auto& c : cases) {
        const char* kind = kKinds[c.chunk];
        // A fresh viewer is opened for each case; the one closed in the previous pass stays hidden
        // under the engine.
        QQuickWindow* viewer = w.open("FrameViewerSheet.qml", w.ids[c.chunk]);
        ASSERT_NE(viewer, nullptr) << w.warnings.join('\n').toStdString();
        SheetHarness::settle(viewer, QStringLiteral("viewer-") + kind);
        EXPECT_EQ(viewer->width(), 420) << kind;
        EXPECT_LE(SheetHarness::item(viewer, "frameImage")->height(), 500) << kind;
        EXPECT_EQ(SheetHarness::item(viewer, "kicker")->property("text").toString(), c.kicker) << kind;
        EXPECT_EQ(SheetHarness::item(viewer, "lastEdit")->isVisible(), c.lastEdit) << kind;
        EXPECT_EQ(SheetHarness::item(viewer, "frameImage")->property("content").toInt(), c.content) << kind;
        SheetHarness::tap(viewer, SheetHarness::item(viewer, "closeDot"));
        // Settles the page window, not the viewer, since the viewer is being hidden.
        w.settle();
        EXPECT_FALSE(viewer->isVisible()) << kind;
    }
    EXPECT_EQ(w.store->project().chunks.size(), 4u) << "closing changes nothing";
    EXPECT_TRUE(w.warnings.isEmpty()) << w.warnings.join('\n').toStdString();
}

TEST(FrameSheetsWindow, TheMenuOpensTheEditAndPromptSheetsOverTheViewer)
{
    SheetHarness w;
    ASSERT_NE(w.window, nullptr);
    // Chunk 1 is left out. Chunk 2 has no frame, so its Edit item is disabled: pick does nothing,
    // and the edit sheet exists but stays hidden.
    for (int chunk : {0, 2, 3}) {
        const char* kind = kKinds[chunk];
        QQuickWindow* viewer = w.open("FrameViewerSheet.qml", w.ids[chunk]);
        ASSERT_NE(viewer, nullptr);
        SheetHarness::tap(viewer, SheetHarness::item(viewer, "menuDot"));
        SheetHarness::settle(viewer, QStringLiteral("viewer-menu-") + kind);
        EXPECT_TRUE(SheetHarness::object(viewer, "actionsMenu")->property("visible").toBool()) << kind;
        EXPECT_EQ(SheetHarness::object(viewer, "editItem")->property("enabled").toBool(), chunk != 2) << kind;

        SheetHarness::pick(viewer, "editItem");
        w.settle();
        QQuickWindow* edit = SheetHarness::childSheet(viewer, "editSheet");
        ASSERT_NE(edit, nullptr);
        EXPECT_EQ(edit->isVisible(), chunk != 2) << kind << ": Edit needs a frame at the vendor";
        if (edit->isVisible()) {
            SheetHarness::settle(edit, QStringLiteral("edit-") + kind);
            EXPECT_EQ(edit->width(), 460);
            // The edit sheet hangs on the viewer, not on the page, so closing it leaves the viewer
            // up.
            EXPECT_EQ(edit->transientParent(), viewer);
            SheetHarness::tap(edit, SheetHarness::item(edit, "closeButton"));
            w.settle();
            EXPECT_FALSE(edit->isVisible());
            EXPECT_TRUE(viewer->isVisible()) << "closing the edit sheet returns to the viewer";
        }

        SheetHarness::pick(viewer, "editPromptItem");
        QQuickWindow* prompt = SheetHarness::childSheet(viewer, "promptSheet");
        ASSERT_NE(prompt, nullptr);
        SheetHarness::settle(prompt, QStringLiteral("prompt-") + kind);
        EXPECT_TRUE(prompt->isVisible());
        EXPECT_EQ(prompt->width(), 520);
        // The prompt editor starts with the chunk's stored image prompt. The text typed next is
        // then closed away, and the store must not take it.
        EXPECT_EQ(SheetHarness::item(prompt, "promptEditor")->property("text").toString(),
                  QString::fromStdString(w.store->project().chunks[static_cast<std::size_t>(chunk)].imagePrompt));
        SheetHarness::item(prompt, "promptEditor")->setProperty("text", "thrown away");
        SheetHarness::tap(prompt, SheetHarness::item(prompt, "closeButton"));
        w.settle();
        EXPECT_FALSE(prompt->isVisible());
        EXPECT_NE(w.store->project().chunks[static_cast<std::size_t>(chunk)].imagePrompt, "thrown away")
            << "the close button discards";
        // Closing from the menu hides the viewer; the next pass opens a new one for the next
        // chunk.
        SheetHarness::pick(viewer, "closeItem");
        w.settle();
        EXPECT_FALSE(viewer->isVisible());
    }
    EXPECT_TRUE(w.warnings.isEmpty()) << w.warnings.join('\n').toStdString();
}

namespace {

// A shown item of the window that says `text` (a tooltip's label, say).
QQuickItem* shownText(QQuickItem* root, const QString& text)
{
    // A hidden item ends the search without looking at its children, so text under a hidden parent
    // counts as not shown.
    if (!root->isVisible())
        return nullptr;
    // Only a Text item matches, so a control that merely has a text property, such as the dot, is
    // not taken for the tip.
    if (root->property("text").toString() == text && root->inherits("QQuickText"))
        return root;
    // Depth first, returning the first match found.
    for (QQuickItem* child : root->childItems())
        if (QQuickItem* found = shownText(child, text))
            return found;
    return nullptr;
}

} // namespace

// The pointer resting on the yellow dot shows what it does; a click opens the menu just
// below it, and the tip goes, so the menu's first row is not under it.
TEST(FrameSheetsWindow, TheActionsTipGoesWhenItsMenuOpens)
{
    SheetHarness w;
    ASSERT_NE(w.window, nullptr);
    QQuickWindow* viewer = w.open("FrameViewerSheet.qml", w.ids[0]);
    ASSERT_NE(viewer, nullptr);
    QQuickItem* dot = SheetHarness::item(viewer, "menuDot");
    ASSERT_NE(dot, nullptr);
    // The centre of the dot in scene coordinates, which for a QQuickWindow are the window's own
    // coordinates.
    const QPoint onDot = dot->mapToScene(QPointF(dot->width() / 2, dot->height() / 2)).toPoint();
    // The pointer starts 20 px up and left of the dot and then moves onto it, so the dot sees the
    // pointer enter.
    QTest::mouseMove(viewer, onDot - QPoint(20, 20));
    QTest::mouseMove(viewer, onDot);
    ASSERT_TRUE(vl::testing::waitUntil([&] { return shownText(viewer->contentItem(), "Actions") != nullptr; }, 10000))
        << "the tip shows while the pointer rests on the dot";
    QTest::mouseClick(viewer, Qt::LeftButton, {}, onDot);
    QObject* menu = SheetHarness::object(viewer, "actionsMenu");
    ASSERT_TRUE(vl::testing::waitUntil([&] { return menu->property("opened").toBool(); }, 10000));
    SheetHarness::settle(viewer, "viewer-menu-under-the-pointer");
    EXPECT_EQ(shownText(viewer->contentItem(), "Actions"), nullptr) << "the tip is still up over the menu";
    // Resting on, it stays away while the menu is up.
    SheetHarness::settle(viewer);
    // With the pointer still resting on the dot, the 800 ms wait gives a tip time to come back if
    // it were going to.
    QTest::qWait(800);
    EXPECT_EQ(shownText(viewer->contentItem(), "Actions"), nullptr) << "the tip came back over the menu";
    EXPECT_TRUE(w.warnings.isEmpty()) << w.warnings.join('\n').toStdString();
}

namespace {

// The nearest item that clips, from the item up: what the user sees of it.
QQuickItem* shownBox(QQuickItem* item)
{
    // Starts at the item itself and walks up its parents; returns null when nothing on the way
    // clips.
    for (QQuickItem* up = item; up; up = up->parentItem())
        if (up->clip())
            return up;
    return nullptr;
}

QRectF sceneRect(QQuickItem* item)
{
    // The item's own rectangle in scene coordinates, so items under different parents can be
    // compared by containment.
    return item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
}

} // namespace

// Long texts in the edit sheet stay readable: the last edit's request wraps inside the
// picture, a long instruction scrolls with its caret in view, and an instruction left
// behind with the close button is gone the next time the sheet opens.
TEST(FrameSheetsWindow, TheEditSheetsTextsShowWholeAndLastOneShowing)
{
    SheetHarness w;
    ASSERT_NE(w.window, nullptr);
    const std::string request = "make the sky a deep sunset orange, put the harbour lights in the water, "
                                "and fix the spelling on the sign by the pier";
    // Gives chunk 3 a request long enough to need more than one line in the tag. The id is one of
    // the harness's own, so parsing it succeeds.
    w.store->updateChunk(*Uuid::parse(w.ids[3].toStdString()), [&](StoryboardChunk& c) { c.frame->editRequest = request; });
    QQuickWindow* viewer = w.open("FrameViewerSheet.qml", w.ids[3]);
    ASSERT_NE(viewer, nullptr);
    SheetHarness::pick(viewer, "editItem");
    QQuickWindow* edit = SheetHarness::childSheet(viewer, "editSheet");
    ASSERT_NE(edit, nullptr);
    ASSERT_TRUE(vl::testing::waitUntil([&] { return edit->isVisible(); }));
    SheetHarness::settle(edit, "edit-long-request");

    QQuickItem* tag = SheetHarness::item(edit, "lastEditText");
    ASSERT_NE(tag, nullptr);
    EXPECT_FALSE(tag->property("truncated").toBool());
    EXPECT_GT(tag->property("lineCount").toInt(), 1) << "the request wraps";
    // The tag's scene rectangle must lie wholly inside the picture's.
    EXPECT_TRUE(sceneRect(SheetHarness::item(edit, "frameImage")).contains(sceneRect(tag))) << "inside the picture";

    QQuickItem* field = SheetHarness::item(edit, "instructionField");
    ASSERT_NE(field, nullptr);
    // The field takes focus by itself when the sheet opens; the keys below go to whatever has
    // focus, so the wait must come first.
    ASSERT_TRUE(vl::testing::waitUntil([&] { return field->hasActiveFocus(); }));
    for (int line = 1; line <= 6; ++line) {
        if (line > 1)
            QTest::keyClick(edit, Qt::Key_Return, Qt::ShiftModifier);
        for (const char c : "line " + std::to_string(line))
            QTest::keyClick(edit, c);
    }
    SheetHarness::settle(edit, "edit-long-instruction");
    ASSERT_EQ(field->property("text").toString().count('\n'), 5) << "Shift+Return starts a line and sends nothing";
    // The visible height is that of the nearest clipping box, not the field, which grows with its
    // text. With a line spacing of 17, for example, the box must be 52 to 71 px high: between two
    // and three lines plus the same allowance of 18, and 2 more at the top end.
    const double line = QFontMetricsF(field->property("font").value<QFont>()).lineSpacing();
    QQuickItem* box = shownBox(field);
    ASSERT_NE(box, nullptr);
    EXPECT_LE(box->height(), 3 * line + 18 + 2) << "three lines at most";
    EXPECT_GE(box->height(), 2 * line + 18) << "grown past one line";
    // The caret rectangle is in field coordinates, so it is mapped to the scene before being
    // compared with the box, which gets one pixel of slack on each side.
    const QRectF caret = field->mapRectToScene(field->property("cursorRectangle").toRectF());
    EXPECT_TRUE(sceneRect(box).adjusted(-1, -1, 1, 1).contains(caret)) << "the caret is in view";

    SheetHarness::tap(edit, SheetHarness::item(edit, "closeButton"));
    ASSERT_TRUE(vl::testing::waitUntil([&] { return !edit->isVisible(); }));
    SheetHarness::pick(viewer, "editItem");
    ASSERT_TRUE(vl::testing::waitUntil([&] { return edit->isVisible(); }));
    SheetHarness::settle(edit);
    // The edit sheet and its field are the same objects as before, so the check reads the field
    // again after the sheet is reopened.
    EXPECT_EQ(field->property("text").toString().toStdString(), "") << "the abandoned instruction is gone";
    EXPECT_TRUE(w.warnings.isEmpty()) << w.warnings.join('\n').toStdString();
}

TEST(FrameSheetsWindow, AnEditSheetForAChunkThatIsGoneShowsItsHeaderAlone)
{
    SheetHarness w;
    ASSERT_NE(w.window, nullptr);
    // A random id matches no chunk in the project.
    QQuickWindow* edit = w.open("FrameEditSheet.qml", QString::fromStdString(Uuid::random().text()));
    ASSERT_NE(edit, nullptr);
    SheetHarness::settle(edit, "edit-gone");
    EXPECT_FALSE(SheetHarness::item(edit, "frameImage")->isVisible());
    EXPECT_FALSE(SheetHarness::item(edit, "sendButton")->isVisible());
    // With neither the picture nor the send button shown, the sheet shrinks to little more than
    // its header.
    EXPECT_LT(edit->height(), 120);

    QQuickWindow* viewer = w.open("FrameViewerSheet.qml", QString::fromStdString(Uuid::random().text()));
    ASSERT_NE(viewer, nullptr);
    SheetHarness::settle(viewer, "viewer-gone");
    EXPECT_FALSE(SheetHarness::item(viewer, "windowDots")->isVisible());
    EXPECT_TRUE(w.warnings.isEmpty()) << w.warnings.join('\n').toStdString();
}

TEST(FrameSheetsWindow, RegeneratingThePlanAsksFirstAndCancelKeepsEverything)
{
    SheetHarness w;
    ASSERT_NE(w.window, nullptr);
    QQuickWindow* viewer = w.open("FrameViewerSheet.qml", w.ids[0]);
    ASSERT_NE(viewer, nullptr);

    {
        // While the store is busy with a held operation, both regenerate items are disabled but
        // the prompt can still be edited. The operation is released and the store must go idle
        // before the scope ends.
        HeldOperation op(*w.store, "Generating 2 frames");
        w.settle();
        EXPECT_FALSE(SheetHarness::object(viewer, "regeneratePlanItem")->property("enabled").toBool());
        EXPECT_FALSE(SheetHarness::object(viewer, "regenerateImageItem")->property("enabled").toBool());
        EXPECT_TRUE(SheetHarness::object(viewer, "editPromptItem")->property("enabled").toBool());
        op.release();
        ASSERT_TRUE(StoreHarness::waitForIdle(*w.store));
    }

    // The question is a window the viewer already holds, found before it is ever shown.
    QQuickWindow* question = SheetHarness::childSheet(viewer, "planQuestion");
    ASSERT_NE(question, nullptr);
    SheetHarness::pick(viewer, "regeneratePlanItem");
    SheetHarness::settle(question, "plan-question");
    ASSERT_TRUE(question->isVisible());
    // The question counts the project's four chunks.
    EXPECT_TRUE(SheetHarness::item(question, "planQuestionText")->property("text").toString().contains("4 chunks"));
    // Return picks the default, Cancel.
    QTest::keyClick(question, Qt::Key_Return);
    w.settle();
    EXPECT_FALSE(question->isVisible());
    EXPECT_TRUE(viewer->isVisible());
    // Return, the Cancel button and Confirm are tried in turn. Only Confirm clears the chunks,
    // closes the question and the viewer, and moves the stage back to intake.
    EXPECT_EQ(w.store->project().chunks.size(), 4u);

    SheetHarness::pick(viewer, "regeneratePlanItem");
    w.settle();
    SheetHarness::tap(question, SheetHarness::item(question, "cancelButton"));
    w.settle();
    EXPECT_EQ(w.store->project().chunks.size(), 4u);

    SheetHarness::pick(viewer, "regeneratePlanItem");
    w.settle();
    SheetHarness::tap(question, SheetHarness::item(question, "confirmButton"));
    w.settle();
    EXPECT_FALSE(question->isVisible());
    EXPECT_FALSE(viewer->isVisible());
    EXPECT_TRUE(w.store->project().chunks.empty());
    EXPECT_EQ(w.store->selectedStage(), PipelineStage::intake);
    EXPECT_TRUE(w.warnings.isEmpty()) << w.warnings.join('\n').toStdString();
}

TEST(FrameSheetsWindow, TheGreenDotOpensTheLightboxWhichOutlivesTheViewer)
{
    SheetHarness w;
    ASSERT_NE(w.window, nullptr);
    QQuickWindow* unframed = w.open("FrameViewerSheet.qml", w.ids[2]);
    ASSERT_NE(unframed, nullptr);
    SheetHarness::tap(unframed, SheetHarness::item(unframed, "fullScreenDot"));
    // Unframed chunk 2 has no picture, so the green dot opens nothing. The check runs straight
    // after the tap, with no wait.
    EXPECT_EQ(LightboxController::window(), nullptr) << "no frame, no lightbox";
    QMetaObject::invokeMethod(unframed, "close");

    QQuickWindow* viewer = w.open("FrameViewerSheet.qml", w.ids[1]);
    ASSERT_NE(viewer, nullptr);
    SheetHarness::tap(viewer, SheetHarness::item(viewer, "fullScreenDot"));
    // The picture is read on a worker; the window comes when it is decoded.
    ASSERT_TRUE(QTest::qWaitFor([] { return LightboxController::window() != nullptr; }, 30000))
        << "an imported picture opens full screen";
    // The same lightbox pointer is compared after the viewer closes, so the lightbox is neither
    // replaced nor reopened.
    QQuickWindow* lightbox = LightboxController::window();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(lightbox));
    SheetHarness::settle(lightbox, "lightbox");

    QMetaObject::invokeMethod(viewer, "close");
    w.settle();
    EXPECT_EQ(LightboxController::window(), lightbox);
    EXPECT_TRUE(lightbox->isVisible()) << "closing the viewer leaves the lightbox";
    QTest::keyClick(lightbox, Qt::Key_Escape);
    // Escape removes the lightbox by the time keyClick returns.
    EXPECT_EQ(LightboxController::window(), nullptr);
    EXPECT_TRUE(w.warnings.isEmpty()) << w.warnings.join('\n').toStdString();
}

namespace {

// Gives "nothing" when no item has active focus, so a failure message still prints a readable
// name.
QString focusedName(QQuickWindow* window)
{
    QQuickItem* focused = window->activeFocusItem();
    return focused ? focused->objectName() : QStringLiteral("nothing");
}

} // namespace

// The viewer's dots and the lightbox's close button are reached with Tab, wear the ring
// and answer Space, Return and Enter as a click; Escape closes either window.
TEST(FrameSheetsWindow, TheViewersDotsAndTheLightboxAnswerTheKeys)
{
    SheetHarness w;
    ASSERT_NE(w.window, nullptr);
    QQuickWindow* viewer = w.open("FrameViewerSheet.qml", w.ids[1]);
    ASSERT_NE(viewer, nullptr);
    // Key events go to the focused window, so the viewer is activated and waited for before any
    // Tab.
    viewer->requestActivate();
    ASSERT_TRUE(QTest::qWaitForWindowActive(viewer));

    // Tab goes round the three dots, each with its ring.
    for (const char* dot : {"closeDot", "menuDot", "fullScreenDot", "closeDot"}) {
        QTest::keyClick(viewer, Qt::Key_Tab);
        EXPECT_EQ(focusedName(viewer), dot);
        EXPECT_TRUE(ringShownFor(viewer->contentItem(), viewer->activeFocusItem())) << dot;
    }
    SheetHarness::settle(viewer, "viewer-dot-ring");

    struct Case {
        const char* dot;
        Qt::Key key;
        std::function<bool()> done;
    };
    QObject* menu = SheetHarness::object(viewer, "actionsMenu");
    // Each dot is paired with a key and with a test of the effect that key should have. Space,
    // Return and Enter act as a click, and Escape closes the viewer from any dot.
    const Case cases[] = {
        {"menuDot", Qt::Key_Space, [&] { return menu->property("opened").toBool(); }},
        {"menuDot", Qt::Key_Return, [&] { return menu->property("opened").toBool(); }},
        {"fullScreenDot", Qt::Key_Enter, [] { return LightboxController::window() != nullptr; }},
        {"fullScreenDot", Qt::Key_Space, [] { return LightboxController::window() != nullptr; }},
        {"closeDot", Qt::Key_Return, [&] { return !viewer->isVisible(); }},
        {"closeDot", Qt::Key_Escape, [&] { return !viewer->isVisible(); }}, // Escape from anywhere in it
    };
    for (const auto& c : cases) {
        // The key's numeric value labels the case in failure messages.
        const std::string name = std::string(c.dot) + " key " + std::to_string(c.key);
        // A close case hides the viewer, so the next case opens it again.
        if (!viewer->isVisible())
            QMetaObject::invokeMethod(viewer, "open");
        viewer->requestActivate();
        // The viewer itself (`isActive` is true too while the window it hangs on has the
        // keys, as it has them back once the viewer closed).
        ASSERT_TRUE(vl::testing::waitUntil([&] { return QGuiApplication::focusWindow() == viewer; })) << name;
        // Focus is put on the dot with the Tab reason, as the loop above reached it.
        SheetHarness::item(viewer, c.dot)->forceActiveFocus(Qt::TabFocusReason);
        QTest::keyClick(viewer, c.key);
        EXPECT_TRUE(vl::testing::waitUntil(c.done, 30000)) << name;
        // A menu opened by the case is closed with Escape, which must leave the viewer up.
        if (menu->property("visible").toBool()) {
            QTest::keyClick(viewer, Qt::Key_Escape);
            EXPECT_TRUE(vl::testing::waitUntil([&] { return !menu->property("visible").toBool(); }, 10000)) << name;
            EXPECT_TRUE(viewer->isVisible()) << name << ": Escape closes the menu first";
        }
        // A lightbox opened by the case is reached with Tab and closed from its button with Return
        // after Enter and Space otherwise, so the next case starts with no lightbox.
        if (QQuickWindow* lightbox = LightboxController::window()) {
            ASSERT_TRUE(QTest::qWaitForWindowActive(lightbox)) << name;
            QTest::keyClick(lightbox, Qt::Key_Tab);
            EXPECT_EQ(focusedName(lightbox), "closeButton") << name;
            EXPECT_TRUE(ringShownFor(lightbox->contentItem(), lightbox->activeFocusItem())) << name;
            SheetHarness::settle(lightbox, "lightbox-ring");
            QTest::keyClick(lightbox, c.key == Qt::Key_Enter ? Qt::Key_Return : Qt::Key_Space);
            EXPECT_EQ(LightboxController::window(), nullptr) << name << ": the close button closes it";
        }
    }
    EXPECT_TRUE(w.warnings.isEmpty()) << w.warnings.join('\n').toStdString();
}
