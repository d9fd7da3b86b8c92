import QtQuick
import QtQuick.Controls
import Mivora.UI

// A full-screen presentation over the tabs. Built anew whenever `key` changes to another
// non-empty value; gone while it is empty. Its screen calls `close()` (or emits `closed`).
// The screen is `screen`, or the file `source` with `properties` (loaded at first presentation,
// so that start-up does not compile it).
//
// The keyboard goes into the cover while it shows and, when it closes, back to the control that
// had it before (a menu or dialog that opened the cover passed over), as a desktop dialog gives
// it back; if that control is gone or hidden meanwhile, to `keyboardHome`.
Item {
    id: cover
    property string key
    property Component screen
    // Escape asks the screen to close as its close button does (not for a call: hanging up
    // takes the call screen's own button).
    property bool closesOnEscape: false
    property url source
    property var properties: ({})
    // Where the keyboard goes on closing when the control it came from is no longer there.
    property Item keyboardHome: null
    signal closeRequested()

    // Showing: another cover closing beneath leaves this one the keyboard.
    readonly property bool coverShowing: loader.active

    anchors.fill: parent
    visible: loader.active

    onKeyChanged: {
        // Taken before the screen goes: its going moves the focus.
        const giveBack = loader.active && key === "" && keyboard.heldHere()
        const control = keyboard.control
        const reason = keyboard.reason
        loader.active = false
        if (key !== "") {
            if (source.toString() !== "")
                loader.setSource(source, properties)
            loader.active = true
            // The keyboard goes with the user into the cover: nothing beneath keeps the focus or its ring.
            loader.forceActiveFocus()
            if (!Ora.reduceMotion)
                slideUp.restart()
        } else if (giveBack) {
            keyboard.giveBack(control, reason)
        }
    }

    // The control that has the keyboard while the cover is closed, and how it came by it (its
    // ring shows again when the focus came by Tab).
    QtObject {
        id: keyboard
        property Item control: null
        property int reason: Qt.OtherFocusReason

        function follow() {
            const item = cover.Window.activeFocusItem
            if (!item || !item.visible || Ora.inPopup(item, cover.Overlay.overlay))
                return
            control = item
            reason = item.focusReason !== undefined ? item.focusReason : Qt.OtherFocusReason
        }
        // The keyboard is in this cover, not in another one showing over it.
        function heldHere() {
            for (let item = cover.Window.activeFocusItem; item; item = item.parent) {
                if (item === cover)
                    return true
                if (item.coverShowing === true)
                    return false
            }
            return true
        }
        function giveBack(control, reason) {
            if (control && control.visible && control.enabled)
                control.forceActiveFocus(reason)
            else if (cover.keyboardHome)
                cover.keyboardHome.forceActiveFocus()
        }
    }
    Connections {
        target: cover.Window.window
        enabled: !loader.active
        function onActiveFocusItemChanged() { keyboard.follow() }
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
