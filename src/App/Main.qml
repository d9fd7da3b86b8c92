import QtQuick
import QtQuick.Controls
import Mivora.UI
import Mivora.App

// The one window: phone-sized, dark or light as the appearance setting says, showing RootView.
// Everything it shows reads the app's services from the environment (AppEnvironment).
ApplicationWindow {
    id: window

    width: 390
    height: 844
    minimumWidth: 320
    minimumHeight: 560
    title: "Mivora"
    color: Ora.background

    palette.highlight: Ora.mint
    palette.window: Ora.background
    palette.windowText: Ora.label
    palette.base: Ora.surface
    palette.text: Ora.label
    palette.button: Ora.surface
    palette.buttonText: Ora.label
    font.family: Ora.fontFamily

    Binding { target: Ora; property: "dark"; value: AppEnvironment.appearance.dark }
    Binding { target: Ora; property: "reduceMotion"; value: AppEnvironment.appearance.reduceMotion }
    Binding { target: Ora; property: "reduceTransparency"; value: AppEnvironment.appearance.reduceTransparency }

    RootView {
        anchors.fill: parent
    }
}
