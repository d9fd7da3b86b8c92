import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Mivora.UI

// The house confirmation of a destructive step: the question over the action (in the
// destructive colour) and "Отмена", on the raised surface over the dimmed screen.
//
//   ConfirmDialog { title: "Удалить комментарий?"; actionText: "Удалить"; actionName: "comments-confirm-delete"
//                   onConfirmed: model.confirmDeletion(); onClosed: model.cancelDeletion() }
//
// `confirmed()` comes before the dialog closes, so a model that clears its question on the
// action sees the close as nothing to cancel. Escape and a press outside close it unconfirmed.
// The keyboard starts on "Отмена": a key pressed by habit destroys nothing.
Popup {
    id: dialog
    property string title
    property string actionText: "Удалить"
    // objectNames of the two buttons, so each screen's buttons keep names of their own.
    property string actionName
    property string cancelName
    signal confirmed()

    parent: Overlay.overlay
    modal: true
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
    anchors.centerIn: parent
    width: parent ? Math.min(280, parent.width - 40) : 280
    padding: 0
    Overlay.modal: Rectangle { color: Ora.dim }
    background: Rectangle { objectName: "confirm-dialog-surface"; radius: 14; color: Ora.elevated }

    ModalKeyboard { popup: dialog; first: cancelChoice }

    component Choice: AbstractButton {
        id: choice
        property color tint
        property bool strong: false
        property real corner: 0
        Layout.fillWidth: true
        implicitHeight: 44
        Accessible.name: text
        background: Rectangle { color: choice.pressed ? Ora.surface : "transparent"; radius: choice.corner }
        contentItem: Label {
            text: choice.text
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
            font.pixelSize: 17
            font.weight: choice.strong ? Font.DemiBold : Font.Normal
            color: choice.tint
            textFormat: Text.PlainText
        }
    }

    contentItem: ColumnLayout {
        spacing: 0
        Label {
            objectName: dialog.objectName + "-title"
            Layout.fillWidth: true
            Layout.margins: 20
            text: dialog.title
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            font.pixelSize: 15
            font.weight: Font.DemiBold
            color: Ora.label
            textFormat: Text.PlainText
            Accessible.role: Accessible.Heading
        }
        Rectangle { Layout.fillWidth: true; implicitHeight: 1; color: Ora.separator }
        Choice {
            objectName: dialog.actionName
            text: dialog.actionText
            tint: Ora.destructive
            onClicked: {
                dialog.confirmed()
                dialog.close()
            }
        }
        Rectangle { Layout.fillWidth: true; implicitHeight: 1; color: Ora.separator }
        Choice {
            id: cancelChoice
            objectName: dialog.cancelName
            text: "Отмена"
            tint: Ora.mint
            strong: true
            corner: 14
            onClicked: dialog.close()
        }
    }
}
