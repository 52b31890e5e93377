import QtQuick
import QtQuick.Controls
import QtQuick.Window
import Verseloom.Design

// Every sheet of the program: a modal window over the window that opened it, centred on
// it, on the screen's free area and sized by its content (a popup could not outgrow a
// small main window). Content taller or wider than the free area scrolls.
//
//   Sheet {
//       id: sheet
//       transientParent: mainWindow      // defaults to the focused window at open
//       MyContent { }                    // one child; its implicit size sizes the sheet
//   }
//   sheet.open() / sheet.close()
//
// `dismissable: false` keeps the sheet up against Escape and the window's close button
// until the code closes it with `finish()`.
Window {
    id: sheet

    default property alias content: body.data
    property bool dismissable: true
    // Space the content asks for; the first child's implicit size unless set.
    property real contentWidth: body.children.length > 0 ? body.children[0].implicitWidth : 400
    property real contentHeight: body.children.length > 0 ? body.children[0].implicitHeight : 300

    // Emitted whenever the sheet goes away, however it was closed.
    signal dismissed()

    // Opened before its opener is up where the window manager put it (a sheet shown at
    // start-up), the sheet waits for that, or it would sit over where the opener was
    // asked to be.
    function open() {
        if (!transientParent)
            // Qt Quick's application object has focusWindow; the linter knows only QML's.
            transientParent = Qt.application.focusWindow ?? null; // qmllint disable type
        if (transientParent && !SheetPlacement.isPlaced(transientParent)) {
            pending = true;
            SheetPlacement.watchPlacing(transientParent);
            return;
        }
        pending = false;
        fit();
        settling = true;
        KeyboardNavigation.noteOpener(sheet);
        visible = true;
        SheetPlacement.watchPlacing(sheet);
        requestActivate();
        KeyboardNavigation.expectArrival(sheet);
    }

    // Closes even a sheet that is not dismissable, or one still waiting for its opener.
    function finish() {
        pending = false;
        forcedClose = true;
        close();
        forcedClose = false;
    }

    // Asked to open, waiting for its opener to be placed.
    property bool pending: false
    // Shown, but not yet placed itself: an opener the window manager moves meanwhile
    // takes the sheet along.
    property bool settling: false

    // Gives the sheet the size its content takes once laid out (Qt Quick lays out only a
    // window on screen, so until then a wrapped text counts one line), and puts it over
    // its opener on the screen's free area. The size limits come off while it is resized:
    // a window manager holds a window to the limits it has, and would keep the old size.
    function fit() {
        SheetPlacement.layOut(sheet);
        const area = SheetPlacement.geometryFor(sheet, transientParent, Qt.size(contentWidth, contentHeight));
        minimumWidth = 0;
        minimumHeight = 0;
        maximumWidth = 16777215;
        maximumHeight = 16777215;
        setGeometry(area.x, area.y, area.width, area.height);
        minimumWidth = area.width;
        maximumWidth = area.width;
        minimumHeight = area.height;
        maximumHeight = area.height;
    }

    property bool forcedClose: false

    flags: Qt.Dialog
    modality: Qt.WindowModal
    color: Theme.night

    // Content that grows or shrinks while the sheet is up (an error line, a new page)
    // resizes it once the change has been laid out.
    onContentWidthChanged: if (visible) refit.restart()
    onContentHeightChanged: if (visible) refit.restart()
    onVisibleChanged: {
        if (!visible) {
            settling = false;
            KeyboardNavigation.sheetClosed(sheet);
            dismissed();
        }
    }
    onClosing: close => {
        if (!dismissable && !forcedClose)
            close.accepted = false;
    }

    Backdrop {
        anchors.fill: parent
    }

    // Scrolls only when the free area cannot hold the content.
    Flickable {
        id: scroller
        objectName: "sheetScroller"
        anchors.fill: parent
        contentWidth: body.width
        contentHeight: body.height
        interactive: contentHeight > height || contentWidth > width
        clip: interactive
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ScrollBar {
            policy: scroller.contentHeight > scroller.height ? ScrollBar.AlwaysOn : ScrollBar.AlwaysOff
        }
        ScrollBar.horizontal: ScrollBar {
            policy: scroller.contentWidth > scroller.width ? ScrollBar.AlwaysOn : ScrollBar.AlwaysOff
        }

        Item {
            id: body
            width: Math.max(scroller.width, sheet.contentWidth)
            height: Math.max(scroller.height, sheet.contentHeight)
        }
    }

    Connections {
        target: SheetPlacement
        enabled: sheet.pending || sheet.settling
        function onPlaced(window) {
            if (sheet.pending && window === sheet.transientParent)
                sheet.open();
            else if (sheet.settling && window === sheet)
                sheet.placedNow();
        }
    }
    // The sheet asks to be active as it shows, but a window manager may still be giving
    // the window the user left (another window of the program) the keys as it maps the
    // sheet, and drop the request: it asks again once it is placed.
    function placedNow() {
        settling = false;
        if (!KeyboardNavigation.hasKeys(sheet))
            requestActivate();
    }
    Connections {
        target: sheet.transientParent
        enabled: sheet.settling && sheet.visible
        function onXChanged() { refit.restart(); }
        function onYChanged() { refit.restart(); }
    }

    Timer {
        id: refit
        interval: 0
        onTriggered: sheet.fit()
    }

    Shortcut {
        sequences: [StandardKey.Cancel] // qmllint disable unqualified
        enabled: sheet.dismissable && sheet.visible
        onActivated: sheet.close()
    }
}
