pragma Singleton
import QtQuick

// Escape in a text field never throws away what the user started (OraTextField, OraTextArea):
// with something to cancel first (`cancellable`, a reply being started) it emits `cancelled()`;
// with text typed, or something else held with it (`holdsDraft`, an attachment), it leaves the
// field and keeps the text. Only with nothing to lose does the key go on to the screen's own
// Escape (back, or closing a cover), which a shortcut takes before the field would see it.
//   Keys.onShortcutOverride: event => FieldEscape.claim(field, event)
//   Keys.onEscapePressed: event => FieldEscape.press(field, event)
QtObject {
    function keeps(field: Item): bool {
        return field.cancellable || field.holdsDraft || field.text.length > 0
    }

    function claim(field: Item, event: KeyEvent) {
        if (event.key === Qt.Key_Escape && event.modifiers === Qt.NoModifier && keeps(field))
            event.accepted = true
    }

    function press(field: Item, event: KeyEvent) {
        if (field.cancellable)
            field.cancelled()
        else if (keeps(field))
            field.focus = false
        else
            event.accepted = false
    }
}
