import QtQuick
import QtQuick.Controls
import Mivora.UI

// A menu row in the app's style whose text is shown as written: the style's own label reads
// markup (and fetches <img> sources), so options that come from the service or a user go
// through this one. `textColor` marks a destructive row; a checked row ends in a mint check
// (its text keeps the label colour: mint text does not read on the light surface).
MenuItem {
    id: item
    property color textColor: Ora.label

    implicitHeight: 44
    leftPadding: 14
    rightPadding: 14
    font.pixelSize: 16

    indicator: OraSymbol {
        x: item.mirrored ? item.leftPadding : item.width - width - item.rightPadding
        y: (item.height - height) / 2
        visible: item.checked
        name: "checkmark"
        size: 16
        color: Ora.mint
    }
    arrow: null

    contentItem: Label {
        readonly property real indicatorPadding: item.checkable ? 16 + item.spacing : 0
        leftPadding: item.mirrored ? indicatorPadding : 0
        rightPadding: !item.mirrored ? indicatorPadding : 0
        text: item.text
        font: item.font
        color: !item.enabled ? Ora.tertiaryLabel : item.textColor
        elide: Text.ElideRight
        verticalAlignment: Text.AlignVCenter
        textFormat: Text.PlainText
    }

    background: Rectangle {
        implicitWidth: 200
        radius: 9
        // The row under the pointer or the keyboard: a tint of the label colour on the surface.
        color: item.down ? Qt.rgba(Ora.label.r, Ora.label.g, Ora.label.b, 0.16)
                         : item.highlighted ? Qt.rgba(Ora.label.r, Ora.label.g, Ora.label.b, 0.09) : "transparent"
    }
}
