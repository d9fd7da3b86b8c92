import QtQuick
import QtQuick.Controls
import Mivora.UI

// The app's one switch: on is a mint track with the knob at the right, off a plain track with
// the knob at the left, in either colour mode. With `text` the label stands at the left and the
// switch at the right end; without, the switch alone.
Switch {
    id: control

    Accessible.name: text
    padding: 0
    spacing: 12

    indicator: Rectangle {
        objectName: "switch-track"
        implicitWidth: 51
        implicitHeight: 31
        x: control.text.length > 0 ? control.width - width - control.rightPadding : control.leftPadding
        y: control.topPadding + (control.availableHeight - height) / 2
        radius: height / 2
        color: control.checked ? Ora.mint : (Ora.dark ? Ora.elevated : Ora.separator)
        opacity: control.enabled ? 1 : 0.5
        Rectangle {
            objectName: "switch-knob"
            width: 27
            height: 27
            radius: 13.5
            x: control.checked ? parent.width - width - 2 : 2
            y: 2
            color: "white"
            Behavior on x { enabled: !Ora.reduceMotion; NumberAnimation { duration: 150 } }
        }
    }
    // Holds the track's room too, so the switch is as wide as its label and track together.
    contentItem: Label {
        text: control.text
        rightPadding: control.indicator.width + (control.text.length > 0 ? control.spacing : 0)
        verticalAlignment: Text.AlignVCenter
        wrapMode: Text.Wrap
        font: control.font
        color: Ora.label
        textFormat: Text.PlainText
    }
}
