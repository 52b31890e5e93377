#include "design/KeyboardNavigation.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMetaProperty>
#include <QQmlContext>
#include <QtGui/qguiapplication_platform.h>
#include <QtGui/private/qguiapplication_p.h>

#include <xcb/xcb.h>

#include <algorithm>
#include <utility>

namespace vl::design {

namespace {

internal::KeyboardConventions* conventions = nullptr;

bool isReturn(const QKeyEvent& key)
{
    return (key.key() == Qt::Key_Return || key.key() == Qt::Key_Enter)
        && (key.modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
}

bool isModifierKey(int key)
{
    return key == Qt::Key_Shift || key == Qt::Key_Control || key == Qt::Key_Alt || key == Qt::Key_Meta
        || key == Qt::Key_AltGr || key == Qt::Key_CapsLock;
}

// A control, text field or text area shows its ring by the reason it took the focus.
void markAsKeyboardFocus(QQuickItem* item)
{
    const int index = item->metaObject()->indexOfProperty("focusReason");
    if (index >= 0)
        item->metaObject()->property(index).write(item, QVariant::fromValue(Qt::TabFocusReason));
}

// The row of a list `item` stands in and the row's index there, if it stands in one.
std::pair<QQuickItem*, int> rowOf(QQuickItem* item, QQuickItem* (*listOfRow)(QQuickItem*))
{
    for (QQuickItem* row = item; row; row = row->parentItem()) {
        if (!listOfRow(row))
            continue;
        QVariant index = row->property("index");
        if (!index.isValid())
            if (QQmlContext* context = qmlContext(row))
                index = context->contextProperty(QStringLiteral("index"));
        return {row, index.isValid() ? index.toInt() : -1};
    }
    return {nullptr, -1};
}

// A control Tab may reach that can have the keys now: enabled and shown.
bool takesKeys(const QQuickItem* item)
{
    return item->activeFocusOnTab() && item->isEnabled() && item->isVisible();
}

// The item named `name` below `root` that takes the keys.
QQuickItem* controlNamed(QQuickItem* root, const QString& name)
{
    if (root->objectName() == name && takesKeys(root))
        return root;
    for (QQuickItem* child : root->childItems())
        if (QQuickItem* found = controlNamed(child, name))
            return found;
    return nullptr;
}

// Scrolls `scroller` so `item` shows whole with room for its ring, above `clearBottom`
// (in the scene) where the scroller reaches below it. One taller than what shows shows
// its top; only in the outermost area: a field that scrolls its own text is left to it.
void revealIn(QQuickItem* scroller, QQuickItem* item, bool outermost, qreal clearBottom)
{
    constexpr qreal margin = 12;
    auto* content = scroller->property("contentItem").value<QQuickItem*>();
    if (!content)
        return;
    const QRectF placed = item->mapRectToItem(content, QRectF(0, 0, item->width(), item->height()));
    const qreal top = placed.top() - margin;
    const qreal bottom = placed.bottom() + margin;
    const qreal scrollerTop = scroller->mapToScene(QPointF(0, 0)).y();
    qreal showing = std::min(scroller->height(), clearBottom - scrollerTop);
    if (showing <= 0)
        showing = scroller->height();
    const bool tallest = bottom - top > showing;
    if (tallest && !outermost)
        return;
    const qreal contentY = scroller->property("contentY").toReal();
    const qreal first = scroller->property("originY").toReal() - scroller->property("topMargin").toReal();
    const qreal last = std::max(first, scroller->property("originY").toReal()
                                           + scroller->property("contentHeight").toReal()
                                           + scroller->property("bottomMargin").toReal() - scroller->height());
    if (top < contentY || tallest)
        scroller->setProperty("contentY", std::clamp(top, first, last));
    else if (bottom > contentY + showing)
        scroller->setProperty("contentY", std::clamp(bottom - showing, first, last));
}

} // namespace

void internal::KeyboardConventions::install()
{
    if (!conventions)
        QCoreApplication::instance()->installEventFilter(
            conventions = new KeyboardConventions(QCoreApplication::instance()));
}

bool KeyboardNavigation::lastInputWasKeyboard() { return conventions && conventions->keyboardLast; }

void KeyboardNavigation::expectArrival(QQuickWindow* window) const
{
    if (!window || !conventions)
        return;
    if (QGuiApplication::focusWindow() == window)
        conventions->arrived(window);
    else if (!conventions->arriving.contains(static_cast<QObject*>(window)))
        conventions->arriving.append(static_cast<QObject*>(window));
}

void KeyboardNavigation::noteOpener(QQuickWindow* sheet) const
{
    if (!sheet || !conventions)
        return;
    if (!conventions->openers.contains(sheet))
        QObject::connect(sheet, &QObject::destroyed, conventions,
                         [key = static_cast<QObject*>(sheet)] { conventions->openers.remove(key); });
    QWindow* keys = QGuiApplication::focusWindow();
    conventions->openers.insert(sheet, keys == sheet ? nullptr : keys);
}

void KeyboardNavigation::sheetClosed(QQuickWindow* sheet) const
{
    if (sheet && conventions)
        conventions->giveKeysBack(sheet);
}

bool KeyboardNavigation::hasKeys(QWindow* window) const { return window && QGuiApplication::focusWindow() == window; }

void KeyboardNavigation::offerKeys(QQuickItem* control) const
{
    if (control && conventions)
        conventions->offerKeys(control);
}

void KeyboardNavigation::reveal(QQuickItem* item, QQuickItem* area, qreal coveredBelow, bool onlyIfShown) const
{
    if (!item || !area || !item->isVisible() || !area->isAncestorOf(item))
        return;
    const QRectF shown = area->mapRectToScene(QRectF(0, 0, area->width(), area->height()));
    if (onlyIfShown && !shown.intersects(item->mapRectToScene(QRectF(0, 0, item->width(), item->height()))))
        return;
    for (QQuickItem* up = item->parentItem(); up; up = up->parentItem()) {
        if (up->inherits("QQuickFlickable"))
            revealIn(up, item, up == area, shown.bottom() - coveredBelow);
        if (up == area)
            break;
    }
}

namespace internal {

KeyboardConventions::~KeyboardConventions()
{
    if (conventions == this)
        conventions = nullptr;
}

bool KeyboardConventions::eventFilter(QObject* watched, QEvent* event)
{
    switch (event->type()) {
    case QEvent::KeyPress:
        if (!isModifierKey(static_cast<QKeyEvent*>(event)->key())) {
            keyboardLast = true;
            handedOn_ = nullptr;
        }
        if (tabShowsHandedFocus(watched, event))
            return true;
        [[fallthrough]];
    case QEvent::KeyRelease:
    case QEvent::ShortcutOverride:
        // Only Return is looked at: the keys typed into a web page go to Chromium's own
        // items, which are no business of ours (and which the sanitizer cannot type-check).
        if (!isReturn(*static_cast<QKeyEvent*>(event)))
            break;
        if (auto* item = qobject_cast<QQuickItem*>(watched); item && item->inherits("QQuickAbstractButton"))
            return pressLikeSpace(item, event);
        break;
    case QEvent::MouseButtonPress:
    case QEvent::TouchBegin:
    case QEvent::TabletPress:
        keyboardLast = false;
        handedSilently = nullptr;
        handedOn_ = nullptr;
        break;
    case QEvent::Show:
        if (auto* window = qobject_cast<QQuickWindow*>(watched))
            watch(window);
        break;
    default:
        break;
    }
    return false;
}

// Return or Enter on the focused button goes to it as Space; the button does with it
// whatever Space does (pressed, released, clicked, toggled).
bool KeyboardConventions::pressLikeSpace(QQuickItem* button, QEvent* event)
{
    auto* key = static_cast<QKeyEvent*>(event);
    if (!isReturn(*key) || !button->hasActiveFocus() || !button->isEnabled())
        return false;
    if (event->type() == QEvent::ShortcutOverride) {
        // The focused button takes the key before a Return shortcut of its window.
        event->accept();
        return true;
    }
    QKeyEvent space(key->type(), Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "), key->isAutoRepeat(),
                    key->count());
    space.setTimestamp(key->timestamp());
    QCoreApplication::sendEvent(button, &space);
    if (!space.isAccepted())
        return false;
    event->accept();
    return true;
}

void KeyboardConventions::watch(QQuickWindow* window)
{
    if (!watchingFocusWindow_) {
        watchingFocusWindow_ = true;
        connect(qGuiApp, &QGuiApplication::focusWindowChanged, this, &KeyboardConventions::focusWindowChanged);
    }
    if (window->property("vlKeyboardWatched").toBool())
        return;
    window->setProperty("vlKeyboardWatched", true);
    // Looked at once the change is over: the focus also moves while an item is destroyed.
    connect(window, &QQuickWindow::activeFocusItemChanged, window, [this, window] { focusMoved(window); },
            Qt::QueuedConnection);
    connect(window, &QObject::destroyed, this, [this, key = static_cast<QObject*>(window)] { following_.remove(key); });
}

// A window blocked by a sheet never keeps the keys: a window manager that activates it
// (the opener, as it maps the sheet over it) has them handed on to the sheet. Qt does
// that itself only for a sheet already exposed, and the keys would stay where no key acts.
void KeyboardConventions::focusWindowChanged(QWindow* focus)
{
    auto* app = QGuiApplicationPrivate::instance();
    if (!focus)
        return;
    if (!app->isWindowBlocked(focus)) {
        auto* quick = qobject_cast<QQuickWindow*>(focus);
        if (quick && arriving.contains(static_cast<QObject*>(quick)))
            arrived(quick);
        return;
    }
    // The sheet that blocks it is one that nothing blocks itself (the last of a stack).
    for (QWindow* sheet : QGuiApplication::topLevelWindows()) {
        if (sheet == focus || !sheet->isVisible() || sheet->modality() == Qt::NonModal || app->isWindowBlocked(sheet))
            continue;
        if (sheet->modality() == Qt::ApplicationModal || focus->isAncestorOf(sheet, QWindow::IncludeTransients)) {
            sheet->requestActivate();
            refocusOnX11(sheet);
            return;
        }
    }
}

// On X, Qt itself asks the X server to focus the window a sheet blocks as the window the
// user left (another window of the program that the sheet blocks too) loses the keys. The
// server may have given them to the sheet already, and then asking for the sheet again
// changes nothing there and no focus event ever reaches Qt, which keeps sending the keys
// to the blocked window. Taking the focus off and giving it to the sheet makes the server
// say so.
void KeyboardConventions::refocusOnX11(QWindow* sheet)
{
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    if (!x11 || !x11->connection())
        return;
    xcb_connection_t* c = x11->connection();
    xcb_set_input_focus(c, XCB_INPUT_FOCUS_NONE, XCB_NONE, XCB_CURRENT_TIME);
    xcb_set_input_focus(c, XCB_INPUT_FOCUS_PARENT, static_cast<xcb_window_t>(sheet->winId()), XCB_CURRENT_TIME);
    xcb_flush(c);
}

// Opened with the pointer, the first Tab finds the first control.
void KeyboardConventions::arrived(QQuickWindow* window)
{
    arriving.removeIf([window](const QPointer<QObject>& w) { return w.isNull() || w.data() == window; });
    if (!keyboardLast)
        return;
    QQuickItem* root = window->contentItem();
    QQuickItem* focused = window->activeFocusItem();
    if (focused && focused != root && focused->activeFocusOnTab()) {
        markAsKeyboardFocus(focused);
        return;
    }
    QQuickItem* first = root->nextItemInFocusChain(true);
    if (first && first != root)
        first->forceActiveFocus(Qt::TabFocusReason);
}

// A sheet that goes leaves the keys to the window manager, which gives them to the window
// the sheet hangs on: the main window, for a sheet of the main window opened from
// Settings. They go back where the user was instead, unless they went elsewhere meanwhile
// (the user clicked another window). The sheet forgets its focused control too: focus
// kept from the last showing would hold the next one's arrival off its first control.
void KeyboardConventions::giveKeysBack(QQuickWindow* sheet)
{
    if (QQuickItem* held = sheet->contentItem()->scopedFocusItem())
        held->setFocus(false);
    const QPointer<QWindow> opener = openers.value(sheet);
    openers.remove(sheet);
    if (!opener || !opener->isVisible())
        return;
    QWindow* keys = QGuiApplication::focusWindow();
    if (keys && keys != sheet && keys != sheet->transientParent())
        return;
    opener->requestActivate();
    // Qt asks the X server with the time of the last event it saw, which the server
    // refuses when the focus has changed since (a sheet focused with the current time).
    refocusOnX11(opener);
}

// The keys go back to the control that opened a popup that went, ringed when the keyboard
// acted; one disabled or hidden meanwhile hands them on as if it went under them. (A sheet
// needs none of this: its opener window, active again, gives them to its focused control.)
void KeyboardConventions::giveBackTo(QQuickWindow* window, QQuickItem* opener)
{
    if (takesKeys(opener)) {
        focusControl(opener);
        follow(window, opener);
    } else if (!handOn(window, opener)) {
        follow(window, opener);
    }
}

// The control takes the keys from the conventions: ringed when the keyboard acted last;
// after a click unringed, and the first Tab shows it.
void KeyboardConventions::focusControl(QQuickItem* control)
{
    const Qt::FocusReason reason = keyboardLast ? Qt::TabFocusReason : Qt::OtherFocusReason;
    if (!control->hasActiveFocus())
        control->forceActiveFocus(reason);
    if (keyboardLast)
        markAsKeyboardFocus(control);
    handedSilently = keyboardLast ? nullptr : control;
    handedOn_ = control;
}

void KeyboardConventions::offerKeys(QQuickItem* control)
{
    QQuickWindow* window = control->window();
    if (!window || !takesKeys(control) || !handedOn_ || handedOn_->window() != window)
        return;
    if (ownFocusItem(window) != handedOn_.data())
        return;
    focusControl(control);
}

bool KeyboardConventions::inPopup(QQuickItem* item)
{
    for (QQuickItem* up = item; up; up = up->parentItem())
        if (up->inherits("QQuickPopupItem"))
            return true;
    return false;
}

// Qt hands the focus of a control that is disabled to the scope round it (the window's
// root, a page's loader, a list, which may give it on to a row), where no ring shows it
// and from where Tab starts over; a control that is hidden keeps it, unseen. Either way it
// goes on to the nearest control of the same page, once the change is over, unless
// another control took it meanwhile.
void KeyboardConventions::focusMoved(QQuickWindow* window)
{
    QQuickItem* focused = ownFocusItem(window);
    if (!focused)
        return;
    Followed& followed = following_[window];
    // A popup (a menu, a picker) takes the keys from the control that opened it, and
    // closed, leaves them to the window's root: they go back to that control. What goes
    // on inside the popup is its own.
    if (inPopup(focused)) {
        if (!followed.popupOpener && followed.control && !inPopup(followed.control))
            followed.popupOpener = followed.control;
        if (takesKeys(focused))
            follow(window, focused);
        return;
    }
    if (const QPointer<QQuickItem> opener = std::exchange(followed.popupOpener, nullptr);
        opener && !takesKeys(focused)) {
        giveBackTo(window, opener);
        return;
    }
    if (takesKeys(focused)) {
        follow(window, focused);
        return;
    }
    // A row that goes with the control that had the keys (scrolled out of view) leaves
    // them to its list; the row made again takes them back.
    const bool withList = followed.list && (focused == followed.list || listOfRow(focused) == followed.list);
    if (!withList)
        forgetRow(window);
    else if (!followed.name.isEmpty() && followed.row >= 0)
        awaitRowAgain(window);
    QQuickItem* gone = focused->activeFocusOnTab() ? focused : followed.control.data();
    if (!gone || inPopup(gone))
        return;
    if (gone->isEnabled() && gone->isVisible()) {
        // A list that makes its current row anew (filled, or refilled) gives that row the
        // focus, taking it from a control of the list: the control keeps it.
        QQuickItem* list = listOfRow(focused);
        if (list && list->isAncestorOf(gone))
            gone->forceActiveFocus(keyboardLast ? Qt::TabFocusReason : Qt::OtherFocusReason);
        return;
    }
    // With no control to take them yet (a page waiting for its answer), the keys wait
    // for the control to go for good or come back.
    if (!handOn(window, gone))
        follow(window, gone);
}

// The item with the keys, reached from the window's root through the scopes that hold it;
// none inside a web page: its items are Chromium's, built without the type information
// the sanitizer checks every call against, and are not to be asked anything.
QQuickItem* KeyboardConventions::ownFocusItem(QQuickWindow* window)
{
    QQuickItem* active = window->activeFocusItem();
    QQuickItem* item = window->contentItem();
    for (int depth = 0; item && active && item != active && depth < 64; ++depth) {
        if (item->inherits("QQuickWebEngineView"))
            return nullptr;
        item = item->scopedFocusItem();
    }
    return item && item == active ? item : nullptr;
}

// Hiding a control changes no focus in Qt: its going is watched for. A control in a row of
// a list is known by the row and its name, for when the list makes the row again.
void KeyboardConventions::follow(QQuickWindow* window, QQuickItem* control)
{
    Followed& followed = following_[window];
    forgetRow(window);
    if (followed.control != control) {
        QObject::disconnect(followed.shown);
        followed.control = control;
        followed.shown = connect(
            control, &QQuickItem::visibleChanged, window, [this, window] { focusMoved(window); },
            Qt::QueuedConnection);
    }
    const auto [row, index] = rowOf(control, &KeyboardConventions::listOfRow);
    if (row && index >= 0 && !control->objectName().isEmpty()) {
        followed.list = listOfRow(row);
        followed.row = index;
        followed.name = control->objectName();
    }
}

// The list `row` is a row (or the header or footer) of, if it is one.
QQuickItem* KeyboardConventions::listOfRow(QQuickItem* row)
{
    QQuickItem* content = row->parentItem();
    QQuickItem* view = content ? content->parentItem() : nullptr;
    if (!view || !view->inherits("QQuickItemView") || view->property("contentItem").value<QQuickItem*>() != content)
        return nullptr;
    return view;
}

// Waits for the list that holds the keys to make the row of the control that had them.
void KeyboardConventions::awaitRowAgain(QQuickWindow* window)
{
    Followed& followed = following_[window];
    if (followed.rowsMade)
        return;
    QQuickItem* content = followed.list->property("contentItem").value<QQuickItem*>();
    if (!content)
        return;
    followed.rowsMade = connect(
        content, &QQuickItem::childrenChanged, window, [this, window] { giveRowBack(window); },
        Qt::QueuedConnection);
}

// The control of the name in the row made again has the keys back, ringed if the keyboard
// last acted, unless the keys went elsewhere meanwhile.
void KeyboardConventions::giveRowBack(QQuickWindow* window)
{
    Followed& followed = following_[window];
    QQuickItem* focused = ownFocusItem(window);
    if (!followed.list || !focused || (focused != followed.list && listOfRow(focused) != followed.list)) {
        forgetRow(window);
        return;
    }
    QQuickItem* content = followed.list->property("contentItem").value<QQuickItem*>();
    for (QQuickItem* row : content ? content->childItems() : QList<QQuickItem*>()) {
        // The row that went may linger until deleted.
        if (rowOf(row, &KeyboardConventions::listOfRow) != std::pair{row, followed.row}
            || (followed.control && row->isAncestorOf(followed.control)))
            continue;
        if (QQuickItem* control = controlNamed(row, followed.name)) {
            forgetRow(window);
            control->forceActiveFocus(keyboardLast ? Qt::TabFocusReason : Qt::OtherFocusReason);
        }
        return;
    }
}

void KeyboardConventions::forgetRow(QQuickWindow* window)
{
    Followed& followed = following_[window];
    QObject::disconnect(followed.rowsMade);
    followed.rowsMade = {};
    followed.list = nullptr;
    followed.row = -1;
    followed.name.clear();
}

// The nearest control after `gone` on its page (what a loader shows, or the whole window:
// a sheet) that takes the focus, else the nearest before it. A page no longer shown (the
// stage switched) hands nothing on.
bool KeyboardConventions::handOn(QQuickWindow* window, QQuickItem* gone)
{
    QQuickItem* root = window->contentItem();
    QQuickItem* page = gone->parentItem();
    while (page && page != root && !page->inherits("QQuickLoader"))
        page = page->parentItem();
    if (!page)
        return false;
    if (!page->isVisible())
        return page != root && handToShownPage(page);
    for (const bool forward : {true, false}) {
        if (QQuickItem* control = controlAlongChain(gone, forward, page, root)) {
            focusControl(control);
            return true;
        }
    }
    return false;
}

// The page shown in place of one that went (a control took the user to another stage):
// its first control takes the keys.
bool KeyboardConventions::handToShownPage(QQuickItem* hiddenPage)
{
    QQuickItem* stage = hiddenPage->parentItem();
    if (!stage)
        return false;
    for (QQuickItem* page : stage->childItems()) {
        if (page == hiddenPage || !page->inherits("QQuickLoader") || !page->isVisible())
            continue;
        QQuickItem* control = controlAlongChain(page, true, page, page);
        if (control)
            focusControl(control);
        return control != nullptr;
    }
    return false;
}

QQuickItem* KeyboardConventions::controlAlongChain(QQuickItem* from, bool forward, QQuickItem* within,
                                                   const QQuickItem* stop)
{
    QQuickItem* at = from;
    for (int step = 0; step < 500; ++step) {
        QQuickItem* next = at->nextItemInFocusChain(forward);
        if (!next || next == at || next == from || next == stop || !within->isAncestorOf(next))
            return nullptr;
        at = next;
        // From a control that is hidden, Qt may give the page round it first.
        if (takesKeys(at))
            return at;
    }
    return nullptr;
}

// After a click the focus handed on goes unringed, and the user has not seen where it is:
// the first Tab shows it there rather than moving past it (Continue clicked on a page that
// disables it hands the focus to the next page's first control, which Tab would skip).
bool KeyboardConventions::tabShowsHandedFocus(QObject* watched, QEvent* event)
{
    const auto* key = static_cast<QKeyEvent*>(event);
    if (!handedSilently || watched != handedSilently.data() || key->key() != Qt::Key_Tab
        || key->modifiers() != Qt::NoModifier)
        return false;
    QQuickItem* item = std::exchange(handedSilently, nullptr);
    if (!item->hasActiveFocus())
        return false;
    markAsKeyboardFocus(item);
    return true;
}

} // namespace internal

} // namespace vl::design

// Every program with the design system keeps its keyboard conventions, tests included.
static void installKeyboardConventions() { vl::design::internal::KeyboardConventions::install(); }
Q_COREAPP_STARTUP_FUNCTION(installKeyboardConventions)
