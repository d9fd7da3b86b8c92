import QtQuick
import QtQuick.Controls
import Mivora.UI

// An icon-only button of the player's controls row; `title` is its accessible name.
ToolButton {
    id: control
    property string title
    property string symbol

    implicitWidth: 48
    implicitHeight: 48
    Accessible.name: title
    background: Item {}
    contentItem: Item {
        OraSymbol {
            anchors.centerIn: parent
            name: control.symbol
            size: 26
            color: control.enabled ? Ora.label : Ora.tertiaryLabel
        }
    }
}
