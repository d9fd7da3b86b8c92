import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Mivora.UI
import Mivora.Features

// One conversation: the messages in id order with the older-messages button above them, the
// bottom marker and the error card below, and the composer pinned under the list. It only lays
// out and binds: paging, polling, the read mark and sending live in ChatModel. The view scrolls
// to the bottom marker (ease-out, 0.2 s) whenever the model's scrollTarget takes a new value.
OraPage {
    id: page
    required property var route
    readonly property alias model: chat


    objectName: "chat-view"
    background: Rectangle { color: Ora.background }

    ChatModel {
        id: chat
        route: page.route
        appears: page.appears
        onScrollTargetChanged: if (scrollTarget !== undefined && scrollTarget !== null) page.scrollToBottom()
    }

    function scrollToBottom() {
        Qt.callLater(function() {
            const from = list.contentY
            list.positionViewAtEnd()
            const to = list.contentY
            if (Math.abs(to - from) < 1)
                return
            list.contentY = from
            scroll.from = from
            scroll.to = to
            scroll.restart()
        })
    }

    NumberAnimation {
        id: scroll
        target: list
        property: "contentY"
        duration: 200
        easing.type: Easing.OutQuad
    }

    header: NavigationBar {
        title: chat.title
        onBack: {
            const view = page.StackView.view
            if (view)
                typeof view.popScreen === "function" ? view.popScreen() : view.pop()
        }
    }

    ListView {
        id: list
        objectName: "chat-messages"
        Keys.onPressed: event => event.accepted = ScrollKeys.press(list, event.key, event.modifiers)
        anchors.fill: parent
        clip: true
        spacing: 14
        boundsBehavior: Flickable.StopAtBounds
        model: chat.messages
        topMargin: 16
        bottomMargin: 16
        onMovementStarted: page.forceActiveFocus()
        // In the Tab chain: Tab (either way) lands on the newest message, at the end where the
        // list stays, and the arrows go on from there. Only Tab gives the list the keyboard from
        // outside (a message takes none at a click); keys inside it move among its rows.
        activeFocusOnTab: true
        onActiveFocusChanged: if (activeFocus && count > 0) {
            currentIndex = count - 1
            positionViewAtEnd()
            const newest = itemAtIndex(count - 1)
            if (newest && newest.focusReason !== Qt.TabFocusReason) {
                newest.focus = false
                newest.forceActiveFocus(Qt.TabFocusReason)
            }
        }

        // The marker counts as on screen while the end of the messages is in view.
        readonly property bool markerVisible: contentY + height >= contentHeight + originY - (footerItem ? footerItem.height : 0) - 8
        onMarkerVisibleChanged: chat.nearBottom = markerVisible
        onContentHeightChanged: chat.nearBottom = markerVisible

        header: ColumnLayout {
            width: list.width
            spacing: 14
            Button {
                objectName: "chat-older"
                Layout.alignment: Qt.AlignHCenter
                Layout.bottomMargin: 14
                visible: chat.showsOlderButton
                enabled: !chat.loading
                flat: true
                contentItem: Label {
                    text: "Предыдущие сообщения"
                    color: Ora.mint
                    font.pixelSize: 15
                    textFormat: Text.PlainText
                }
                onClicked: chat.loadOlder()
            }
            LoadingView {
                Layout.fillWidth: true
                visible: chat.showsLoadingView
                title: "Загружаем диалог…"
            }
        }

        delegate: ChatBubble {
            width: list.width - 32
            x: 16
        }

        footer: ColumnLayout {
            width: list.width
            spacing: 0
            Item { objectName: "bottom"; Layout.fillWidth: true; implicitHeight: 1 }
            ErrorCard {
                objectName: "chat-error"
                Layout.fillWidth: true
                visible: chat.error !== undefined && chat.error !== null
                message: visible ? chat.error : ""
                retry: function() { chat.retry() }
            }
        }
    }

    footer: ChatComposer { id: composer; model: chat; onAttachRequested: importer.open() }

    FilePicker {
        id: importer
        objectName: "chat-importer"
        title: "Вложение"
        onPicked: file => {
            chat.attachURL(file)
            if (chat.attachmentName !== undefined && chat.attachmentName !== null)
                composer.focusField()
        }
        onOpenedChanged: chat.importer = opened
        onFailed: message => { if (page.store) page.store.alert = message }
    }
}
