import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Mivora.UI

// A content-unavailable view: a large symbol over a title and an optional description, centred.
ColumnLayout {
    id: unavailable
    property string title
    property string symbol
    property string description

    spacing: 10

    OraSymbol {
        Layout.alignment: Qt.AlignHCenter
        Layout.topMargin: 32
        name: unavailable.symbol
        size: 44
        color: Ora.secondaryLabel
    }
    Label {
        objectName: "unavailable-title"
        Layout.fillWidth: true
        Layout.leftMargin: 24
        Layout.rightMargin: 24
        text: unavailable.title
        horizontalAlignment: Text.AlignHCenter
        wrapMode: Text.Wrap
        font.pixelSize: 20
        font.bold: true
        color: Ora.label
        textFormat: Text.PlainText
    }
    Label {
        objectName: "unavailable-description"
        Layout.fillWidth: true
        Layout.leftMargin: 24
        Layout.rightMargin: 24
        Layout.bottomMargin: 32
        visible: unavailable.description !== ""
        text: unavailable.description
        horizontalAlignment: Text.AlignHCenter
        wrapMode: Text.Wrap
        font.pixelSize: 15
        color: Ora.secondaryLabel
        textFormat: Text.PlainText
    }
}
