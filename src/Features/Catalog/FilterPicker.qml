import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Mivora.UI
import Mivora.Features

// One picker row of a form: the title, the chosen option's label, and a menu of the options
// ({label, value}). A value that matches no option stays as it is and shows no label.
Item {
    id: picker
    property string title
    property var options: []
    property string value
    readonly property int chosenIndex: {
        for (let i = 0; i < options.length; ++i)
            if (options[i].value === value)
                return i
        return -1
    }
    readonly property string chosenLabel: chosenIndex >= 0 ? options[chosenIndex].label : ""
    signal chosen(string value)

    implicitHeight: 46
    Accessible.role: Accessible.ComboBox
    Accessible.name: title
    Accessible.description: chosenLabel

    // Opens the menu; tests call it too.
    function open() { menu.popup(row, row.width - menu.width - 8, row.height) }

    Rectangle {
        anchors.left: parent.left
        anchors.leftMargin: 16
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        height: 1
        color: Ora.separator
    }

    RowLayout {
        id: row
        anchors.fill: parent
        anchors.leftMargin: 16
        anchors.rightMargin: 16
        spacing: 8
        Label {
            Layout.fillWidth: true
            text: picker.title
            font.family: Ora.fontFamily
            font.pixelSize: 17
            color: Ora.label
            textFormat: Text.PlainText
        }
        Label {
            objectName: "chosen"
            text: picker.chosenLabel
            font.family: Ora.fontFamily
            font.pixelSize: 17
            color: Ora.secondaryLabel
            textFormat: Text.PlainText
        }
        Label {
            text: "⌄"
            font.pixelSize: 15
            color: Ora.secondaryLabel
            textFormat: Text.PlainText
        }
    }
    TapHandler { onTapped: picker.open() }

    OraMenu {
        id: menu
        objectName: "menu"
        Repeater {
            model: picker.options
            delegate: PlainMenuItem {
                required property var modelData
                required property int index
                objectName: "option-" + index
                text: modelData.label
                checkable: true
                checked: index === picker.chosenIndex
                onTriggered: picker.chosen(modelData.value)
            }
        }
    }
}
