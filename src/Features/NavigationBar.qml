import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Mivora.UI

// The bar above a pushed screen: the back button and an optional inline title.
ToolBar {
    id: bar
    property string title
    // Tells the stack that this screen has its own back button.
    readonly property bool showsBackButton: true
    signal back()

    implicitHeight: 44
    background: Rectangle { color: Ora.background }

    RowLayout {
        anchors.fill: parent
        anchors.leftMargin: 8
        anchors.rightMargin: 8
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
        Label {
            Layout.fillWidth: true
            text: bar.title
            horizontalAlignment: Text.AlignHCenter
            font.pixelSize: 17
            font.weight: Font.DemiBold
            color: Ora.label
            elide: Text.ElideRight
            textFormat: Text.PlainText
        }
        Item { implicitWidth: 44 }
    }
}
