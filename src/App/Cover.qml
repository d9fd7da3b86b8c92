import QtQuick
import QtQuick.Controls
import Mivora.UI

// A full-screen presentation over the tabs. Built anew whenever `key` changes to another
// non-empty value; gone while it is empty. Its screen calls `close()` (or emits `closed`).
// The screen is `screen`, or the file `source` with `properties` (loaded at first presentation,
// so that start-up does not compile it).
Item {
    id: cover
    property string key
    property Component screen
    // Escape asks the screen to close as its close button does (not for a call: hanging up
    // takes the call screen's own button).
    property bool closesOnEscape: false
    property url source
    property var properties: ({})
    signal closeRequested()

    anchors.fill: parent
    visible: loader.active

    onKeyChanged: {
        loader.active = false
        if (key !== "") {
            if (source.toString() !== "")
                loader.setSource(source, properties)
            loader.active = true
            // The keyboard goes with the user into the cover: nothing beneath keeps the focus or its ring.
            loader.forceActiveFocus()
            if (!Ora.reduceMotion)
                slideUp.restart()
        }
    }

    // Nothing underneath takes touches while a cover shows.
    MouseArea { anchors.fill: parent; enabled: loader.active; hoverEnabled: true }

    Loader {
        id: loader
        width: parent.width
        height: parent.height
        active: false
        sourceComponent: cover.screen
    }
    Shortcut {
        sequence: "Esc"
        enabled: cover.closesOnEscape && loader.active && loader.item !== null && !Ora.inPopup(cover.Window.activeFocusItem, cover.Overlay.overlay)
        onActivated: loader.item.closeRequested()
    }
    Connections {
        target: loader.item
        ignoreUnknownSignals: true
        function onCloseRequested() { cover.closeRequested() }
    }
    NumberAnimation {
        id: slideUp
        target: loader
        property: "y"
        from: cover.height
        to: 0
        duration: Ora.springDuration
        easing.type: Ora.springEasing
    }
}
