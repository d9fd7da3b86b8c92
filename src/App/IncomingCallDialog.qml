import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Mivora.UI

// "Входящий звонок": answer or decline; a tap outside or "Отмена" closes it without a choice.
// The buttons only ask: the store's change closes the dialog.
Popup {
    id: dialog
    property string answerTitle
    signal answered()
    signal declined()

    parent: Overlay.overlay
    modal: true
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
    width: parent ? parent.width - 16 : 0
    x: 8
    y: parent ? parent.height - height - 24 : 0
    padding: 0
    background: Item {}
    Overlay.modal: Rectangle { color: Ora.dim }

    enter: Transition { NumberAnimation { property: "opacity"; from: 0; to: 1; duration: Ora.reduceMotion ? 0 : 180 } }
    exit: Transition { NumberAnimation { property: "opacity"; from: 1; to: 0; duration: Ora.reduceMotion ? 0 : 140 } }

    // The content is made the first time it shows, so that start-up makes none of it.
    property bool shown: false
    onAboutToShow: shown = true
    // The sheet comes unasked, maybe under a key already on its way (Enter in a chat): the
    // keyboard starts on "Отмена", which only sets the call aside until the next poll.
    ModalKeyboard { popup: dialog; first: content.item ? content.item.first : null }
    contentItem: Loader {
        id: content
        active: dialog.shown
        sourceComponent: ColumnLayout {
            readonly property Item first: cancel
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
                        text: "Входящий звонок"
                        horizontalAlignment: Text.AlignHCenter
                        font.pixelSize: 13
                        font.weight: Font.DemiBold
                        color: Ora.secondaryLabel
                        textFormat: Text.PlainText
                    }
                    SheetButton {
                        objectName: "answer"
                        text: dialog.answerTitle
                        textColor: Ora.mint
                        onClicked: dialog.answered()
                    }
                    SheetButton {
                        objectName: "decline"
                        text: "Отклонить"
                        textColor: Ora.destructive
                        onClicked: dialog.declined()
                    }
                }
            }
            Rectangle {
                Layout.fillWidth: true
                implicitHeight: 56
                radius: 14
                color: Ora.elevated
                SheetButton {
                    id: cancel
                    objectName: "incoming-cancel"
                    anchors.fill: parent
                    separator: false
                    text: "Отмена"
                    textColor: Ora.mint
                    bold: true
                    onClicked: dialog.close()
                }
            }
        }
    }

    component SheetButton: AbstractButton {
        id: button
        property color textColor: Ora.label
        property bool separator: true
        property bool bold: false
        Layout.fillWidth: true
        implicitHeight: 56
        background: Rectangle {
            color: button.pressed ? Ora.surface : "transparent"
            radius: 14
            Rectangle { visible: button.separator; width: parent.width; height: 1; color: Ora.separator }
        }
        contentItem: Text {
            text: button.text
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
            elide: Text.ElideRight
            font.pixelSize: 19
            font.weight: button.bold ? Font.DemiBold : Font.Normal
            color: button.textColor
            textFormat: Text.PlainText
        }
    }
}
