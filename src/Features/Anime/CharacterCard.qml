import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Mivora.UI
import Mivora.Features

// One character of the anime page: portrait, name, role and voice actors.
ColumnLayout {
    id: card
    property var character: ({})

    spacing: 8

    Artwork {
        Layout.fillWidth: true
        Layout.preferredHeight: 170
        path: card.character.image || ""
        contentMode: ArtworkItem.Fill
        radius: 16
    }
    Label {
        objectName: "anime.character"
        Layout.fillWidth: true
        text: card.character.name || ""
        font.pixelSize: 15
        font.bold: true
        color: Ora.label
        wrapMode: Text.Wrap
        textFormat: Text.PlainText
    }
    Label {
        Layout.fillWidth: true
        visible: text !== ""
        text: card.character.role || ""
        font.pixelSize: 12
        color: Ora.secondaryLabel
        wrapMode: Text.Wrap
        textFormat: Text.PlainText
    }
    Repeater {
        model: card.character.voices || []
        delegate: Label {
            required property string modelData
            Layout.fillWidth: true
            text: modelData
            font.pixelSize: 11
            color: Ora.secondaryLabel
            elide: Text.ElideRight
            textFormat: Text.PlainText
        }
    }
}
