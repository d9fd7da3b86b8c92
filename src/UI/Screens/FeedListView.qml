import QtQuick
import Mivora.UI

// A list view whose header may grow after the first frame (content arriving, an error card):
// a growing header moves the list's origin up, and a plain ListView would stay where the old top
// was, with the header's top out of sight. A view at its top stays at its top; one scrolled
// down stays where it is.
//
// The keyboard scrolls it and moves from row to row (ScrollKeys). A list whose rows take no
// focus of their own is put in the Tab chain with `activeFocusOnTab: true`: Tab then gives the
// keyboard to its current row, and the arrows move it on, the focus ring following.
ListView {
    id: list
    property real shownOriginY: 0
    onOriginYChanged: {
        if (contentY - (shownOriginY - topMargin) <= 1)
            contentY = originY - topMargin
        shownOriginY = originY
    }

    // Set by a key that moved or scrolled the list, until the list loses the keyboard (or a
    // screen clears it at a press of the pointer).
    property bool keyboardMoved: false
    onActiveFocusChanged: if (!activeFocus) keyboardMoved = false

    Keys.onPressed: event => {
        event.accepted = ScrollKeys.press(list, event.key, event.modifiers)
        if (event.accepted)
            keyboardMoved = true
    }
}
