import QtQuick
import Mivora.UI

// A list view whose header may grow after the first frame (content arriving, an error card):
// a growing header moves the list's origin up, and a plain ListView would stay where the old top
// was, with the header's top out of sight. A view at its top stays at its top; one scrolled
// down stays where it is.
ListView {
    id: list
    property real shownOriginY: 0
    onOriginYChanged: {
        if (contentY - (shownOriginY - topMargin) <= 1)
            contentY = originY - topMargin
        shownOriginY = originY
    }
}
