import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Mivora.UI
import Mivora.Features

// The watch-party room, shown as a full-screen cover: the player, the room's title and status,
// the guest's ready button or the host's controls, the members, invitations and the party
// link, reactions and the room chat, with the composer pinned to the bottom. It only lays out
// and binds: WatchPartyModel joins, polls, plays and sends.
OraPage {
    id: screen
    // The store's PartyRoute of the room.
    required property var route
    readonly property alias model: party
    signal closeRequested()

    objectName: "party-room"
    background: Rectangle { color: Ora.background }

    WatchPartyModel {
        id: party
        route: screen.route
        appears: screen.appears
        onCloseRequested: screen.closeRequested()
        onShowFriendsChanged: showFriends ? inviteSheet.open() : inviteSheet.close()
        onConfirmEndChanged: confirmEnd ? endDialog.open() : endDialog.close()
    }
    Component.onDestruction: party.close()

    // What the room's controls show, read once here.
    readonly property bool host: party.isHost
    readonly property bool playing: party.status === "playing"
    readonly property var controller: party.controller
    readonly property real duration: controller ? controller.duration : 0

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        // Navigation bar: "Выйти", the room number, "Завершить" for the host.
        RowLayout {
            objectName: "party-bar"
            Layout.fillWidth: true
            Layout.leftMargin: 12
            Layout.rightMargin: 12
            Layout.topMargin: 8
            Layout.bottomMargin: 8
            spacing: 8

            Button {
                objectName: "party-leave"
                flat: true
                Accessible.name: "Выйти"
                contentItem: Label { text: "Выйти"; color: Ora.mint; font.pixelSize: 17; textFormat: Text.PlainText }
                background: Item {}
                onClicked: screen.closeRequested()
            }
            Label {
                objectName: "party-room-title"
                Layout.fillWidth: true
                horizontalAlignment: Text.AlignHCenter
                text: party.roomTitle
                font.pixelSize: 17
                font.weight: Font.DemiBold
                color: Ora.label
                textFormat: Text.PlainText
            }
            Item {
                implicitWidth: 60
                implicitHeight: 34
                ToolButton {
                    objectName: "party-end"
                    anchors.right: parent.right
                    anchors.verticalCenter: parent.verticalCenter
                    visible: screen.host && !party.ended
                    Accessible.name: "Завершить"
                    background: Item {}
                    contentItem: OraSymbol { name: "stop.circle"; size: 24; color: Ora.mint }
                    onClicked: party.confirmEnd = true
                }
            }
        }

        ScrollView {
            id: scroll
            objectName: "party-scroll"
            Layout.fillWidth: true
            Layout.fillHeight: true
            contentWidth: availableWidth
            ScrollBar.vertical.policy: ScrollBar.AsNeeded

            ColumnLayout {
                width: scroll.availableWidth
                spacing: 20

                Item { implicitHeight: 0 }

                // 1. The player, 16:9 on black, without its own controls.
                Rectangle {
                    objectName: "party-player"
                    Layout.fillWidth: true
                    Layout.leftMargin: 20
                    Layout.rightMargin: 20
                    Layout.preferredHeight: width * 9 / 16
                    radius: 22
                    color: "black"
                    clip: true
                    NativePlayer {
                        anchors.fill: parent
                        player: party.engine
                        allowControls: false
                    }
                }

                // 2. The party's title.
                Label {
                    objectName: "party-title"
                    Layout.fillWidth: true
                    Layout.leftMargin: 20
                    Layout.rightMargin: 20
                    text: party.partyTitle
                    wrapMode: Text.Wrap
                    font.pixelSize: 22
                    font.bold: true
                    color: Ora.label
                    textFormat: Text.PlainText
                }

                // 3. The room's failure, else the player's.
                ErrorCard {
                    objectName: "party-error"
                    Layout.fillWidth: true
                    visible: party.shownError !== undefined && party.shownError !== null
                    message: visible ? party.shownError : ""
                    retry: function() { party.retry() }
                }

                // 4. Joining.
                ProgressBar {
                    objectName: "party-progress"
                    Layout.fillWidth: true
                    Layout.leftMargin: 20
                    Layout.rightMargin: 20
                    visible: !party.initialized && !party.ended
                    indeterminate: true
                }

                // 5. The room, once joined or once it is known to have ended.
                ColumnLayout {
                    objectName: "party-content"
                    visible: party.initialized || party.ended
                    Layout.fillWidth: true
                    Layout.leftMargin: 20
                    Layout.rightMargin: 20
                    spacing: 20

                    RowLayout {
                        objectName: "party-status"
                        spacing: 8
                        OraSymbol { name: party.statusSymbol; size: 18; color: Ora.mint }
                        Label {
                            objectName: "party-status-text"
                            text: party.statusLabel
                            font.pixelSize: 15
                            font.bold: true
                            color: Ora.mint
                            textFormat: Text.PlainText
                        }
                    }

                    // The role block: the host's controls, the guest's ready button or note.
                    ColumnLayout {
                        objectName: "party-host-controls"
                        visible: screen.host
                        // An ended room is no longer synchronised: nothing would carry a command to the others.
                        enabled: !party.ended
                        Layout.fillWidth: true
                        spacing: 10

                        AsyncActionButton {
                            objectName: "party-start"
                            Layout.alignment: Qt.AlignHCenter
                            visible: party.awaitingStart
                            title: "Начать просмотр"
                            iconName: "play.fill"
                            highlighted: true
                            palette.buttonText: "black"
                            background: Rectangle { radius: height / 2; color: Ora.mint }
                            operation: function() { return new Promise(function(done) { party.startParty(done) }) }
                        }
                        RowLayout {
                            objectName: "party-transport"
                            visible: !party.awaitingStart
                            Layout.fillWidth: true
                            PlayerControlButton {
                                objectName: "party-back"
                                symbol: "gobackward.10"
                                title: "Назад"
                                onClicked: party.skipBack()
                            }
                            Item { Layout.fillWidth: true }
                            PlayerControlButton {
                                objectName: "party-play"
                                symbol: screen.playing ? "pause.fill" : "play.fill"
                                title: screen.playing ? "Пауза" : "Смотреть"
                                onClicked: party.togglePlay()
                            }
                            Item { Layout.fillWidth: true }
                            PlayerControlButton {
                                id: episodesButton
                                objectName: "party-episodes"
                                symbol: "list.number"
                                title: "Серии"
                                onClicked: episodesMenu.open()
                                // A list whose rows are made as they scroll in: a menu makes an item
                                // per episode at once, and a service may list thousands of them.
                                Popup {
                                    id: episodesMenu
                                    objectName: "party-episodes-menu"
                                    y: episodesButton.height
                                    padding: 0
                                    width: 200
                                    height: Math.min(episodeList.contentHeight, 320)
                                    contentItem: ListView {
                                        id: episodeList
                                        objectName: "party-episodes-list"
                                        clip: true
                                        model: screen.controller ? screen.controller.episodes : []
                                        ScrollIndicator.vertical: ScrollIndicator {}
                                        delegate: MenuItem {
                                            id: episodeItem
                                            required property var modelData
                                            width: ListView.view.width
                                            objectName: "party-episode-" + modelData.number
                                            text: "Серия " + modelData.number
                                            contentItem: Label { text: episodeItem.text; color: Ora.label; textFormat: Text.PlainText }
                                            onClicked: {
                                                episodesMenu.close()
                                                party.chooseEpisode(modelData.number)
                                            }
                                        }
                                    }
                                }
                            }
                        }
                        Slider {
                            id: seekSlider
                            objectName: "party-slider"
                            Layout.fillWidth: true
                            from: 0
                            to: Math.max(screen.duration, 1)
                            enabled: screen.duration > 0
                            onPressedChanged: {
                                if (pressed) {
                                    party.beginSeek()
                                } else {
                                    party.seekPosition = value
                                    party.endSeek()
                                }
                            }
                            onMoved: party.seekPosition = value
                            Binding on value { value: party.seekPosition; when: !seekSlider.pressed }
                        }
                    }
                    AsyncActionButton {
                        objectName: "party-ready"
                        visible: !screen.host && party.awaitingStart
                        enabled: !party.ready && !busy
                        title: party.ready ? "Вы готовы" : "Я готов"
                        iconName: "checkmark.circle"
                        palette.buttonText: "black"
                        background: Rectangle { radius: height / 2; color: Ora.mint; opacity: parent.enabled ? 1 : 0.5 }
                        operation: function() { return new Promise(function(done) { party.markReady(done) }) }
                    }
                    Label {
                        objectName: "party-guest-note"
                        visible: !screen.host && !party.awaitingStart
                        text: "Воспроизведением управляет ведущий"
                        font.pixelSize: 12
                        color: Ora.secondaryLabel
                        textFormat: Text.PlainText
                    }
                    // An ended room plays no more: the way out, in the room itself.
                    Button {
                        objectName: "party-ended-leave"
                        visible: party.ended
                        Accessible.name: "Выйти"
                        implicitHeight: 44
                        background: Rectangle { radius: height / 2; color: Ora.mint }
                        contentItem: Label {
                            text: "Выйти"
                            leftPadding: 16
                            rightPadding: 16
                            horizontalAlignment: Text.AlignHCenter
                            verticalAlignment: Text.AlignVCenter
                            font.pixelSize: 17
                            color: "black"
                            textFormat: Text.PlainText
                        }
                        onClicked: screen.closeRequested()
                    }

                    // Members and their readiness.
                    ListView {
                        objectName: "party-members"
                        Layout.fillWidth: true
                        Layout.preferredHeight: 96
                        orientation: ListView.Horizontal
                        spacing: 16
                        interactive: contentWidth > width
                        model: party.members
                        delegate: ColumnLayout {
                            required property var modelData
                            width: 70
                            spacing: 5
                            Avatar { Layout.alignment: Qt.AlignHCenter; path: modelData.avatar; size: 44 }
                            Label {
                                Layout.fillWidth: true
                                horizontalAlignment: Text.AlignHCenter
                                text: modelData.username
                                elide: Text.ElideRight
                                maximumLineCount: 1
                                font.pixelSize: 12
                                color: Ora.label
                                textFormat: Text.PlainText
                            }
                            OraSymbol {
                                Layout.alignment: Qt.AlignHCenter
                                name: modelData.ready ? "checkmark.circle.fill" : "clock"
                                size: 16
                                color: Ora.mint
                            }
                        }
                    }

                    RowLayout {
                        objectName: "party-invite-row"
                        spacing: 12
                        AsyncActionButton {
                            objectName: "party-invite"
                            title: "Пригласить"
                            iconName: "person.badge.plus"
                            palette.buttonText: Ora.label
                            background: GlassPanel { radius: height / 2 }
                            operation: function() { return new Promise(function(done) { party.openInvite(done) }) }
                        }
                        ShareButton {
                            objectName: "party-share"
                            link: party.shareLink
                            Accessible.name: "Поделиться ссылкой на комнату"
                            implicitWidth: 44
                            implicitHeight: 44
                            background: GlassPanel { radius: 22 }
                        }
                    }

                    RowLayout {
                        objectName: "party-reactions"
                        spacing: 10
                        Repeater {
                            model: ["❤️", "🔥", "😂", "😭", "😱"]
                            delegate: Button {
                                id: reaction
                                required property string modelData
                                required property int index
                                objectName: "party-reaction-" + index
                                enabled: !party.sending
                                Accessible.name: modelData
                                implicitWidth: 52
                                implicitHeight: 48
                                background: GlassPanel { radius: 16 }
                                contentItem: Label {
                                    text: reaction.modelData
                                    horizontalAlignment: Text.AlignHCenter
                                    verticalAlignment: Text.AlignVCenter
                                    font.pixelSize: 22
                                    color: Ora.label
                                    textFormat: Text.PlainText
                                }
                                onClicked: party.react(modelData)
                            }
                        }
                    }

                    Label {
                        text: "Чат комнаты"
                        font.pixelSize: 20
                        font.bold: true
                        color: Ora.label
                        textFormat: Text.PlainText
                    }
                    ColumnLayout {
                        objectName: "party-chat"
                        Layout.fillWidth: true
                        spacing: 12
                        Repeater {
                            model: party.messageRows
                            delegate: RowLayout {
                                required property var modelData
                                Layout.fillWidth: true
                                spacing: 10
                                Avatar { Layout.alignment: Qt.AlignTop; path: modelData.avatar; size: 30 }
                                ColumnLayout {
                                    Layout.fillWidth: true
                                    spacing: 4
                                    Label {
                                        text: modelData.username
                                        font.pixelSize: 12
                                        font.bold: true
                                        color: Ora.mint
                                        textFormat: Text.PlainText
                                    }
                                    Label {
                                        objectName: "party-message-" + modelData.id
                                        Layout.fillWidth: true
                                        text: modelData.message
                                        wrapMode: Text.Wrap
                                        font.pixelSize: 15
                                        color: Ora.label
                                        textFormat: Text.PlainText
                                    }
                                }
                            }
                        }
                    }
                }

                Item { implicitHeight: 4 }
            }
        }

        // The composer, pinned above the bottom edge; its button is off in an ended room.
        Item {
            objectName: "party-composer"
            Layout.fillWidth: true
            implicitHeight: composer.implicitHeight + 24
            GlassPanel {
                id: composer
                anchors.fill: parent
                anchors.margins: 12
                radius: 24
                implicitHeight: composerRow.implicitHeight + 32
                RowLayout {
                    id: composerRow
                    anchors.fill: parent
                    anchors.margins: 16
                    spacing: 10
                    ScrollView {
                        Layout.fillWidth: true
                        Layout.preferredHeight: Math.min(draftArea.implicitHeight, draftArea.font.pixelSize * 3 * 1.4 + 12)
                        OraTextArea {
                            id: draftArea
                            objectName: "party-draft"
                            placeholderText: "Сообщение…"
                            textFormat: TextEdit.PlainText
                            wrapMode: TextEdit.Wrap
                            color: Ora.label
                            font.pixelSize: 15
                            background: null
                            text: party.draft
                            onTextChanged: if (text !== party.draft) party.draft = text
                            // Enter sends, Shift+Enter starts a new line.
                            submitsOnEnter: true
                            onSubmitted: if (party.canSend) party.sendDraft()
                        }
                    }
                    RoundButton {
                        objectName: "party-send"
                        Accessible.name: "Отправить"
                        enabled: party.canSend
                        implicitWidth: 38
                        implicitHeight: 38
                        background: Rectangle { radius: 19; color: Ora.mint; opacity: parent.enabled ? 1 : 0.4 }
                        contentItem: Item { OraSymbol { anchors.centerIn: parent; name: "arrow.up"; size: 18; color: "black" } }
                        onClicked: party.sendDraft()
                    }
                }
            }
        }
    }

    // The invite sheet: friends, one invitation button each.
    Drawer {
        id: inviteSheet
        objectName: "party-invite-sheet"
        parent: Overlay.overlay
        edge: Qt.BottomEdge
        width: parent ? parent.width : 0
        height: parent ? parent.height * 0.6 : 0
        modal: true
        dragMargin: 0
        Overlay.modal: Rectangle { color: Ora.dim }
        background: Rectangle { color: Ora.background; radius: 14 }
        onClosed: party.showFriends = false
        ModalKeyboard { popup: inviteSheet }

        ColumnLayout {
            anchors.fill: parent
            anchors.margins: 16
            spacing: 12
            SheetHeader {
                Layout.fillWidth: true
                title: "Пригласить друга"
                leading: Button {
                    objectName: "party-invite-close"
                    flat: true
                    contentItem: Label { text: "Закрыть"; color: Ora.mint; font.pixelSize: 17; textFormat: Text.PlainText }
                    background: Item {}
                    onClicked: party.showFriends = false
                }
            }
            ListView {
                objectName: "party-friends"
                Layout.fillWidth: true
                Layout.fillHeight: true
                clip: true
                spacing: 8
                model: party.friends
                delegate: AsyncActionButton {
                    required property var modelData
                    width: ListView.view.width
                    title: modelData.username
                    iconName: "person.badge.plus"
                    background: GlassPanel { radius: 14 }
                    operation: function() { return new Promise(function(done) { party.invite(modelData.id, done) }) }
                }
            }
        }
    }

    // The end-for-all confirmation, in the house look: the question over "Завершить" and "Отмена".
    ConfirmDialog {
        id: endDialog
        objectName: "party-end-dialog"
        title: "Завершить просмотр для всех?"
        actionText: "Завершить"
        actionName: "party-end-confirm"
        cancelName: "party-end-cancel"
        onConfirmed: party.endForAll()
        onClosed: party.confirmEnd = false
    }
}
