import QtQuick
import Mivora.UI

// A picture of the service by its media path: a soft placeholder with a progress indicator while
// it loads, a failure symbol when it cannot, then the image, fitted or filled, clipped to `radius`.
//   Artwork { path: anime.poster; contentMode: ArtworkItem.Fill; radius: 18 }
// With "-testArtwork" it is visible to accessibility (as the item over it) with its state's label
// and identifier.
// Grids make hundreds of these: the item draws the placeholder, the indicator and the symbol
// itself (see ArtworkItem), so a picture is one item.
ArtworkItem {
    id: artwork

    implicitWidth: 120
    implicitHeight: 180

    // Only made with "-testArtwork": an accessible item per picture is not free.
    Loader {
        anchors.fill: artwork
        active: artwork.exposesAccessibility
        sourceComponent: Item {
            Accessible.role: Accessible.Graphic
            Accessible.name: artwork.accessibilityLabel
            Accessible.description: artwork.accessibilityIdentifier
        }
    }
}
