import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Verseloom.Design
import Verseloom.Screens

// The storyboard stage: planning, then the plan's elements, the counts with "Generate
// all frames", and one card per chunk. The page is a list that scrolls itself and builds
// only the cards in view, so a plan of thousands of chunks opens as fast as a short one.
ListView {
    id: storyboardView
    objectName: "storyboardView"

    // The workspace's scroll area that holds this page: the page takes its visible
    // height and lets it scroll nothing else.
    property Flickable viewport: null
    // How much of the viewport's foot something floats over (the status capsule): the
    // last card can scroll clear of it.
    property real coveredBelow: 0
    // The stage area's padding around a page; cards are drawn into it as they scroll.
    readonly property real stagePadding: 24

    implicitHeight: viewport ? Math.max(0, viewport.height - 2 * stagePadding) : 0
    spacing: 10
    boundsBehavior: Flickable.StopAtBounds
    displayMarginBeginning: stagePadding
    displayMarginEnd: stagePadding
    bottomMargin: Math.max(0, coveredBelow - stagePadding)
    onBottomMarginChanged: returnToBounds()
    model: ScreenServices.chunks

    // At the stage area's edge, where its own bar would be. The stage keeps the pages it
    // does not show, and their bars would lie there too, over the shown page's: a bar is
    // there only while its page is shown.
    ScrollBar.vertical: ScrollBar {
        objectName: "storyboardScrollBar"
        parent: storyboardView.viewport ?? storyboardView
        visible: storyboardView.visible
        x: parent.width - width
        y: 0
        height: parent.height
    }

    // Chosen again, the page starts at its top, as it did when the stage area scrolled it.
    function startAfresh() { positionViewAtBeginning(); }

    // The header grows above the first card as the plan, its elements and their grid
    // arrive, and the list keeps the card where it was; a page showing its top keeps
    // showing it instead.
    property bool showsTop: true
    onContentYChanged: showsTop = contentY <= originY + 1
    onOriginYChanged: if (showsTop) contentY = originY

    StoryboardModel {
        id: storyboard
        services: ScreenServices
    }

    // Tab goes down the page as it reads, also through cards made again as it scrolls up.
    ListTabOrder { view: storyboardView }

    // The header and cards read the page's ids, which the linter accepts only from
    // components bound to their context; Qt 6.4's ListView cannot make its header from a
    // bound component, so these reads go unchecked until it can.
    // qmllint disable unqualified
    header: Item {
        width: storyboardView.width
        height: top.implicitHeight + (storyboard.hasChunks ? 20 : 0)

        ColumnLayout {
            id: top
            width: parent.width
            spacing: 20

            Item {
                Layout.fillWidth: true
                implicitHeight: surfaceHeader.implicitHeight

                SurfaceHeader {
                    id: surfaceHeader
                    width: parent.width
                    kicker: "Step 4 · Storyboard"
                    title: "Plan the frames."
                    subtitle: "The planner turns the transcript and your character into an art-direction plan: recurring elements, and a prompt for every frame."
                }
                SwatchFan {
                    anchors.top: parent.top
                    anchors.topMargin: 2
                    anchors.right: parent.right
                    visible: storyboard.swatches.length > 0
                    swatches: storyboard.swatches
                }
            }

            // ---- Without chunks -------------------------------------------------------
            Panel {
                objectName: "emptyStoryboard"
                Layout.fillWidth: true
                visible: !storyboard.hasChunks
                padding: 16

                ColumnLayout {
                    spacing: 12
                    Item { Layout.preferredHeight: 8 }
                    Icon { Layout.alignment: Qt.AlignHCenter; name: "rectangle.grid.1x2"; size: 30; color: Theme.amber }
                    Text {
                        objectName: "emptyTitle"
                        Layout.alignment: Qt.AlignHCenter
                        text: storyboard.emptyTitle
                        font.pixelSize: 15
                        font.bold: true
                        color: Theme.cream
                    }
                    Text {
                        Layout.alignment: Qt.AlignHCenter
                        visible: !storyboard.hasUsableCharacter
                        text: "The plan is generated from your character's reference image."
                        font.pixelSize: 12
                        color: Theme.muted
                    }
                    SecondaryButton {
                        objectName: "goToCharactersButton"
                        Layout.alignment: Qt.AlignHCenter
                        visible: !storyboard.hasUsableCharacter
                        text: "Go to Characters"
                        onClicked: storyboard.goToCharacters()
                    }
                    PrimaryButton {
                        objectName: "planButton"
                        Layout.alignment: Qt.AlignHCenter
                        visible: storyboard.hasUsableCharacter
                        text: "Plan storyboard"
                        enabled: storyboard.canPlan && !storyboard.busy
                        styleEnabled: enabled
                        onClicked: storyboard.plan()
                    }
                    Item { Layout.preferredHeight: 8 }
                }
            }

            // ---- With chunks ----------------------------------------------------------
            Panel {
                id: elementsPanel
                objectName: "elementsPanel"
                Layout.fillWidth: true
                visible: storyboard.hasChunks && storyboard.showsElements
                padding: 16

                ColumnLayout {
                    spacing: 12
                    RowLayout {
                        Kicker {
                            objectName: "elementsTitle"
                            text: storyboard.elementsTitle
                        }
                        Item { Layout.fillWidth: true }
                        SecondaryButton {
                            objectName: "renderElementsButton"
                            visible: storyboard.showsRenderButton
                            text: "Render elements"
                            symbol: "wand.and.stars"
                            enabled: !storyboard.busy
                            onClicked: storyboard.renderElements()
                        }
                    }
                    // As many columns of at least 150 as the panel has room for, sharing its
                    // width. The room comes from the panel, and the grid asks the layout for no
                    // width of its own, so a change of columns never feeds back into it.
                    Item {
                        Layout.fillWidth: true
                        implicitHeight: elementGrid.height

                        Grid {
                            id: elementGrid
                            objectName: "elementGrid"
                            readonly property real offered: elementsPanel.availableWidth
                            readonly property real cellWidth: (offered - (columns - 1) * columnSpacing) / columns
                            columns: Math.max(1, Math.floor((offered + columnSpacing) / (150 + columnSpacing)))
                            columnSpacing: 12
                            rowSpacing: 12
                            Repeater {
                                model: ScreenServices.elements
                                delegate: ElementCard {
                                    required property var model
                                    width: elementGrid.cellWidth
                                    elementID: model.elementID
                                    continuityDescription: model.continuityDescription
                                    imageSource: model.imageSource
                                    isRemoteImage: model.isRemoteImage
                                    placeholderSymbol: model.placeholderSymbol
                                }
                            }
                        }
                    }
                }
            }

            RowLayout {
                objectName: "countsRow"
                Layout.fillWidth: true
                visible: storyboard.hasChunks
                Text {
                    objectName: "countsText"
                    text: storyboard.countsText
                    font.pixelSize: 11
                    color: Theme.muted
                }
                Item { Layout.fillWidth: true }
                PrimaryButton {
                    objectName: "generateAllButton"
                    text: "Generate all frames"
                    symbol: "sparkles"
                    enabled: !storyboard.busy
                    styleEnabled: enabled
                    onClicked: storyboard.generateAllFrames()
                }
            }
        }
    }

    delegate: ChunkCard {
        required property int index
        objectName: "chunkCard" + index
        width: storyboardView.width
        busy: storyboard.busy
        onGenerateRequested: (chunkID) => storyboard.generateFrame(chunkID)
    }
    // qmllint enable unqualified
}
