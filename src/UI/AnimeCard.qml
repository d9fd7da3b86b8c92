import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Mivora.UI

// The poster card of an anime: a 2:3 poster with the rating badge, the title (always two lines
// high, so metadata lines of one row align) and the metadata line.
ColumnLayout {
    id: card
    property var anime
    readonly property string ratingText: card.anime ? RatingText.format(card.anime.rating) : ""

    spacing: 8

    Item {
        id: poster
        Layout.fillWidth: true
        Layout.preferredHeight: width * 3 / 2

        Artwork {
            anchors.fill: parent
            path: card.anime ? card.anime.poster : ""
            contentMode: ArtworkItem.Fill
            radius: 18
        }

        Rectangle {
            objectName: "rating-badge"
            visible: card.ratingText !== ""
            x: 8
            y: 8
            width: badgeRow.implicitWidth + 16
            height: badgeRow.implicitHeight + 10
            radius: height / 2
            color: Qt.rgba(0, 0, 0, 0.65)
            antialiasing: true

            Row {
                id: badgeRow
                anchors.centerIn: parent
                spacing: 4
                OraSymbol {
                    anchors.verticalCenter: parent.verticalCenter
                    name: "star.fill"
                    size: 11
                    color: "#ffffff"
                }
                Label {
                    text: card.ratingText
                    font.pixelSize: 12
                    font.bold: true
                    color: "#ffffff"
                    textFormat: Text.PlainText
                }
            }
        }
    }

    Label {
        Layout.fillWidth: true
        Layout.preferredHeight: 38
        verticalAlignment: Text.AlignTop
        text: card.anime ? card.anime.title : ""
        font.pixelSize: 15
        font.weight: Font.DemiBold
        // Two lines fit the 38-point frame.
        lineHeightMode: Text.FixedHeight
        lineHeight: 18
        color: Ora.label
        wrapMode: Text.Wrap
        maximumLineCount: 2
        elide: Text.ElideRight
        textFormat: Text.PlainText
    }

    Label {
        Layout.fillWidth: true
        text: card.anime ? card.anime.metadata : ""
        font.pixelSize: 12
        color: Ora.secondaryLabel
        maximumLineCount: 1
        elide: Text.ElideRight
        textFormat: Text.PlainText
    }
}
