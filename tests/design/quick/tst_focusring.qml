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

        // Return presses a focused button as Space does; a disabled one stays still.
        function test_returnPressesAFocusedButton_data() {
            return [
                { tag: "primary", component: primaryComponent, key: Qt.Key_Return, enabled: true, clicks: 1 },
                { tag: "secondary", component: secondaryComponent, key: Qt.Key_Return, enabled: true, clicks: 1 },
                { tag: "keypad Enter", component: primaryComponent, key: Qt.Key_Enter, enabled: true, clicks: 1 },
                { tag: "disabled", component: secondaryComponent, key: Qt.Key_Return, enabled: false, clicks: 0 },
            ]
        }
        function test_returnPressesAFocusedButton(data) {
            const button = createTemporaryObject(data.component, holder);
            verify(button);
            let clicks = 0;
            button.clicked.connect(() => ++clicks);
            button.forceActiveFocus(Qt.TabFocusReason);
            button.enabled = data.enabled;
            keyClick(data.key);
            compare(clicks, data.clicks);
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
