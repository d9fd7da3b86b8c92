import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Mivora.UI
import Mivora.Features

// The friends screen: the user search, the requests received, the friends, the requests sent,
// the no-results view, the loading view and the error card; a row's controls accept, add, call
// or open a conversation, and its swipe asks to remove. It only lays out and binds: loading and
// the actions live in FriendsModel; a conversation is pushed onto this screen's stack.
OraPage {
    id: page
    readonly property alias model: friends


    objectName: "friends-view"
    background: Rectangle { color: Ora.background }

    FriendsModel {
        id: friends
        appears: page.appears
        onChatChanged: if (chat !== undefined && chat !== null) page.openChat(chat)
        onRemovingChanged: removing !== undefined && removing !== null ? confirm.open() : confirm.close()
    }

    property Component chatScreen: Component {
        ChatView {
            StackView.onRemoved: friends.closeChat()
        }
    }

    function openChat(route) {
        const view = page.StackView.view
        if (!view)
            return
        if (typeof view.pushScreen === "function")
            view.pushScreen(chatScreen, { route: route, navigationTarget: "chat:" + route.id })
        else
            view.push(chatScreen, { route: route, navigationTarget: "chat:" + route.id })
    }

    header: NavigationBar {
        title: "Друзья"
        onBack: {
            const view = page.StackView.view
            if (view)
                typeof view.popScreen === "function" ? view.popScreen() : view.pop()
        }
        accessory: Column {
            width: parent.width
            OraTextField {
                objectName: "friends-search"
                x: 16
                width: parent.width - 32
                placeholderText: "Поиск пользователей"
                placeholderTextColor: Ora.secondaryLabel
                text: friends.search
                onTextChanged: friends.search = text
                color: Ora.label
                background: Rectangle { radius: 12; color: Ora.surface }
                leftPadding: 12
                rightPadding: 12
            }
            Item { width: 1; height: 8 }
        }
    }

    SignInPrompt {
        anchors.fill: parent
        visible: !friends.signedIn
        message: "Найдите друзей в Mivora."
    }

    Flickable {
        id: scroller
        objectName: "friends-scroll"
        Keys.onPressed: event => event.accepted = ScrollKeys.press(scroller, event.key, event.modifiers)
        anchors.fill: parent
        visible: friends.signedIn
        clip: true
        contentHeight: content.implicitHeight
        boundsBehavior: Flickable.DragOverBounds
        onDragEnded: if (contentY < -80) friends.refresh()

        ColumnLayout {
            id: content
            width: scroller.width
            spacing: 12

            Repeater {
                model: friends.sectionList
                delegate: ColumnLayout {
                    id: section
                    required property var modelData
                    objectName: "friends-section-" + modelData.mode
                    Layout.fillWidth: true
                    spacing: 0
                    Label {
                        Layout.leftMargin: 20
                        Layout.topMargin: 8
                        Layout.bottomMargin: 4
                        text: section.modelData.title
                        textFormat: Text.PlainText
                        font.pixelSize: 13
                        font.capitalization: Font.AllUppercase
                        color: Ora.secondaryLabel
                    }
                    Repeater {
                        model: section.modelData.list
                        delegate: FriendRow {
                            Layout.fillWidth: true
                            friendsModel: friends
                        }
                    }
                }
            }

            ColumnLayout {
                objectName: "friends-empty"
                Layout.fillWidth: true
                Layout.topMargin: 30
                visible: friends.content.hasValue && friends.showsEmpty
                spacing: 8
                OraSymbol { Layout.alignment: Qt.AlignHCenter; name: "magnifyingglass"; size: 40; color: Ora.secondaryLabel }
                Label {
                    Layout.fillWidth: true
                    text: friends.emptyTitle
                    textFormat: Text.PlainText
                    horizontalAlignment: Text.AlignHCenter
                    wrapMode: Text.Wrap
                    font.pixelSize: 20
                    font.bold: true
                    color: Ora.label
                }
                Label {
                    Layout.fillWidth: true
                    text: friends.emptyMessage
                    textFormat: Text.PlainText
                    horizontalAlignment: Text.AlignHCenter
                    wrapMode: Text.Wrap
                    color: Ora.secondaryLabel
                }
            }

            LoadingView {
                Layout.fillWidth: true
                visible: !friends.content.hasValue && friends.content.loading
                title: "Загружаем Mivora…"
            }

            ErrorCard {
                objectName: "friends-error"
                Layout.fillWidth: true
                visible: friends.content.error !== undefined && friends.content.error !== null
                message: visible ? friends.content.error : ""
                retry: function() { friends.retry() }
            }
        }
    }

    ConfirmDialog {
        id: confirm
        objectName: "friends-confirm"
        title: "Удалить из друзей или отменить заявку?"
        actionText: "Подтвердить"
        actionName: "friends-confirm-remove"
        cancelName: "friends-confirm-cancel"
        onConfirmed: friends.confirmRemoval()
        onClosed: friends.cancelRemoval()
    }

    RefreshIndicator {
        objectName: "friends-refreshing"
        list: scroller
        refreshing: friends.refreshing
    }
}
