import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Mivora.UI
import Mivora.Features

// "Продолжить просмотр?": continue the resume point's episode, start it over, or cancel. The
// buttons come from the resume point as it is when the dialog shows; every button closes it.
Popup {
    id: dialog
    // The resume point's episode; 0 offers only "Отмена". A JS number: episodes are 64-bit, and
    // a QML int would cut them to 32.
    property real episode: 0
    signal chosen(real episode, bool startOver)

    parent: Overlay.overlay
    modal: true
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
    width: parent ? parent.width - 16 : 0
    x: 8
    y: parent ? parent.height - height - 24 : 0
    padding: 0
    background: Item {}
    Overlay.modal: Rectangle { color: Ora.dim }

    ModalKeyboard { popup: dialog; first: dialog.episode > 0 ? continueChoice : cancelChoice }

    component Choice: Button {
        id: choice
        property color tint: Ora.mint
        Layout.fillWidth: true
        implicitHeight: 56
        flat: true
        background: Item {}
        contentItem: Label {
            text: choice.text
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
            font.pixelSize: 19
            font.weight: choice.font.weight
            color: choice.tint
            textFormat: Text.PlainText
        }
    }

    contentItem: ColumnLayout {
        spacing: 8

        Rectangle {
            Layout.fillWidth: true
            implicitHeight: group.implicitHeight
            radius: 14
            color: Ora.elevated

            ColumnLayout {
                id: group
                width: parent.width
                spacing: 0

                Label {
                    Layout.fillWidth: true
                    Layout.margins: 14
                    text: "Продолжить просмотр?"
                    horizontalAlignment: Text.AlignHCenter
                    font.pixelSize: 13
                    font.weight: Font.DemiBold
                    color: Ora.secondaryLabel
                    textFormat: Text.PlainText
                }
                Rectangle { Layout.fillWidth: true; implicitHeight: 1; color: Ora.separator; visible: dialog.episode > 0 }
                Choice {
                    id: continueChoice
                    objectName: "resume-continue"
                    visible: dialog.episode > 0
                    text: "Продолжить серию " + dialog.episode
                    onClicked: { const number = dialog.episode; dialog.close(); dialog.chosen(number, false) }
                }
                Rectangle { Layout.fillWidth: true; implicitHeight: 1; color: Ora.separator; visible: dialog.episode > 0 }
                Choice {
                    objectName: "resume-start-over"
                    visible: dialog.episode > 0
                    text: "Начать серию заново"
                    onClicked: { const number = dialog.episode; dialog.close(); dialog.chosen(number, true) }
                }
            }
        }
        Rectangle {
            Layout.fillWidth: true
            implicitHeight: 56
            radius: 14
            color: Ora.elevated
            Choice {
                id: cancelChoice
                objectName: "resume-cancel"
                anchors.fill: parent
                text: "Отмена"
                font.weight: Font.DemiBold
                onClicked: dialog.close()
            }
        }
    }
}
