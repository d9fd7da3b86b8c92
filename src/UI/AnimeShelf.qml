import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// A titled horizontal row of anime links, 150 wide each. An empty shelf shows nothing at all.
ColumnLayout {
    id: shelf
    property string title
    property var items: []
    readonly property int count: items ? items.length : 0

    visible: count > 0
    spacing: 14

    Label {
        Layout.leftMargin: 20
        Layout.rightMargin: 20
        Layout.fillWidth: true
        text: shelf.title
        font.pixelSize: 22
        font.bold: true
        color: Ora.label
        elide: Text.ElideRight
        textFormat: Text.PlainText
    }

    ListView {
        id: row
        Layout.fillWidth: true
        Layout.preferredHeight: contentItem.childrenRect.height
        orientation: ListView.Horizontal
        spacing: 14
        leftMargin: 20
        rightMargin: 20
        boundsBehavior: Flickable.StopAtBounds
        model: shelf.items
        delegate: AnimeLink {
            required property var modelData
            width: 150
            anime: modelData
        }
    }
}
