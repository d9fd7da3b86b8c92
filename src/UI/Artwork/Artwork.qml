import QtQuick
import Mivora.UI

// A picture of the service by its media path: a soft placeholder with a progress indicator while
// it loads, a failure symbol when it cannot, then the image, fitted or filled, clipped to `radius`.
//   Artwork { path: anime.poster; contentMode: ArtworkItem.Fill; radius: 18 }
// With "-testArtwork" it is visible to accessibility with its state's label and identifier
// (ArtworkAccessibility, made by the item only then).
// Grids make hundreds of these: the item draws the placeholder, the indicator and the symbol
// itself (see ArtworkItem), so a picture is one item.
ArtworkItem {
    implicitWidth: 120
    implicitHeight: 180
}
