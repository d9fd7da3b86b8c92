import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Mivora.UI
import Mivora.Features

// The discussion of one title: its name, the comments ("Ещё комментарии" while pages remain),
// the empty view, the loading view and the error card, with the composer floating over the
// list's lower edge and the delete confirmation. It only lays out and binds: paging, writing,
// likes and deletion live in CommentsModel.
OraPage {
    id: page
    required property var anime
    readonly property alias model: comments


    objectName: "comments-view"
    background: Rectangle { color: Ora.background }

    CommentsModel {
        id: comments
        anime: page.anime
        appears: page.appears
        onDeletingChanged: deleting !== undefined && deleting !== null ? confirm.open() : confirm.close()
        // "Ответить" takes the keyboard to the text field; a reply kept from an earlier visit,
        // back before the page completes, takes nothing.
        onReplyingChanged: if (page.completed && replying !== undefined && replying !== null) field.forceActiveFocus()
    }

    header: NavigationBar {
        title: "Обсуждение"
        onBack: {
            const view = page.StackView.view
            if (view)
                typeof view.popScreen === "function" ? view.popScreen() : view.pop()
        }
    }

    ListView {
        id: list
        objectName: "comments-list"
        Keys.onPressed: event => event.accepted = ScrollKeys.press(list, event.key, event.modifiers)
        anchors.fill: parent
        clip: true
        spacing: 12
        topMargin: 12
        bottomMargin: composer.height + 24
        boundsBehavior: Flickable.DragOverBounds
        model: comments.rowList
        onDragEnded: if (contentY < originY - topMargin - 80) comments.refresh()

        header: ColumnLayout {
            width: list.width
            spacing: 12
            Label {
                objectName: "comments-title"
                Layout.fillWidth: true
                Layout.leftMargin: 16
                Layout.rightMargin: 16
                Layout.bottomMargin: 4
                text: comments.title
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font.pixelSize: 20
                font.bold: true
                color: Ora.label
            }
            ContentUnavailable {
                objectName: "comments-empty"
                Layout.fillWidth: true
                visible: comments.showsEmpty
                title: "Начните обсуждение"
                symbol: "text.bubble"
                description: "Поделитесь впечатлениями об аниме."
            }
        }

        delegate: CommentRow {
            x: 16
            width: list.width - 32
            commentsModel: comments
        }

        footer: ColumnLayout {
            width: list.width
            spacing: 12
            Button {
                objectName: "comments-more"
                Layout.alignment: Qt.AlignHCenter
                Layout.topMargin: 8
                visible: comments.content.hasValue && comments.hasMore
                enabled: !comments.content.loading
                background: GlassPanel { radius: height / 2 }
                contentItem: Label { text: "Ещё комментарии"; textFormat: Text.PlainText; color: Ora.label }
                onClicked: comments.loadMore()
            }
            LoadingView {
                Layout.fillWidth: true
                visible: !comments.content.hasValue && comments.content.loading
                title: "Загружаем Mivora…"
            }
            ErrorCard {
                objectName: "comments-error"
                Layout.fillWidth: true
                visible: comments.content.error !== undefined && comments.content.error !== null
                message: visible ? comments.content.error : ""
                retry: function() { comments.retry() }
            }
        }
    }

    GlassPanel {
        id: composer
        objectName: "comments-composer"
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        anchors.margins: 10
        implicitHeight: column.implicitHeight + 24
        radius: 24

        ColumnLayout {
            id: column
            x: 12
            y: 12
            width: composer.width - 24
            spacing: 8

            Button {
                objectName: "comments-sign-in"
                Layout.fillWidth: true
                visible: !comments.signedIn
                background: GlassPanel { radius: height / 2 }
                contentItem: Label {
                    text: "Войти, чтобы написать комментарий"
                    textFormat: Text.PlainText
                    horizontalAlignment: Text.AlignHCenter
                    color: Ora.label
                }
                onClicked: if (page.store) page.store.showAuthentication = true
            }

            RowLayout {
                objectName: "comments-replying"
                Layout.fillWidth: true
                visible: comments.signedIn && comments.replying !== undefined && comments.replying !== null
                Label {
                    Layout.fillWidth: true
                    text: parent.visible ? "Ответ для " + comments.replying.username : ""
                    textFormat: Text.PlainText
                    elide: Text.ElideRight
                    font.pixelSize: 12
                    color: Ora.label
                }
                ToolButton {
                    objectName: "comments-reply-cancel"
                    Accessible.name: "Отменить"
                    background: null
                    contentItem: OraSymbol { name: "xmark.circle"; size: 18; color: Ora.secondaryLabel }
                    onClicked: comments.cancelReply()
                }
            }

            RowLayout {
                Layout.fillWidth: true
                visible: comments.signedIn
                spacing: 8
                ScrollView {
                    Layout.fillWidth: true
                    Layout.preferredHeight: Math.min(field.implicitHeight, field.font.pixelSize * 1.4 * 5 + 20)
                    OraTextArea {
                        id: field
                        objectName: "comments-field"
                        placeholderText: "Ваши впечатления…"
                        padding: 10
                        font.pixelSize: 16
                        text: comments.draft
                        onTextChanged: if (text !== comments.draft) comments.draft = text
                        background: Rectangle { radius: 18; color: Ora.surface }
                        submitsOnEnter: true
                        onSubmitted: comments.sendDraft()
                        cancellable: comments.replying !== undefined && comments.replying !== null
                        onCancelled: comments.cancelReply()
                    }
                }
                RoundButton {
                    objectName: "comments-send"
                    Accessible.name: "Отправить"
                    Layout.alignment: Qt.AlignBottom
                    enabled: comments.canSend
                    implicitWidth: 40
                    implicitHeight: 40
                    background: Rectangle { radius: 20; color: parent.enabled ? Ora.mint : Ora.elevated }
                    contentItem: Item {
                        BusyIndicator { anchors.centerIn: parent; width: 22; height: 22; visible: comments.sending; running: visible }
                        OraSymbol { anchors.centerIn: parent; visible: !comments.sending; name: "arrow.up"; size: 20; color: "#000000" }
                    }
                    onClicked: comments.sendDraft()
                }
            }

            RowLayout {
                visible: comments.signedIn
                spacing: 6
                OraSwitch {
                    objectName: "comments-spoiler"
                    Accessible.name: "Есть спойлеры"
                    checked: comments.spoiler
                    onToggled: comments.spoiler = checked
                }
                Label {
                    text: "Есть спойлеры"
                    textFormat: Text.PlainText
                    font.pixelSize: 12
                    color: Ora.label
                }
            }
        }
    }

    ConfirmDialog {
        id: confirm
        objectName: "comments-confirm"
        title: "Удалить комментарий?"
        actionText: "Удалить"
        actionName: "comments-confirm-delete"
        cancelName: "comments-confirm-cancel"
        onConfirmed: comments.confirmDeletion()
        onClosed: comments.cancelDeletion()
    }

    RefreshIndicator {
        objectName: "comments-refreshing"
        list: list
        refreshing: comments.refreshing
    }
}
