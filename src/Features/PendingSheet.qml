import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Mivora.UI

// The watch-party sheet until party creation is built: its title, "Отмена" and a note.
Item {
    id: sheet
    property var anime: null
    property var store: null
    signal closeRequested()

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 20
        spacing: 16

        RowLayout {
            Layout.fillWidth: true
            Button {
                objectName: "party-cancel"
                text: "Отмена"
                flat: true
                palette.buttonText: Ora.mint
                onClicked: sheet.closeRequested()
            }
            Label {
                Layout.fillWidth: true
                text: "Смотреть вместе"
                horizontalAlignment: Text.AlignHCenter
                font.pixelSize: 17
                font.weight: Font.DemiBold
                color: Ora.label
                textFormat: Text.PlainText
            }
            Item { implicitWidth: 60 }
        }
        OraSymbol {
            Layout.alignment: Qt.AlignHCenter
            name: "person.2.fill"
            size: 44
            color: Ora.mint
        }
        Label {
            Layout.fillWidth: true
            text: "Комнаты для совместного просмотра появятся в одной из следующих версий Mivora."
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.WordWrap
            font.pixelSize: 15
            color: Ora.secondaryLabel
            textFormat: Text.PlainText
        }
        Item { Layout.fillHeight: true }
    }
}
