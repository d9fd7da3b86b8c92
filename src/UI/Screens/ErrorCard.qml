import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Mivora.UI

// A failed load: the message on a rounded surface, with "Повторить" only when `retry` is given.
Item {
    id: errorCard
    property string message
    property var retry: null
    readonly property bool retries: typeof retry === "function"

    implicitWidth: 320
    implicitHeight: panel.implicitHeight + 32

    Rectangle {
        id: panel
        anchors.fill: parent
        anchors.margins: 16
        implicitHeight: content.implicitHeight + 48
        radius: 24
        color: Ora.surface
        antialiasing: true

        ColumnLayout {
            id: content
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            anchors.margins: 24
            spacing: 12

            OraSymbol {
                Layout.alignment: Qt.AlignHCenter
                name: "wifi.exclamationmark"
                size: 34
                color: Ora.mint
            }
            Label {
                Layout.fillWidth: true
                text: errorCard.message
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
                font.pixelSize: 15
                color: Ora.label
                textFormat: Text.PlainText
            }
            Button {
                objectName: "retry"
                Layout.alignment: Qt.AlignHCenter
                visible: errorCard.retries
                text: "Повторить"
                background: GlassPanel { radius: height / 2 }
                onClicked: errorCard.retry()
            }
        }
    }
}
