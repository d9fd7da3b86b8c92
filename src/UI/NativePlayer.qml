import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Mivora.UI

// The picture of a player engine, letterboxed on black, with our own controls over it: play and
// pause, the seek bar and the time. `allowControls` shows or hides them; the picture stays the
// same item either way. The engine belongs to a playback controller and is never created,
// stopped or released here.
Item {
    id: nativePlayer
    // A PlayerEngine, usually a controller's `player`.
    property QtObject player
    property bool allowControls: true
    readonly property alias surface: video

    function clock(seconds) {
        const whole = Math.max(0, Math.floor(seconds))
        const minutes = Math.floor(whole / 60)
        const rest = whole % 60
        return minutes + ":" + (rest < 10 ? "0" : "") + rest
    }

    Rectangle { anchors.fill: parent; color: "black" }

    VideoSurface {
        id: video
        objectName: "video-surface"
        anchors.fill: parent
        player: nativePlayer.player
    }

    Item {
        id: controls
        objectName: "player-controls"
        anchors.fill: parent
        visible: nativePlayer.allowControls

        Rectangle {
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.bottom: parent.bottom
            height: bar.implicitHeight + 24
            gradient: Gradient {
                GradientStop { position: 0; color: Qt.rgba(0, 0, 0, 0) }
                GradientStop { position: 1; color: Qt.rgba(0, 0, 0, 0.7) }
            }
        }

        RowLayout {
            id: bar
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.bottom: parent.bottom
            anchors.margins: 8
            spacing: 8

            ToolButton {
                objectName: "player-play-pause"
                Accessible.name: video.playing ? "Пауза" : "Воспроизвести"
                contentItem: Item {
                    implicitWidth: 24
                    implicitHeight: 24
                    OraSymbol { anchors.centerIn: parent; name: video.playing ? "pause.fill" : "play.fill"; size: 20; color: "white" }
                }
                background: Item {}
                onClicked: video.togglePlayback()
            }
            Label {
                objectName: "player-time"
                text: nativePlayer.clock(seek.pressed ? seek.value : video.position)
                color: "white"
                font.pixelSize: 12
                textFormat: Text.PlainText
            }
            Slider {
                id: seek
                objectName: "player-seek"
                Layout.fillWidth: true
                from: 0
                to: Math.max(video.duration, 0.001)
                enabled: video.duration > 0
                onMoved: video.seek(value)
                Binding on value { when: !seek.pressed; value: video.position }
            }
            Label {
                objectName: "player-duration"
                text: nativePlayer.clock(video.duration)
                color: "white"
                font.pixelSize: 12
                textFormat: Text.PlainText
            }
        }
    }
}
