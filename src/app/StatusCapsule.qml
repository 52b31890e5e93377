import QtQuick
import QtQuick.Layouts
import QtQuick.Templates as T
import Verseloom.App
import Verseloom.Design

// The floating capsule at the bottom of the workspace: the running operation's label
// with a spinner, or else the store's last message (an error, or good news) with
// "Dismiss". Which form shows, and the symbol a message wears, is the workspace
// model's decision.
Rectangle {
    id: capsule

    required property WorkspaceModel workspace

    readonly property bool running: capsule.workspace.showsRunning
    readonly property bool error: capsule.workspace.showsError
    readonly property bool news: capsule.workspace.showsNews
    readonly property bool message: error || news
    property real maximumTextWidth: 640

    visible: running || message
    implicitWidth: content.implicitWidth + 32
    implicitHeight: content.implicitHeight + 20
    radius: height / 2
    color: Theme.surface
    border.width: 1
    border.color: running ? Theme.glow : Theme.faded(Theme.intentColor(capsule.workspace.capsuleIntent), 0.5)
    clip: true

    RowLayout {
        id: content
        anchors.centerIn: parent
        spacing: 10

        Spinner {
            objectName: "runningIndicator"
            visible: capsule.running
            Layout.preferredWidth: 14
            Layout.preferredHeight: 14
            color: Theme.lime
        }
        Icon {
            objectName: "capsuleSymbol"
            visible: capsule.message
            name: capsule.workspace.capsuleSymbol
            color: Theme.intentColor(capsule.workspace.capsuleIntent)
            size: 13
        }
        Text {
            objectName: "capsuleText"
            text: capsule.workspace.capsuleText
            // Sentences carry others' words (a proxy's error page): never read as markup.
            textFormat: Text.PlainText
            color: Theme.cream
            font.pixelSize: 12
            font.weight: Font.DemiBold
            wrapMode: Text.Wrap
            Layout.maximumWidth: capsule.maximumTextWidth
        }
        // A plain text button that the keyboard reaches as well.
        T.AbstractButton {
            id: dismiss
            objectName: "dismissButton"
            visible: capsule.message
            focusPolicy: Qt.StrongFocus
            implicitWidth: implicitContentWidth
            implicitHeight: implicitContentHeight
            onClicked: capsule.workspace.dismissError()

            contentItem: Text {
                text: "Dismiss"
                color: Theme.lime
                font.pixelSize: 11
                font.bold: true
            }
            background: Item {
                FocusRing {
                    target: dismiss
                    outlineRadius: 4
                }
            }
            // Taps a little around the word count too.
            MouseArea {
                anchors.fill: parent
                anchors.margins: -4
                cursorShape: Qt.PointingHandCursor
                onClicked: capsule.workspace.dismissError()
            }
        }
    }
}
