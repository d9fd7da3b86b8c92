import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Mivora.UI
import Mivora.Features

// The party invitations screen: a room entered by its number, and the invitations friends
// sent, each opening its room. It only lays out and binds: PartyInvitesModel loads and routes.
OraPage {
    id: page
    readonly property alias model: invites

    objectName: "party-invites"
    background: Rectangle { color: Ora.background }

    PartyInvitesModel {
        id: invites
        appears: page.appears
    }

    header: NavigationBar {
        title: "Смотреть вместе"
        onBack: {
            const view = page.StackView.view
            if (view)
                typeof view.popScreen === "function" ? view.popScreen() : view.pop()
        }
    }

    Flickable {
        id: scroll
        objectName: "party-invites-scroll"
        Keys.onPressed: event => event.accepted = ScrollKeys.press(scroll, event.key, event.modifiers)
        anchors.fill: parent
        clip: true
        contentHeight: column.implicitHeight
        boundsBehavior: Flickable.DragOverBounds
        ScrollIndicator.vertical: ScrollIndicator { }
        onDragEnded: if (contentY < -80) invites.refresh()

        ColumnLayout {
            id: column
            width: scroll.width
            spacing: 16

            Label {
                Layout.leftMargin: 20
                Layout.topMargin: 16
                text: "Войти по номеру комнаты"
                font.pixelSize: 13
                color: Ora.secondaryLabel
                textFormat: Text.PlainText
            }
            Rectangle {
                Layout.fillWidth: true
                Layout.leftMargin: 16
                Layout.rightMargin: 16
                implicitHeight: codeColumn.implicitHeight + 24
                radius: 14
                color: Ora.surface
                ColumnLayout {
                    id: codeColumn
                    anchors.fill: parent
                    anchors.margins: 12
                    spacing: 8
                    OraTextField {
                        objectName: "party-room-code"
                        Layout.fillWidth: true
                        placeholderText: "Номер комнаты"
                        inputMethodHints: Qt.ImhDigitsOnly
                        color: Ora.label
                        placeholderTextColor: Ora.tertiaryLabel
                        background: Rectangle { radius: 10; color: Ora.elevated }
                        text: invites.roomCode
                        onTextChanged: if (text !== invites.roomCode) invites.roomCode = text
                        onAccepted: invites.join()
                    }
                    Button {
                        objectName: "party-join"
                        enabled: invites.canJoin
                        flat: true
                        contentItem: Label {
                            text: "Присоединиться"
                            color: parent.enabled ? Ora.mint : Ora.tertiaryLabel
                            font.pixelSize: 17
                            textFormat: Text.PlainText
                        }
                        background: Item {}
                        onClicked: invites.join()
                    }
                }
            }

            // The invitations, once loaded.
            Label {
                Layout.leftMargin: 20
                visible: invites.content.hasValue
                text: "Приглашения"
                font.pixelSize: 13
                color: Ora.secondaryLabel
                textFormat: Text.PlainText
            }
            Rectangle {
                objectName: "party-invitations"
                visible: invites.content.hasValue
                Layout.fillWidth: true
                Layout.leftMargin: 16
                Layout.rightMargin: 16
                implicitHeight: rows.implicitHeight + 16
                radius: 14
                color: Ora.surface
                ColumnLayout {
                    id: rows
                    anchors.fill: parent
                    anchors.margins: 8
                    spacing: 4
                    Label {
                        objectName: "party-no-invitations"
                        visible: invites.invites.length === 0
                        Layout.margins: 8
                        text: "Новых приглашений нет"
                        color: Ora.secondaryLabel
                        font.pixelSize: 15
                        textFormat: Text.PlainText
                    }
                    Repeater {
                        model: invites.inviteList
                        delegate: RowDelegate {
                            id: row
                            required property var modelData
                            required property int index
                            objectName: "party-invitation-" + index
                            Layout.fillWidth: true
                            // An invitation without a room shows, but opens nothing.
                            enabled: modelData.party >= 1
                            onClicked: invites.open(modelData.party)
                            contentItem: ColumnLayout {
                                spacing: 6
                                Label {
                                    Layout.fillWidth: true
                                    text: row.modelData.title
                                    elide: Text.ElideRight
                                    font.pixelSize: 17
                                    font.weight: Font.DemiBold
                                    color: Ora.label
                                    textFormat: Text.PlainText
                                }
                                Label {
                                    Layout.fillWidth: true
                                    text: row.modelData.detail
                                    elide: Text.ElideRight
                                    font.pixelSize: 12
                                    color: Ora.secondaryLabel
                                    textFormat: Text.PlainText
                                }
                            }
                        }
                    }
                }
            }
            LoadingView {
                Layout.fillWidth: true
                Layout.preferredHeight: 160
                visible: !invites.content.hasValue && invites.content.loading
                title: "Загружаем Mivora…"
            }
            ErrorCard {
                objectName: "party-invites-error"
                Layout.fillWidth: true
                visible: invites.content.error !== undefined && invites.content.error !== null
                message: visible ? invites.content.error : ""
                retry: function() { invites.load() }
            }
        }
    }

    RefreshIndicator {
        objectName: "party-invites-refreshing"
        list: scroll
        refreshing: invites.refreshing
    }
}
