import QtQuick
import QtQuick.Controls
import Mivora.UI

// The house's one-line text field, in the label colour with a mint selection. Tab and Shift+Tab
// move the keyboard on to the next or previous control, as from every other control.
//   OraTextField { placeholderText: "Поиск"; text: model.search; onTextEdited: model.search = text }
TextField {
    id: field
    color: Ora.label
    placeholderTextColor: Ora.tertiaryLabel
    selectionColor: Ora.mint
    selectedTextColor: "#000000"

    // Escape cancels `cancellable` first, then leaves a field that holds text (FieldEscape).
    property bool cancellable: false
    property bool holdsDraft: false
    signal cancelled()
    Keys.onShortcutOverride: event => FieldEscape.claim(field, event)
    Keys.onEscapePressed: event => FieldEscape.press(field, event)

    Keys.onTabPressed: event => TabFocus.move(field, !(event.modifiers & Qt.ShiftModifier))
    Keys.onBacktabPressed: TabFocus.move(field, false)
}
