import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Mivora.UI

// The bar above a pushed screen: the back button, an optional inline title, the screen's own
// controls at the right end (`trailing`) and an optional full-width item under the row
// (`accessory`, such as a search field). Every pushed screen's header is this bar, so the stack
// knows the screen shows its own back button.
ToolBar {
    id: bar
    property string title
    // Tells the stack that this screen has its own back button.
    readonly property bool showsBackButton: true
    property alias trailing: trailingRow.data
    property alias accessory: accessorySlot.data
    signal back()

    implicitHeight: 44 + (accessorySlot.children.length > 0 ? accessorySlot.childrenRect.height : 0)
    background: Rectangle { color: Ora.background }

    RowLayout {
        x: 8
        width: parent.width - 16
        height: 44
        spacing: 4

        ToolButton {
            objectName: "nav-back"
            Accessible.name: "Назад"
            implicitWidth: 44
            implicitHeight: 44
            contentItem: OraSymbol { name: "chevron.left"; size: 22; color: Ora.mint }
            background: null
            onClicked: bar.back()
        }
        Item { Layout.fillWidth: true }
        // As wide as the back button at least; only as wide as its controls need.
        RowLayout {
            id: trailingRow
            Layout.fillWidth: false
            Layout.minimumWidth: 44
            Layout.preferredHeight: 44
            spacing: 4
        }
    }
    // In the middle of the bar, whatever stands at either end: the room beside the wider end is
    // kept free on both sides.
    Label {
        objectName: "nav-title"
        readonly property real side: 8 + Math.max(44, trailingRow.width) + 4
        x: side
        width: Math.max(0, parent.width - 2 * side)
        height: 44
        text: bar.title
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        font.pixelSize: 17
        font.weight: Font.DemiBold
        color: Ora.label
        elide: Text.ElideRight
        textFormat: Text.PlainText
    }
    Item {
        id: accessorySlot
        y: 44
        width: parent.width
        height: childrenRect.height
    }
}
