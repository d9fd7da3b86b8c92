pragma Singleton
import QtQuick

// Moving the keyboard on from a control that would take Tab itself (a text area types it):
//   Keys.onTabPressed: TabFocus.move(field, true)
// The control reached gets the focus with Tab's reason, so it shows its ring as Tab does.
QtObject {
    function move(item: Item, forward: bool) {
        const next = item.nextItemInFocusChain(forward)
        if (next && next !== item)
            next.forceActiveFocus(forward ? Qt.TabFocusReason : Qt.BacktabFocusReason)
    }
}
