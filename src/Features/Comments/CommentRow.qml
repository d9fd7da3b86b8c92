import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Mivora.UI
import Mivora.Features

// One comment (a row of CommentsModel): author, date and the delete button for one's own,
// the reply marker, the text or the spoiler's reveal button, the like button and "Ответить".
// A reply is indented; it stays where the service put it.
Item {
    id: row
    required property var modelData
    property CommentsModel commentsModel: null
    readonly property bool hidden: commentsModel !== null && commentsModel.revealedIDs.length >= 0
                                   && commentsModel.isHidden(modelData)

    objectName: "comment." + modelData.id
    implicitHeight: card.implicitHeight

    Rectangle {
        id: card
        x: row.modelData.reply ? 16 : 0
        width: row.width - x
        implicitHeight: column.implicitHeight + 28
        radius: 20
        color: Ora.surface
        antialiasing: true

        ColumnLayout {
            id: column
            x: 14
            y: 14
            width: card.width - 28
            spacing: 8

            RowLayout {
                Layout.fillWidth: true
                spacing: 10
                Avatar { path: row.modelData.avatar; size: 34 }
                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: 2
                    Label {
                        Layout.fillWidth: true
                        text: row.modelData.username
                        textFormat: Text.PlainText
                        elide: Text.ElideRight
                        font.pixelSize: 15
                        font.bold: true
                        color: Ora.label
                    }
                    Label {
                        objectName: "comment-date"
                        Layout.fillWidth: true
                        text: row.modelData.createdAt
                        textFormat: Text.PlainText
                        elide: Text.ElideRight
                        font.pixelSize: 11
                        color: Ora.secondaryLabel
                    }
                }
                ToolButton {
                    objectName: "comment-delete"
                    visible: row.modelData.own
                    Accessible.name: "Удалить"
                    background: null
                    contentItem: OraSymbol { name: "trash"; size: 18; color: Ora.secondaryLabel }
                    onClicked: row.commentsModel.askDeletion(row.modelData)
                }
            }

            Row {
                objectName: "comment-reply-marker"
                visible: row.modelData.reply
                spacing: 4
                OraSymbol { anchors.verticalCenter: parent.verticalCenter; name: "arrowshape.turn.up.left"; size: 12; color: Ora.secondaryLabel }
                Label {
                    text: "Ответ на комментарий"
                    textFormat: Text.PlainText
                    font.pixelSize: 12
                    color: Ora.secondaryLabel
                }
            }

            Button {
                objectName: "comment-reveal"
                visible: row.hidden
                background: GlassPanel { radius: height / 2 }
                contentItem: Label { text: "Спойлер — показать"; textFormat: Text.PlainText; color: Ora.label }
                onClicked: row.commentsModel.reveal(row.modelData)
            }
            TextEdit {
                objectName: "comment-text"
                Layout.fillWidth: true
                visible: !row.hidden
                text: visible ? row.modelData.content : ""
                textFormat: TextEdit.PlainText
                readOnly: true
                selectByMouse: true
                wrapMode: TextEdit.Wrap
                font.pixelSize: 16
                color: Ora.label
            }

            RowLayout {
                Layout.fillWidth: true
                AsyncActionButton {
                    objectName: "comment-like"
                    title: row.modelData.likes
                    iconName: row.modelData.liked ? "heart.fill" : "heart"
                    font.pixelSize: 12
                    font.bold: true
                    flat: true
                    operation: function() { return row.commentsModel.toggleLike(row.modelData) }
                }
                Item { Layout.fillWidth: true }
                Button {
                    objectName: "comment-answer"
                    flat: true
                    contentItem: Label { text: "Ответить"; textFormat: Text.PlainText; font.pixelSize: 12; font.bold: true; color: Ora.mint }
                    onClicked: row.commentsModel.reply(row.modelData)
                }
            }
        }
    }
}
