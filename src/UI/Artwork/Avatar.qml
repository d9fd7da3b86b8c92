import QtQuick
import Mivora.UI

// A user's picture: a filled circular artwork of `size` with a thin mint ring inside its edge.
Item {
    id: avatar
    property string path
    property real size: 40

    width: size
    height: size
    implicitWidth: size
    implicitHeight: size

    Artwork {
        anchors.fill: parent
        path: avatar.path
        contentMode: ArtworkItem.Fill
        radius: avatar.size / 2
    }

    Rectangle {
        anchors.fill: parent
        radius: width / 2
        color: "transparent"
        border.width: 1
        border.color: Qt.rgba(Ora.mint.r, Ora.mint.g, Ora.mint.b, 0.25)
        antialiasing: true
    }
}
