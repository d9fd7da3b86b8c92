import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Mivora.UI
import Mivora.Features

// One user of the friends screen: avatar, name, online line and the trailing control the model
// chose (calls and "Написать", "Принять", "Заявка", "Добавить" or nothing). Rows outside the
// search results swipe to "Удалить", and have it in their context menu and on the Delete key;
// each asks for confirmation.
SwipeDelegate {
    id: row
    required property var modelData
    required property var friendsModel

    objectName: "friend-" + modelData.id
    implicitWidth: 320
    topPadding: 8
    bottomPadding: 8
    leftPadding: 16
    rightPadding: 12
    swipe.enabled: modelData.removable
    // A full swipe asks as the button does; nothing is removed without confirmation.
    swipe.onCompleted: { swipe.close(); row.friendsModel.askRemoval(row.modelData) }
    background: Rectangle { color: row.visualFocus ? Ora.surface : Ora.background }
    focusPolicy: Qt.StrongFocus
    Keys.onDeletePressed: if (row.modelData.removable) row.friendsModel.askRemoval(row.modelData)

    TapHandler {
        acceptedButtons: Qt.RightButton
        enabled: row.modelData.removable
        onTapped: { row.forceActiveFocus(); rowMenu.popup() }
    }
    OraMenu {
        id: rowMenu
        objectName: "friend-menu"
        PlainMenuItem {
            objectName: "friend-menu-remove"
            text: "Удалить"
            textColor: Ora.destructive
            onTriggered: row.friendsModel.askRemoval(row.modelData)
        }
    }

    swipe.right: Button {
        objectName: "friend-remove"
        height: row.height
        anchors.right: parent.right
        background: Rectangle { color: Ora.destructive }
        contentItem: Label { text: "Удалить"; textFormat: Text.PlainText; color: "#ffffff"; verticalAlignment: Text.AlignVCenter }
        onClicked: { row.swipe.close(); row.friendsModel.askRemoval(row.modelData) }
    }

    contentItem: RowLayout {
        spacing: 12
        Avatar { path: row.modelData.avatar; size: 44 }
        ColumnLayout {
            Layout.fillWidth: true
            spacing: 4
            Label {
                Layout.fillWidth: true
                text: row.modelData.username
                textFormat: Text.PlainText
                elide: Text.ElideRight
                font.pixelSize: 17
                font.weight: Font.DemiBold
                color: Ora.label
            }
            Label {
                text: row.modelData.online ? "В сети" : "Не в сети"
                textFormat: Text.PlainText
                font.pixelSize: 12
                color: row.modelData.online ? Ora.mint : Ora.secondaryLabel
            }
        }

        ToolButton {
            objectName: "friend-call"
            visible: row.modelData.control === "call"
            Accessible.name: "Позвонить"
            implicitWidth: 32
            implicitHeight: 44
            background: null
            contentItem: OraSymbol { name: "phone"; size: 20; color: Ora.mint }
            onClicked: callMenu.open()
            OraMenu {
                id: callMenu
                y: parent.height
                PlainMenuItem {
                    objectName: "friend-call-audio"
                    text: "Аудиозвонок"
                    onTriggered: row.friendsModel.call(row.modelData, false)
                }
                PlainMenuItem {
                    objectName: "friend-call-video"
                    text: "Видеозвонок"
                    onTriggered: row.friendsModel.call(row.modelData, true)
                }
            }
        }
        AsyncActionButton {
            objectName: "friend-message"
            visible: row.modelData.control === "call"
            title: "Написать"
            iconOnly: true
            flat: true
            palette.buttonText: Ora.mint
            iconName: "bubble.left"
            operation: function() { return row.friendsModel.message(row.modelData) }
        }
        AsyncActionButton {
            objectName: "friend-accept"
            visible: row.modelData.control === "accept"
            title: "Принять"
            iconOnly: true
            flat: true
            palette.buttonText: Ora.mint
            iconName: "checkmark"
            operation: function() { return row.friendsModel.act("accept", row.modelData) }
        }
        Label {
            visible: row.modelData.control === "pending"
            text: "Заявка"
            textFormat: Text.PlainText
            font.pixelSize: 12
            color: Ora.secondaryLabel
        }
        AsyncActionButton {
            objectName: "friend-add"
            visible: row.modelData.control === "add"
            title: "Добавить"
            iconOnly: true
            flat: true
            palette.buttonText: Ora.mint
            iconName: "person.badge.plus"
            operation: function() { return row.friendsModel.act("add", row.modelData) }
        }
    }
}
