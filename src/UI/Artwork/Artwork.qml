import QtQuick
import QtQuick.Controls.Basic.impl
import Mivora.UI

// A picture of the service by its media path: a soft placeholder with a progress indicator while
// it loads, a failure symbol when it cannot, then the image, fitted or filled, clipped to `radius`.
//   Artwork { path: anime.poster; contentMode: ArtworkItem.Fill; radius: 18 }
// With "-testArtwork" it is visible to accessibility (as the item over it) with its state's label
// and identifier.
// Grids make hundreds of these: the placeholder shares one gradient, the progress indicator is
// the bare spinning item, and the symbol exists only while it shows (not while loading).
Item {
    id: artwork
    property alias path: image.path
    property alias contentMode: image.contentMode
    property alias radius: image.radius
    readonly property alias loading: image.loading
    readonly property alias failed: image.failed
    readonly property alias loaded: image.loaded
    readonly property alias accessibilityIdentifier: image.accessibilityIdentifier

    implicitWidth: 120
    implicitHeight: 180

    Rectangle {
        anchors.fill: artwork
        radius: image.radius
        visible: !image.loaded
        antialiasing: true
        gradient: Ora.surfaceGradient
    }

    BusyIndicatorImpl {
        anchors.centerIn: artwork
        // The platform indicator's size inside its 6-point padding.
        width: Math.max(0, Math.min(40, artwork.width * 0.5) - 12)
        height: width
        running: image.loading
        visible: image.loading
        pen: Ora.mint
        fill: Ora.mint
    }

    // The image item decides whether it loads before this loader completes (the last declared
    // completes first), so a card that starts loading never makes the symbol.
    Loader {
        anchors.centerIn: artwork
        active: !image.loaded && !image.loading
        sourceComponent: OraSymbol {
            name: image.symbol
            size: Math.min(26, artwork.width * 0.4)
            color: Ora.tertiaryLabel
        }
    }

    ArtworkItem {
        id: image
        anchors.fill: artwork
    }

    // Only made with "-testArtwork": an accessible item per picture is not free.
    Loader {
        anchors.fill: artwork
        active: image.exposesAccessibility
        sourceComponent: Item {
            Accessible.role: Accessible.Graphic
            Accessible.name: image.accessibilityLabel
            Accessible.description: image.accessibilityIdentifier
        }
    }
}
