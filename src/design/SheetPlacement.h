#pragma once

#include <QMargins>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QQuickWindow>
#include <QRect>
#include <QSize>
#include <QSizeF>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace vl::design {

// Where a sheet goes and how large it is. `content` is the size its content asks for,
// `frame` what the window manager adds around a window (title bar, borders) and
// `available` the free area of the screen (what panels leave). The sheet is no larger
// than that area holds with its frame; it is centred across `opener`, and down from the
// opener's top to its middle; then it is moved to lie wholly in the free area, frame
// included. With no opener it is centred in the free area. The window's own area is
// returned, frame excluded.
QRect sheetGeometry(QSize content, std::optional<QRect> opener, QMargins frame, QRect available);

// What a sheet needs of the screen and of Qt Quick that QML does not offer: the free
// area of a screen, and a window's items laid out before it shows.
class SheetPlacement : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    using QObject::QObject;

    // Lays `sheet`'s items out now, shown or not. Qt Quick lays out only a window on
    // screen, so until then a wrapped text in a layout counts one line, and a window
    // sized from it would cut off what follows.
    Q_INVOKABLE void layOut(QQuickWindow* sheet) const;

    // The sheet's area (sheetGeometry) for `content` over `opener` (or none), on the
    // opener's screen; the frame is the sheet's own once it has shown, else its opener's.
    Q_INVOKABLE QRect geometryFor(QWindow* sheet, QWindow* opener, QSizeF content) const;

    // Whether `window` is up where its window manager put it: shown and exposed. A
    // window shown but not yet exposed may still be moved, so a sheet centred on it
    // then would sit over where it was asked to be. Where no window manager places
    // windows (offscreen), a shown window is placed.
    Q_INVOKABLE bool isPlaced(QWindow* window) const;
    // Emits `placed` for `window` once it is placed (soon, when it is already).
    Q_INVOKABLE void watchPlacing(QWindow* window);

signals:
    void placed(QWindow* window);

private:
    // Emits `placed` for a watched window that is placed now, and stops watching it.
    void check(QWindow* window);
    bool eventFilter(QObject* watched, QEvent* event) override;

    QList<QPointer<QWindow>> watched_;
};

} // namespace vl::design
