import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Mivora.UI
import Mivora.Features

// The viewer's conversations: "Новый диалог" (the friends screen), one row per conversation with
// avatar, name, last message and unread badge, the empty view, the loading view and the error
// card. It only lays out and binds: the list and its 15-second poll live in ConversationsModel.
// It is embedded in a screen of a stack (`stack`), onto which it pushes chats and friends; that
// screen hands down whether it appears.
Item {
    id: view
    property var stack: null
    property bool appears: visible
    readonly property alias model: conversations

    objectName: "conversations-view"

    ConversationsModel {
        id: conversations
        appears: view.appears && view.visible
    }

    property Component chatScreen: Component { ChatView { } }
    property Component friendsScreen: Component { FriendsView { } }

    function push(screen, properties) {
        if (!view.stack)
            return
        if (typeof view.stack.pushScreen === "function")
            view.stack.pushScreen(screen, properties)
        else
            view.stack.push(screen, properties)
    }

    SignInPrompt {
        anchors.fill: parent
        visible: !conversations.signedIn
        message: "Войдите, чтобы переписываться с друзьями."
    }

    FeedListView {
        id: list
        objectName: "conversations-list"
        anchors.fill: parent
        visible: conversations.signedIn
        clip: true
        boundsBehavior: Flickable.DragOverBounds
        model: conversations.rowList
        onDragEnded: if (contentY < originY - 80) conversations.refresh()

        header: ColumnLayout {
            width: list.width
            spacing: 0
            RowDelegate {
                objectName: "conversations-new"
                Layout.fillWidth: true
                implicitHeight: 52
                contentItem: RowLayout {
                    spacing: 12
                    OraSymbol { name: "square.and.pencil"; size: 22; color: Ora.mint }
                    Label {
                        Layout.fillWidth: true
                        text: "Новый диалог"
                        textFormat: Text.PlainText
                        color: Ora.label
                        font.pixelSize: 17
                    }
                    OraSymbol { name: "chevron.right"; size: 14; color: Ora.tertiaryLabel }
                }
                onClicked: view.push(view.friendsScreen, {})
            }
            Rectangle { Layout.fillWidth: true; implicitHeight: 1; color: Ora.separator }
            LoadingView {
                Layout.fillWidth: true
                visible: !conversations.content.hasValue && conversations.content.loading
                title: "Загружаем Mivora…"
            }
            ColumnLayout {
                objectName: "conversations-empty"
                Layout.fillWidth: true
                Layout.topMargin: 40
                visible: conversations.showsEmpty
                spacing: 10
                OraSymbol { Layout.alignment: Qt.AlignHCenter; name: "bubble.left.and.bubble.right"; size: 44; color: Ora.secondaryLabel }
                Label {
                    Layout.fillWidth: true
                    text: "Пока нет диалогов"
                    textFormat: Text.PlainText
                    horizontalAlignment: Text.AlignHCenter
                    font.pixelSize: 20
                    font.bold: true
                    color: Ora.label
                }
                Label {
                    Layout.fillWidth: true
                    text: "Найдите друга и начните разговор."
                    textFormat: Text.PlainText
                    horizontalAlignment: Text.AlignHCenter
                    wrapMode: Text.Wrap
                    color: Ora.secondaryLabel
                }
            }
        }

        delegate: RowDelegate {
            id: row
            required property var modelData
            required property int index
            objectName: "conversation-" + modelData.id
            width: list.width
            topPadding: 5 + 6
            bottomPadding: 5 + 6
            contentItem: RowLayout {
                spacing: 12
                Avatar { path: row.modelData.avatar; size: 50 }
                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: 5
                    Label {
                        Layout.fillWidth: true
                        text: row.modelData.title
                        textFormat: Text.PlainText
                        elide: Text.ElideRight
                        font.pixelSize: 17
                        font.weight: Font.DemiBold
                        color: Ora.label
                    }
                    Label {
                        Layout.fillWidth: true
                        text: row.modelData.preview
                        textFormat: Text.PlainText
                        maximumLineCount: 2
                        wrapMode: Text.Wrap
                        elide: Text.ElideRight
                        font.pixelSize: 15
                        color: Ora.secondaryLabel
                    }
                }
                Rectangle {
                    objectName: "conversation-badge"
                    visible: row.modelData.unread > 0
                    implicitWidth: Math.max(badge.implicitWidth, badge.implicitHeight) + 14
                    implicitHeight: badge.implicitHeight + 14
                    radius: height / 2
                    color: Ora.mint
                    Label {
                        id: badge
                        anchors.centerIn: parent
                        text: String(row.modelData.unread)
                        textFormat: Text.PlainText
                        font.pixelSize: 12
                        font.bold: true
                        color: "#000000"
                    }
                }
            }
            onClicked: {
                const route = conversations.routeFor(modelData)
                view.push(view.chatScreen, { route: route, navigationTarget: "chat:" + route.id })
            }
        }

        footer: ErrorCard {
            objectName: "conversations-error"
            width: list.width
            visible: conversations.content.error !== undefined && conversations.content.error !== null
            height: visible ? implicitHeight : 0
            message: visible ? conversations.content.error : ""
            retry: function() { conversations.retry() }
        }
    }

    RefreshIndicator {
        objectName: "conversations-refreshing"
        list: list
        refreshing: conversations.refreshing
    }
}
