#pragma once

#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QQuickItem>
#include <QQuickWindow>
#include <QtQml/qqmlregistration.h>

namespace vl::design {

// What the keyboard does the same way in every window of the program, kept in one place
// (an event filter on the application, installed as the application starts) so no
// control can miss it:
//  - Return and Enter press the focused button exactly as Space does: every
//    AbstractButton (buttons, cards, tiles, dots, check boxes, switches, menu rows), and
//    they win over a Return shortcut of the window, as Space does.
//  - When the focused control is disabled or hidden under the user (Undo with nothing
//    left to undo, Back on the first page), the focus goes on to the nearest control of
//    the same page or window that takes it instead of vanishing, ringed when the keyboard
//    did it, so the next Tab goes on from there (after a click, the first Tab rings it
//    there).
//  - A menu, sheet or file picker that goes gives the keys back to the control that
//    opened it, in the window it was opened from, when that control is still shown and
//    enabled (else to the nearest control of its page); a sheet starts at its first
//    control the next time it shows.
//  - A control that takes the user to another page hands the keys to that page's first
//    control.
//  - It knows whether the user last reached for the keyboard or the pointer, so a sheet
//    opened by keys shows where its focus is.
class KeyboardNavigation : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    using QObject::QObject;

    // For a window just shown (a sheet): when it gets the keys, after the user pressed a
    // key, the focus goes to its first control, unless its content put it on a control
    // itself, and is ringed either way.
    Q_INVOKABLE void expectArrival(QQuickWindow* window) const;
    // For a sheet about to show: the window that has the keys now (the one the user opened
    // it from, which need not be the one it hangs on) has them back when the sheet goes.
    Q_INVOKABLE void noteOpener(QQuickWindow* sheet) const;
    // For a sheet that went away: its opener gets the keys back, and the sheet forgets the
    // control it had focused, so the next showing starts at its first control.
    Q_INVOKABLE void sheetClosed(QQuickWindow* sheet) const;
    // Whether `window` itself has the keys (a window's `active` is true while any window
    // hanging on it has them).
    Q_INVOKABLE bool hasKeys(QWindow* window) const;
    // For a control that now ends what the user started (Done, once a key is saved): it
    // takes the keys if they are where the control that started it handed them on, and
    // the user has not moved them since.
    Q_INVOKABLE void offerKeys(QQuickItem* control) const;
    // Scrolls every scroll area round `item`, up to `area`, so the item shows whole, with
    // room for its ring, clear of the lowest `coveredBelow` pixels of `area` (where
    // something floats over it). With `onlyIfShown`, an item scrolled out of view is left
    // there.
    Q_INVOKABLE void reveal(QQuickItem* item, QQuickItem* area, qreal coveredBelow, bool onlyIfShown = false) const;

    // Whether the last key or button the user pressed was a key.
    static bool lastInputWasKeyboard();
};

namespace internal {

// The filter itself, one per application. Public for the startup hook only.
class KeyboardConventions : public QObject {
public:
    explicit KeyboardConventions(QObject* parent) : QObject(parent) {}
    ~KeyboardConventions() override;

    bool eventFilter(QObject* watched, QEvent* event) override;

    // Puts the filter on the application, once.
    static void install();

    // Focuses the first control of a window that just got the keys (see expectArrival).
    void arrived(QQuickWindow* window);

    // Hands the keys of a sheet that went back to the window it was opened from (which
    // gives them to the control it had focused).
    void giveKeysBack(QQuickWindow* sheet);
    void offerKeys(QQuickItem* control);
    // Whether a Tab to `watched` only shows the focus handed on to it without a ring.
    bool tabShowsHandedFocus(QObject* watched, QEvent* event);

    bool keyboardLast = false;
    QList<QPointer<QObject>> arriving; // QObject: compared while a window may be going
    // Each sheet shown and the window that had the keys as it opened.
    QHash<QObject*, QPointer<QWindow>> openers;
    // The control that took the focus from a disabled one after a click, not ringed.
    QPointer<QQuickItem> handedSilently;

private:
    bool pressLikeSpace(QQuickItem* button, QEvent* event);
    void watch(QQuickWindow* window);
    void focusMoved(QQuickWindow* window);
    static QQuickItem* ownFocusItem(QQuickWindow* window);
    void follow(QQuickWindow* window, QQuickItem* control);
    bool handOn(QQuickWindow* window, QQuickItem* gone);
    bool handToShownPage(QQuickItem* hiddenPage);
    void focusControl(QQuickItem* control);
    void giveBackTo(QQuickWindow* window, QQuickItem* opener);
    static bool inPopup(QQuickItem* item);
    // The first control that takes the keys along the focus chain from `from`, forward or
    // back, while the chain stays inside `within` and short of `stop`; none past that.
    static QQuickItem* controlAlongChain(QQuickItem* from, bool forward, QQuickItem* within, const QQuickItem* stop);
    static QQuickItem* listOfRow(QQuickItem* row);
    void awaitRowAgain(QQuickWindow* window);
    void giveRowBack(QQuickWindow* window);
    void forgetRow(QQuickWindow* window);
    void focusWindowChanged(QWindow* focus);
    static void refocusOnX11(QWindow* sheet);

    bool watchingFocusWindow_ = false;
    // The control the conventions last handed the keys to, until the user acts.
    QPointer<QQuickItem> handedOn_;
    // Per window: the control that last had its keys, and the watch on its visibility;
    // for a control in a row of a list, the list, the row and the control's name, so the
    // control in the row made again has them back, and the watch for rows being made.
    struct Followed {
        QPointer<QQuickItem> control;
        QMetaObject::Connection shown;
        QPointer<QQuickItem> list;
        int row = -1;
        QString name;
        QMetaObject::Connection rowsMade;
        // The control that had the keys as they went into a popup (a menu, a picker).
        QPointer<QQuickItem> popupOpener;
    };
    QHash<QObject*, Followed> following_;
};

} // namespace internal

} // namespace vl::design
