import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Mivora.UI
import Mivora.Features

// One input row of the sign-in screen: a small title over a rounded box with an icon and the
// input. The title is only for the eye; the input carries the same text as its placeholder.
ColumnLayout {
    id: row
    property string title
    property string symbol
    property bool secure: false
    property int inputHints: Qt.ImhNone
    property int enterKey: Qt.EnterKeyNext
    property alias text: input.text
    readonly property alias input: input
    signal edited(string text)
    signal returnPressed()
    signal focused()

    spacing: 8

    Text {
        text: row.title
        font.family: Ora.fontFamily
        font.pixelSize: 12
        font.weight: Font.Medium
        color: Ora.secondaryLabel
        textFormat: Text.PlainText
        Accessible.ignored: true
    }

    Rectangle {
        Layout.fillWidth: true
        implicitHeight: Math.max(54, input.implicitHeight + 32)
        radius: 18
        color: Qt.rgba(Ora.surface.r, Ora.surface.g, Ora.surface.b, 0.85)
        border.width: 1
        border.color: Qt.rgba(Ora.label.r, Ora.label.g, Ora.label.b, input.activeFocus ? 0.16 : 0.06)
        antialiasing: true

        RowLayout {
            anchors.fill: parent
            anchors.leftMargin: 16
            anchors.rightMargin: 16
            spacing: 14

            Item {
                Layout.preferredWidth: 22
                Layout.preferredHeight: 22
                OraSymbol { anchors.centerIn: parent; name: row.symbol; size: 20; color: Ora.mint }
            }
            OraTextField {
                id: input
                Layout.fillWidth: true
                padding: 0
                background: null
                font.family: Ora.fontFamily
                font.pixelSize: 17
                color: Ora.label
                placeholderText: row.title
                placeholderTextColor: Ora.tertiaryLabel
                selectionColor: Ora.mint
                selectedTextColor: "#000000"
                echoMode: row.secure ? TextInput.Password : TextInput.Normal
                passwordCharacter: "•"
                // No capitals, no corrections: names, addresses and passwords go as typed.
                inputMethodHints: row.inputHints | Qt.ImhNoAutoUppercase | Qt.ImhNoPredictiveText
                                  | (row.secure ? Qt.ImhSensitiveData | Qt.ImhHiddenText : 0)
                EnterKey.type: row.enterKey
                Accessible.name: row.title
                onTextEdited: row.edited(text)
                onAccepted: row.returnPressed()
                onActiveFocusChanged: if (activeFocus) row.focused()
            }
        }
    }
}
