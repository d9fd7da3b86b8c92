import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Mivora.UI

// The app-wide alert: title "Mivora", the message, one button "Понятно", which has the keyboard.
Popup {
    id: alert
    property string message

    parent: Overlay.overlay
    modal: true
    closePolicy: Popup.CloseOnEscape
    anchors.centerIn: parent
    width: 280
    padding: 0
    Overlay.modal: Rectangle { color: Ora.dim }
    background: Rectangle { radius: 14; color: Ora.elevated }

    enter: Transition {
        NumberAnimation { property: "scale"; from: Ora.reduceMotion ? 1 : 1.1; to: 1; duration: Ora.reduceMotion ? 0 : 200; easing.type: Easing.OutCubic }
        NumberAnimation { property: "opacity"; from: 0; to: 1; duration: Ora.reduceMotion ? 0 : 160 }
    }

    // The content is made the first time it shows, so that start-up makes none of it.
    property bool shown: false
    onAboutToShow: shown = true
    ModalKeyboard { popup: alert; first: content.item ? content.item.first : null }
    contentItem: Loader {
        id: content
        active: alert.shown
        sourceComponent: ColumnLayout {
            readonly property Item first: ok
            spacing: 0
            Label {
                Layout.fillWidth: true
                Layout.topMargin: 20
                Layout.leftMargin: 16
                Layout.rightMargin: 16
                text: "Mivora"
                horizontalAlignment: Text.AlignHCenter
                font.pixelSize: 17
                font.weight: Font.DemiBold
                color: Ora.label
                textFormat: Text.PlainText
            }
            Label {
                objectName: "alert-message"
                Layout.fillWidth: true
                Layout.topMargin: 4
                Layout.leftMargin: 16
                Layout.rightMargin: 16
                Layout.bottomMargin: 20
                text: alert.message
                wrapMode: Text.WordWrap
                horizontalAlignment: Text.AlignHCenter
                font.pixelSize: 13
                color: Ora.label
                textFormat: Text.PlainText
            }
            Rectangle { Layout.fillWidth: true; implicitHeight: 1; color: Ora.separator }
            AbstractButton {
                id: ok
                objectName: "alert-ok"
                Layout.fillWidth: true
                implicitHeight: 44
                text: "Понятно"
                background: Rectangle { color: parent.pressed ? Ora.surface : "transparent"; radius: 14 }
                contentItem: Text {
                    text: parent.text
                    horizontalAlignment: Text.AlignHCenter
                    verticalAlignment: Text.AlignVCenter
                    font.pixelSize: 17
                    font.weight: Font.DemiBold
                    color: Ora.mint
                    textFormat: Text.PlainText
                }
                onClicked: alert.close()
            }
        }
    }
}
