import QtQuick
import QtQuick.Controls
import Mivora.UI

// The house's text area: plain text that wraps, in the label colour. Tab and Shift+Tab move the
// keyboard on to the next or previous control, as in every field, instead of typing a tab. With
// `submitsOnEnter`, Enter emits `submitted` and Shift+Enter starts a new line.
//   OraTextArea { placeholderText: "Сообщение"; submitsOnEnter: true; onSubmitted: model.startSend() }
TextArea {
    id: field
    property bool submitsOnEnter: false
    signal submitted()

    textFormat: TextEdit.PlainText
    wrapMode: TextEdit.Wrap
    color: Ora.label
    placeholderTextColor: Ora.secondaryLabel
    selectionColor: Ora.mint
    selectedTextColor: "#000000"

    function enter(event) {
        if (!field.submitsOnEnter || (event.modifiers & Qt.ShiftModifier)) {
            event.accepted = false
            return
        }
        field.submitted()
    }

    // Escape cancels `cancellable` first, then leaves a field that holds text (FieldEscape).
    property bool cancellable: false
    property bool holdsDraft: false
    signal cancelled()
    Keys.onShortcutOverride: event => FieldEscape.claim(field, event)
    Keys.onEscapePressed: event => FieldEscape.press(field, event)

    Keys.onTabPressed: event => TabFocus.move(field, !(event.modifiers & Qt.ShiftModifier))
    Keys.onBacktabPressed: TabFocus.move(field, false)
    Keys.onReturnPressed: event => field.enter(event)
    Keys.onEnterPressed: event => field.enter(event)
}
