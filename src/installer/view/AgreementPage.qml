import QtQuick
import QtQuick.Layouts
import Verseloom.Design
import Verseloom.Installer

// A document in a scrolling box, shown exactly as written, and the checkbox that must be
// ticked before Continue opens.
ColumnLayout {
    id: page

    property string document
    property bool accepted: false
    property string label
    property int boxHeight: 260
    signal acceptanceChanged(bool accepted)

    spacing: 14

    // A Tab stop that the arrows, Page Up/Down, Home and End scroll: what the user
    // accepts, they can read from the keyboard too.
    ScrollingDocument {
        objectName: "documentBox"
        Layout.fillWidth: true
        Layout.preferredHeight: page.boxHeight
        radius: 12
        text: page.document
        font.pointSize: TextSize.points(12.5)
        textColor: Theme.faded(Theme.cream, 0.82)
        background: Rectangle {
            radius: 12
            color: Qt.rgba(0, 0, 0, 0.25)
            border.color: Theme.glowSoft
            border.width: 1
        }
    }

    AcceptanceBox {
        objectName: "acceptance"
        text: page.label
        checked: page.accepted
        onToggled: page.acceptanceChanged(checked)
    }
}
