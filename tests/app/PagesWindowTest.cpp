// The pipeline pages in the main window: what they show in each state, and the work
// they start, driven through their controls. No QML warning is allowed anywhere.

#include "PageWindow.h"
#include "design/Intent.h"
#include "fakes/FocusRings.h"
#include "screens/ScreenFixtures.h"

#include <QColor>
#include <QGuiApplication>

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>

#include <algorithm>
#include <cmath>
#include <functional>
#include <future>
#include <map>
#include <numeric>
#include <set>
#include <string>
#include <vector>

using namespace vl;
using vl::testing::describe;
using vl::testing::HeldOperation;
using vl::testing::PageWindow;
using vl::testing::projectWithChunks;
using vl::testing::renderableProject;
using vl::testing::ringShownFor;
using vl::testing::StoreHarness;

namespace fs = std::filesystem;

#define EXPECT_NO_QML_WARNINGS(w) EXPECT_TRUE((w).warnings.isEmpty()) << (w).warnings.join('\n').toStdString()

namespace {

// An item by name anywhere in the window, also in the pages the stage keeps hidden.
QQuickItem* findAnywhere(QQuickItem* root, const char* name)
{
    if (root->objectName() == QLatin1String(name))
        return root;
    for (QQuickItem* child : root->childItems())
        if (QQuickItem* found = findAnywhere(child, name))
            return found;
    return nullptr;
}

// A row's card as the list has built it (null while it is not built).
QQuickItem* cardAt(QQuickItem* list, int row)
{
    QQuickItem* card = nullptr;
    QMetaObject::invokeMethod(list, "itemAtIndex", Q_RETURN_ARG(QQuickItem*, card), Q_ARG(int, row));
    return card;
}

// The grey of the window's pixel at the middle of the item.
int greyAtMiddle(QQuickWindow* window, QQuickItem* item)
{
    const QImage shot = window->grabWindow();
    const QPointF middle = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
    const qreal ratio = window->devicePixelRatio();
    return qGray(shot.pixel(qRound(middle.x() * ratio), qRound(middle.y() * ratio)));
}

// A picture of one grey all over, as PNG bytes.
std::string solidPng(int grey)
{
    std::vector<unsigned char> bytes;
    cv::imencode(".png", cv::Mat(48, 48, CV_8UC3, cv::Scalar(grey, grey, grey)), bytes);
    return std::string(bytes.begin(), bytes.end());
}

} // namespace

TEST(MotionPage, NoticeCountsAndButtonsInEachState)
{
    {
        PageWindow w(projectWithChunks(0, 0));
        ASSERT_NE(w.window, nullptr);
        w.select(PipelineStage::motion);
        w.settle("motion-empty");
        EXPECT_EQ(w.text("noticeText"), "Generate or import at least one frame first — 0/0 so far.");
        EXPECT_EQ(w.text("clipText"), "0 of 0 clips rendered");
        EXPECT_FALSE(w.enabled("renderMotionButton"));
        EXPECT_FALSE(w.enabled("previewTimelineButton"));
        w.tapInStage("goToFramesButton");
        EXPECT_EQ(w.store->selectedStage(), PipelineStage::frames);
        EXPECT_NO_QML_WARNINGS(w);
    }
    {
        PageWindow w(projectWithChunks(12, 7));
        w.select(PipelineStage::motion);
        w.settle("motion-partial");
        EXPECT_TRUE(w.text("noticeText").startsWith("7/12 frames generated."));
        EXPECT_EQ(w.text("framesText"), "7 frames · each clip's length matches its timing");
        EXPECT_TRUE(w.enabled("renderMotionButton"));
        HeldOperation op(*w.store, "Rendering motion");
        w.store->progressHandler(0.4);
        w.settle("motion-running");
        EXPECT_FALSE(w.enabled("renderMotionButton"));
        EXPECT_TRUE(w.enabled("previewTimelineButton"));
        ASSERT_NE(w.item("renderMeter"), nullptr);
        EXPECT_DOUBLE_EQ(w.item("renderMeter")->property("value").toDouble(), 0.4);
        op.release();
        ASSERT_TRUE(StoreHarness::waitForIdle(*w.store));
        w.settle();
        EXPECT_EQ(w.item("renderMeter"), nullptr);
        EXPECT_NO_QML_WARNINGS(w);
    }
}

TEST(MotionPage, RenderMotionRecordsAClipForEveryFramedChunk)
{
    StoreHarness scratch;
    PageWindow w(renderableProject(scratch, 3, 3));
    w.select(PipelineStage::motion);
    EXPECT_EQ(w.item("motionNotice"), nullptr) << "every chunk framed: no notice";
    w.tapInStage("renderMotionButton");
    EXPECT_EQ(w.store->runningTask(), std::optional<std::string>("Rendering motion"));
    ASSERT_TRUE(StoreHarness::waitForIdle(*w.store, 60000));
    ASSERT_FALSE(w.store->lastError()) << *w.store->lastError();
    w.settle("motion-complete");
    EXPECT_EQ(w.text("clipText"), "All clips rendered");
    w.tapInStage("previewTimelineButton");
    EXPECT_EQ(w.store->selectedStage(), PipelineStage::preview);
    EXPECT_NO_QML_WARNINGS(w);
}

TEST(ExportPage, GateNoticeAndSettings)
{
    PageWindow w(projectWithChunks(0, 0));
    ASSERT_NE(w.window, nullptr);
    w.select(PipelineStage::exportVideo);
    w.settle("export-empty");
    EXPECT_EQ(w.text("gateText"), "Export unlocks once at least one frame exists.");
    EXPECT_FALSE(w.enabled("exportButton"));
    EXPECT_EQ(w.text("summaryChunks"), "0");
    EXPECT_EQ(w.text("destinationText"), "Not chosen");

    w.store->setProject(projectWithChunks(5, 3));
    w.settle("export-partial");
    EXPECT_EQ(w.text("gateText"), "Exporting with 3/5 frames — missing frames use rotating instrumental clips.");
    EXPECT_TRUE(w.enabled("exportButton"));
    EXPECT_EQ(w.text("summaryOutput"), "1080p · MP4 (H.264)");

    // Choose…: the folder the picker answers becomes the destination.
    w.picker.answers = {QStringLiteral("/srv/videos")};
    w.tapInStage("chooseDestinationButton");
    ASSERT_TRUE(vl::testing::waitUntil([&] { return !w.store->project().exportSettings.destinationFolder.empty(); }));
    EXPECT_EQ(w.store->project().exportSettings.destinationFolder, "/srv/videos");
    EXPECT_EQ(w.picker.requests.at(0).mode, support::FileRequest::Mode::Folder);
    w.settle();
    EXPECT_EQ(w.text("destinationText"), "/srv/videos");

    // The audio switch and the pickers write the project.
    w.tapInStage("audioToggle");
    EXPECT_FALSE(w.store->project().exportSettings.includeOriginalAudio);
    QMetaObject::invokeMethod(w.item("resolutionPicker"), "activated", Q_ARG(int, 0));
    EXPECT_EQ(w.store->project().exportSettings.resolution, ExportResolution::p720);
    w.settle();
    EXPECT_EQ(w.text("summaryOutput"), "720p · MP4 (H.264)");

    HeldOperation op(*w.store, "Generating frame 2");
    w.settle("export-running");
    EXPECT_FALSE(w.enabled("exportButton"));
    EXPECT_EQ(w.text("exportButton"), "Exporting…");
    op.release();
    ASSERT_TRUE(StoreHarness::waitForIdle(*w.store));
    EXPECT_NO_QML_WARNINGS(w);
}

TEST(ExportPage, ExportWritesTheVideoRevealsItAndNamesIt)
{
    StoreHarness scratch;
    PageWindow w(renderableProject(scratch, 3, 3));
    w.select(PipelineStage::exportVideo);
    EXPECT_EQ(w.item("exportGate"), nullptr);
    EXPECT_EQ(w.item("exportResult"), nullptr);
    w.tapInStage("exportButton");
    ASSERT_TRUE(StoreHarness::waitForIdle(*w.store, 60000));
    ASSERT_FALSE(w.store->lastError()) << *w.store->lastError();
    w.settle("export-done");
    ASSERT_EQ(w.desktop.revealed.size(), 1);
    EXPECT_TRUE(fs::exists(w.desktop.revealed[0].toStdString()));
    EXPECT_EQ(w.text("exportedText"), "Exported to Night_Drive.mp4");
    EXPECT_EQ(w.text("destinationText"), "Not chosen");
    EXPECT_EQ(w.text("summarySavedTo"), w.desktop.revealed[0]) << "the summary names where the file went";
    w.tapInStage("revealButton");
    EXPECT_EQ(w.desktop.revealed.size(), 2);
    EXPECT_EQ(w.desktop.revealed[1], w.desktop.revealed[0]);

    // Leaving the page and coming back forgets the result row.
    w.select(PipelineStage::motion);
    w.select(PipelineStage::exportVideo);
    EXPECT_EQ(w.item("exportResult"), nullptr);
    EXPECT_NO_QML_WARNINGS(w);
}

TEST(FramesPage, CardsFollowTheirChunksAndTheRun)
{
    Project project = projectWithChunks(3, 2);
    project.planImported = true;
    project.chunks[0].chunkNumber = 7;
    project.chunks[1].frame->remoteURL = "https://v3.fal.media/files/frame.png";
    project.chunks[1].undoStack = {project.chunks[1].frame.value(), project.chunks[1].frame.value()};
    PageWindow w(project);
    ASSERT_NE(w.window, nullptr);
    w.select(PipelineStage::frames);
    w.settle("frames-partial");
    EXPECT_EQ(w.text("framesCount"), "2/3 generated");
    EXPECT_TRUE(w.enabled("generateMissingButton"));
    EXPECT_EQ(w.text("setUpMotionButton"), "Set up motion — missing frames use instrumental clips");
    EXPECT_EQ(w.text("cardTitle"), "Frame 7") << "the first card shows its chunk's own number";

    QQuickItem* cards = w.item("frameCards");
    ASSERT_NE(cards, nullptr);
    EXPECT_EQ(cards->property("count").toInt(), 3);
    // The imported (no address) frame cannot be edited, the generated one can.
    const auto cardItem = [&](int row) {
        QQuickItem* found = nullptr;
        QMetaObject::invokeMethod(cards, "itemAtIndex", Q_RETURN_ARG(QQuickItem*, found), Q_ARG(int, row));
        return found;
    };
    // The cards below the first ones in view are built in the frames that follow.
    ASSERT_TRUE(vl::testing::waitUntil([&] { return cardItem(0) && cardItem(1) && cardItem(2); }, 30000));
    EXPECT_FALSE(PageWindow::findShownItem(cardItem(0), "editButton")->isEnabled());
    EXPECT_TRUE(PageWindow::findShownItem(cardItem(1), "editButton")->isEnabled());
    EXPECT_EQ(PageWindow::findShownItem(cardItem(1), "versionChip")->property("text").toString(), "v3");
    EXPECT_EQ(PageWindow::findShownItem(cardItem(2), "importButton")->property("text").toString(), "Import image");
    EXPECT_TRUE(PageWindow::findShownItem(cardItem(2), "frameHint")->isVisible());

    // Import through the picker the test answers.
    w.picker.answers = {QString::fromStdString(w.h.picture("chosen.png"))};
    w.tapInStage(PageWindow::findShownItem(cardItem(2), "importButton"));
    ASSERT_TRUE(vl::testing::waitUntil([&] { return w.store->project().chunks[2].frame.has_value(); }));
    w.settle("frames-complete");
    EXPECT_EQ(w.text("framesCount"), "3/3 generated");
    EXPECT_FALSE(w.enabled("generateMissingButton"));
    EXPECT_EQ(w.text("setUpMotionButton"), "All frames generated — set up motion");

    HeldOperation op(*w.store, "Generating frame 7");
    w.settle("frames-running");
    EXPECT_FALSE(PageWindow::findShownItem(cardItem(1), "editButton")->isEnabled());
    EXPECT_FALSE(PageWindow::findShownItem(cardItem(1), "generateButton")->isEnabled());
    EXPECT_FALSE(PageWindow::findShownItem(cardItem(1), "undoButton")->isEnabled());
    EXPECT_TRUE(PageWindow::findShownItem(cardItem(1), "thumbnail")->isEnabled());
    op.release();
    ASSERT_TRUE(StoreHarness::waitForIdle(*w.store));
    EXPECT_NO_QML_WARNINGS(w);
}

TEST(FramesPage, EmptyStateLeadsToTheStoryboardAndTheThumbnailOpensTheViewer)
{
    {
        PageWindow w(projectWithChunks(0, 0));
        w.select(PipelineStage::frames);
        w.settle("frames-empty");
        ASSERT_NE(w.item("framesEmpty"), nullptr);
        EXPECT_EQ(w.item("framesCount"), nullptr);
        w.tapInStage("goToStoryboardButton");
        EXPECT_EQ(w.store->selectedStage(), PipelineStage::storyboard);
        EXPECT_NO_QML_WARNINGS(w);
    }
    PageWindow w(projectWithChunks(2, 2));
    w.select(PipelineStage::frames);
    w.tapInStage("thumbnail");
    w.settle();
    bool viewerOpen = false;
    for (QWindow* top : QGuiApplication::topLevelWindows())
        viewerOpen = viewerOpen || (top != w.window && top->isVisible());
    EXPECT_TRUE(viewerOpen) << "the thumbnail opens the frame viewer";
    EXPECT_NO_QML_WARNINGS(w);
}

TEST(FramesPage, OnlyTheCardsInViewAreBuilt)
{
    PageWindow w(projectWithChunks(200, 200));
    w.select(PipelineStage::frames);
    QQuickItem* cards = w.item("frameCards");
    ASSERT_NE(cards, nullptr);
    EXPECT_EQ(cards->property("count").toInt(), 200);
    const auto builtCards = [&] {
        int built = 0;
        for (int row = 0; row < 200; ++row) {
            QQuickItem* card = nullptr;
            QMetaObject::invokeMethod(cards, "itemAtIndex", Q_RETURN_ARG(QQuickItem*, card), Q_ARG(int, row));
            built += card != nullptr ? 1 : 0;
        }
        return built;
    };
    EXPECT_GE(builtCards(), 2);
    EXPECT_LT(builtCards(), 12);
    // Scrolled to the end, the last card is there and reads its own chunk.
    PageWindow::scrollToEnd(PageWindow::scrollerOf(cards));
    w.settle("frames-scrolled");
    QQuickItem* last = nullptr;
    QMetaObject::invokeMethod(cards, "itemAtIndex", Q_RETURN_ARG(QQuickItem*, last), Q_ARG(int, 199));
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(PageWindow::findShownItem(last, "cardTitle")->property("text").toString(), "Frame 200");
    EXPECT_NO_QML_WARNINGS(w);
}

// The storyboard and frames pages each put their bar at the stage area's edge, and the
// stage keeps both pages built: only the bar of the page shown is there, and dragging it
// moves that page alone.
TEST(StagePages, AScrollBarMovesOnlyThePageShown)
{
    PageWindow w(projectWithChunks(40, 40));
    ASSERT_NE(w.window, nullptr);
    struct Page {
        PipelineStage stage;
        const char* list;
        const char* bar;
    };
    const Page pages[] = {{PipelineStage::storyboard, "storyboardView", "storyboardScrollBar"},
                          {PipelineStage::frames, "frameCards", "framesScrollBar"}};
    QQuickItem* root = w.window->contentItem();
    // The pages not shown are built once the window is up.
    ASSERT_TRUE(vl::testing::waitUntil(
        [&] { return findAnywhere(root, "storyboardScrollBar") && findAnywhere(root, "framesScrollBar"); }, 60000));
    for (const Page& shown : pages) {
        const Page& hidden = &shown == &pages[0] ? pages[1] : pages[0];
        SCOPED_TRACE(std::string(shown.list) + " shown");
        w.select(shown.stage);
        QQuickItem* list = findAnywhere(root, shown.list);
        QQuickItem* other = findAnywhere(root, hidden.list);
        QQuickItem* bar = findAnywhere(root, shown.bar);
        QQuickItem* otherBar = findAnywhere(root, hidden.bar);
        ASSERT_TRUE(list && other && bar && otherBar);
        PageWindow::scrollToTop(list);
        PageWindow::scrollToTop(other);
        w.settle();
        EXPECT_TRUE(bar->isVisible());
        EXPECT_FALSE(otherBar->isVisible()) << "the hidden page's bar lies over the shown one";
        const double listTop = list->property("contentY").toDouble();
        const double otherTop = other->property("contentY").toDouble();

        // The handle, at the top of the bar, dragged down a third of the bar.
        const QPoint from = bar->mapToScene(QPointF(bar->width() / 2, 8)).toPoint();
        const QPoint to = from + QPoint(0, qRound(bar->height() / 3));
        QTest::mousePress(w.window, Qt::LeftButton, {}, from);
        for (int step = 1; step <= 10; ++step)
            QTest::mouseMove(w.window, from + (to - from) * step / 10);
        QTest::mouseRelease(w.window, Qt::LeftButton, {}, to);
        w.settle();
        EXPECT_GT(list->property("contentY").toDouble(), listTop + list->height() / 2) << "the shown page scrolled";
        EXPECT_EQ(other->property("contentY").toDouble(), otherTop) << "the hidden page stayed where it was";
    }
    EXPECT_NO_QML_WARNINGS(w);
}

// A button that does nothing when clicked looks it: "Edit" on a card without a frame (or
// whose frame came from no address), and the secondary buttons while something runs.
TEST(FramesPage, AButtonThatDoesNothingLooksDisabled)
{
    Project project = projectWithChunks(3, 2);
    project.chunks[0].frame->remoteURL = "https://v3.fal.media/files/frame.png";
    PageWindow w(project);
    w.select(PipelineStage::frames);
    QQuickItem* cards = w.item("frameCards");
    ASSERT_NE(cards, nullptr);
    ASSERT_TRUE(vl::testing::waitUntil([&] { return cardAt(cards, 0) && cardAt(cards, 1) && cardAt(cards, 2); },
                                       30000));
    PageWindow::scrollToEnd(cards);
    w.settle("frames-card-without-frame");
    const auto button = [&](int row, const char* name) { return PageWindow::findShownItem(cardAt(cards, row), name); };
    const auto fillAlpha = [](QQuickItem* primary) {
        return PageWindow::findItem(primary, "fill")->property("color").value<QColor>().alphaF();
    };

    struct Case {
        const char* name;
        int row;
        bool editReacts;
    };
    for (const Case& c : {Case{"an edited frame", 0, true}, Case{"an imported frame, no address", 1, false},
                          Case{"no frame", 2, false}}) {
        SCOPED_TRACE(c.name);
        QQuickItem* edit = button(c.row, "editButton");
        ASSERT_NE(edit, nullptr);
        EXPECT_EQ(edit->isEnabled(), c.editReacts);
        EXPECT_NEAR(fillAlpha(edit), c.editReacts ? 1.0 : 0.35, 0.01);
        EXPECT_EQ(edit->property("looksEnabled").toBool(), c.editReacts);
        EXPECT_DOUBLE_EQ(button(c.row, "generateButton")->opacity(), 1.0) << "Generate reacts";
        EXPECT_FALSE(button(c.row, "undoButton")->isEnabled()) << "nothing to undo";
        EXPECT_DOUBLE_EQ(button(c.row, "undoButton")->opacity(), 0.4);
    }
    // Clicked, "Edit" without a frame opens nothing.
    const auto windowsShown = [] {
        int shown = 0;
        for (QWindow* top : QGuiApplication::topLevelWindows())
            shown += top->isVisible() ? 1 : 0;
        return shown;
    };
    const int before = windowsShown();
    w.tapInStage(button(2, "editButton"));
    w.settle();
    EXPECT_EQ(windowsShown(), before);

    HeldOperation op(*w.store, "Generating frame 1");
    w.settle("frames-running-buttons");
    EXPECT_FALSE(button(0, "generateButton")->isEnabled());
    EXPECT_DOUBLE_EQ(button(0, "generateButton")->opacity(), 0.4) << "a disabled secondary button is faded";
    EXPECT_NEAR(fillAlpha(button(0, "editButton")), 0.35, 0.01);
    op.release();
    ASSERT_TRUE(StoreHarness::waitForIdle(*w.store));
    w.settle();
    EXPECT_DOUBLE_EQ(button(0, "generateButton")->opacity(), 1.0);
    EXPECT_NO_QML_WARNINGS(w);
}

// The page scrolled far down, then the chunks become fewer: the new cards show where
// the page now is, and from its top.
TEST(FramesPage, AShorterProjectOrPlanShowsItsCardsFromAScrolledPage)
{
    struct Case {
        const char* name;
        std::function<void(PageWindow&)> shorten;
    };
    const Case cases[] = {
        {"File > Open Project with fewer chunks",
         [](PageWindow& w) {
             const Project shorter = projectWithChunks(12, 12, "Short");
             ASSERT_TRUE(w.store->saveQuietly(shorter));
             w.store->openProject(shorter.id);
         }},
        {"a plan import with fewer chunks",
         [](PageWindow& w) {
             std::string plan = R"({"frames": [)";
             for (int i = 1; i <= 12; ++i)
                 plan += (i > 1 ? "," : "") + std::string(R"({"chunkNumber": )") + std::to_string(i) + "}";
             w.store->applyPlanText(plan + "]}");
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PageWindow w(projectWithChunks(40, 40));
        w.select(PipelineStage::frames);
        QQuickItem* cards = w.item("frameCards");
        ASSERT_NE(cards, nullptr);
        const auto cardAt = [&](int row) {
            QQuickItem* card = nullptr;
            QMetaObject::invokeMethod(cards, "itemAtIndex", Q_RETURN_ARG(QQuickItem*, card), Q_ARG(int, row));
            return card;
        };
        const auto anyCardShown = [&] {
            for (int row = 0; row < cards->property("count").toInt(); ++row)
                if (w.shownInStage(cardAt(row)))
                    return true;
            return false;
        };
        PageWindow::scrollToEnd(PageWindow::scrollerOf(cards));
        w.settle();
        ASSERT_TRUE(w.shownInStage(cardAt(39))) << "scrolled to the last of 40 cards";

        c.shorten(w);
        // A plan is read on a worker; the page follows once it is merged.
        ASSERT_TRUE(vl::testing::waitUntil([&] { return cards->property("count").toInt() == 12; }, 30000))
            << cards->property("count").toInt() << " cards";
        ASSERT_FALSE(w.store->lastError()) << *w.store->lastError();
        w.settle("frames-shortened");
        EXPECT_TRUE(vl::testing::waitUntil(anyCardShown)) << "some of the 12 cards are on screen";

        PageWindow::scrollToTop(PageWindow::scrollerOf(cards));
        w.settle("frames-shortened-top");
        EXPECT_TRUE(vl::testing::waitUntil([&] { return w.shownInStage(cardAt(0)); }));
        ASSERT_NE(cardAt(0), nullptr);
        EXPECT_EQ(PageWindow::findShownItem(cardAt(0), "cardTitle")->property("text").toString(), "Frame 1");
        EXPECT_NO_QML_WARNINGS(w);
    }
}

namespace {

// The storyboard's element grid as laid out: how many columns its cards stand in, the
// narrowest card, and the width the grid was given.
struct GridShape {
    int columns = 0;
    int cards = 0;
    double narrowest = 0;
    double width = 0;
};

GridShape elementGrid(const PageWindow& w)
{
    GridShape shape;
    QQuickItem* grid = w.item("elementGrid");
    if (!grid)
        return shape;
    std::set<long> columns;
    for (QQuickItem* card : grid->childItems()) {
        if (card->objectName() != QLatin1String("elementCard") || !card->isVisible())
            continue;
        columns.insert(std::lround(card->x()));
        shape.narrowest = shape.cards++ == 0 ? card->width() : std::min(shape.narrowest, card->width());
    }
    shape.columns = static_cast<int>(columns.size());
    shape.width = grid->width();
    return shape;
}

// Columns of at least 150 with 12 between them: as many as the width holds.
int fittingColumns(double width)
{
    return std::max(1, static_cast<int>((width + 12) / (150 + 12)));
}

Project sixteenElements(Project planned)
{
    for (int i = 1; i <= 16; ++i)
        planned.plan->elements.push_back(vl::testing::element("element" + std::to_string(i)));
    return planned;
}

} // namespace

// However wide the window, and whether the plan was there when the page opened or came
// while it was shown, the grid stands its elements in as many columns as fit.
TEST(StoryboardPage, TheElementGridFillsAsManyColumnsAsTheWidthHolds)
{
    const int widths[] = {1000, 1440, 2400};
    const auto expectFits = [](PageWindow& w, int windowWidth) {
        SCOPED_TRACE("window " + std::to_string(windowWidth) + " wide");
        w.window->resize(windowWidth, 800);
        EXPECT_TRUE(vl::testing::waitUntil([&] { return w.window->width() >= std::min(windowWidth, 1040); }));
        w.settle(("storyboard-" + std::to_string(windowWidth)).c_str());
        QQuickItem* panel = w.item("elementsPanel");
        ASSERT_NE(panel, nullptr);
        const GridShape grid = elementGrid(w);
        EXPECT_EQ(grid.cards, 16);
        EXPECT_NEAR(grid.width, panel->property("availableWidth").toDouble(), 1) << "the grid spans its panel";
        EXPECT_EQ(grid.columns, std::min(16, fittingColumns(grid.width))) << "grid " << grid.width << " wide";
        EXPECT_GE(grid.narrowest, 150);
    };

    {
        SCOPED_TRACE("planned before the page opened");
        PageWindow w(sixteenElements(vl::testing::plannedProject(2, {}, {})));
        w.select(PipelineStage::storyboard);
        for (int width : widths)
            expectFits(w, width);
        // Away and back, at another width.
        w.select(PipelineStage::frames);
        w.window->resize(1440, 800);
        w.select(PipelineStage::storyboard);
        expectFits(w, 1440);
        EXPECT_NO_QML_WARNINGS(w);
    }
    {
        SCOPED_TRACE("planned while the page was shown");
        Project unplanned = vl::testing::plannedProject(2, {}, {});
        unplanned.plan.reset();
        unplanned.chunks.clear();
        PageWindow w(unplanned);
        w.select(PipelineStage::storyboard);
        w.window->resize(2400, 800);
        w.settle();
        ASSERT_NE(w.item("planButton"), nullptr) << "the empty form first";
        // What a finished plan leaves, without leaving the page.
        const Project planned = sixteenElements(vl::testing::plannedProject(2, {}, {}));
        w.store->editProject([&](Project& p) {
            p.plan = planned.plan;
            p.chunks = planned.chunks;
        });
        for (int width : {2400, 1000, 1440})
            expectFits(w, width);
        EXPECT_NO_QML_WARNINGS(w);
    }
}

TEST(PreviewPage, StageStripAndFooterInEachState)
{
    {
        PageWindow w(projectWithChunks(0, 0));
        w.select(PipelineStage::preview);
        w.settle("preview-empty");
        EXPECT_EQ(w.text("previewChip"), "0/0 accepted");
        EXPECT_FALSE(w.enabled("previewExportButton"));
        EXPECT_EQ(w.text("previewTime"), "0:00.00");
        EXPECT_NO_QML_WARNINGS(w);
    }
    Project partial = projectWithChunks(4, 2);
    partial.chunks[0].start = 2; // an intro: the first clip still starts the video
    // A tile without a frame shows its lyric, however long, inside itself.
    partial.chunks[3].renderedText = "CITY LIGHTS ARE BURNING LOW AND THE HARBOUR SINGS ALL NIGHT LONG";
    PageWindow w(partial);
    w.select(PipelineStage::preview);
    w.settle("preview-partial");
    EXPECT_EQ(w.text("previewChip"), "2/4 accepted");
    // Each thumbnail tells where its clip starts in the video.
    const char* tileTimes[] = {"0:00", "0:04", "0:08", "0:12"};
    for (std::size_t i = 0; i < 4; ++i) {
        const std::string thumb = "thumb" + w.store->project().chunks[i].id.text();
        QQuickItem* time = PageWindow::findShownItem(w.item(thumb.c_str()), "thumbTime");
        ASSERT_NE(time, nullptr) << i;
        EXPECT_EQ(time->property("text").toString().toStdString(), tileTimes[i]) << i;
    }
    EXPECT_TRUE(w.enabled("previewExportButton"));
    EXPECT_EQ(w.item("clipPlayer"), nullptr) << "no clip rendered: the still";
    w.tapInStage("previewExportButton");
    EXPECT_EQ(w.store->selectedStage(), PipelineStage::exportVideo);
    EXPECT_NO_QML_WARNINGS(w);
}

TEST(PreviewPage, APlayingClipSurvivesRedrawsAndANewChunkWaitsAtItsStart)
{
    StoreHarness scratch;
    Project project = renderableProject(scratch, 3, 3);
    for (std::size_t i = 0; i < project.chunks.size(); ++i) {
        project.chunks[i].start = static_cast<double>(i) * 2.0;
        project.chunks[i].end = project.chunks[i].start + 2.0;
        project.transcript[i].start = project.chunks[i].start;
        project.transcript[i].end = project.chunks[i].end;
    }
    PageWindow w(project);
    w.store->renderMotion();
    ASSERT_TRUE(StoreHarness::waitForIdle(*w.store, 60000));
    ASSERT_FALSE(w.store->lastError()) << *w.store->lastError();
    w.select(PipelineStage::preview);
    w.settle("preview-complete");
    EXPECT_EQ(w.text("previewChip"), "Sequence complete");

    QQuickItem* stage = w.item("clipPlayer");
    ASSERT_NE(stage, nullptr);

    // The player's corners stay inside the stage's rounded outline: the pixels just
    // inside its corners are the panel's, as beside the stage, not the player's black.
    {
        const QImage shot = w.window->grabWindow();
        const qreal ratio = w.window->devicePixelRatio();
        const QPointF origin = stage->mapToScene({0, 0});
        const auto pixel = [&](qreal x, qreal y) {
            return shot.pixelColor(qRound((origin.x() + x) * ratio), qRound((origin.y() + y) * ratio));
        };
        const auto close = [](const QColor& a, const QColor& b) {
            return std::abs(a.red() - b.red()) <= 6 && std::abs(a.green() - b.green()) <= 6 &&
                   std::abs(a.blue() - b.blue()) <= 6;
        };
        const QColor beside = pixel(-4, 1);
        ASSERT_GT(beside.red() + beside.green() + beside.blue(), 20) << "the panel must not look black";
        EXPECT_TRUE(close(pixel(1, 1), beside)) << "top-left corner";
        EXPECT_TRUE(close(pixel(stage->width() - 2, 1), pixel(stage->width() + 3, 1))) << "top-right corner";
        EXPECT_TRUE(close(pixel(1, stage->height() - 2), pixel(-4, stage->height() - 2))) << "bottom-left corner";
        EXPECT_TRUE(close(pixel(stage->width() - 2, stage->height() - 2), pixel(stage->width() + 3, stage->height() - 2)))
            << "bottom-right corner, under the controls' shade";
    }

    QObject* player = stage->property("player").value<QObject*>();
    ASSERT_NE(player, nullptr);
    const QUrl first = player->property("source").toUrl();
    EXPECT_EQ(first.toLocalFile().toStdString(), *w.store->project().chunks[0].frame->motionClipPath);
    EXPECT_EQ(player->property("position").toLongLong(), 0);

    w.tap(PageWindow::findShownItem(stage, "playButton"));
    ASSERT_TRUE(vl::testing::waitUntil([&] { return player->property("position").toLongLong() > 200; }, 20000));
    // The sequence clock runs with the clip.
    EXPECT_TRUE(vl::testing::waitUntil([&] { return w.text("previewTime") > "0:00.20"; }, 20000))
        << w.text("previewTime").toStdString();
    w.settle("preview-playing-1");
    const qint64 before = player->property("position").toLongLong();
    w.store->editProject([](Project& p) { p.title = "A New Title"; });
    ASSERT_TRUE(vl::testing::waitUntil([&] { return player->property("position").toLongLong() > before + 200; },
                                       20000));
    w.settle("preview-playing-2");
    EXPECT_EQ(w.item("clipPlayer"), stage) << "the same player";
    EXPECT_EQ(player->property("source").toUrl(), first);

    // Another chunk: its clip, paused at the start.
    QQuickItem* strip = w.item("previewStrip");
    QQuickItem* second = nullptr;
    QMetaObject::invokeMethod(strip, "itemAtIndex", Q_RETURN_ARG(QQuickItem*, second), Q_ARG(int, 1));
    ASSERT_NE(second, nullptr);
    w.tap(second);
    w.settle();
    EXPECT_EQ(w.store->selectedChunkIDText().toStdString(), w.store->project().chunks[1].id.text());
    EXPECT_EQ(player->property("source").toUrl().toLocalFile().toStdString(),
              *w.store->project().chunks[1].frame->motionClipPath);
    EXPECT_EQ(player->property("position").toLongLong(), 0);
    EXPECT_NE(player->property("playbackState").toInt(), 1) << "not playing";
    EXPECT_EQ(w.text("previewTime"), "0:02.00");

    // Another stage: the preview's screen stays built, but its clip does not play on.
    w.tap(PageWindow::findItem(stage, "playButton"));
    ASSERT_TRUE(vl::testing::waitUntil([&] { return player->property("playbackState").toInt() == 1; }, 20000));
    w.select(PipelineStage::exportVideo);
    EXPECT_NE(player->property("playbackState").toInt(), 1) << "a hidden screen plays nothing";
    w.select(PipelineStage::preview);
    EXPECT_EQ(w.item("clipPlayer"), stage) << "the same player, back";
    EXPECT_NO_QML_WARNINGS(w);
}

TEST(CharactersPage, ANameLeftHalfTypedStartsEmptyWhenTheStageIsChosenAgain)
{
    PageWindow w(projectWithChunks(2, 0));
    ASSERT_NE(w.window, nullptr);
    w.select(PipelineStage::characters);
    w.tapInStage("newNameField");
    for (char key : std::string("Mara"))
        QTest::keyClick(w.window, key);
    w.settle();
    ASSERT_EQ(w.text("newNameField"), "Mara");
    w.select(PipelineStage::storyboard);
    w.select(PipelineStage::characters);
    EXPECT_EQ(w.text("newNameField"), "");
    EXPECT_TRUE(w.store->project().characters.empty()) << "nothing was added";
    EXPECT_NO_QML_WARNINGS(w);
}

TEST(PreviewPage, AStaleClipShowsTheStillWithoutABadge)
{
    StoreHarness scratch;
    PageWindow w(renderableProject(scratch, 2, 2));
    w.store->renderMotion();
    ASSERT_TRUE(StoreHarness::waitForIdle(*w.store, 60000));
    ASSERT_FALSE(w.store->lastError()) << *w.store->lastError();
    w.select(PipelineStage::preview);
    w.settle();
    const auto badge = [&](std::size_t i) -> QQuickItem* {
        const std::string thumb = "thumb" + w.store->project().chunks[i].id.text();
        QQuickItem* item = w.item(thumb.c_str());
        return item ? PageWindow::findShownItem(item, "playBadge") : nullptr;
    };
    EXPECT_NE(w.item("clipPlayer"), nullptr);
    EXPECT_NE(badge(0), nullptr);
    EXPECT_NE(badge(1), nullptr);

    // Another size: the clips on disk are not what the export would use.
    w.store->editProject([](Project& p) { p.exportSettings.resolution = ExportResolution::p720; });
    w.settle("preview-stale");
    EXPECT_EQ(w.item("clipPlayer"), nullptr) << "the still until the clip is made again";
    EXPECT_EQ(badge(0), nullptr);
    EXPECT_EQ(badge(1), nullptr);
    w.select(PipelineStage::motion);
    w.settle();
    EXPECT_EQ(w.text("clipText"), "0 of 2 clips rendered");
    ASSERT_TRUE(StoreHarness::waitForIdle(*w.store));
    EXPECT_NO_QML_WARNINGS(w);
}

// Processing a character writes its picture again at the same path: after "Replace
// reference…" the card shows the new picture, not the one cached for that path, also
// once the stage is chosen again.
TEST(CharactersPage, AReplacedReferenceShowsTheNewProcessedPicture)
{
    StoreHarness scratch;
    Project project = projectWithChunks(2, 0);
    CharacterReference mara;
    mara.name = "Mara";
    mara.referenceImagePaths = {scratch.picture("first.png")};
    project.characters = {mara};
    project.primaryCharacterID = mara.id;
    PageWindow w(project);
    w.select(PipelineStage::characters);
    const auto thumbnailGrey = [&] {
        QQuickItem* thumbnail = w.item("thumbnail");
        return thumbnail ? greyAtMiddle(w.window, thumbnail) : -1;
    };
    const auto shows = [&](int grey) {
        return vl::testing::waitUntil([&] { return std::abs(thumbnailGrey() - grey) <= 12; }, 30000);
    };

    // The first processing: a dark picture.
    w.h.vendor.serveFile("/media/frame.png", fakes::Reply::text(solidPng(30), 200, "image/png"));
    w.store->processCharacter(mara.id);
    ASSERT_TRUE(StoreHarness::waitForIdle(*w.store));
    ASSERT_FALSE(w.store->lastError()) << *w.store->lastError();
    const std::optional<std::string> processed = w.store->project().characters[0].processedImagePath;
    ASSERT_TRUE(processed);
    ASSERT_TRUE(shows(30)) << thumbnailGrey();

    // Replace reference…: processed again, to a light picture at the same path.
    w.h.vendor.serveFile("/media/frame.png", fakes::Reply::text(solidPng(220), 200, "image/png"));
    w.picker.answers = {QString::fromStdString(scratch.picture("second.png"))};
    ASSERT_EQ(w.text("referenceButton"), "Replace reference\u2026");
    w.tapInStage("referenceButton");
    ASSERT_TRUE(vl::testing::waitUntil([&] { return w.store->project().characters[0].referenceImagePaths.size() == 2; }));
    ASSERT_TRUE(StoreHarness::waitForIdle(*w.store));
    ASSERT_FALSE(w.store->lastError()) << *w.store->lastError();
    ASSERT_EQ(w.store->project().characters[0].processedImagePath, processed) << "written again where it was";
    w.settle("characters-replaced-reference");
    EXPECT_TRUE(shows(220)) << "the card shows " << thumbnailGrey();

    w.select(PipelineStage::storyboard);
    w.select(PipelineStage::characters);
    EXPECT_TRUE(shows(220)) << "chosen again, the card shows " << thumbnailGrey();
    EXPECT_NO_QML_WARNINGS(w);
}

// Every stage chosen again after its page was scrolled starts at its top, its kicker
// whole in view, as it did the first time; a page showing its top keeps showing it
// while its header wraps anew to another width.
TEST(StagePages, EachStageStartsAtItsTopWhenChosenAgain)
{
    PageWindow w(projectWithChunks(40, 40));
    ASSERT_NE(w.window, nullptr);
    // The pages not shown are built once the window is up.
    ASSERT_TRUE(vl::testing::waitUntil(
        [&] { return findAnywhere(w.window->contentItem(), "framesScrollBar") != nullptr; }, 60000));
    QQuickItem* area = w.item("stageArea");
    ASSERT_NE(area, nullptr);
    // What scrolls the page shown: the page itself when it is a list, else the stage area.
    const auto scrollerOfPage = [&]() -> QQuickItem* {
        QQuickItem* slot = w.item("screenSlot");
        auto* page = slot ? slot->property("item").value<QQuickItem*>() : nullptr;
        return page && page->inherits("QQuickFlickable") ? page : area;
    };
    // The page at the top of what scrolls it, its kicker (when it has one) whole in view.
    const auto atItsTop = [&](const char* stage) -> std::string {
        QQuickItem* scroller = scrollerOfPage();
        const double down = scroller->property("contentY").toDouble() - scroller->property("originY").toDouble();
        if (std::abs(down) > 1)
            return std::string(stage) + ": " + std::to_string(down) + " px down";
        QQuickItem* kicker = w.item("kicker");
        const QRectF shown = area->mapRectToScene(QRectF(0, 0, area->width(), area->height()));
        if (kicker && !shown.contains(kicker->mapRectToScene(QRectF(0, 0, kicker->width(), kicker->height()))))
            return std::string(stage) + ": the kicker is not whole in view";
        return {};
    };
    for (const PipelineStage stage : kAllPipelineStages) {
        const std::string name(title(stage));
        w.select(stage);
        ASSERT_EQ(atItsTop(name.c_str()), "") << "chosen the first time";
        PageWindow::scrollTo(scrollerOfPage(), scrollerOfPage()->property("originY").toDouble() + 300);
        w.settle();
        w.select(stage == PipelineStage::intake ? PipelineStage::timing : PipelineStage::intake);
        w.select(stage);
        EXPECT_EQ(atItsTop(name.c_str()), "") << "chosen again after scrolling";
        // Narrower, the header's texts wrap to more lines.
        w.window->resize(1040, w.window->height());
        w.settle();
        EXPECT_EQ(atItsTop(name.c_str()), "") << "narrower";
        w.window->resize(1200, w.window->height());
        w.settle();
        EXPECT_EQ(atItsTop(name.c_str()), "") << "wider again";
    }
    EXPECT_NO_QML_WARNINGS(w);
}

// Tab and Backtab walk through every screen, the same way there and back: whatever
// control they reach shows the ring and is scrolled into view, and they get out of every
// control again.
TEST(StagePages, EveryControlTabReachesShowsTheFocusRing)
{
    StoreHarness fixtures;
    Project p = renderableProject(fixtures, 3, 2);
    p.audioPath = "/music/neon-overpass.mp3";
    p.conceptPrompt = "neon rain";
    CharacterReference mara;
    mara.name = "Mara";
    p.primaryCharacterID = mara.id;
    p.characters.push_back(mara);
    PageWindow w(p);
    ASSERT_NE(w.window, nullptr);
    w.window->resize(1040, 680); // the smallest the window gets: the most out of view
    w.window->requestActivate();
    QQuickItem* sidebar = w.item("sidebarList");
    QQuickItem* stageArea = w.item("stageArea");
    ASSERT_NE(sidebar, nullptr);
    ASSERT_NE(stageArea, nullptr);

    // Presses the key round the window from the sidebar back to it, checking each
    // control on the way; gives the controls in the order reached.
    const auto walk = [&](const std::string& stageName, Qt::Key key) {
        std::vector<QQuickItem*> reached;
        sidebar->forceActiveFocus(Qt::MouseFocusReason);
        for (int press = 0; press < 200; ++press) {
            QQuickItem* before = w.window->activeFocusItem();
            // Backtab comes with Shift held, as the keyboard gives it.
            QTest::keyClick(w.window, key, key == Qt::Key_Backtab ? Qt::ShiftModifier : Qt::NoModifier);
            QQuickItem* focused = w.window->activeFocusItem();
            if (focused == sidebar)
                break; // round the whole window
            EXPECT_NE(focused, nullptr) << stageName;
            EXPECT_NE(focused, before) << stageName << ": the key stays in " << describe(focused);
            if (!focused || focused == before || std::find(reached.begin(), reached.end(), focused) != reached.end()) {
                ADD_FAILURE() << stageName << ": the key goes round without the sidebar, at " << describe(focused);
                break;
            }
            reached.push_back(focused);
            EXPECT_TRUE(ringShownFor(w.window->contentItem(), focused))
                << stageName << ": no ring on " << describe(focused);
            // A control of the screen is scrolled into view, whole when it fits.
            bool inScreen = false;
            for (QQuickItem* up = focused; up; up = up->parentItem())
                inScreen = inScreen || up == stageArea;
            if (inScreen) {
                const QRectF shown = stageArea->mapRectToScene(QRectF(0, 0, stageArea->width(), stageArea->height()));
                const QRectF placed = focused->mapRectToScene(QRectF(0, 0, focused->width(), focused->height()));
                EXPECT_TRUE(placed.height() > shown.height() ? shown.intersects(placed) : shown.contains(placed))
                    << stageName << ": " << describe(focused) << " is out of view";
            }
        }
        EXPECT_EQ(w.window->activeFocusItem(), sidebar) << stageName << ": the key comes round to the sidebar";
        return reached;
    };

    // Controls the walk must reach that are not buttons of the design system: how many of
    // each name a stage has.
    const std::map<PipelineStage, std::map<std::string, int>> ownControls = {
        {PipelineStage::preview, {{"previewTile", 3}, {"previewExportButton", 1}}},
    };
    for (PipelineStage stage : kAllPipelineStages) {
        const std::string stageName(title(stage));
        w.select(stage);
        const std::vector<QQuickItem*> forward = walk(stageName, Qt::Key_Tab);
        EXPECT_FALSE(forward.empty()) << stageName;
        if (const auto own = ownControls.find(stage); own != ownControls.end()) {
            for (const auto& [name, count] : own->second) {
                EXPECT_EQ(std::count_if(forward.begin(), forward.end(),
                                        [&name](QQuickItem* item) { return describe(item) == name; }),
                          count)
                    << stageName << ": " << name;
            }
        }
        const std::vector<QQuickItem*> backward = walk(stageName, Qt::Key_Backtab);
        std::vector<std::string> there, back;
        for (QQuickItem* item : forward)
            there.push_back(describe(item));
        for (auto item = backward.rbegin(); item != backward.rend(); ++item)
            back.push_back(describe(*item));
        EXPECT_EQ(back, there) << stageName << ": Backtab goes back the way Tab came";
    }
    EXPECT_NO_QML_WARNINGS(w);
}

// A tile of the preview strip reached by Tab shows its chunk with Space, Return or Enter,
// as a tap does, and the strip scrolls it into view.
TEST(PreviewPage, TheKeysShowTheTileTabReached)
{
    StoreHarness fixtures;
    PageWindow w(renderableProject(fixtures, 12, 12));
    ASSERT_NE(w.window, nullptr);
    w.window->requestActivate();
    w.select(PipelineStage::preview);
    w.settle();
    QQuickItem* strip = w.item("previewStrip");
    ASSERT_NE(strip, nullptr);
    const auto tileOf = [&](std::size_t chunk) {
        const std::string thumb = "thumb" + w.store->project().chunks[chunk].id.text();
        QQuickItem* delegate = w.item(thumb.c_str());
        return delegate ? PageWindow::findItem(delegate, "previewTile") : nullptr;
    };
    struct Case {
        Qt::Key key;
        std::size_t chunk;
    };
    const Case cases[] = {{Qt::Key_Space, 1}, {Qt::Key_Return, 4}, {Qt::Key_Enter, 9}, {Qt::Key_Return, 0}};
    for (const auto& c : cases) {
        QQuickItem* first = tileOf(0);
        ASSERT_NE(first, nullptr);
        first->forceActiveFocus(Qt::TabFocusReason);
        for (std::size_t i = 0; i < c.chunk; ++i) {
            // The tile past the one in view is made as the strip scrolls; Tab once it is.
            ASSERT_TRUE(w.built());
            QTest::keyClick(w.window, Qt::Key_Tab);
            w.settle();
        }
        QQuickItem* tile = tileOf(c.chunk);
        ASSERT_NE(tile, nullptr) << c.chunk;
        ASSERT_TRUE(tile->hasActiveFocus()) << c.chunk << ": Tab went to " << describe(w.window->activeFocusItem());
        const QRectF shown = strip->mapRectToScene(QRectF(0, 0, strip->width(), strip->height()));
        EXPECT_TRUE(shown.contains(tile->mapRectToScene(QRectF(0, 0, tile->width(), tile->height()))))
            << c.chunk << ": the tile is out of view";
        EXPECT_TRUE(ringShownFor(w.window->contentItem(), tile)) << c.chunk;
        QTest::keyClick(w.window, c.key);
        w.settle();
        EXPECT_EQ(w.store->selectedChunkIDText().toStdString(), w.store->project().chunks[c.chunk].id.text())
            << c.chunk;
    }
    if (!qEnvironmentVariableIsEmpty("WINDOW_SHOTS"))
        w.settle("preview-tile-ring");
    EXPECT_NO_QML_WARNINGS(w);
}

// Tab goes down the frames page as it reads: each card from the first, and the way on to
// motion after the last, also once the page was scrolled to its end and back (the cards
// made again then are made after the footer).
TEST(FramesPage, TabFollowsThePage)
{
    PageWindow w(projectWithChunks(12, 12));
    ASSERT_NE(w.window, nullptr);
    w.window->resize(1040, 680);
    w.window->requestActivate();
    w.select(PipelineStage::frames);
    QQuickItem* sidebar = w.item("sidebarList");
    QQuickItem* cards = w.item("frameCards");
    ASSERT_NE(sidebar, nullptr);
    ASSERT_NE(cards, nullptr);
    ASSERT_NE(w.item("setUpMotionButton"), nullptr);

    // The number of the card a control is on; 0 for one on no card.
    const auto cardNumber = [](QQuickItem* item) {
        for (QQuickItem* up = item; up; up = up->parentItem())
            if (const QVariant number = up->property("chunkNumber"); number.isValid())
                return number.toInt();
        return 0;
    };
    const auto walk = [&](const char* when) {
        SCOPED_TRACE(when);
        sidebar->forceActiveFocus(Qt::MouseFocusReason);
        std::vector<std::pair<int, std::string>> reached; // card, control
        for (int press = 0; press < 300; ++press) {
            // As a reader would: the card past the one in view is made while the page
            // scrolls to it, and the next Tab comes once it is there.
            ASSERT_TRUE(w.built());
            QTest::keyClick(w.window, Qt::Key_Tab);
            w.settle();
            QQuickItem* focused = w.window->activeFocusItem();
            if (!focused || focused == sidebar)
                break;
            bool onPage = false;
            for (QQuickItem* up = focused; up; up = up->parentItem())
                onPage = onPage || up == cards;
            if (onPage)
                reached.emplace_back(cardNumber(focused), describe(focused));
        }
        std::string order;
        for (const auto& [card, name] : reached)
            order += std::to_string(card) + ":" + name + " ";
        ASSERT_FALSE(reached.empty());
        const auto firstOnCard = std::find_if(reached.begin(), reached.end(), [](const auto& r) { return r.first > 0; });
        ASSERT_NE(firstOnCard, reached.end()) << order;
        EXPECT_EQ(*firstOnCard, std::make_pair(1, std::string("thumbnail"))) << order;
        EXPECT_EQ(reached.back().second, "setUpMotionButton") << order;
        // Every card, each once, in the order they stand.
        std::vector<int> numbers;
        for (const auto& [card, name] : reached)
            if (card > 0 && (numbers.empty() || numbers.back() != card))
                numbers.push_back(card);
        std::vector<int> everyCard(12);
        std::iota(everyCard.begin(), everyCard.end(), 1);
        EXPECT_EQ(numbers, everyCard) << order;
    };

    walk("the page as it opens");
    if (!qEnvironmentVariableIsEmpty("WINDOW_SHOTS")) {
        sidebar->forceActiveFocus(Qt::MouseFocusReason);
        for (int press = 0; press < 50 && w.window->activeFocusItem()
                            && w.window->activeFocusItem()->objectName() != QLatin1String("thumbnail");
             ++press)
            QTest::keyClick(w.window, Qt::Key_Tab);
        w.settle("frames-tab-on-frame-1");
    }
    PageWindow::scrollToEnd(PageWindow::scrollerOf(cards));
    w.settle();
    PageWindow::scrollToTop(PageWindow::scrollerOf(cards));
    w.settle();
    walk("after the page was scrolled to its end and back");
    EXPECT_NO_QML_WARNINGS(w);
}

namespace {

// What the planner answers: a plan of two frames.
fakes::Reply twoFramePlan()
{
    const nlohmann::json frames = {{{"chunkNumber", 1}, {"renderedText", "ONE"}, {"lyricExcerpt", "one"}},
                                   {{"chunkNumber", 2}, {"renderedText", "TWO"}, {"lyricExcerpt", "two"}}};
    return fakes::Reply::json({{"output", nlohmann::json({{"motif", "rain"}, {"frames", frames}}).dump()}});
}

} // namespace

// A control that disables or hides itself under the keys (pressed by Return or Space)
// hands them to the nearest control of its page, ringed, and the next Tab goes on from
// there: the page is not left for the sidebar.
TEST(StagePages, AControlThatGoesHandsTheKeysOnWithinItsPage)
{
    using Find = std::function<QQuickItem*(PageWindow&)>;
    struct Case {
        const char* name;
        PipelineStage stage;
        std::function<Project(PageWindow&)> project;
        Find control;  // pressed
        Find next;     // has the keys then
        Find afterTab; // has them after the next Tab
        std::function<void(PageWindow&)> prepare = [](PageWindow&) {};
    };
    const auto named = [](const char* name) { return [name](PageWindow& w) { return w.item(name); }; };
    const auto inCard = [](const char* card, const char* name) {
        return [card, name](PageWindow& w) -> QQuickItem* {
            QQuickItem* found = w.item(card);
            return found ? PageWindow::findShownItem(found, name) : nullptr;
        };
    };
    const auto onCard = [](int row, const char* name) {
        return [row, name](PageWindow& w) -> QQuickItem* {
            QQuickItem* card = cardAt(w.item("frameCards"), row);
            return card ? PageWindow::findShownItem(card, name) : nullptr;
        };
    };
    const Case cases[] = {
        {"the frame card's undo, down to the first version", PipelineStage::frames,
         [](PageWindow& w) {
             Project p = projectWithChunks(2, 2);
             p.chunks[0].frame->remoteURL = "https://v3.fal.media/files/frame.png";
             p.chunks[0].undoStack = {*p.chunks[0].frame};
             (void)w;
             return p;
         },
         onCard(0, "undoButton"), onCard(0, "redoButton"), onCard(1, "thumbnail")},
        {"Render motion while it runs", PipelineStage::motion,
         [](PageWindow& w) { return renderableProject(w.h, 3, 3); }, named("renderMotionButton"),
         named("previewTimelineButton"), named("sidebarList"),
         [](PageWindow& w) { w.renderer->holdOnCall = 0; }},
        {"the characters' Add", PipelineStage::characters, [](PageWindow&) { return projectWithChunks(0, 0); },
         named("addButton"), inCard("characterCard0", "primaryCheck"), inCard("characterCard0", "nameField"),
         [](PageWindow& w) {
             w.item("newNameField")->forceActiveFocus(Qt::TabFocusReason);
             for (char c : std::string("Mara"))
                 QTest::keyClick(w.window, c);
         }},
        {"Export, until the export ends", PipelineStage::exportVideo,
         [](PageWindow& w) { return renderableProject(w.h, 3, 3); }, named("exportButton"),
         named("chooseDestinationButton"), named("revealButton")},
        {"Plan storyboard, replaced by the plan", PipelineStage::storyboard,
         [](PageWindow& w) {
             Project p = ProjectStore::defaultNewProject();
             p.transcript = {{Uuid::random(), "one", 0.0, 2.0}, {Uuid::random(), "two", 2.0, 4.0}};
             p.characters = {vl::testing::processedCharacter(w.h.vendor.url("/media/mara.png"))};
             w.h.vendor.scriptNextJob({{}, twoFramePlan()});
             return p;
         },
         named("planButton"), named("generateAllButton"), inCard("chunkCard0", "renderedTextField")},
        {"the song chosen with the file picker", PipelineStage::intake,
         [](PageWindow& w) {
             w.picker.answers = {QString::fromStdString(w.h.song("song.m4a", 1.0).string())};
             return ProjectStore::defaultNewProject();
         },
         named("dropZone"), named("titleField"), named("artistField")},
    };
    for (const Case& c : cases) {
        for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Space}) {
            SCOPED_TRACE(std::string(c.name) + (key == Qt::Key_Return ? ", by Return" : ", by Space"));
            PageWindow w(std::nullopt);
            ASSERT_NE(w.window, nullptr);
            std::promise<void> renderGate; // a render held keeps its run going
            w.renderer->hold = renderGate.get_future().share();
            w.store->setProject(c.project(w));
            w.window->resize(1040, 680);
            w.window->requestActivate();
            w.select(c.stage);
            c.prepare(w);
            w.settle();
            QQuickItem* control = c.control(w);
            ASSERT_NE(control, nullptr);
            ASSERT_TRUE(control->isEnabled());
            control->forceActiveFocus(Qt::TabFocusReason);
            w.settle();
            QTest::keyClick(w.window, key);
            // The page as the work it started ends, then the Tab.
            bool released = false;
            const auto workDone = [&] {
                if (!qEnvironmentVariableIsEmpty("WINDOW_SHOTS") && key == Qt::Key_Return)
                    w.settle(QString::fromUtf8("keys-handed-on-%1").arg(&c - cases));
                renderGate.set_value();
                released = true;
                EXPECT_TRUE(StoreHarness::waitForIdle(*w.store, 60000));
                w.settle();
            };
            vl::testing::expectKeysHandedOn(
                w.window, [&] { return c.next(w); }, [&] { return c.afterTab(w); }, workDone);
            if (!released)
                renderGate.set_value();
            ASSERT_TRUE(StoreHarness::waitForIdle(*w.store, 60000));
            EXPECT_NO_QML_WARNINGS(w);
        }
    }
}

// A chunk without words (an instrumental passage) has no lyric line on its card: no
// empty quotes.
TEST(FramesPage, AnInstrumentalCardShowsNoEmptyQuotes)
{
    Project p = projectWithChunks(4, 2);
    p.chunks[1].lyricExcerpt = p.chunks[1].renderedText = "";
    p.chunks[2].lyricExcerpt = p.chunks[2].renderedText = " \n";
    PageWindow w(p);
    ASSERT_NE(w.window, nullptr);
    w.window->resize(1200, 1400); // every card built
    w.select(PipelineStage::frames);
    w.settle("frames-instrumental-card");
    QQuickItem* cards = w.item("frameCards");
    ASSERT_NE(cards, nullptr);
    const char* const shown[] = {"\u201cLINE 1\u201d", nullptr, nullptr, "\u201cLINE 4\u201d"};
    for (int row = 0; row < 4; ++row) {
        SCOPED_TRACE(row);
        QQuickItem* card = cardAt(cards, row);
        ASSERT_NE(card, nullptr);
        QQuickItem* lyric = PageWindow::findItem(card, "lyricText");
        ASSERT_NE(lyric, nullptr);
        EXPECT_EQ(lyric->isVisible(), shown[row] != nullptr);
        if (shown[row]) {
            EXPECT_EQ(lyric->property("text").toString(), QString::fromUtf8(shown[row]));
        }
        // The card keeps its layout: the actions stay at its edge.
        QQuickItem* edit = PageWindow::findItem(card, "editButton");
        ASSERT_NE(edit, nullptr);
        EXPECT_NEAR(edit->mapToItem(card, QPointF(edit->width(), 0)).x(), card->width() - 16, 1.0);
    }
    EXPECT_NO_QML_WARNINGS(w);
}

// The strip scrolled along, then a plan with fewer chunks comes in: the strip shows its
// first tile.
TEST(PreviewPage, TheStripStartsAtItsFirstTileAfterASmallerPlan)
{
    PageWindow w(projectWithChunks(40, 40));
    ASSERT_NE(w.window, nullptr);
    w.select(PipelineStage::preview);
    QQuickItem* strip = w.item("previewStrip");
    ASSERT_NE(strip, nullptr);
    // Along, as a user scrolls it (the strip's own content, not an index of it).
    strip->setProperty("contentX", 1500.0);
    w.settle();
    ASSERT_GT(strip->property("contentX").toDouble(), 1000.0) << "scrolled along";

    std::string plan = R"({"frames": [)";
    for (int i = 1; i <= 6; ++i)
        plan += (i > 1 ? "," : "") + std::string(R"({"chunkNumber": )") + std::to_string(i) + "}";
    w.store->applyPlanText(plan + "]}");
    // A plan is read on a worker; the strip follows once it is merged.
    ASSERT_TRUE(vl::testing::waitUntil([&] { return strip->property("count").toInt() == 6; }, 30000))
        << strip->property("count").toInt() << " tiles";
    ASSERT_FALSE(w.store->lastError()) << *w.store->lastError();
    w.select(PipelineStage::preview); // a plan takes the user to the frames
    w.settle("preview-strip-smaller-plan");
    const QRectF view = strip->mapRectToScene(QRectF(0, 0, strip->width(), strip->height()));
    const auto tileShown = [&] {
        QQuickItem* first = cardAt(strip, 0);
        return first && first->isVisible()
            && view.contains(first->mapRectToScene(QRectF(0, 0, first->width(), first->height())));
    };
    EXPECT_TRUE(vl::testing::waitUntil(tileShown))
        << "contentX " << strip->property("contentX").toDouble() << ", originX "
        << strip->property("originX").toDouble() << ", first tile at "
        << (cardAt(strip, 0) ? cardAt(strip, 0)->x() : -1.0);
    EXPECT_NO_QML_WARNINGS(w);
}

// News of results kept in the project they were made for, while another is open, is
// good news: the capsule gives it a tick, where an error wears the warning triangle.
TEST(Workspace, NewsOfResultsKeptElsewhereWearsATick)
{
    PageWindow w(std::nullopt);
    ASSERT_NE(w.window, nullptr);
    Project p = ProjectStore::defaultNewProject();
    p.title = "Paper Lanterns";
    p.characters = {vl::testing::processedCharacter(w.h.vendor.url("/media/mara.png"))};
    p.chunks.push_back(vl::testing::plannedChunk(1, "line 1"));
    w.store->setProject(p);
    w.select(PipelineStage::frames);
    w.h.vendor.scriptNextJob({{}, std::nullopt, true});
    w.store->generateFrame(p.chunks[0].id);
    ASSERT_TRUE(vl::testing::waitUntil([&] { return !w.h.vendor.requests(fakes::Route::submit).empty(); }, 60000));
    w.store->newProject();
    w.h.vendor.releaseAll();
    ASSERT_TRUE(vl::testing::waitUntil([&] { return w.store->lastError().has_value(); }, 60000));
    ASSERT_TRUE(w.store->lastError()->starts_with("Kept in \u201CPaper Lanterns\u201D")) << *w.store->lastError();

    struct Case {
        const char* shot;
        const char* symbol;
        design::Intent::Value intent;
    };
    const auto check = [&](const Case& c) {
        SCOPED_TRACE(c.shot);
        w.settle(c.shot);
        QQuickItem* capsule = w.item("statusCapsule");
        ASSERT_NE(capsule, nullptr);
        QQuickItem* symbol = PageWindow::findItem(capsule, "capsuleSymbol");
        ASSERT_NE(symbol, nullptr);
        EXPECT_TRUE(symbol->isVisible());
        EXPECT_EQ(symbol->property("name").toString(), QLatin1String(c.symbol));
        EXPECT_EQ(symbol->property("color").value<QColor>(), design::intentColor(c.intent));
        EXPECT_TRUE(w.item("dismissButton") != nullptr) << "either can be dismissed";
    };
    check({"capsule-news", "checkmark.circle.fill", design::Intent::Good});
    w.store->setLastError("The planner failed.");
    check({"capsule-error", "exclamationmark.triangle.fill", design::Intent::Bad});
    EXPECT_NO_QML_WARNINGS(w);
}
