import QtQuick
import QtQuick.Controls

// A menu item whose text is shown as written: the style's own label reads markup (and fetches
// <img> sources), so options that come from the service or a user go through this one.
MenuItem {
    id: item

    contentItem: Label {
        readonly property real indicatorPadding: item.checkable && item.indicator ? item.indicator.width + item.spacing : 0
        leftPadding: !item.mirrored ? indicatorPadding : 0
        rightPadding: item.mirrored ? indicatorPadding : 0
        text: item.text
        font: item.font
        color: item.palette.windowText
        elide: Text.ElideRight
        verticalAlignment: Text.AlignVCenter
        textFormat: Text.PlainText
    }
}
