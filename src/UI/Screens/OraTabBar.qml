import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Mivora.UI

// The bottom tab bar: one button per entry of `tabs` ({value, title, symbol}), the selected one in mint.
// `minimized` (while the screen scrolls down) folds it to its symbols. Tab reaches each button
// (a click leaves the focus where it was) and Space selects it.
Item {
    id: bar
    property var tabs: []
    property int selection: 0
    property bool minimized: false
    // False while a cover is over the tabs: Tab passes over the bar (KeyboardFocus).
    property bool takesKeyboard: true
    signal selected(int value)

    implicitHeight: (minimized ? 40 : 58) + bottomInset
    property real bottomInset: 16
    Behavior on implicitHeight {
        enabled: !Ora.reduceMotion
        NumberAnimation { duration: 220; easing.type: Easing.OutCubic }
    }

    GlassPanel {
        anchors.fill: parent
        radius: 0
        border.width: 0
    }
    Rectangle {
        anchors.top: parent.top
        width: parent.width
        height: 1
        color: Ora.separator
    }

    RowLayout {
        anchors.fill: parent
        anchors.bottomMargin: bar.bottomInset
        spacing: 0

        Repeater {
            model: bar.tabs
            delegate: AbstractButton {
                id: button
                required property var modelData
                readonly property bool current: modelData.value === bar.selection
                objectName: "tab-" + modelData.value
                Layout.fillWidth: true
                Layout.fillHeight: true
                focusPolicy: Qt.TabFocus
                Accessible.role: Accessible.PageTab
                Accessible.name: modelData.title
                background: null
                onClicked: bar.selected(button.modelData.value)

                contentItem: Item {
                    Column {
                        anchors.centerIn: parent
                        spacing: 3
                        OraSymbol {
                            anchors.horizontalCenter: parent.horizontalCenter
                            name: button.modelData.symbol
                            size: bar.minimized ? 22 : 25
                            color: button.current ? Ora.mint : Ora.secondaryLabel
                        }
                        Text {
                            anchors.horizontalCenter: parent.horizontalCenter
                            visible: !bar.minimized
                            text: button.modelData.title
                            font.family: Ora.fontFamily
                            font.pixelSize: 11
                            font.weight: Font.Medium
                            color: button.current ? Ora.mint : Ora.secondaryLabel
                            textFormat: Text.PlainText
                        }
                    }
                }
            }
        }
    }
}
