#pragma once
// For window tests of the keyboard: whether the design system's focus ring shows where
// the focus is.

#include <QLatin1String>
#include <QQuickItem>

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

} // namespace vl::testing
