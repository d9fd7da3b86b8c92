import QtQuick
import Mivora.UI

// Over an artwork made with "-testArtwork": visible to accessibility as a picture with the
// artwork's state as its label ("Изображение загружено"…) and identifier ("artwork.loaded"…).
// The artwork makes it itself, only then: an accessible item per picture is not free.
Item {
    required property ArtworkItem artwork

    anchors.fill: parent
    Accessible.role: Accessible.Graphic
    Accessible.name: artwork.accessibilityLabel
    Accessible.description: artwork.accessibilityIdentifier
}
