import QtQuick
import QtQuick.Templates as T
import Verseloom.Design

// Where the keyboard is: a lime ring, 2 px wide, round the item it sits in. Every control
// that takes the focus wears it. It shows while `target` (that item, unless set) holds a
// focus the keyboard gave it (Tab, Backtab or a shortcut); a click gives the focus
// without a ring, and a click into a ringed field takes it away. Focus that only comes
// back (the window active again after a dialog, a popup closed) keeps the ring it had,
// so the user still sees where they were.
//
//   background: Rectangle { radius: 8; FocusRing { target: button } }
//   ComboBox { FocusRing {} }                    // a control of the platform style
//
// Buttons and cards get the ring just outside their outline, with a 1 px gap, so it shows
// on a lime fill too. Text fields get it on their own outline (`offset: 0`): they often
// fill a box that clips what lies outside it.
Rectangle {
    id: ring
    objectName: "focusRing"

    property Item target: parent
    // The corner radius of the outline the ring goes round.
    property real outlineRadius: 8
    // How far the ring's outer edge lies outside the item it fills.
    property real offset: 3
    // Whether the ring shows. A list whose rows do not take the focus themselves sets it
    // for its current row.
    property bool shown: keyboardFocus

    readonly property bool keyboardFocus: target !== null && target.activeFocus && fromKeyboard
    // How the target last came by the focus: by the keyboard or otherwise.
    property bool fromKeyboard: false

    readonly property int reason: {
        const asControl = target as T.Control;
        if (asControl)
            return asControl.focusReason;
        const asField = target as T.TextField;
        if (asField)
            return asField.focusReason;
        const asArea = target as T.TextArea;
        if (asArea)
            return asArea.focusReason;
        return Qt.OtherFocusReason;
    }

    anchors.fill: parent
    anchors.margins: -offset
    radius: outlineRadius + offset
    color: "transparent"
    border.color: Theme.lime
    border.width: 2
    visible: shown

    onReasonChanged: noteReason()
    Connections {
        target: ring.target
        function onActiveFocusChanged() { ring.noteReason(); }
    }
    // A click into a field that has the focus already moves nothing, yet it is the
    // mouse's: the ring goes until the keyboard moves the focus again. (A button's press
    // may be the Space key's, so a button keeps its ring, as Qt's own controls do.)
    Connections {
        target: ring.target as T.TextField
        function onPressed() { ring.fromKeyboard = false; }
    }
    Connections {
        target: ring.target as T.TextArea
        function onPressed() { ring.fromKeyboard = false; }
    }

    function noteReason() {
        if (!target || !target.activeFocus)
            return;
        switch (reason) {
        case Qt.TabFocusReason:
        case Qt.BacktabFocusReason:
        case Qt.ShortcutFocusReason:
            fromKeyboard = true;
            break;
        case Qt.ActiveWindowFocusReason:
        case Qt.PopupFocusReason:
            break; // the focus came back to where it was: so does the ring
        default:
            fromKeyboard = false;
        }
    }
}
