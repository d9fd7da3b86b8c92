import QtQuick
import Mivora.UI

// The poster card of an anime: a 2:3 poster with the rating badge, the title (always two lines
// high, so metadata lines of one row align) and the metadata line.
// Grids make a card per title as they scroll, so it is flat: a column of plain items, texts
// without controls around them, a badge drawn as one item, and bindings the QML compiler can type.
Column {
    id: card
    property var anime
    readonly property string ratingText: card.anime ? RatingText.format(card.anime.rating) : ""

    spacing: 8

    Artwork {
        id: poster
        width: card.width
        height: card.width * 3 / 2
        path: card.anime ? card.anime.poster : ""
        contentMode: ArtworkItem.Fill
        radius: 18

        // The rating badge over the top-leading corner.
        RatingBadge {
            objectName: "rating-badge"
            x: 8
            y: 8
            text: card.ratingText
        }
    }

    Text {
        width: card.width
        height: 38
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

    Text {
        width: card.width
        text: card.anime ? card.anime.metadata : ""
        font.pixelSize: 12
        color: Ora.secondaryLabel
        maximumLineCount: 1
        elide: Text.ElideRight
        textFormat: Text.PlainText
    }
}
