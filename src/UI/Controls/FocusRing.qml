import QtQuick
import Mivora.UI

// A mint ring around the control that has the keyboard focus, while the focus moves with Tab
// (a control's own `visualFocus`, or a text field entered by Tab): many controls draw no focus
// of their own. Place one in the window's overlay (`parent: Overlay.overlay`), above every
// sheet and dialog; it takes no input. It also keeps Tab in the order things show and scrolls
// what the keyboard reaches into sight (KeyboardFocus).
Item {
    id: ring
    anchors.fill: parent
    z: 100000
    enabled: false

    readonly property Item target: {
        const item = ring.Window.activeFocusItem
        if (!item || !item.visible)
            return null
        const byTab = item.focusReason === Qt.TabFocusReason || item.focusReason === Qt.BacktabFocusReason
        return item.visualFocus === true || byTab ? item : null
    }
    property rect area

    KeyboardFocus { window: ring.Window.window }

    function place() {
        if (target)
            area = target.mapToItem(ring, 0, 0, target.width, target.height)
    }
    onTargetChanged: place()
    // Scrolling and transitions move the control: follow it frame by frame while it shows.
    Connections {
        target: ring.target ? ring.Window.window : null
        function onAfterAnimating() { ring.place() }
    }

    Rectangle {
        objectName: "focus-ring"
        visible: ring.target !== null
        x: ring.area.x - 3
        y: ring.area.y - 3
        width: ring.area.width + 6
        height: ring.area.height + 6
        radius: Math.min(12, height / 2)
        color: "transparent"
        border.width: 2
        border.color: Ora.mint
    }
}
