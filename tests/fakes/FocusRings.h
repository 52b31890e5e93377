#pragma once
// For window tests of the keyboard: whether the design system's focus ring shows where
// the focus is.

#include <QLatin1String>
#include <QQuickItem>

namespace vl::testing {

// Whether a focus ring on screen anywhere below `root` rings `focused`.
inline bool ringShownFor(QQuickItem* root, QQuickItem* focused)
{
    if (root->objectName() == QLatin1String("focusRing") && root->isVisible()
        && root->property("target").value<QQuickItem*>() == focused)
        return true;
    for (QQuickItem* child : root->childItems())
        if (ringShownFor(child, focused))
            return true;
    return false;
}

} // namespace vl::testing
