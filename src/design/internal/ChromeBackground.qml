import QtQuick
import Verseloom.Design

// The box behind every text input. It has no hover or disabled look of its own; the
// input it stands behind (`control`) shows keyboard focus on its outline.
Rectangle {
    id: chrome

    property Item control: null

    color: Theme.faded(Theme.night, 0.6)
    radius: 8
    border.color: Theme.glow
    border.width: 1

    FocusRing {
        target: chrome.control
        offset: 0
    }
}
