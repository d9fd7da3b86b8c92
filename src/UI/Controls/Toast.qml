import QtQuick
import QtQuick.Controls
import Mivora.UI

// A short note over the bottom of the window that goes by itself: `show(text)`. It takes no
// focus and lets every click through, so it never stands in the way of what the user does next.
Popup {
    id: toast
    objectName: "toast"
    property string text
    property int duration: 2000

    function show(message) {
        text = message
        open()
        hide.restart()
    }

    parent: Overlay.overlay
    x: parent ? Math.round((parent.width - width) / 2) : 0
    y: parent ? parent.height - height - 110 : 0
    modal: false
    focus: false
    closePolicy: Popup.NoAutoClose
    padding: 0
    background: Rectangle {
        radius: height / 2
        color: Ora.elevated
        border.width: 1
        border.color: Ora.glassEdge
    }
    contentItem: Label {
        objectName: "toast-text"
        text: toast.text
        textFormat: Text.PlainText
        color: Ora.label
        font.pixelSize: 15
        leftPadding: 18
        rightPadding: 18
        topPadding: 10
        bottomPadding: 10
    }
    enter: Transition { NumberAnimation { property: "opacity"; from: 0; to: 1; duration: Ora.reduceMotion ? 0 : 150 } }
    exit: Transition { NumberAnimation { property: "opacity"; from: 1; to: 0; duration: Ora.reduceMotion ? 0 : 200 } }

    Timer { id: hide; interval: toast.duration; onTriggered: toast.close() }
}
