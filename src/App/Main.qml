import QtQuick
import QtQuick.Controls
import Mivora.UI
import Mivora.App

// The one window, dark or light as the appearance setting says, showing RootView. The app gives it
// its size and place before it shows (WindowPlacement: phone-sized where the screen has room).
// Everything it shows reads the app's services from the environment (AppEnvironment).
OraWindow {
    id: window

    width: 390
    height: 844
    minimumWidth: 320
    minimumHeight: 560
    title: "Mivora"

    Binding { target: Ora; property: "dark"; value: AppEnvironment.appearance.dark }
    Binding { target: Ora; property: "reduceMotion"; value: AppEnvironment.appearance.reduceMotion }
    Binding { target: Ora; property: "reduceTransparency"; value: AppEnvironment.appearance.reduceTransparency }

    RootView {
        anchors.fill: parent
    }
}
