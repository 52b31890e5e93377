/*
 * Checks sheetGeometry, which places a sheet of a given content size and window frame on a
 * screen's free area, and SheetPlacement::layOut, which lays out a hidden Qt Quick window. The
 * first test runs a table of cases through sheetGeometry and compares whole rectangles. The second
 * builds a window from inline QML, reads a wrapped text's column height before and after layOut,
 * and expects it to grow.
 */
#include "GuiApp.h"

#include "design/SheetPlacement.h"

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>

#include <gtest/gtest.h>

#include <memory>

using vl::design::sheetGeometry;

// A screen of 1280 × 1024 whose top 28 pixels a panel takes.
TEST(SheetPlacement, ASheetIsCentredOnItsOpenerAndKeptOnTheFreeArea)
{
    // The free area starts 28 pixels down and is 1024 − 28 = 996 tall; most cases share it, and
    // the rest pass their own.
    const QRect freeArea(0, 28, 1280, 996);
    struct Case {
        const char* name;
        QSize content;
        // An empty optional means the sheet has no opener, and the free area's centre is used
        // instead: x = (1280 − 460) / 2 = 410, y = 28 + (996 − 300) / 2 = 376.
        std::optional<QRect> opener;
        // With frame {2, 30, 2, 2} the content sits at y = 28 + 30 = 58, and on a 560-tall free
        // area it may be at most 560 − 30 − 2 = 528 tall.
        QMargins frame;
        QRect available;
        QRect expected;
    };
    // For the first case, x = 0 + (1040 − 400) / 2 = 320 and y = 28 + (680 − 190) / 2 = 273.
    const Case cases[] = {
        {"smaller than its opener: centred on it", {400, 190}, QRect(0, 28, 1040, 680), {}, freeArea,
         {320, 273, 400, 190}},
        {"taller than its opener: from the opener's top", {1000, 708}, QRect(0, 28, 1040, 680), {}, freeArea,
         {20, 28, 1000, 708}},
        {"wider than an opener at the left edge: moved right", {1000, 708}, QRect(0, 28, 460, 700), {}, freeArea,
         {0, 28, 1000, 708}},
        {"wider than an opener at the right edge: moved left", {1000, 708}, QRect(820, 28, 460, 700), {}, freeArea,
         {280, 28, 1000, 708}},
        {"below the free area's foot: moved up", {880, 700}, QRect(240, 344, 1040, 680), {}, freeArea,
         {320, 324, 880, 700}},
        {"an opener half past the left edge", {420, 600}, QRect(-600, 100, 1200, 800), {}, freeArea,
         {0, 200, 420, 600}},
        {"taller than the free area: as tall as it", {1000, 708}, QRect(0, 28, 1040, 680), {}, QRect(0, 28, 1280, 560),
         {20, 28, 1000, 560}},
        {"wider than the free area: as wide as it", {1400, 300}, QRect(0, 28, 1040, 680), {}, freeArea,
         {0, 218, 1280, 300}},
        {"its title bar stays on the free area", {460, 500}, QRect(0, 28, 460, 400), {2, 30, 2, 2}, freeArea,
         {2, 58, 460, 500}},
        {"a frame counts toward the most it may be", {1000, 708}, QRect(0, 28, 1040, 680), {2, 30, 2, 2},
         QRect(0, 28, 1280, 560), {20, 58, 1000, 528}},
        {"no opener: centred on the free area", {460, 300}, std::nullopt, {}, freeArea, {410, 376, 460, 300}},
        {"another screen's free area", {400, 190}, QRect(1400, 100, 1040, 680), {}, QRect(1280, 0, 1920, 1080),
         {1720, 345, 400, 190}},
    };
    for (const Case& c : cases) {
        // All cases share one EXPECT_EQ, so the trace names the case that failed.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(sheetGeometry(c.content, c.opener, c.frame, c.available), c.expected);
    }
}

// A hidden window is not laid out by Qt Quick; layOut does, so a wrapped text in a layout
// counts its lines before the window shows.
TEST(SheetPlacement, LayOutGivesAHiddenWindowsWrappedTextItsLines)
{
    // The QML engine cannot create a Window until a GUI application exists, so this comes first.
    vl::test::ensureGuiApplication();
    QQmlEngine engine;
    QQmlComponent component(&engine);
    component.setData(R"qml(
        import QtQuick
        import QtQuick.Layouts
        Window {
            property alias columnHeight: column.implicitHeight
            ColumnLayout {
                id: column
                width: 200
                Text {
                    Layout.fillWidth: true
                    wrapMode: Text.Wrap
                    text: "The storyboard with its 40 chunks and their frames is discarded, and the project goes back to its first step."
                }
            }
        }
    )qml", QUrl());
    // Owning the window means it is destroyed when the test ends, even when an ASSERT returns
    // early.
    std::unique_ptr<QObject> created(component.create());
    ASSERT_NE(created, nullptr) << component.errorString().toStdString();
    auto* window = qobject_cast<QQuickWindow*>(created.get());
    ASSERT_NE(window, nullptr);
    // The check only means something while the window stays hidden, because a shown window is laid
    // out by Qt Quick itself.
    ASSERT_FALSE(window->isVisible());
    // This is the baseline height, taken before any layout.
    const double unlaid = window->property("columnHeight").toDouble();
    vl::design::SheetPlacement().layOut(window);
    // The 200-pixel column wraps the sentence, so more than 2.5 times the unlaid height is read as
    // more than two lines.
    EXPECT_GT(window->property("columnHeight").toDouble(), 2.5 * unlaid) << "more than two lines once laid out";
}
