#include "design/SheetPlacement.h"

#include <QEvent>
#include <QGuiApplication>
#include <QQuickWindow>
#include <QScreen>
#include <QtQuick/private/qquickwindow_p.h>

#include <algorithm>
#include <cmath>

namespace vl::design {

namespace {

// Keeps [at, at + length) within [low, high); when it cannot, its start stays in.
int within(int at, int length, int low, int high) { return std::max(low, std::min(at, high - length)); }

} // namespace

QRect sheetGeometry(QSize content, std::optional<QRect> opener, QMargins frame, QRect available)
{
    const QRect room = available.marginsRemoved(frame);
    const QSize size = content.boundedTo(room.size()).expandedTo(QSize(1, 1));
    QPoint at;
    if (opener) {
        at.setX(opener->x() + static_cast<int>(std::lround((opener->width() - size.width()) / 2.0)));
        at.setY(opener->y() + std::max(0, static_cast<int>(std::lround((opener->height() - size.height()) / 2.0))));
    } else {
        at.setX(room.x() + (room.width() - size.width()) / 2);
        at.setY(room.y() + (room.height() - size.height()) / 2);
    }
    at.setX(within(at.x(), size.width(), room.left(), room.left() + room.width()));
    at.setY(within(at.y(), size.height(), room.top(), room.top() + room.height()));
    return {at, size};
}

void SheetPlacement::layOut(QQuickWindow* sheet) const
{
    if (sheet)
        QQuickWindowPrivate::get(sheet)->polishItems();
}

QRect SheetPlacement::geometryFor(QWindow* sheet, QWindow* opener, QSizeF content) const
{
    QScreen* screen = opener ? opener->screen() : sheet ? sheet->screen() : QGuiApplication::primaryScreen();
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    const QRect available = screen ? screen->availableGeometry() : QRect(0, 0, 1, 1);
    // Before a window first shows, its window manager has not said what it adds; an
    // opener's frame is the best guess (one window manager decorates both).
    QMargins frame = sheet ? sheet->frameMargins() : QMargins();
    if (frame.isNull() && opener)
        frame = opener->frameMargins();
    const QSize wanted(static_cast<int>(std::ceil(content.width())), static_cast<int>(std::ceil(content.height())));
    return sheetGeometry(wanted, opener ? std::optional<QRect>(opener->geometry()) : std::nullopt, frame, available);
}

bool SheetPlacement::isPlaced(QWindow* window) const
{
    if (!window || !window->isVisible())
        return false;
    const QString platform = QGuiApplication::platformName();
    // Offscreen a window with a transient parent is never reported exposed.
    if (platform == QLatin1String("offscreen") || platform == QLatin1String("minimal"))
        return true;
    return window->isExposed();
}

void SheetPlacement::watchPlacing(QWindow* window)
{
    if (!window)
        return;
    watched_.removeIf([](const QPointer<QWindow>& gone) { return gone.isNull(); });
    if (!watched_.contains(window)) {
        watched_.append(window);
        window->installEventFilter(this);
        connect(window, &QWindow::visibleChanged, this, [this, window] { check(window); });
    }
    // Heard after what the caller does next, as it would be had the window been placed later.
    QMetaObject::invokeMethod(this, [this, window = QPointer<QWindow>(window)] { check(window); }, Qt::QueuedConnection);
}

void SheetPlacement::check(QWindow* window)
{
    if (!window || !watched_.contains(window) || !isPlaced(window))
        return;
    watched_.removeAll(window);
    window->removeEventFilter(this);
    disconnect(window, nullptr, this, nullptr);
    emit placed(window);
}

bool SheetPlacement::eventFilter(QObject* watched, QEvent* event)
{
    // Looked at once the exposure has been handled, with the window's place as its
    // window manager left it.
    if (event->type() == QEvent::Expose)
        if (auto* window = qobject_cast<QWindow*>(watched))
            QMetaObject::invokeMethod(
                this, [this, window = QPointer<QWindow>(window)] { check(window); }, Qt::QueuedConnection);
    return QObject::eventFilter(watched, event);
}

} // namespace vl::design
