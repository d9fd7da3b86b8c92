import QtQuick
import QtQuick.Controls
import Mivora.UI

// A button that runs `operation` (a function; Button itself owns the name `action`) once at a
// time and shows progress while it runs. When the function returns a promise (or a task) the
// button stays busy until that settles. The operation keeps running when its screen goes away.
Button {
    id: button
    property string title
    property string iconName: ""
    property var operation: null
    // Only the symbol (progress in its place while running), as in a row's trailing controls.
    property bool iconOnly: false
    readonly property alias busy: runner.busy

    enabled: !runner.busy
    Accessible.name: title
    // A flat one (an icon, a count) is as large as what it shows with a little room, not the
    // style's wide text button: its touch area and its ring fit it.
    padding: iconOnly ? 7 : 6
    horizontalPadding: iconOnly ? 7 : padding + 2
    implicitWidth: flat || iconOnly ? implicitContentWidth + leftPadding + rightPadding
                                    : Math.max(implicitBackgroundWidth + leftInset + rightInset, implicitContentWidth + leftPadding + rightPadding)
    implicitHeight: flat || iconOnly ? implicitContentHeight + topPadding + bottomPadding
                                     : Math.max(implicitBackgroundHeight + topInset + bottomInset, implicitContentHeight + topPadding + bottomPadding)

    AsyncAction { id: runner }

    contentItem: Row {
        spacing: 8
        BusyIndicator {
            anchors.verticalCenter: parent.verticalCenter
            visible: runner.busy
            running: runner.busy
            width: 18
            height: 18
            palette.dark: Ora.mint
        }
        OraSymbol {
            anchors.verticalCenter: parent.verticalCenter
            visible: button.iconName !== "" && !(button.iconOnly && runner.busy)
            name: button.iconName
            size: 18
            color: button.palette.buttonText
        }
        Label {
            anchors.verticalCenter: parent.verticalCenter
            visible: !button.iconOnly
            text: button.title
            font: button.font
            color: button.palette.buttonText
            textFormat: Text.PlainText
        }
    }

    onClicked: runner.run(button.operation)
}
