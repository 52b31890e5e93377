#include "design/ListTabOrder.h"

#include <algorithm>

namespace vl::design {

void ListTabOrder::setView(QQuickItem* view)
{
    if (view == view_)
        return;
    if (content_)
        disconnect(content_, nullptr, this, nullptr);
    view_ = view;
    content_ = view ? view->property("contentItem").value<QQuickItem*>() : nullptr;
    if (content_) {
        connect(content_, &QQuickItem::childrenChanged, this, &ListTabOrder::schedule);
        schedule();
    }
    emit viewChanged();
}

void ListTabOrder::schedule()
{
    // Once the list has done what it is doing (making, placing or dropping rows, or going
    // away), and once for all of it.
    if (scheduled_)
        return;
    scheduled_ = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            scheduled_ = false;
            reorder();
        },
        Qt::QueuedConnection);
}

void ListTabOrder::reorder()
{
    if (!content_ || !view_)
        return;
    // Rows are placed once made, and moved as rows above them change: each move counts.
    for (QQuickItem* child : content_->childItems()) {
        connect(child, &QQuickItem::xChanged, this, &ListTabOrder::schedule, Qt::UniqueConnection);
        connect(child, &QQuickItem::yChanged, this, &ListTabOrder::schedule, Qt::UniqueConnection);
    }
    const bool across = view_->property("orientation").toInt() == Qt::Horizontal;
    const auto place = [across](const QQuickItem* item) { return across ? item->x() : item->y(); };
    QList<QQuickItem*> children = content_->childItems();
    QList<QQuickItem*> wanted = children;
    std::stable_sort(wanted.begin(), wanted.end(),
                     [&place](const QQuickItem* a, const QQuickItem* b) { return place(a) < place(b); });
    if (std::equal(wanted.cbegin(), wanted.cend(), children.cbegin()))
        return;
    for (qsizetype i = 1; i < wanted.size(); ++i)
        wanted[i]->stackAfter(wanted[i - 1]);
}

} // namespace vl::design
