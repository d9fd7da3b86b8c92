import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Mivora.UI

// A titled screen that stands in for one that is not built yet.
Page {
    id: page
    property string symbol
    property string message: "Этот раздел появится в одной из следующих версий Mivora."
    // Room kept free at the header's right for a button laid over it (a cover's close button).
    property real headerTrailingInset: 0

    background: Rectangle { color: Ora.background }

    header: Label {
        objectName: "screen-title"
        text: page.title
        font.family: Ora.fontFamily
        font.pixelSize: 34
        font.weight: Font.Bold
        color: Ora.label
        leftPadding: 20
        rightPadding: 20 + page.headerTrailingInset
        topPadding: 18
        bottomPadding: 8
        elide: Text.ElideRight
        textFormat: Text.PlainText
        background: Rectangle { color: Ora.background }
    }

    ColumnLayout {
        anchors.centerIn: parent
        width: Math.min(parent.width - 48, 320)
        spacing: 14

        Item {
            Layout.alignment: Qt.AlignHCenter
            implicitWidth: 96
            implicitHeight: 96
            OraGradient { anchors.fill: parent; radius: 28; opacity: 0.9 }
            OraSymbol { anchors.centerIn: parent; name: page.symbol; size: 44; color: "#ffffff" }
        }
        Label {
            Layout.fillWidth: true
            Layout.topMargin: 6
            text: page.title
            horizontalAlignment: Text.AlignHCenter
            font.family: Ora.fontFamily
            font.pixelSize: 22
            font.weight: Font.DemiBold
            color: Ora.label
            wrapMode: Text.Wrap
            maximumLineCount: 3
            elide: Text.ElideRight
            textFormat: Text.PlainText
        }
        Label {
            Layout.fillWidth: true
            text: page.message
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.WordWrap
            font.family: Ora.fontFamily
            font.pixelSize: 15
            color: Ora.secondaryLabel
            textFormat: Text.PlainText
        }
    }
}
