import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Mivora.UI
import Mivora.Features

// The chat's composer: the attachment chip, the attachment button (which asks the screen for
// the file dialog), the growing text field and the send button, on a glass panel.
Item {
    id: composer
    required property var model
    signal attachRequested()

    // The keyboard goes to the text field (after an attachment is picked).
    function focusField() {
        field.forceActiveFocus()
    }

    implicitHeight: panel.implicitHeight + 5

    GlassPanel {
        id: panel
        x: 10
        width: composer.width - 20
        implicitHeight: column.implicitHeight + 24
        radius: 24

        ColumnLayout {
            id: column
            x: 12
            y: 12
            width: panel.width - 24
            spacing: 8

            RowLayout {
                objectName: "chat-attachment"
                Layout.fillWidth: true
                visible: composer.model.attachmentName !== undefined && composer.model.attachmentName !== null
                OraSymbol { name: "paperclip"; size: 14; color: Ora.secondaryLabel }
                Label {
                    Layout.fillWidth: true
                    text: parent.visible ? composer.model.attachmentName : ""
                    textFormat: Text.PlainText
                    elide: Text.ElideMiddle
                    maximumLineCount: 1
                    font.pixelSize: 12
                    color: Ora.label
                }
                ToolButton {
                    objectName: "chat-attachment-remove"
                    Accessible.name: "Убрать"
                    enabled: !composer.model.sending
                    implicitWidth: 32
                    implicitHeight: 32
                    background: null
                    contentItem: OraSymbol { name: "xmark.circle"; size: 18; color: Ora.secondaryLabel }
                    onClicked: composer.model.removeAttachment()
                }
            }

            RowLayout {
                Layout.fillWidth: true
                spacing: 8

                RoundButton {
                    objectName: "chat-attach"
                    Accessible.name: "Вложение"
                    Layout.alignment: Qt.AlignBottom
                    enabled: !composer.model.sending
                    implicitWidth: 40
                    implicitHeight: 40
                    contentItem: OraSymbol { name: "plus"; size: 20; color: Ora.label }
                    background: Rectangle { radius: 20; color: Ora.elevated }
                    onClicked: composer.attachRequested()
                }
                ScrollView {
                    Layout.fillWidth: true
                    Layout.preferredHeight: Math.min(field.implicitHeight, field.font.pixelSize * 1.4 * 5 + 20)
                    OraTextArea {
                        id: field
                        objectName: "chat-field"
                        placeholderText: "Сообщение"
                        padding: 10
                        font.pixelSize: 16
                        text: composer.model.draft
                        onTextChanged: if (text !== composer.model.draft) composer.model.draft = text
                        background: Rectangle { radius: 18; color: Ora.surface }
                        submitsOnEnter: true
                        onSubmitted: if (composer.model.canSend) composer.model.startSend()
                        holdsDraft: composer.model.attachmentName !== undefined && composer.model.attachmentName !== null
                    }
                }
                RoundButton {
                    objectName: "chat.send"
                    Accessible.name: "Отправить сообщение"
                    Layout.alignment: Qt.AlignBottom
                    enabled: composer.model.canSend
                    implicitWidth: 40
                    implicitHeight: 40
                    background: Rectangle { radius: 20; color: parent.enabled ? Ora.mint : Ora.elevated }
                    contentItem: Item {
                        BusyIndicator { anchors.centerIn: parent; width: 22; height: 22; visible: composer.model.sending; running: visible }
                        OraSymbol { anchors.centerIn: parent; visible: !composer.model.sending; name: "arrow.up"; size: 20; color: "#000000" }
                    }
                    onClicked: composer.model.startSend()
                }
            }
        }
    }
}
