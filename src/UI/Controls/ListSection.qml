import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Mivora.UI

// One section of a settings-style list: an optional small heading over a rounded panel whose
// rows (the children) stack top to bottom.
ColumnLayout {
    id: section
    property string heading
    default property alias rows: panelRows.data

    spacing: 6

    Label {
        Layout.fillWidth: true
        Layout.leftMargin: 16
        visible: section.heading.length > 0
        text: section.heading
        font.pixelSize: 13
        font.weight: Font.DemiBold
        font.capitalization: Font.AllUppercase
        color: Ora.secondaryLabel
        textFormat: Text.PlainText
        Accessible.role: Accessible.Heading
    }

    Rectangle {
        Layout.fillWidth: true
        implicitHeight: panelRows.implicitHeight
        radius: 12
        color: Ora.surface
        ColumnLayout {
            id: panelRows
            width: parent.width
            spacing: 0
        }
    }
}
