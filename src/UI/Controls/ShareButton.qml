import QtQuick
import QtQuick.Controls
import Mivora.UI

// The desktop's share of an address: the share icon; a tap puts `link` on the clipboard.
ToolButton {
    id: share
    property url link
    property real symbolSize: 22
    property color tint: Ora.mint

    Accessible.name: "Поделиться"
    implicitWidth: 34
    implicitHeight: 34
    padding: 6
    background: null
    contentItem: OraSymbol { name: "square.and.arrow.up"; size: share.symbolSize; color: share.tint }
    onClicked: sharing.share(link.toString())

    ShareText { id: sharing }
}
