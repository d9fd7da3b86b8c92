import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Mivora.UI
import Mivora.Features

// One episode of the anime page: the picture with a play mark, the title, and the watched
// share when the title's resume point is in this episode, else the episode's number.
AbstractButton {
    id: row
    // A JS number, not a QML int: episode numbers are 64-bit.
    property real number
    property string title
    property string thumbnail
    property bool showsProgress: false
    property real share: 0
    property int percent: 0

    objectName: "anime.episode." + number
    Accessible.name: title
    padding: 10
    background: Rectangle { radius: 18; color: Ora.surface; antialiasing: true }

    contentItem: RowLayout {
        spacing: 14

        Item {
            Layout.preferredWidth: 112
            Layout.preferredHeight: 68
            Artwork {
                anchors.fill: parent
                path: row.thumbnail
                contentMode: ArtworkItem.Fill
                radius: 12
            }
            // The mark's shadow, then the mark.
            OraSymbol {
                anchors.centerIn: parent
                anchors.horizontalCenterOffset: 1
                anchors.verticalCenterOffset: 1
                name: "play.fill"
                size: 24
                color: Qt.rgba(0, 0, 0, 0.33)
            }
            OraSymbol {
                anchors.centerIn: parent
                name: "play.fill"
                size: 22
                color: "#ffffff"
            }
        }

        ColumnLayout {
            Layout.fillWidth: true
            spacing: 5

            Label {
                Layout.fillWidth: true
                text: row.title
                font.pixelSize: 15
                font.bold: true
                color: Ora.label
                wrapMode: Text.Wrap
                maximumLineCount: 2
                elide: Text.ElideRight
                textFormat: Text.PlainText
            }
            Rectangle {
                objectName: "episode-progress"
                visible: row.showsProgress
                Layout.fillWidth: true
                implicitHeight: 4
                radius: 2
                color: Ora.tertiaryLabel
                Rectangle {
                    width: parent.width * Math.max(0, Math.min(1, row.share))
                    height: parent.height
                    radius: 2
                    color: Ora.mint
                }
            }
            Label {
                objectName: "episode-caption"
                Layout.fillWidth: true
                text: row.showsProgress ? "Просмотрено " + row.percent + "%" : "Серия " + row.number
                font.pixelSize: 12
                color: Ora.secondaryLabel
                textFormat: Text.PlainText
            }
        }
    }
}
