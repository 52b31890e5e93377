import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import QtQuick.Templates as T
import Verseloom.App
import Verseloom.Design
import Verseloom.Screens

// The content of the main window: stage sidebar, top bar, the selected stage's
// screen, and the status capsule floating over everything. Every text, count and
// status comes from the workspace model; taps go back to it.
Item {
    id: workspaceView

    required property WorkspaceModel workspace

    Backdrop {
        anchors.fill: parent
    }

    RowLayout {
        anchors.fill: parent
        spacing: 0

        // ---- Sidebar ------------------------------------------------------------
        Rectangle {
            objectName: "sidebar"
            Layout.preferredWidth: 232
            Layout.fillHeight: true
            color: Theme.faded(Theme.night, 0.6)

            ColumnLayout {
                anchors.fill: parent
                spacing: 0

                Column {
                    Layout.margins: 18
                    spacing: 2

                    Text {
                        text: "VERSELOOM"
                        font.family: "Anton"
                        font.pixelSize: 19
                        color: Theme.coral
                    }
                    Text {
                        text: "QUILLMARSH.PRO"
                        font.pixelSize: 9
                        font.weight: Font.ExtraBold
                        font.letterSpacing: 2
                        color: Theme.muted
                    }
                }

                Rectangle {
                    Layout.fillWidth: true
                    Layout.preferredHeight: 1
                    color: Theme.glowSoft
                }

                // The sidebar takes the focus as one list: Tab reaches it, a tap on a row
                // gives it too, and Up and Down then choose the stage above or below.
                T.Control {
                    id: sidebarList
                    objectName: "sidebarList"
                    Layout.fillWidth: true
                    Layout.fillHeight: true
                    focusPolicy: Qt.StrongFocus
                    Keys.onUpPressed: workspaceView.workspace.stepStage(-1)
                    Keys.onDownPressed: workspaceView.workspace.stepStage(1)

                    ListView {
                        id: stageList
                        objectName: "stageList"
                        anchors.fill: parent
                        clip: true
                        spacing: 2
                        topMargin: 10
                        bottomMargin: 10
                        leftMargin: 10
                        rightMargin: 10
                        boundsBehavior: Flickable.StopAtBounds
                        model: workspaceView.workspace.stages
                        ScrollBar.vertical: ScrollBar {}
                        // The selected row stays in view as the keys move it.
                        currentIndex: workspaceView.workspace.selectedStage
                        onCurrentIndexChanged: positionViewAtIndex(currentIndex, ListView.Contain)

                        // The row reads the view's ids from a file that cannot be bound (see the
                        // screens below).
                        // qmllint disable unqualified
                        delegate: StageRow {
                            id: stageRow
                            required property var model

                            objectName: "stageRow" + stageRow.model.stage
                            width: stageList.width - stageList.leftMargin - stageList.rightMargin
                            label: stageRow.model.label
                            symbol: stageRow.model.systemImage
                            dotColor: stageRow.model.dotColor
                            isSelected: stageRow.model.isSelected
                            focusTarget: sidebarList
                            onTapped: {
                                sidebarList.forceActiveFocus(Qt.MouseFocusReason);
                                workspaceView.workspace.selectStage(stageRow.model.stage);
                            }
                        }
                        // qmllint enable unqualified
                    }
                }

                ColumnLayout {
                    Layout.fillWidth: true
                    Layout.margins: 16
                    spacing: 8

                    RowLayout {
                        Layout.fillWidth: true
                        Text {
                            text: "Readability approval"
                            font.pixelSize: 10
                            font.bold: true
                            color: Theme.muted
                        }
                        Item { Layout.fillWidth: true }
                        Text {
                            objectName: "frameCount"
                            text: workspaceView.workspace.frameCountText
                            font.pixelSize: 11
                            font.weight: Font.Medium
                            font.family: "monospace"
                            color: Theme.cream
                        }
                    }
                    ProgressMeter {
                        objectName: "frameMeter"
                        Layout.fillWidth: true
                        value: workspaceView.workspace.meterValue
                        tint: Theme.lime
                    }
                }
            }
        }

        Rectangle {
            Layout.preferredWidth: 1
            Layout.fillHeight: true
            color: Theme.glow
        }

        // ---- Main column ----------------------------------------------------------
        ColumnLayout {
            Layout.fillWidth: true
            Layout.fillHeight: true
            spacing: 0

            Rectangle {
                objectName: "topBar"
                Layout.fillWidth: true
                Layout.preferredHeight: 52
                color: Theme.faded(Theme.surface, 0.6)

                RowLayout {
                    anchors.fill: parent
                    anchors.leftMargin: 20
                    anchors.rightMargin: 20
                    spacing: 14

                    Column {
                        Layout.alignment: Qt.AlignVCenter
                        Layout.fillWidth: true
                        spacing: 1

                        Text {
                            objectName: "projectTitle"
                            width: parent.width
                            elide: Text.ElideRight
                            text: workspaceView.workspace.title
                            font.pixelSize: 13
                            font.weight: Font.ExtraBold
                            color: Theme.cream
                        }
                        Text {
                            objectName: "projectArtist"
                            width: parent.width
                            elide: Text.ElideRight
                            text: workspaceView.workspace.artist
                            font.pixelSize: 10
                            color: Theme.muted
                        }
                    }
                    StatusChip {
                        objectName: "stateChip"
                        Layout.alignment: Qt.AlignVCenter
                        text: workspaceView.workspace.chipText
                        intent: workspaceView.workspace.chipIntent
                    }
                }
            }

            Rectangle {
                Layout.fillWidth: true
                Layout.preferredHeight: 1
                color: Theme.glowSoft
            }

            Flickable {
                id: stageArea
                objectName: "stageArea"
                Layout.fillWidth: true
                Layout.fillHeight: true
                clip: true
                contentWidth: width
                contentHeight: screens.shownHeight + 48
                boundsBehavior: Flickable.StopAtBounds
                ScrollBar.vertical: ScrollBar {}

                // The control the focus moves to (by Tab, most of all) comes into view,
                // with a margin for its ring and clear of the status capsule: in a page
                // that scrolls itself and in the stage area. One taller than the stage
                // area shows its top. A capsule that comes or grows over the control the
                // keys are on has the page scroll it clear, unless the user scrolled it
                // away.
                readonly property Item focusedItem: Window.activeFocusItem
                // The stage area's bottom strip the capsule floats over, with a gap.
                readonly property real coveredBelow: capsule.visible ? capsule.height + capsule.anchors.bottomMargin + 6 : 0
                // Room past a page's end to scroll its last control clear of the capsule
                // (a page that scrolls itself keeps that room itself).
                bottomMargin: screens.scrollsItself ? 0 : coveredBelow
                // The room goes with the capsule: a page scrolled into it comes back.
                onBottomMarginChanged: returnToBounds()
                onFocusedItemChanged: KeyboardNavigation.reveal(focusedItem, stageArea, coveredBelow)
                onCoveredBelowChanged: KeyboardNavigation.reveal(focusedItem, stageArea, coveredBelow, true)

                // A switch only shows another screen: each is built once and kept,
                // the first time its stage is chosen or ahead of that, once the window
                // is up. A new screen starts at the top.
                Item {
                    id: screens
                    x: 24
                    y: 24
                    width: stageArea.width - 48
                    property real shownHeight: 0
                    property bool scrollsItself: false

                    ScreenSlot { screen: WorkspaceModel.IntakeScreen; sourceComponent: intakeScreen }
                    ScreenSlot { screen: WorkspaceModel.TimingScreen; sourceComponent: timingScreen }
                    ScreenSlot { screen: WorkspaceModel.CharactersScreen; sourceComponent: charactersScreen }
                    ScreenSlot { screen: WorkspaceModel.StoryboardScreen; sourceComponent: storyboardScreen; scrollsItself: true }
                    ScreenSlot { screen: WorkspaceModel.FramesScreen; sourceComponent: framesScreen; scrollsItself: true }
                    ScreenSlot { screen: WorkspaceModel.StyleScreen; sourceComponent: styleScreen }
                    ScreenSlot { screen: WorkspaceModel.MotionScreen; sourceComponent: motionScreen }
                    ScreenSlot { screen: WorkspaceModel.PreviewScreen; sourceComponent: previewScreen }
                    ScreenSlot { screen: WorkspaceModel.ExportScreen; sourceComponent: exportScreen }
                    ScreenSlot { screen: WorkspaceModel.PlaceholderScreen; sourceComponent: placeholderScreen }
                }
            }
        }
    }

    // A slot reads the workspace and the stage area by id: an inline component sees
    // them at run time, but the linter takes it for a component of its own.
    // qmllint disable unqualified
    component ScreenSlot: Loader {
        required property int screen
        readonly property bool shown: workspaceView.workspace.selectedScreen === screen
        // Set once: from then on the screen stays built.
        property bool wanted: false

        objectName: "screenSlot"
        width: parent ? parent.width : 0
        visible: shown
        active: wanted
        // Built ahead in idle time; the screen the user is waiting for at once.
        asynchronous: !shown
        // A screen chosen again starts as a new one would: at the top, and with its
        // own state (if it keeps any) afresh.
        onShownChanged: {
            if (!shown)
                return;
            show();
            stageArea.contentY = 0;
            if (item && typeof item.startAfresh === "function")
                item.startAfresh();
        }
        Component.onCompleted: if (shown) show()

        // A page that scrolls itself fills the stage area.
        property bool scrollsItself: false

        function show() {
            wanted = true;
            screens.shownHeight = Qt.binding(() => height);
            screens.scrollsItself = Qt.binding(() => scrollsItself);
        }
    }
    // qmllint enable unqualified

    // Once the window has shown its first frame, build the other screens one after
    // another, so that no stage waits for its screen when first chosen.
    Connections {
        target: workspaceView.workspace
        function onWindowShownChanged() { buildAhead.start(); }
    }
    Timer {
        id: buildAhead
        interval: 1
        repeat: true
        onTriggered: {
            for (let i = 0; i < screens.children.length; ++i) {
                const slot = screens.children[i];
                if (slot.wanted && slot.status === Loader.Loading)
                    return; // one at a time
            }
            for (let i = 0; i < screens.children.length; ++i) {
                const slot = screens.children[i];
                if (!slot.wanted && slot.screen !== WorkspaceModel.PlaceholderScreen) {
                    slot.wanted = true;
                    return;
                }
            }
            stop();
        }
    }

    // The screens read the view's ids, which the linter accepts only from components bound
    // to their context; Qt 6.4's Loader refuses to create bound components, so these reads
    // go unchecked until it can.
    // qmllint disable unqualified
    Component { id: intakeScreen; IntakeView {} }
    Component { id: timingScreen; TimingReviewView {} }
    Component { id: charactersScreen; CharacterManagerView {} }
    Component { id: storyboardScreen; StoryboardView { viewport: stageArea; coveredBelow: stageArea.coveredBelow } }
    Component { id: styleScreen; StyleGuidanceView {} }
    Component { id: framesScreen; FrameReviewView { viewport: stageArea; coveredBelow: stageArea.coveredBelow } }
    Component { id: motionScreen; MotionControlsView {} }
    Component { id: previewScreen; PreviewTimelineView {} }
    Component { id: exportScreen; ExportView {} }

    Component {
        id: placeholderScreen
        StagePlaceholder {
            label: workspaceView.workspace.selectedStageLabel
            description: workspaceView.workspace.selectedStageDescription
        }
    }
    // qmllint enable unqualified

    StatusCapsule {
        id: capsule
        workspace: workspaceView.workspace
        objectName: "statusCapsule"
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 18
        maximumTextWidth: Math.min(640, workspaceView.width - 200)
    }
}
