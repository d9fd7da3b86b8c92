import QtQuick
import QtQuick.Templates as T

// The keyboard of a modal layer (a dialog, a sheet), declared inside it:
//   ModalKeyboard { popup: dialog; first: cancelButton }
// While the layer is open it holds the keyboard: Tab goes round its own controls only, Space and
// Enter press the focused button (KeyboardFocus), Escape closes it as its cancel does
// (`closePolicy` with CloseOnEscape), and nothing beneath takes a key. `first` takes the keyboard
// at each opening, with its ring, so a key shows what it would press; without one, the layer's
// own focused item does. On closing, the keyboard goes back to the control that had it before,
// unless something the layer opened (a cover) has taken it meanwhile.
QtObject {
    id: keyboard
    required property T.Popup popup
    property Item first: null

    // The control that had the keyboard when the layer opened, and how it came by it.
    property Item opener: null
    property int openerReason: Qt.OtherFocusReason

    function window() {
        return popup.parent ? popup.parent.Window.window : null
    }
    function holds(item) {
        const layer = popup.contentItem ? popup.contentItem.parent : null
        for (let i = item; i && layer; i = i.parent) {
            if (i === layer)
                return true
        }
        return false
    }
    function take() {
        const shown = window()
        if (first && first.visible && first.enabled) {
            // Taken anew when it has it already: by Tab's reason, so its ring shows.
            if (first.activeFocus)
                first.focus = false
            first.forceActiveFocus(Qt.TabFocusReason)
        }
        else if (!shown || !holds(shown.activeFocusItem))
            popup.forceActiveFocus(Qt.OtherFocusReason)
    }

    readonly property Connections events: Connections {
        target: keyboard.popup
        function onAboutToShow() {
            const shown = keyboard.window()
            const item = shown ? shown.activeFocusItem : null
            keyboard.opener = item && !keyboard.holds(item) && item !== shown.contentItem ? item : null
            keyboard.openerReason = item && item.focusReason !== undefined ? item.focusReason : Qt.OtherFocusReason
            // Keys that come while it slides in go to `first` too, not to what had them at the last opening.
            if (keyboard.first)
                keyboard.first.focus = true
        }
        function onOpened() {
            keyboard.take()
        }
        function onClosed() {
            const shown = keyboard.window()
            const now = shown ? shown.activeFocusItem : null
            const control = keyboard.opener
            keyboard.opener = null
            // Something opened from the layer (a cover) keeps the keyboard it took.
            const nowhere = !now || !now.visible || keyboard.holds(now) || now === shown.contentItem
            if (!control || !control.visible || !control.enabled || !(nowhere || now === control))
                return
            // Given back with the reason it first came by, so a ring it had by Tab shows again.
            if (now === control)
                control.focus = false
            control.forceActiveFocus(keyboard.openerReason)
        }
    }

    Component.onCompleted: popup.focus = true
}
