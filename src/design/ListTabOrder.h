#pragma once

#include <QObject>
#include <QPointer>
#include <QQuickItem>
#include <QtQml/qqmlregistration.h>

namespace vl::design {

// Keeps the Tab order of a list view the order its items stand in on the page: header,
// rows, footer. Qt Quick's Tab goes through an item's children in the order they were
// made, and a list makes its footer before its rows, and a row scrolled back into view
// after the rows below it; so Tab would reach the footer before the first row, and skip
// about. Whenever rows or the footer are made or moved, the children of the list's
// content are put back in the order of their place along the list (once the list is
// done, before the next key).
//
//   ListView { id: list; ListTabOrder { view: list } }
class ListTabOrder : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QQuickItem* view READ view WRITE setView NOTIFY viewChanged)

public:
    using QObject::QObject;

    QQuickItem* view() const { return view_; }
    void setView(QQuickItem* view);

signals:
    void viewChanged();

private:
    void schedule();
    void reorder();

    QPointer<QQuickItem> view_;
    QPointer<QQuickItem> content_;
    bool scheduled_ = false;
};

} // namespace vl::design
