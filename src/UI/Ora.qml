pragma Singleton
import QtQuick

// The design vocabulary: colours, the brand gradient's stops and the standard spring.
// The window sets dark, reduceMotion and reduceTransparency from the app's Appearance.
QtObject {
    property bool dark: true
    property bool reduceMotion: false
    property bool reduceTransparency: false

    // Same in light and dark mode.
    readonly property color mint: Qt.rgba(0.02, 0.78, 0.73, 1)
    readonly property color pink: Qt.rgba(1.0, 0.27, 0.55, 1)
    readonly property color blue: Qt.rgba(0.23, 0.55, 1.0, 1)
    readonly property var gradientStops: [mint, blue, pink]

    // The soft single-colour gradient of `surface` behind a picture that has not arrived, one
    // object shared by every placeholder.
    readonly property Gradient surfaceGradient: Gradient {
        GradientStop { position: 0; color: Qt.lighter(surface, dark ? 1.35 : 1.02) }
        GradientStop { position: 1; color: Qt.darker(surface, dark ? 1.0 : 1.04) }
    }

    // System backgrounds and labels of each mode.
    readonly property color background: dark ? "#000000" : "#ffffff"
    readonly property color surface: dark ? "#1c1c1e" : "#f2f2f7"
    readonly property color elevated: dark ? "#2c2c2e" : "#ffffff"
    readonly property color label: dark ? "#ffffff" : "#000000"
    readonly property color secondaryLabel: dark ? Qt.rgba(0.92, 0.92, 0.96, 0.6) : Qt.rgba(0.24, 0.24, 0.26, 0.6)
    readonly property color tertiaryLabel: dark ? Qt.rgba(0.92, 0.92, 0.96, 0.3) : Qt.rgba(0.24, 0.24, 0.26, 0.3)
    readonly property color separator: dark ? Qt.rgba(0.33, 0.33, 0.35, 0.6) : Qt.rgba(0.24, 0.24, 0.26, 0.29)
    readonly property color destructive: dark ? "#ff453a" : "#ff3b30"
    readonly property color glass: dark ? Qt.rgba(0.11, 0.11, 0.12, 0.78) : Qt.rgba(0.98, 0.98, 0.99, 0.8)
    readonly property color glassEdge: dark ? Qt.rgba(1, 1, 1, 0.1) : Qt.rgba(0, 0, 0, 0.08)
    readonly property color dim: Qt.rgba(0, 0, 0, dark ? 0.55 : 0.35)

    // The standard spring (response 0.42 s, damping 0.86) as a duration and an easing.
    readonly property int springDuration: 420
    readonly property int springEasing: Easing.OutCubic

    // The interface family, as the app's start chose it for every text (Typography).
    readonly property string fontFamily: Qt.application.font.family

    // True when `item` lies in a pop-up (a sheet, a dialog, a menu), that is under the window's
    // `overlay`: keys there are the pop-up's, so the screens' own Escape stays out of its way.
    function inPopup(item, overlay) {
        for (let i = item; i && overlay; i = i.parent) {
            if (i === overlay)
                return true
        }
        return false
    }
}
