import QtQuick
import QtQuick.Layouts
import QtQuick.Templates as T
import Verseloom.Design
import Verseloom.Screens

// The preview stage: the storyboard as a strip of thumbnails, one chunk large above it
// (its motion clip when one is rendered, else its still), and the way on to export.
// The shown chunk is the store's selection; the page keeps no state of its own.
ColumnLayout {
    id: previewPage

    spacing: 20

    PreviewTimelineModel {
        id: preview
        services: ScreenServices
    }

    SurfaceHeader {
        Layout.fillWidth: true
        kicker: "Preview"
        title: "Timeline."
        subtitle: "The full sequence with motion applied, in order, against the original audio."
    }

    Panel {
        Layout.fillWidth: true
        padding: 16

        ColumnLayout {
            spacing: 14

            // The stage. A clip and a still are different views: moving between them
            // replaces the view; moving from clip to clip only swaps the player's source.
            Item {
                id: stageFrame
                objectName: "previewStage"
                Layout.fillWidth: true
                Layout.preferredHeight: 300
                clip: true

                // Each stage view rounds its own corners to this radius: the software
                // scene graph clips to rectangles only.
                readonly property real radius: 10

                Loader {
                    id: stage
                    anchors.fill: parent
                    sourceComponent: preview.showsPlayer ? playerStage
                                   : preview.showsStill ? stillStage : emptyStage
                }
                Rectangle {
                    anchors.fill: parent
                    radius: stageFrame.radius
                    color: "transparent"
                    border.color: Theme.glow
                    border.width: 1
                }
            }

            RowLayout {
                Layout.fillWidth: true

                Icon {
                    name: "waveform"
                    color: Theme.lime
                    size: 13
                }
                Text {
                    objectName: "previewTime"
                    text: preview.timeText
                    font.family: "monospace"
                    font.pixelSize: 12
                    font.weight: Font.Medium
                    color: Theme.cream
                }
                Item { Layout.fillWidth: true }
                Text {
                    objectName: "previewDuration"
                    text: preview.durationText
                    font.family: "monospace"
                    font.pixelSize: 12
                    font.weight: Font.Medium
                    color: Theme.muted
                }
            }

            ListView {
                id: strip
                objectName: "previewStrip"
                Layout.fillWidth: true
                Layout.preferredHeight: 3 + 68 + 4 + 14
                orientation: ListView.Horizontal
                spacing: 2 // and 3 each side of a tile: room for its ring inside the clip
                clip: true
                boundsBehavior: Flickable.StopAtBounds
                model: ScreenServices.chunks


                delegate: Column {
                    id: thumb
                    required property int index
                    required property string chunkID
                    required property string renderedText
                    required property bool hasFrame
                    required property string frameImagePath
                    required property string frameRemoteURL
                    required property bool hasCurrentClip
                    readonly property bool selected: chunkID === ScreenServices.store.selectedChunkID

                    objectName: "thumb" + chunkID
                    spacing: 4
                    topPadding: 3
                    leftPadding: 3
                    rightPadding: 3

                    // A tile is a button: Tab reaches it, and Space, Return or a tap shows its chunk.
                    T.AbstractButton {
                        id: tile
                        objectName: "previewTile"
                        width: 120
                        height: 68
                        background: null
                        // The page's model, from a delegate in a file that cannot be
                        // bound (see the stage components below).
                        onClicked: preview.select(thumb.chunkID) // qmllint disable unqualified
                        // The strip scrolls the tile the keys reached into view.
                        onActiveFocusChanged: if (tile.activeFocus) strip.positionViewAtIndex(thumb.index, ListView.Contain) // qmllint disable unqualified

                        FrameImageView {
                            anchors.fill: parent
                            hasFrame: thumb.hasFrame
                            localPath: thumb.frameImagePath
                            remoteURL: thumb.frameRemoteURL
                            fallbackText: thumb.renderedText
                            accepted: thumb.hasFrame
                        }
                        Rectangle {
                            anchors.fill: parent
                            radius: 6
                            color: "transparent"
                            border.width: 2
                            border.color: thumb.selected ? Theme.lime : "transparent"
                        }
                        Icon {
                            objectName: "playBadge"
                            anchors.right: parent.right
                            anchors.bottom: parent.bottom
                            anchors.margins: 3
                            visible: thumb.hasCurrentClip
                            name: "play.circle.fill"
                            color: Theme.lime
                            size: 12
                        }
                        FocusRing { outlineRadius: 6 }
                    }
                    Text {
                        objectName: "thumbTime"
                        anchors.horizontalCenter: parent.horizontalCenter
                        // Where the clip starts in the video, from the page's model (as the tap above).
                        text: preview.tileTime(thumb.chunkID, preview.tileTimesRevision) // qmllint disable unqualified
                        font.family: "monospace"
                        font.pixelSize: 9
                        font.weight: Font.Medium
                        color: Theme.muted
                    }
                }
            }
        }
    }

    RowLayout {
        Layout.fillWidth: true

        StatusChip {
            objectName: "previewChip"
            text: preview.chipText
            intent: preview.chipIntent
        }
        Item { Layout.fillWidth: true }
        PrimaryButton {
            objectName: "previewExportButton"
            text: "Export"
            symbol: "square.and.arrow.up"
            styleEnabled: preview.canExport
            enabled: preview.canExport
            onClicked: preview.goToExport()
        }
    }

    // These stage components read the page's ids, which the linter accepts only from
    // components bound to their context; Qt 6.4's Loader refuses to create bound components,
    // so these reads go unchecked until it can.
    // qmllint disable unqualified
    Component {
        id: emptyStage
        Rectangle {
            radius: stageFrame.radius
            gradient: Gradient {
                GradientStop { position: 0; color: Theme.surface }
                GradientStop { position: 1; color: Theme.pine }
            }
            Text {
                anchors.centerIn: parent
                text: "No frames to preview"
                color: Theme.muted
                font.pixelSize: 13
            }
        }
    }

    Component {
        id: stillStage
        FrameImageView {
            cornerRadius: stageFrame.radius
            hasFrame: preview.shownHasFrame
            localPath: preview.shownLocalPath
            remoteURL: preview.shownRemoteURL
            fallbackText: preview.shownText
            accepted: preview.shownHasFrame
        }
    }

    Component {
        id: playerStage
        ClipPlayer {
            id: clipPlayer
            objectName: "clipPlayer"
            radius: stageFrame.radius
            source: preview.clipUrl

            // The sequence clock follows playback.
            Binding {
                target: preview
                property: "playbackPosition"
                // MediaPlayer's position is a qlonglong, which Qt 6.4's linter does not know.
                value: clipPlayer.player.position // qmllint disable type
            }
        }
    }
    // qmllint enable unqualified
}
