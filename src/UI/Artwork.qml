import QtQuick
import QtQuick.Controls
import Mivora.UI

// A picture of the service by its media path: a soft placeholder with a progress indicator while
// it loads, a failure symbol when it cannot, then the image, fitted or filled, clipped to `radius`.
//   Artwork { path: anime.poster; contentMode: ArtworkItem.Fill; radius: 18 }
// With "-testArtwork" it is visible to accessibility with its state's label and identifier.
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
        anchors.fill: parent
        radius: image.radius
        visible: !image.loaded
        antialiasing: true
        gradient: Gradient {
            GradientStop { position: 0; color: Qt.lighter(Ora.surface, Ora.dark ? 1.35 : 1.02) }
            GradientStop { position: 1; color: Qt.darker(Ora.surface, Ora.dark ? 1.0 : 1.04) }
        }
    }

    BusyIndicator {
        anchors.centerIn: parent
        width: Math.min(40, artwork.width * 0.5)
        height: width
        running: image.loading
        visible: running
        palette.dark: Ora.mint
    }

    OraSymbol {
        anchors.centerIn: parent
        visible: !image.loaded && !image.loading
        name: image.symbol
        size: Math.min(26, artwork.width * 0.4)
        color: Ora.tertiaryLabel
    }

    ArtworkItem {
        id: image
        anchors.fill: parent
    }

    Accessible.ignored: !image.exposesAccessibility
    Accessible.role: Accessible.Graphic
    Accessible.name: image.accessibilityLabel
    Accessible.description: image.accessibilityIdentifier
}
