import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Mivora.UI

// What guests see where an account is needed: a button that opens the sign-in sheet.
Item {
    id: prompt
    property string message

    implicitWidth: 320
    implicitHeight: content.implicitHeight + 48

    ColumnLayout {
        id: content
        anchors.centerIn: parent
        width: Math.min(prompt.width - 48, 340)
        spacing: 12

        OraSymbol {
            Layout.alignment: Qt.AlignHCenter
            name: "person.crop.circle"
            size: 52
            color: Ora.secondaryLabel
        }
        Label {
            Layout.fillWidth: true
            text: "Твой мир Mivora"
            horizontalAlignment: Text.AlignHCenter
            font.pixelSize: 22
            font.bold: true
            color: Ora.label
            textFormat: Text.PlainText
        }
        Label {
            Layout.fillWidth: true
            text: prompt.message
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            font.pixelSize: 15
            color: Ora.secondaryLabel
            textFormat: Text.PlainText
        }
        Button {
            objectName: "sign-in"
            Layout.alignment: Qt.AlignHCenter
            Layout.topMargin: 6
            text: "Войти или зарегистрироваться"
            palette.buttonText: "#ffffff"
            font.weight: Font.DemiBold
            background: Rectangle { radius: height / 2; color: Ora.mint; opacity: parent.down ? 0.8 : 1 }
            // The store compares: an open sheet stays as it is.
            onClicked: if (AppEnvironment.store) AppEnvironment.store.showAuthentication = true
        }
    }
}
