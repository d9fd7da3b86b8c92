import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Mivora.UI
import Mivora.Features

// The full-screen offline player of the downloads screen: "Закрыть" and the episode's title on
// top, the picture with its controls on black, the loading indicator and the error card with
// "Повторить" over it. It only lays out and binds: OfflinePlayerModel plays the entry's file.
OraPage {
    id: screen
    // The OfflineEpisode to play.
    required property var item
    readonly property alias model: player
    signal closeRequested()

    background: Rectangle { color: "black" }

    OfflinePlayerModel {
        id: player
        item: screen.item
        appears: screen.appears
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        // The bar: the cancellation action, the inline title.
        Item {
            objectName: "offline-player-bar"
            Layout.fillWidth: true
            implicitHeight: 44

            ToolButton {
                objectName: "offline-player-close"
                anchors.left: parent.left
                anchors.leftMargin: 8
                anchors.verticalCenter: parent.verticalCenter
                text: "Закрыть"
                background: null
                contentItem: Label {
                    text: "Закрыть"
                    font.pixelSize: 17
                    color: Ora.mint
                    textFormat: Text.PlainText
                    verticalAlignment: Text.AlignVCenter
                }
                onClicked: screen.closeRequested()
            }
            Label {
                objectName: "offline-player-title"
                anchors.centerIn: parent
                text: player.title
                font.pixelSize: 17
                font.weight: Font.DemiBold
                color: "white"
                textFormat: Text.PlainText
            }
        }

        Item {
            Layout.fillWidth: true
            Layout.fillHeight: true

            NativePlayer {
                objectName: "offline-player-view"
                anchors.fill: parent
                player: player.engine
                allowControls: true
            }
            BusyIndicator {
                objectName: "offline-player-loading"
                anchors.centerIn: parent
                running: player.loading
                visible: player.loading
                palette.dark: "white"
            }
            ErrorCard {
                objectName: "offline-player-error"
                anchors.centerIn: parent
                width: Math.min(parent.width, 360)
                visible: player.error !== null && player.error !== undefined
                message: visible ? player.error : ""
                retry: function() { player.retry() }
            }
        }
    }
}
