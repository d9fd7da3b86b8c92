import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Mivora.UI
import Mivora.Features

// The card of one news item (a news object of the service as plain QML data): its picture when
// it has one, the title, up to three lines of its text and its date as the service wrote it.
// Screens use it as the label of a link to the article (NewsDetailView with `card.newsID`).
Rectangle {
    id: row
    property var item
    readonly property alias card: card

    implicitWidth: 320
    implicitHeight: column.implicitHeight + 32
    radius: 26
    color: Ora.surface
    antialiasing: true

    NewsCard {
        id: card
        item: row.item
    }

    ColumnLayout {
        id: column
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.margins: 16
        spacing: 12

        Artwork {
            objectName: "news-image"
            Layout.fillWidth: true
            Layout.preferredHeight: 180
            visible: card.image !== ""
            path: card.image
            contentMode: ArtworkItem.Fill
            radius: 18
        }
        Label {
            objectName: "news-title"
            Layout.fillWidth: true
            text: card.title
            font.family: Ora.fontFamily
            font.pixelSize: 17
            font.weight: Font.DemiBold
            color: Ora.label
            wrapMode: Text.Wrap
            textFormat: Text.PlainText
        }
        Label {
            objectName: "news-text"
            Layout.fillWidth: true
            text: card.text
            font.family: Ora.fontFamily
            font.pixelSize: 15
            color: Ora.secondaryLabel
            wrapMode: Text.Wrap
            maximumLineCount: 3
            elide: Text.ElideRight
            textFormat: Text.PlainText
        }
        Label {
            objectName: "news-date"
            Layout.fillWidth: true
            text: card.dateLine
            font.family: Ora.fontFamily
            font.pixelSize: 12
            color: Ora.tertiaryLabel
            elide: Text.ElideRight
            textFormat: Text.PlainText
        }
    }
}
