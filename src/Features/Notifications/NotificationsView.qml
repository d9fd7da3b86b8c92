import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Mivora.UI
import Mivora.Features

// The viewer's notifications: "Прочитать все", one row per notification with its unread dot,
// the empty view, the loading view and the error card; a guest sees the sign-in prompt. It only
// lays out and binds: the list, the read marks and the opening live in NotificationsModel. A
// conversation or an anime page is pushed onto this screen's stack; a party opens through the
// store's party route.
OraPage {
    id: page
    readonly property alias model: notifications


    objectName: "notifications-view"
    title: "Уведомления"
    background: Rectangle { color: Ora.background }

    NotificationsModel {
        id: notifications
        appears: page.appears
        onChatChanged: if (chat !== undefined && chat !== null)
                           page.push(chatScreen, { route: chat, navigationTarget: "chat:" + chat.id })
        onAnimeChanged: if (anime !== undefined && anime !== null)
                            page.push(animeScreen, { anime: anime, navigationTarget: "anime:" + anime.id })
    }

    property Component chatScreen: Component {
        ChatView {
            StackView.onRemoved: notifications.closeChat()
        }
    }
    property Component animeScreen: Component {
        AnimeDetailView {
            StackView.onRemoved: notifications.closeAnime()
        }
    }

    function push(screen, properties) {
        const view = page.StackView.view
        if (!view)
            return
        if (typeof view.pushScreen === "function")
            view.pushScreen(screen, properties)
        else
            view.push(screen, properties)
    }

    header: NavigationBar {
        title: page.title
        onBack: {
            const view = page.StackView.view
            if (view)
                typeof view.popScreen === "function" ? view.popScreen() : view.pop()
        }
        trailing: AsyncActionButton {
            objectName: "notifications-read-all"
            visible: notifications.signedIn
            title: "Прочитать все"
            iconName: "checkmark"
            iconOnly: true
            flat: true
            palette.buttonText: Ora.mint
            operation: function() { return notifications.markAllRead() }
        }
    }

    SignInPrompt {
        anchors.fill: parent
        visible: !notifications.signedIn
        message: "Войдите, чтобы видеть уведомления."
    }

    ListView {
        id: list
        objectName: "notifications-list"
        Keys.onPressed: event => event.accepted = ScrollKeys.press(list, event.key, event.modifiers)
        anchors.fill: parent
        visible: notifications.signedIn
        clip: true
        boundsBehavior: Flickable.DragOverBounds
        model: notifications.rowList
        onDragEnded: if (contentY < originY - 80) notifications.refresh()

        delegate: RowDelegate {
            id: entry
            required property var modelData
            objectName: "notification." + modelData.id
            width: list.width
            Accessible.name: modelData.title
            onClicked: notifications.openRow(modelData)
            contentItem: RowLayout {
                spacing: 12
                Rectangle {
                    objectName: "notification-dot"
                    Layout.alignment: Qt.AlignTop
                    Layout.topMargin: 7
                    width: 7
                    height: 7
                    radius: 3.5
                    color: entry.modelData.unread ? Ora.mint : "transparent"
                }
                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: 3
                    Label {
                        Layout.fillWidth: true
                        text: entry.modelData.title
                        textFormat: Text.PlainText
                        wrapMode: Text.Wrap
                        font.pixelSize: 17
                        font.weight: Font.DemiBold
                        color: Ora.label
                    }
                    Label {
                        Layout.fillWidth: true
                        text: entry.modelData.body
                        textFormat: Text.PlainText
                        wrapMode: Text.Wrap
                        font.pixelSize: 15
                        color: Ora.secondaryLabel
                    }
                    Label {
                        Layout.fillWidth: true
                        text: entry.modelData.createdAt
                        textFormat: Text.PlainText
                        elide: Text.ElideRight
                        font.pixelSize: 11
                        color: Ora.tertiaryLabel
                    }
                }
            }
        }

        footer: ColumnLayout {
            width: list.width
            ContentUnavailable {
                objectName: "notifications-empty"
                Layout.fillWidth: true
                visible: notifications.showsEmpty
                title: "Всё спокойно"
                symbol: "bell.badge"
                description: "Новые уведомления появятся здесь."
            }
            LoadingView {
                Layout.fillWidth: true
                visible: !notifications.content.hasValue && notifications.content.loading
                title: "Загружаем Mivora…"
            }
            ErrorCard {
                objectName: "notifications-error"
                Layout.fillWidth: true
                visible: notifications.content.error !== undefined && notifications.content.error !== null
                message: visible ? notifications.content.error : ""
                retry: function() { notifications.retry() }
            }
        }
    }

    RefreshIndicator {
        objectName: "notifications-refreshing"
        list: list
        refreshing: notifications.refreshing
    }
}
