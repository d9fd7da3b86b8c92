import QtQuick
import QtQuick.Controls
import Mivora.UI

// The app's window, in the house colours of the current mode: the palette gives every role the
// style reads (fills of focus, presses and checks included), so no control falls back to the
// style's light defaults on a dark window. Its content is the root view (Main.qml).
//   OraWindow { RootView { anchors.fill: parent } }
ApplicationWindow {
    color: Ora.background

    palette.highlight: Ora.mint
    palette.highlightedText: "#000000"
    palette.window: Ora.background
    palette.windowText: Ora.label
    palette.base: Ora.surface
    palette.alternateBase: Ora.elevated
    palette.text: Ora.label
    palette.placeholderText: Ora.tertiaryLabel
    palette.button: Ora.surface
    palette.buttonText: Ora.label
    palette.brightText: Ora.label
    palette.link: Ora.mint
    palette.toolTipBase: Ora.elevated
    palette.toolTipText: Ora.label
    // Shades from the surface towards the label, in the order the style expects them.
    palette.light: Ora.elevated
    palette.midlight: Ora.dark ? "#3a3a3c" : "#e5e5ea"
    palette.mid: Ora.dark ? "#48484a" : "#c7c7cc"
    palette.dark: Ora.dark ? "#636366" : "#8e8e93"
    palette.shadow: "#000000"
    font.family: Ora.fontFamily
}
