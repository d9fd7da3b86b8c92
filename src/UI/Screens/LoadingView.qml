import QtQuick
import QtQuick.Controls
import Mivora.UI

// A titled progress indicator, centred, the full width and at least 220 high.
Item {
    id: loadingView
    property string title

    implicitWidth: 320
    implicitHeight: Math.max(220, column.implicitHeight)

    Column {
        id: column
        anchors.centerIn: parent
        spacing: 10

        BusyIndicator {
            anchors.horizontalCenter: parent.horizontalCenter
            running: loadingView.visible
            palette.dark: Ora.mint
        }
        Label {
            anchors.horizontalCenter: parent.horizontalCenter
            text: loadingView.title
            font.pixelSize: 15
            color: Ora.secondaryLabel
            textFormat: Text.PlainText
        }
    }
}
