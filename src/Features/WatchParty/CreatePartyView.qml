import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Mivora.UI
import Mivora.Features

// The party creation sheet: the title, an episode stepper and "Создать комнату". It only lays
// out and binds: CreatePartyModel sends the request and opens the room after the sheet closes.
OraPage {
    id: sheet
    property var anime: null
    readonly property alias model: creation
    signal closeRequested()

    objectName: "create-party"
    // The sheet draws the ground.
    background: null

    CreatePartyModel {
        id: creation
        appears: sheet.appears
        anime: sheet.anime
        onCloseRequested: sheet.closeRequested()
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 20
        spacing: 16

        SheetHeader {
            Layout.fillWidth: true
            title: "Смотреть вместе"
            leading: Button {
                objectName: "party-cancel"
                flat: true
                contentItem: Label { text: "Отмена"; color: Ora.mint; font.pixelSize: 17; textFormat: Text.PlainText }
                background: Item {}
                onClicked: sheet.closeRequested()
            }
        }

        // The title and the episode.
        Rectangle {
            Layout.fillWidth: true
            implicitHeight: first.implicitHeight + 28
            radius: 14
            color: Ora.surface
            ColumnLayout {
                id: first
                anchors.fill: parent
                anchors.margins: 14
                spacing: 10
                Label {
                    objectName: "create-party-title"
                    Layout.fillWidth: true
                    text: creation.title
                    wrapMode: Text.Wrap
                    font.pixelSize: 17
                    font.weight: Font.DemiBold
                    color: Ora.label
                    textFormat: Text.PlainText
                }
                RowLayout {
                    Layout.fillWidth: true
                    Label {
                        objectName: "create-party-episode"
                        Layout.fillWidth: true
                        text: "Серия " + creation.episode
                        font.pixelSize: 17
                        color: Ora.label
                        textFormat: Text.PlainText
                    }
                    RoundButton {
                        objectName: "create-party-previous"
                        Accessible.name: "Предыдущая серия"
                        enabled: creation.episode > 1
                        background: Rectangle { radius: height / 2; color: Ora.elevated; opacity: parent.enabled ? 1 : 0.4 }
                        contentItem: Label { text: "−"; font.pixelSize: 20; color: Ora.label; horizontalAlignment: Text.AlignHCenter; textFormat: Text.PlainText }
                        onClicked: creation.episode = creation.episode - 1
                    }
                    RoundButton {
                        objectName: "create-party-next"
                        Accessible.name: "Следующая серия"
                        enabled: creation.episode < creation.lastEpisode
                        background: Rectangle { radius: height / 2; color: Ora.elevated; opacity: parent.enabled ? 1 : 0.4 }
                        contentItem: Label { text: "+"; font.pixelSize: 20; color: Ora.label; horizontalAlignment: Text.AlignHCenter; textFormat: Text.PlainText }
                        onClicked: creation.episode = creation.episode + 1
                    }
                }
            }
        }

        Rectangle {
            Layout.fillWidth: true
            implicitHeight: second.implicitHeight + 28
            radius: 14
            color: Ora.surface
            ColumnLayout {
                id: second
                anchors.fill: parent
                anchors.margins: 14
                spacing: 12
                Label {
                    Layout.fillWidth: true
                    text: "Пригласите друзей в комнату. Ведущий управляет воспроизведением, а остальные смотрят синхронно."
                    wrapMode: Text.Wrap
                    font.pixelSize: 15
                    color: Ora.secondaryLabel
                    textFormat: Text.PlainText
                }
                AsyncActionButton {
                    objectName: "create-party-create"
                    title: "Создать комнату"
                    iconName: "person.2.fill"
                    palette.buttonText: Ora.mint
                    background: Item {}
                    operation: function() { return new Promise(function(done) { creation.create(done) }) }
                }
            }
        }
        Item { Layout.fillHeight: true }
    }
}
