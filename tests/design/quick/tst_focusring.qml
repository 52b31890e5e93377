import QtQuick
import QtQuick.Layouts
import QtQuick.Templates as T
import QtTest
import Verseloom.Design

// Every kind of control shows where the keyboard focus is with the one ring, and only
// when the keyboard put it there.
Item {
    id: root
    width: 600
    height: 400

    Component { id: primaryComponent; PrimaryButton { text: "Export" } }
    Component { id: secondaryComponent; SecondaryButton { text: "Replace…" } }
    Component { id: fieldComponent; ChromeTextField { width: 240 } }
    Component { id: areaComponent; ChromeTextArea { width: 240 } }
    Component { id: scrollingComponent; ScrollingTextArea { width: 240 } }
    // A card of a screen: a control of its own that wears the ring inside.
    Component {
        id: cardComponent
        T.AbstractButton {
            focusPolicy: Qt.StrongFocus
            implicitWidth: 200
            implicitHeight: 80
            FocusRing { outlineRadius: 16 }
        }
    }

    Component { id: checkableComponent; SecondaryButton { text: "Loop"; checkable: true } }
    Component {
        id: checkBoxComponent
        T.CheckBox {
            implicitWidth: 20
            implicitHeight: 20
            FocusRing {}
        }
    }
    Component {
        id: switchComponent
        T.Switch {
            implicitWidth: 40
            implicitHeight: 20
            FocusRing {}
        }
    }
    // A window's own Return, which a focused button takes first (as it takes Space).
    Shortcut {
        id: returnShortcut
        sequences: ["Return", "Enter"]
        property int activations: 0
        onActivated: ++activations
    }
    // Undo that disables itself once pressed, beside Redo and one more control.
    Component {
        id: undoRedoComponent
        Row {
            property alias undo: undo
            property alias redo: redo
            property alias after: after
            spacing: 8
            SecondaryButton { id: undo; text: "Undo"; onClicked: enabled = false }
            SecondaryButton { id: redo; text: "Redo" }
            SecondaryButton { id: after; text: "Done" }
        }
    }

    // What the focus leaves from, and where the controls go.
    ChromeTextField { id: start; x: 10; y: 10; width: 200 }
    Item {
        id: holder
        x: 10
        y: 80
        width: 500
        height: 300
    }

    TestCase {
        name: "FocusRing"
        when: windowShown

        function kinds_data() {
            return [
                { tag: "primary button", component: primaryComponent, focus: c => c },
                { tag: "secondary button", component: secondaryComponent, focus: c => c },
                { tag: "text field", component: fieldComponent, focus: c => c },
                { tag: "text area", component: areaComponent, focus: c => c },
                { tag: "scrolling text area", component: scrollingComponent, focus: c => c.area },
                { tag: "card", component: cardComponent, focus: c => c },
            ]
        }

        // The control under test after `start`, the focus on `start` given by a click.
        function make(data) {
            const control = createTemporaryObject(data.component, holder);
            verify(control);
            holder.forceActiveFocus();
            start.forceActiveFocus(Qt.MouseFocusReason);
            verify(start.activeFocus);
            return { control: control, focusItem: data.focus(control), ring: findChild(control, "focusRing") };
        }

        function test_tabShowsTheRing_data() { return kinds_data(); }
        function test_tabShowsTheRing(data) {
            const made = make(data);
            verify(made.ring, "the control wears a focus ring");
            verify(!made.ring.visible);
            verify(!findChild(start, "focusRing").visible, "a click leaves no ring");

            keyClick(Qt.Key_Tab);
            verify(made.focusItem.activeFocus, "Tab reaches the control");
            verify(made.ring.visible);
            compare(made.ring.border.color, Theme.lime);
            compare(made.ring.border.width, 2);

            keyClick(Qt.Key_Backtab);
            verify(start.activeFocus);
            verify(!made.ring.visible, "the ring leaves with the focus");
            verify(findChild(start, "focusRing").visible, "Backtab rings the field it reaches");
        }

        function test_clickShowsNoRing_data() { return kinds_data(); }
        function test_clickShowsNoRing(data) {
            const made = make(data);
            mouseClick(made.focusItem);
            verify(!made.ring.visible);

            // Tab put it there…
            holder.forceActiveFocus();
            start.forceActiveFocus(Qt.MouseFocusReason);
            keyClick(Qt.Key_Tab);
            verify(made.ring.visible);
            // …a click into a field takes it away (a button keeps it: Space presses it too)…
            if (made.focusItem instanceof T.TextField || made.focusItem instanceof T.TextArea) {
                mouseClick(made.focusItem);
                verify(made.focusItem.activeFocus);
                verify(!made.ring.visible, "a click into the field");
                keyClick(Qt.Key_Backtab);
                keyClick(Qt.Key_Tab);
                verify(made.ring.visible, "Tab brings it back");
            }
            // …and a click elsewhere takes it away.
            mouseClick(start);
            verify(start.activeFocus);
            verify(!made.ring.visible);
            verify(!findChild(start, "focusRing").visible);
        }

        // Return and Enter press every kind of focused button exactly as Space does (a
        // checkable one toggles), before a Return shortcut of the window; a disabled one
        // stays still.
        function test_returnPressesAFocusedButton_data() {
            return [
                { tag: "primary", component: primaryComponent, key: Qt.Key_Return },
                { tag: "secondary", component: secondaryComponent, key: Qt.Key_Return },
                { tag: "keypad Enter", component: primaryComponent, key: Qt.Key_Enter },
                { tag: "card", component: cardComponent, key: Qt.Key_Return },
                { tag: "checkable button", component: checkableComponent, key: Qt.Key_Return },
                { tag: "check box", component: checkBoxComponent, key: Qt.Key_Return },
                { tag: "switch", component: switchComponent, key: Qt.Key_Enter },
                { tag: "disabled", component: secondaryComponent, key: Qt.Key_Return, disabled: true },
            ]
        }
        function test_returnPressesAFocusedButton(data) {
            const outcome = key => {
                const button = createTemporaryObject(data.component, holder);
                verify(button);
                let clicks = 0;
                let presses = 0;
                button.clicked.connect(() => ++clicks);
                button.pressedChanged.connect(() => presses += button.pressed ? 1 : 0);
                button.forceActiveFocus(Qt.TabFocusReason);
                button.enabled = !data.disabled;
                returnShortcut.activations = 0;
                keyClick(key);
                return { clicks: clicks, presses: presses, checked: button.checked, shortcut: returnShortcut.activations };
            };
            const bySpace = outcome(Qt.Key_Space);
            const byReturn = outcome(data.key);
            compare(bySpace.clicks, data.disabled ? 0 : 1);
            compare(byReturn.clicks, bySpace.clicks);
            compare(byReturn.presses, bySpace.presses);
            compare(byReturn.checked, bySpace.checked);
            if (!data.disabled)
                compare(byReturn.shortcut, 0, "the focused button takes Return first");
        }

        // The focused control disabled under the user hands the focus on to the next one,
        // ringed when the keyboard did it, and the next Tab goes on from there. After a
        // click, the first Tab rings it there rather than passing a focus the user never saw.
        function test_focusGoesOnFromADisabledControl_data() {
            return [
                { tag: "Return", byKeys: true },
                { tag: "Space", byKeys: true, key: Qt.Key_Space },
                { tag: "click", byKeys: false },
            ]
        }
        function test_focusGoesOnFromADisabledControl(data) {
            const row = createTemporaryObject(undoRedoComponent, holder);
            verify(row);
            holder.forceActiveFocus();
            start.forceActiveFocus(Qt.MouseFocusReason);
            keyClick(Qt.Key_Tab);
            verify(row.undo.activeFocus);
            if (data.byKeys)
                keyClick(data.key ?? Qt.Key_Return);
            else
                mouseClick(row.undo);
            verify(!row.undo.enabled);
            tryVerify(() => row.redo.activeFocus, 5000, "Redo takes the focus");
            compare(findChild(row.redo, "focusRing").visible, data.byKeys);
            keyClick(Qt.Key_Tab);
            if (!data.byKeys) {
                verify(row.redo.activeFocus, "the first Tab after the click stays on Redo");
                verify(findChild(row.redo, "focusRing").visible, "and rings it");
                keyClick(Qt.Key_Tab);
            }
            verify(row.after.activeFocus, "Tab goes on after Redo");
        }

        // A list that takes the focus for its rows sets `shown` itself.
        function test_shownCanBeSetForARow() {
            const row = createTemporaryQmlObject(
                "import QtQuick; import Verseloom.Design; Rectangle { width: 100; height: 30; radius: 8;"
                + " property alias ring: ring; FocusRing { id: ring; target: null; shown: true } }", holder);
            verify(row.ring.visible);
            compare(row.ring.width, 106);
            compare(row.ring.radius, 11);
        }
    }
}
