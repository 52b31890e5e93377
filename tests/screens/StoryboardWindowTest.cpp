// The storyboard page in a window of its own, inside a stage area as the workspace shows
// it, over a plan as large as a plan may be.
#include "ScreenFixtures.h"

#include "ScreenPageWindow.h"
#include "fakes/FocusRings.h"
#include "fakes/WindowHarness.h"
#include "model/PlanLimits.h"
#include "screens/PictureProvider.h"
#include "screens/lists/ChunkListModel.h"
#include "screens/lists/ElementListModel.h"

#include <QRegularExpression>
#include <QTimer>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <limits>

using namespace vl;
using namespace vl::screens;
using vl::testing::StoreHarness;

namespace {

const char* const kStoryboardPage = R"qml(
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
            objectName: "stageArea"
            anchors.fill: parent
            clip: true
            contentWidth: width
            contentHeight: page.height + 48

            StoryboardView {
                id: page
                x: 24
                y: 24
                width: stageArea.width - 48
                viewport: stageArea
            }
        }
    }
)qml";

struct StoryboardWindow : vl::test::WindowHarness {
    StoryboardWindow()
    {
        h.storedKey = vl::testing::kTestKey;
        // Planned, with its elements and colours, and no chunks yet.
        store = h.make(vl::testing::plannedProject(0, {vl::testing::element("boat")}, {"#ff3366", "#00ffaa"}));
        store->setSelectedStage(PipelineStage::storyboard);
        chunks = std::make_unique<ChunkListModel>(store.get());
        elements = std::make_unique<ElementListModel>(store.get());
        services = std::make_unique<ScreenServices>(*store, picker, desktop,
                                                    ProjectLists{.chunks = chunks.get(), .elements = elements.get()});
        load([this](QQmlApplicationEngine& e) { return vl::testing::loadScreenPage(e, *services, kStoryboardPage); });
    }
    ~StoryboardWindow() { unload(); }

    // The chunk cards that exist, in view or not.
    int builtCards() const { return countCards(window->contentItem()); }
    static int countCards(QQuickItem* root)
    {
        static const QRegularExpression card(QStringLiteral("^chunkCard\\d+$"));
        int cards = card.match(root->objectName()).hasMatch() ? 1 : 0;
        for (QQuickItem* child : root->childItems())
            cards += countCards(child);
        return cards;
    }
    // The card of chunk `row`, when it is built.
    QQuickItem* card(int row) const { return item(("chunkCard" + std::to_string(row)).c_str()); }

    StoreHarness h;
    std::unique_ptr<ProjectStore> store;
    vl::test::FakeFilePicker picker;
    vl::test::FakeDesktop desktop;
    std::unique_ptr<ChunkListModel> chunks;
    std::unique_ptr<ElementListModel> elements;
    std::unique_ptr<ScreenServices> services;
};

// A plan at the chunk limit, as Import Plan from Clipboard reads it.
std::string planOfMostChunks()
{
    std::string plan = R"({"frames": [)";
    for (std::size_t i = 1; i <= kMaxPlanChunks; ++i)
        plan += (i > 1 ? "," : "") + std::string(R"({"chunkNumber": )") + std::to_string(i)
            + R"(, "renderedText": "LINE )" + std::to_string(i) + R"(", "imagePrompt": "a wet street at night"})";
    return plan + "]}";
}

} // namespace

// A plan of the most chunks a plan may hold: the page builds the cards in view only,
// a few in each turn of the window's loop, and the last card is there when scrolled to.
TEST(StoryboardWindow, APlanAtTheChunkLimitBuildsOnlyTheCardsInView)
{
    StoryboardWindow w;
    ASSERT_NE(w.window, nullptr) << w.warnings.join('\n').toStdString();
    ASSERT_TRUE(w.exposed);
    w.settle();
    ASSERT_EQ(w.builtCards(), 0);

    // A timer on the window's thread counts the cards at every turn of its loop.
    int turns = 0, cardsBefore = 0, mostInOneTurn = 0;
    QTimer turn;
    turn.setInterval(0);
    QObject::connect(&turn, &QTimer::timeout, [&] {
        ++turns;
        const int cards = w.builtCards();
        mostInOneTurn = std::max(mostInOneTurn, cards - cardsBefore);
        cardsBefore = cards;
    });
    turn.start();

    w.store->applyPlanText(planOfMostChunks());
    ASSERT_TRUE(vl::testing::waitUntil([&] { return w.store->project().chunks.size() == kMaxPlanChunks; }, 60000))
        << (w.store->lastError() ? *w.store->lastError() : "no plan");
    ASSERT_TRUE(vl::testing::waitUntil([&] { return w.card(0) != nullptr; }, 60000));
    w.settle("storyboard-most-chunks");
    turn.stop();
    EXPECT_EQ(w.chunks->count(), static_cast<int>(kMaxPlanChunks));
    EXPECT_GT(turns, 1);
    EXPECT_LE(mostInOneTurn, 40) << "cards made in one turn of the window's loop";
    EXPECT_GT(w.builtCards(), 0);
    EXPECT_LE(w.builtCards(), 40) << "cards built for a page that shows a few";
    EXPECT_LE(w.chunks->madeRows(), 40) << "rows whose texts were made";

    // Scrolled to the end (the list learns its cards' heights as it goes), the last
    // card is on screen and shows its own chunk.
    QQuickItem* list = w.item("storyboardView");
    ASSERT_NE(list, nullptr);
    const auto lastShown = [&] {
        QQuickItem* last = w.card(static_cast<int>(kMaxPlanChunks) - 1);
        if (!last || !last->isVisible())
            return false;
        const QRectF shown = list->mapRectToScene(QRectF(0, 0, list->width(), list->height()));
        return shown.intersects(last->mapRectToScene(QRectF(0, 0, last->width(), last->height())));
    };
    EXPECT_TRUE(vl::testing::waitUntil([&] {
        const double end = list->property("originY").toDouble() + list->property("contentHeight").toDouble()
            - list->height();
        list->setProperty("contentY", end);
        return lastShown();
    }, 30000));
    w.settle("storyboard-most-chunks-end");
    QQuickItem* last = w.card(static_cast<int>(kMaxPlanChunks) - 1);
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(StoryboardWindow::findItem(last, "chunkNumber")->property("text").toString(), "2000");
    EXPECT_EQ(StoryboardWindow::findItem(last, "renderedTextField")->property("text").toString(), "LINE 2000");
    EXPECT_LE(w.builtCards(), 40);
    EXPECT_LE(w.chunks->madeRows(), 80) << "the rows read on the way down are all that was made";

    // Chosen again, the page starts at its top: the header above the first card.
    QMetaObject::invokeMethod(list, "startAfresh");
    w.settle();
    EXPECT_NEAR(list->property("contentY").toDouble(), list->property("originY").toDouble(), 1);
    EXPECT_NE(w.card(0), nullptr);
    EXPECT_TRUE(w.warnings.isEmpty()) << w.warnings.join('\n').toStdString();
}

namespace {

// One notch of the wheel down (or up) at `at` in the window, as a mouse sends it, then a
// wait until nothing moves any more. Notches are apart in time as a hand turns them.
void wheelNotch(QQuickWindow* window, QPointF at, quint64& time, int delta = -120)
{
    QWheelEvent wheel(at, window->mapToGlobal(at), QPoint(), QPoint(0, delta), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    wheel.setTimestamp(time += 300);
    QGuiApplication::sendEvent(window, &wheel);
    const std::function<bool(QQuickItem*)> moving = [&](QQuickItem* item) {
        if (item->inherits("QQuickFlickable") && item->property("moving").toBool())
            return true;
        const auto children = item->childItems();
        return std::any_of(children.begin(), children.end(), moving);
    };
    EXPECT_TRUE(vl::testing::waitUntil([&] { return !moving(window->contentItem()); }, 10000));
}

// The scroll area a field scrolls in (its own), by the field's name.
QQuickItem* scrollerOfField(QQuickItem* field)
{
    return field ? field->parentItem() ? field->parentItem()->parentItem() : nullptr : nullptr;
}

} // namespace

// The wheel moves what is under the pointer: over a card's image prompt with nothing
// more to show, the page; over one with more text than it shows, the prompt first and,
// once at its end, the page.
TEST(StoryboardWindow, TheWheelOverAFieldMovesThePageOnceTheFieldCannotScroll)
{
    StoryboardWindow w;
    ASSERT_NE(w.window, nullptr) << w.warnings.join('\n').toStdString();
    Project p = vl::testing::plannedProject(12, {vl::testing::element("boat")}, {"#ff3366", "#00ffaa"});
    std::string longPrompt;
    for (int line = 1; line <= 12; ++line)
        longPrompt += "a wet street at night under a neon sign, line " + std::to_string(line) + "\n";
    p.chunks[1].imagePrompt = longPrompt;
    p.chunks[0].renderedText = "THE CITY LIGHTS ARE BURNING LOW TONIGHT AND EVERY SIGN ALONG THE HARBOUR WALL SPELLS "
                               "OUT YOUR NAME IN NEON UNTIL THE MORNING COMES AND THE LAST TRAIN LEAVES";
    w.store->setProject(std::move(p));
    ASSERT_TRUE(vl::testing::waitUntil([&] { return w.card(1) != nullptr; }, 60000));
    w.settle("storyboard-long-texts");
    QQuickItem* list = w.item("storyboardView");
    ASSERT_NE(list, nullptr);
    quint64 time = 1000;

    struct Case {
        const char* name;
        int row;
        bool scrollsItself;
    };
    const Case cases[] = {{"a prompt of one line", 0, false}, {"a prompt longer than its field", 1, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        list->setProperty("contentY", list->property("originY"));
        w.settle();
        QQuickItem* field = StoryboardWindow::findItem(w.card(c.row), "imagePromptField");
        ASSERT_NE(field, nullptr);
        QQuickItem* own = scrollerOfField(field);
        ASSERT_TRUE(own && own->inherits("QQuickFlickable"));
        own->setProperty("contentY", 0); // the notches before may have scrolled it
        // Where the pointer stays: near the top of the field.
        const QPointF pointer = field->mapToScene(QPointF(field->width() / 2, 20));
        const double pageTop = list->property("contentY").toDouble();
        const double end = own->property("contentHeight").toDouble() - own->height();
        EXPECT_EQ(end > 1, c.scrollsItself) << "the field has more than it shows";
        int notches = 0;
        for (; notches < 40 && own->property("contentY").toDouble() < end - 0.5; ++notches) {
            wheelNotch(w.window, pointer, time);
            ASSERT_EQ(list->property("contentY").toDouble(), pageTop) << "the page moved before the field's end";
        }
        EXPECT_EQ(notches > 0, c.scrollsItself);
        for (int notch = 0; notch < 8; ++notch)
            wheelNotch(w.window, pointer, time);
        EXPECT_GT(list->property("contentY").toDouble(), pageTop + 100) << "eight notches moved the page";
    }
    EXPECT_TRUE(w.warnings.isEmpty()) << w.warnings.join('\n').toStdString();
}

// The field of a card with the keys, scrolled out of view with the wheel (its card goes)
// and back: the same field of the same chunk has them again, ringed, and Tab goes on
// from there.
TEST(StoryboardWindow, AFocusedCardScrolledAwayAndBackKeepsTheKeys)
{
    StoryboardWindow w;
    ASSERT_NE(w.window, nullptr) << w.warnings.join('\n').toStdString();
    w.store->setProject(vl::testing::plannedProject(17, {vl::testing::element("boat")}, {"#ff3366", "#00ffaa"}));
    ASSERT_TRUE(vl::testing::waitUntil([&] { return w.card(1) != nullptr; }, 60000));
    w.window->requestActivate();
    w.settle();
    QQuickItem* list = w.item("storyboardView");
    ASSERT_NE(list, nullptr);
    const auto inCard = [&](int row, const QString& name) -> QQuickItem* {
        QQuickItem* card = w.card(row);
        return card ? StoryboardWindow::findItem(card, name.toUtf8().constData()) : nullptr;
    };

    // By the keys onto the image prompt of the second card.
    QQuickItem* rendered = inCard(1, "renderedTextField");
    ASSERT_NE(rendered, nullptr);
    rendered->forceActiveFocus(Qt::TabFocusReason);
    w.settle();
    QTest::keyClick(w.window, Qt::Key_Tab);
    ASSERT_TRUE(vl::testing::waitUntil([&] { return w.window->activeFocusItem() == inCard(1, "imagePromptField"); },
                                       30000))
        << vl::testing::describe(w.window->activeFocusItem());
    QQuickItem* after = inCard(1, "imagePromptField")->nextItemInFocusChain(true);
    ASSERT_TRUE(after && w.card(1)->isAncestorOf(after) && !after->objectName().isEmpty());
    const QString afterName = after->objectName();

    // Down until the card is gone, and back up to the top.
    const QPointF pointer = list->mapToScene(QPointF(list->width() / 2, list->height() / 2));
    quint64 time = 1000;
    for (int notch = 0; notch < 60 && w.card(1); ++notch)
        wheelNotch(w.window, pointer, time);
    ASSERT_TRUE(vl::testing::waitUntil([&] { return w.card(1) == nullptr; }, 30000)) << "the card stayed";
    for (int notch = 0; notch < 60 && list->property("contentY").toDouble() > list->property("originY").toDouble() + 1;
         ++notch)
        wheelNotch(w.window, pointer, time, 120);
    ASSERT_NE(w.card(1), nullptr);

    vl::testing::expectKeysHandedOn(
        w.window, [&] { return inCard(1, "imagePromptField"); }, [&] { return inCard(1, afterName); });
    EXPECT_TRUE(w.warnings.isEmpty()) << w.warnings.join('\n').toStdString();
}
