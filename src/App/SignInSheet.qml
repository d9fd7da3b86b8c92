import QtQuick
import QtQuick.Controls
import Mivora.UI

// The sign-in sheet: slides up from the bottom with a drag indicator; a swipe down or a tap
// outside closes it. Its content is the sign-in screen, built anew for every presentation; a
// screen with a `busy` property keeps the sheet up while it is true, and its
// `closeRequested` signal closes the sheet. The screen is the file `source` with `properties`,
// loaded at each presentation, so that start-up does not compile it.
Drawer {
    id: sheet
    property url source
    property var properties: ({})
    readonly property Item content: screenLoader.item
    readonly property bool busy: content !== null && content.busy === true

    onVisibleChanged: if (visible && source.toString() !== "") screenLoader.setSource(source, properties)

    parent: Overlay.overlay
    edge: Qt.BottomEdge
    width: parent ? parent.width : 0
    height: parent ? parent.height - 52 : 0
    dragMargin: 0
    modal: true
    interactive: !busy
    closePolicy: busy ? Popup.NoAutoClose : Popup.CloseOnEscape | Popup.CloseOnPressOutside
    Overlay.modal: Rectangle { color: Ora.dim }
    ModalKeyboard { popup: sheet }

    background: Rectangle {
        color: Ora.background
        radius: 14
        // Square off the bottom corners.
        Rectangle { anchors.bottom: parent.bottom; width: parent.width; height: parent.radius; color: parent.color }
    }

    Item {
        anchors.fill: parent
        Rectangle {
            objectName: "drag-indicator"
            anchors.top: parent.top
            anchors.topMargin: 6
            anchors.horizontalCenter: parent.horizontalCenter
            width: 36
            height: 5
            radius: 2.5
            color: Ora.tertiaryLabel
        }
        Loader {
            id: screenLoader
            anchors.fill: parent
            anchors.topMargin: 14
            active: sheet.visible
        }
        Connections {
            target: screenLoader.item
            ignoreUnknownSignals: true
            function onCloseRequested() { sheet.close() }
        }
    }
}
