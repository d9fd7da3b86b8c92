import QtQuick
import QtQuick.Controls
import Mivora.UI

// A list row that a tap opens and Tab reaches (list rows take no focus of their own). It draws
// its own fill, a faint one while pressed and none otherwise, never the style's focus fill: the
// keyboard's focus shows as the house ring (FocusRing), readable in both modes.
//   RowDelegate { width: list.width; onClicked: model.open(modelData); contentItem: RowLayout { … } }
ItemDelegate {
    id: row
    focusPolicy: Qt.StrongFocus
    background: Rectangle {
        color: row.down ? Qt.rgba(Ora.label.r, Ora.label.g, Ora.label.b, 0.12) : "transparent"
    }
}
