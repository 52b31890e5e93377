/*
 * Tests a static lightbox that shows one image over the whole primary screen in a frameless,
 * always-on-top black window and closes on a key, a click or its button. The helpers build
 * solid-colour images, count visible top-level windows named "lightbox" and find QML items by
 * objectName with a depth-first walk. presented shows an image and waits until its window is
 * exposed. The tests check that a second image reuses a single window, that a portrait image is
 * shown whole inside a margin, and that every closing gesture clears window() and hides it.
 */
#include "screens/frames/LightboxController.h"

#include <QGuiApplication>
#include <QQuickItem>
#include <QQuickWindow>
#include <QScreen>
#include <QTest>

#include <gtest/gtest.h>

using namespace vl::screens;

namespace {

QImage picture(int width, int height, QColor colour)
{
    // An RGB32 image filled with one colour can be compared by value with the one the window
    // displays.
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(colour);
    return image;
}

int visibleLightboxes()
{
    // Counts by visibility as well as name, so a lightbox window that is hidden but still alive is
    // not counted.
    int n = 0;
    for (QWindow* w : QGuiApplication::topLevelWindows())
        n += w->isVisible() && w->objectName() == QLatin1String("lightbox") ? 1 : 0;
    return n;
}

QQuickItem* findIn(QQuickItem* root, const char* name)
{
    // Depth-first, returning the first match, which may be root itself; nullptr when no item has
    // the name.
    if (root->objectName() == QLatin1String(name))
        return root;
    for (QQuickItem* child : root->childItems())
        if (QQuickItem* found = findIn(child, name))
            return found;
    return nullptr;
}

QQuickItem* find(QQuickWindow* window, const char* name)
{
    return findIn(window->contentItem(), name);
}

QQuickWindow* presented(const QImage& image)
{
    LightboxController::present(image);
    QQuickWindow* window = LightboxController::window();
    // EXPECT is used rather than ASSERT because gtest's ASSERT macros work only in functions
    // returning void. A missing window is returned as nullptr for the caller to assert on.
    if (window) {
        EXPECT_TRUE(QTest::qWaitForWindowExposed(window));
    }
    return window;
}

} // namespace

TEST(LightboxController, ASecondPictureReplacesTheFirstOverTheWholePrimaryScreen)
{
    const QImage first = picture(90, 160, Qt::red);
    const QImage second = picture(160, 90, Qt::blue);
    ASSERT_NE(presented(first), nullptr);
    QQuickWindow* window = presented(second);
    ASSERT_NE(window, nullptr);
    // Events are processed before counting so that visibility changes from replacing the image are
    // applied.
    QCoreApplication::processEvents();
    EXPECT_EQ(visibleLightboxes(), 1);
    auto* image = qobject_cast<FittedImage*>(find(window, "lightboxImage"));
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->image(), second);

    const QScreen* screen = QGuiApplication::primaryScreen();
    EXPECT_EQ(window->geometry(), screen->geometry());
    EXPECT_TRUE(window->flags() & Qt::FramelessWindowHint);
    EXPECT_TRUE(window->flags() & Qt::WindowStaysOnTopHint);
    EXPECT_EQ(window->color(), QColor(Qt::black));
    LightboxController::dismiss();
    QCoreApplication::processEvents();
    EXPECT_EQ(visibleLightboxes(), 0);
}

TEST(LightboxController, APortraitPictureIsShownWholeWithBlackAroundIt)
{
    QQuickWindow* window = presented(picture(90, 160, Qt::white));
    ASSERT_NE(window, nullptr);
    auto* image = qobject_cast<FittedImage*>(find(window, "lightboxImage"));
    ASSERT_NE(image, nullptr);
    // paintedRect is the drawn part of the image in item coordinates; mapped to the scene it is in
    // window pixels. Expected: at least 24 px clear above and below within half a pixel,
    // horizontally centred within one pixel, and the 90:160 ratio within 0.01.
    const QRectF inWindow = image->mapRectToScene(image->paintedRect());
    EXPECT_GE(inWindow.top(), 24 - 0.5);
    EXPECT_LE(inWindow.bottom(), window->height() - 24 + 0.5);
    EXPECT_NEAR(inWindow.center().x(), window->width() / 2.0, 1);
    EXPECT_NEAR(inWindow.width() / inWindow.height(), 90.0 / 160.0, 0.01);
    LightboxController::dismiss();
}

TEST(LightboxController, EscapeAClickAnywhereOrTheButtonClosesIt)
{
    struct Case {
        const char* name;
        std::function<void(QQuickWindow*)> gesture;
    };
    const Case cases[] = {
        {"Escape", [](QQuickWindow* w) { QTest::keyClick(w, Qt::Key_Escape); }},
        {"click on the black", [](QQuickWindow* w) { QTest::mouseClick(w, Qt::LeftButton, {}, QPoint(5, w->height() - 5)); }},
        {"click on the picture",
         [](QQuickWindow* w) { QTest::mouseClick(w, Qt::LeftButton, {}, QPoint(w->width() / 2, w->height() / 2)); }},
        {"the close button",
         [](QQuickWindow* w) {
             QQuickItem* button = find(w, "closeButton");
             ASSERT_NE(button, nullptr);
             const QPointF centre = button->mapToScene(QPointF(button->width() / 2, button->height() / 2));
             QTest::mouseClick(w, Qt::LeftButton, {}, centre.toPoint());
         }},
        {"Tab to the close button, Space",
         [](QQuickWindow* w) {
             QTest::keyClick(w, Qt::Key_Tab);
             ASSERT_EQ(w->activeFocusItem(), find(w, "closeButton"));
             QTest::keyClick(w, Qt::Key_Space);
         }},
        {"Tab to the close button, Return",
         [](QQuickWindow* w) {
             QTest::keyClick(w, Qt::Key_Tab);
             ASSERT_EQ(w->activeFocusItem(), find(w, "closeButton"));
             QTest::keyClick(w, Qt::Key_Return);
         }},
    };
    for (const auto& c : cases) {
        QQuickWindow* window = presented(picture(90, 160, Qt::white));
        ASSERT_NE(window, nullptr) << c.name;
        // Key clicks go to the active window, so the window is activated and confirmed active
        // before each gesture. Tab must move focus onto closeButton.
        window->requestActivate();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window)) << c.name;
        c.gesture(window);
        // window() must already be null right after the gesture, before events are processed;
        // visibility is checked after processing.
        EXPECT_EQ(LightboxController::window(), nullptr) << c.name;
        QCoreApplication::processEvents();
        EXPECT_EQ(visibleLightboxes(), 0) << c.name;
    }
}
