#pragma once
// For window tests of the keyboard: whether the design system's focus ring shows where
// the focus is.

#include "fakes/EventLoopWait.h"

#include <QLatin1String>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace vl::testing {

// Whether a focus ring on screen anywhere below `root` rings `focused`, `skip` and what
// it holds not looked into (a web page's own items cannot be looked at under the sanitizer).
inline bool ringShownFor(QQuickItem* root, QQuickItem* focused, const QQuickItem* skip = nullptr)
{
    if (root == skip)
        return false;
    if (root->objectName() == QLatin1String("focusRing") && root->isVisible()
        && root->property("target").value<QQuickItem*>() == focused)
        return true;
    for (QQuickItem* child : root->childItems())
        if (ringShownFor(child, focused, skip))
            return true;
    return false;
}

// What the user sees of a focused item in a failure: its name, or its type.
inline std::string describe(QQuickItem* item)
{
    if (!item)
        return "nothing";
    const QString name = item->objectName().isEmpty() ? QString::fromUtf8(item->metaObject()->className())
                                                      : item->objectName();
    return name.toStdString();
}

// After the control that had the keys went (disabled or hidden under them): `next` comes
// to have them, shown and ringed, and the next Tab, pressed once `beforeTab` is done,
// takes them on to `afterTab`, ringed. The two are asked for again as the window changes
// (a control may be made meanwhile).
inline void expectKeysHandedOn(QQuickWindow* window, const std::function<QQuickItem*()>& next,
                               const std::function<QQuickItem*()>& afterTab,
                               const std::function<void()>& beforeTab = [] {})
{
    QQuickItem* root = window->contentItem();
    const bool reached = waitUntil([&] { return next() && window->activeFocusItem() == next(); }, 30000);
    ASSERT_TRUE(reached) << "the keys are on " << describe(window->activeFocusItem()) << ", not on "
                         << describe(next());
    EXPECT_TRUE(next()->isVisible() && next()->isEnabled());
    EXPECT_TRUE(waitUntil([&] { return ringShownFor(root, next()); }, 30000)) << "no ring on " << describe(next());
    beforeTab();
    EXPECT_EQ(window->activeFocusItem(), next()) << "the keys stay until the Tab";
    QTest::keyClick(window, Qt::Key_Tab);
    EXPECT_TRUE(waitUntil([&] { return afterTab() && window->activeFocusItem() == afterTab(); }, 30000))
        << "Tab went on to " << describe(window->activeFocusItem()) << ", not to " << describe(afterTab());
    EXPECT_TRUE(ringShownFor(root, window->activeFocusItem())) << "no ring after Tab";
}

} // namespace vl::testing
