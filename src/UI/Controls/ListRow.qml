import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Mivora.UI

// A tappable row of a ListSection: an optional symbol, the title, an optional value and a
// chevron when it opens a screen.
AbstractButton {
    id: row
    property string symbol
    property string value
    property bool opens: true
    property color textColor: Ora.label
    property color symbolColor: Ora.mint

    Layout.fillWidth: true
    implicitHeight: Math.max(48, content.implicitHeight + 24)
    padding: 0
    Accessible.name: text

    background: Rectangle { color: row.pressed ? Ora.elevated : "transparent"; radius: 12 }
    contentItem: Item {
        RowLayout {
            id: content
            anchors.fill: parent
            anchors.leftMargin: 16
            anchors.rightMargin: 14
            spacing: 12
            OraSymbol {
                visible: row.symbol.length > 0
                name: row.symbol
                size: 20
                color: row.symbolColor
            }
            Label {
                Layout.fillWidth: true
                text: row.text
                font.pixelSize: 16
                color: row.enabled ? row.textColor : Ora.tertiaryLabel
                elide: Text.ElideRight
                textFormat: Text.PlainText
            }
            Label {
                visible: row.value.length > 0
                text: row.value
                font.pixelSize: 16
                color: Ora.secondaryLabel
                textFormat: Text.PlainText
            }
            OraSymbol {
                visible: row.opens
                name: "chevron.right"
                size: 14
                color: Ora.tertiaryLabel
            }
        }
    }
}
