import QtQuick
import QtQuick.Layouts
import QtQuick.Window
import Verseloom.Design
import Verseloom.App

// A later start waiting for the copy already running (to answer, or to close), in a
// small window of its own so the user sees that the start did something and can give
// up on it. It shows itself once the wait has lasted a moment.
Window {
    id: waitWindow
    objectName: "startWaitWindow"

    required property StartWait model

    width: 460
    height: content.implicitHeight + 48
    minimumWidth: 320
    title: "Verseloom"
    color: Theme.night
    visible: model.showing

    onClosing: model.quit()

    ColumnLayout {
        id: content
        anchors.fill: parent
        anchors.margins: 24
        spacing: 18

        RowLayout {
            Layout.fillWidth: true
            spacing: 12
            Spinner {
                Layout.alignment: Qt.AlignTop
                Layout.topMargin: 2
                visible: waitWindow.model.showing
            }
            Text {
                objectName: "startWaitText"
                Layout.fillWidth: true
                text: waitWindow.model.message
                wrapMode: Text.Wrap
                color: Theme.cream
                font.pixelSize: 13
            }
        }
        SecondaryButton {
            objectName: "startWaitQuit"
            Layout.alignment: Qt.AlignRight
            text: "Quit"
            onClicked: waitWindow.model.quit()
        }
    }
}
