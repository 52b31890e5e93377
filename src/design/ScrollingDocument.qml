import QtQuick
import QtQuick.Controls
import QtQuick.Templates as T
import Verseloom.Design

// A text to read, not edit, in a box of a fixed height that scrolls it. The box is a Tab
// stop wearing the focus ring, and scrolls with the keys: Up and Down by a line, Page Up
// and Page Down by a box less a line, Home and End to either end. A keyboard user can
// read all of it, as a mouse user can with the wheel or the bar.
//
//   ScrollingDocument {
//       Layout.preferredHeight: 260
//       text: documentText
//       background: Rectangle { radius: 12; color: "#40000000" }
//   }
T.Control {
    id: box

    property string text
    property alias textColor: documentText.color
    // The corner radius of the background, which the focus ring follows.
    property real radius: 0
    readonly property alias scroller: scroller

    focusPolicy: Qt.StrongFocus
    padding: 1

    // The keys and the test read the scroller by its id, so it is made at once.
    contentItem: Flickable { // qmllint disable deferred-property-id
        id: scroller
        clip: true
        contentWidth: width
        contentHeight: documentText.implicitHeight
        boundsBehavior: Flickable.StopAtBounds
        // Always drawn while the text goes on past the box: a bar that shows only while
        // scrolling would leave a text cut at the box's foot looking whole.
        ScrollBar.vertical: ScrollBar {
            policy: scroller.contentHeight > scroller.height ? ScrollBar.AlwaysOn : ScrollBar.AlwaysOff
        }

        Text {
            id: documentText
            objectName: "documentText"
            width: scroller.width
            padding: 14
            text: box.text
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font: box.font
            color: Theme.cream
        }
    }

    // Drawn over the text, on the box's own outline: what holds the box may clip
    // anything outside it.
    FocusRing {
        target: box
        outlineRadius: box.radius
        offset: 0
        z: 1
    }

    FontMetrics {
        id: metrics
        font: box.font
    }

    Keys.onPressed: event => {
        event.accepted = false;
        if (event.modifiers & (Qt.AltModifier | Qt.MetaModifier))
            return; // the menus' and the desktop's
        const line = metrics.lineSpacing;
        const page = Math.max(line, scroller.height - line);
        switch (event.key) {
        case Qt.Key_Up: scrollTo(scroller.contentY - line); break;
        case Qt.Key_Down: scrollTo(scroller.contentY + line); break;
        case Qt.Key_PageUp: scrollTo(scroller.contentY - page); break;
        case Qt.Key_PageDown: scrollTo(scroller.contentY + page); break;
        case Qt.Key_Home: scrollTo(-Infinity); break;
        case Qt.Key_End: scrollTo(Infinity); break;
        default: return;
        }
        event.accepted = true;
    }

    // Moves the text to `y`, kept within its ends.
    function scrollTo(y) {
        const top = scroller.originY;
        const bottom = Math.max(top, scroller.originY + scroller.contentHeight - scroller.height);
        scroller.contentY = Math.max(top, Math.min(bottom, y));
    }
}
