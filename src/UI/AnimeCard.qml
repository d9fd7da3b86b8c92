import QtQuick
import Mivora.UI

// The poster card of an anime: a 2:3 poster with the rating badge, the title (always two lines
// high, so metadata lines of one row align) and the metadata line.
// Grids make a card per title as they scroll, so it is flat: its parts are laid out by the card
// (AnimeCardItem) in this order, texts stand without controls around them, the badge is one item,
// and the bindings read the card's typed fields, which the QML compiler compiles.
AnimeCardItem {
    id: card

    Artwork {
        path: card.poster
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
        height: 38
        verticalAlignment: Text.AlignTop
        text: card.title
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
        text: card.metadata
        font.pixelSize: 12
        color: Ora.secondaryLabel
        maximumLineCount: 1
        elide: Text.ElideRight
        textFormat: Text.PlainText
    }
}
