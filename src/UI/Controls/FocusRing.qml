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
    // The ring's own rectangle.
    property rect area
    // The least room between the ring and the window's sides, so a row as wide as the window
    // shows all four sides of its ring.
    readonly property real inset: 4

    KeyboardFocus { window: ring.Window.window }

    function place() {
        if (!target)
            return
        const shown = target.mapToItem(ring, 0, 0, target.width, target.height)
        const left = Math.max(inset, shown.x - 3)
        const right = Math.min(width - inset, shown.x + shown.width + 3)
        area = Qt.rect(left, shown.y - 3, Math.max(0, right - left), shown.height + 6)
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
        x: ring.area.x
        y: ring.area.y
        width: ring.area.width
        height: ring.area.height
        radius: Math.min(12, height / 2)
        color: "transparent"
        border.width: 2
        border.color: Ora.mint
    }
}
