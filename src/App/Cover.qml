import QtQuick
import Mivora.UI

// A full-screen presentation over the tabs. Built anew whenever `key` changes to another
// non-empty value; gone while it is empty. Its screen calls `close()` (or emits `closed`).
// The screen is `screen`, or the file `source` with `properties` (loaded at first presentation,
// so that start-up does not compile it).
Item {
    id: cover
    property string key
    property Component screen
    property url source
    property var properties: ({})
    signal closeRequested()

    anchors.fill: parent
    visible: loader.active

    onKeyChanged: {
        loader.active = false
        if (key !== "") {
            if (source.toString() !== "")
                loader.setSource(source, properties)
            loader.active = true
            if (!Ora.reduceMotion)
                slideUp.restart()
        }
    }

    // Nothing underneath takes touches while a cover shows.
    MouseArea { anchors.fill: parent; enabled: loader.active; hoverEnabled: true }

    Loader {
        id: loader
        width: parent.width
        height: parent.height
        active: false
        sourceComponent: cover.screen
    }
    Connections {
        target: loader.item
        ignoreUnknownSignals: true
        function onCloseRequested() { cover.closeRequested() }
    }
    NumberAnimation {
        id: slideUp
        target: loader
        property: "y"
        from: cover.height
        to: 0
        duration: Ora.springDuration
        easing.type: Ora.springEasing
    }
}
