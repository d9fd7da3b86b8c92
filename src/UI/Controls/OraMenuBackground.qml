import QtQuick
import Mivora.UI

// The surface under a menu or a pop-up list of choices (OraMenu, the pickers' lists).
Rectangle {
    implicitWidth: 220
    implicitHeight: 44
    radius: 14
    color: Ora.elevated
    border.width: 1
    border.color: Ora.separator
}
