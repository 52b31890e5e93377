pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import QtQuick.Templates as T
import Verseloom.Design
import Verseloom.Installer

// The folder dialog of the export-folder page: the path bar, the subfolders of the folder
// it shows, Up, and Choose, which takes the folder shown unless one of its subfolders is
// picked. A typed path is gone to with Return, or chosen with Choose; one that names no
// folder is said under the path bar. What it decides is the browser's.
Sheet {
    id: dialog
    objectName: "folderDialog"

    required property FolderBrowser browser
    property string heading: "Choose a folder"
    property string acceptLabel: "Choose"

    title: heading
    contentWidth: 580
    contentHeight: 440

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 20
        spacing: 12

        Text {
            Layout.fillWidth: true
            text: dialog.heading
            elide: Text.ElideRight
            font.pixelSize: 15
            font.bold: true
            color: Theme.cream
        }

        RowLayout {
            Layout.fillWidth: true
            spacing: 8

            SecondaryButton {
                objectName: "upButton"
                text: "Up"
                enabled: dialog.browser.canGoUp
                opacity: enabled ? 1 : 0.45
                onClicked: dialog.browser.goUp()
            }

            ChromeTextField {
                id: pathField
                objectName: "pathField"
                Layout.fillWidth: true
                font.family: "monospace"
                font.pixelSize: 12
                selectByMouse: true
                onAccepted: dialog.browser.goTo(text)
            }
        }

        Text {
            objectName: "folderMessage"
            Layout.fillWidth: true
            visible: text !== ""
            text: dialog.browser.message
            wrapMode: Text.Wrap
            font.pixelSize: 12
            color: Theme.coral
        }

        Rectangle {
            Layout.fillWidth: true
            Layout.fillHeight: true
            radius: 10
            color: Qt.rgba(1, 1, 1, 0.035)
            border.color: Theme.glowSoft
            border.width: 1

            ListView {
                id: list
                objectName: "folderList"
                anchors.fill: parent
                anchors.margins: 6
                clip: true
                model: dialog.browser.subfolders
                currentIndex: dialog.browser.selectedIndex
                boundsBehavior: Flickable.StopAtBounds
                ScrollBar.vertical: ScrollBar {}

                delegate: T.AbstractButton {
                    id: row

                    required property string modelData
                    required property int index

                    objectName: "folderRow" + index
                    width: list.width
                    implicitHeight: 30
                    onClicked: dialog.browser.select(index)
                    onDoubleClicked: dialog.browser.enter(index)

                    background: Rectangle {
                        radius: 6
                        color: row.index === dialog.browser.selectedIndex ? Theme.faded(Theme.lime, 0.16)
                                                                          : "transparent"
                        // On the row's own outline: the list clips what lies outside it.
                        FocusRing {
                            target: row
                            outlineRadius: 6
                            offset: 0
                        }
                    }

                    contentItem: RowLayout {
                        spacing: 8
                        Item { Layout.preferredWidth: 2 }
                        Icon {
                            name: "folder"
                            size: 14
                            color: Theme.amber
                        }
                        Text {
                            Layout.fillWidth: true
                            text: row.modelData
                            elide: Text.ElideRight
                            font.pixelSize: 13
                            color: Theme.cream
                        }
                    }
                }
            }

            Text {
                anchors.centerIn: parent
                visible: list.count === 0
                text: dialog.browser.busy ? "Reading the folder\u2026" : "No folders inside"
                font.pixelSize: 12
                color: Theme.muted
            }
        }

        RowLayout {
            Layout.fillWidth: true
            spacing: 10

            Item { Layout.fillWidth: true }

            SecondaryButton {
                objectName: "cancelFolderButton"
                text: "Cancel"
                onClicked: dialog.close()
            }

            PrimaryButton {
                objectName: "chooseFolderConfirm"
                text: dialog.acceptLabel
                onClicked: dialog.browser.choose(pathField.text)
            }
        }
    }

    // The path bar shows each folder gone to; what the user types stays until then.
    Connections {
        target: dialog.browser
        function onFolderChanged() { pathField.text = dialog.browser.folder }
    }
}
