import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Mivora.UI
import Mivora.Features

// One message of a chat: own messages at the trailing edge in mint, the partner's at the
// leading edge on the surface colour; text, an image preview, the attachment link and the time.
// A delegate of ChatModel's messages: it reads the model's roles. A control, so a message the
// keyboard reaches shows its ring.
Control {
    id: bubble
    padding: 0
    required property int messageID
    required property bool own
    required property string content
    required property bool showsContent
    required property string imagePath
    required property string fileURL
    required property string fileLabel
    required property string createdAt

    objectName: "message-" + messageID
    implicitHeight: panel.implicitHeight

    Rectangle {
        id: panel
        readonly property real widest: bubble.width - 45
        x: bubble.own ? bubble.width - width : 0
        width: Math.min(widest, Math.max(column.implicitWidth + 26, 80))
        implicitHeight: column.implicitHeight + 26
        radius: 20
        antialiasing: true
        color: bubble.own ? Qt.rgba(Ora.mint.r, Ora.mint.g, Ora.mint.b, 0.18) : Ora.surface

        ColumnLayout {
            id: column
            x: 13
            y: 13
            width: panel.width - 26
            spacing: 8

            TextEdit {
                objectName: "message-text"
                Layout.fillWidth: true
                Layout.maximumWidth: panel.widest - 26
                visible: bubble.showsContent
                text: bubble.content
                textFormat: TextEdit.PlainText
                readOnly: true
                selectByMouse: true
                wrapMode: TextEdit.Wrap
                color: Ora.label
                font.pixelSize: 16
            }
            Artwork {
                objectName: "message-image"
                Layout.fillWidth: true
                Layout.preferredWidth: panel.widest - 26
                Layout.preferredHeight: 170
                visible: bubble.imagePath !== ""
                path: bubble.imagePath
                contentMode: ArtworkItem.Fill
                radius: 12
            }
            RowLayout {
                objectName: "message-link"
                Layout.fillWidth: true
                visible: bubble.fileURL !== ""
                spacing: 6
                OraSymbol { name: "paperclip"; size: 16; color: Ora.mint }
                Label {
                    Layout.fillWidth: true
                    text: bubble.fileLabel
                    textFormat: Text.PlainText
                    color: Ora.mint
                    font.pixelSize: 15
                    maximumLineCount: 2
                    wrapMode: Text.Wrap
                    elide: Text.ElideRight
                }
                TapHandler { onTapped: Qt.openUrlExternally(bubble.fileURL) }
            }
            Label {
                Layout.fillWidth: true
                text: bubble.createdAt
                textFormat: Text.PlainText
                horizontalAlignment: Text.AlignRight
                color: Ora.secondaryLabel
                font.pixelSize: 11
            }
        }
    }
}
