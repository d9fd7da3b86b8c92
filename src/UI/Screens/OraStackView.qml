import QtQuick
import QtQuick.Controls
import Mivora.UI

// A tab's navigation stack. pushZoom() grows the new screen out of its source card and shrinks
// it back on pop; with Reduce Motion, or without a source, screens slide as on a plain push.
//
// Every pushed screen has a way back: Escape, Alt+Left, the mouse's back button and a back
// button. A screen shows its own back button by giving its header `showsBackButton: true` (the
// navigation bar does); for any other pushed screen the stack floats one over its top left.
// `covered: true` while a full-screen cover is over the stack: its screens do not appear
// (OraPage.appears) and, unless `navigationEnabled` is set otherwise, its keys go to the cover.
//
// A push whose properties name the `navigationTarget` of the screen on top (OraPage) pushes
// nothing: a second tap on the same chat or title keeps the one already open.
StackView {
    id: stack

    property bool covered: false
    property bool navigationEnabled: !covered
    // Tab passes over a covered stack (KeyboardFocus).
    readonly property bool takesKeyboard: !covered
    readonly property bool canGoBack: depth > 1 && !busy
    readonly property bool screenShowsBackButton: currentItem !== null && currentItem.header !== undefined
                                                  && currentItem.header !== null
                                                  && currentItem.header.showsBackButton === true

    function goBack() {
        if (depth > 1)
            popScreen()
    }

    property bool zooming: false
    property rect zoomRect
    property var zoomRects: []

    function showsTarget(properties) {
        const target = properties ? properties.navigationTarget : undefined
        return target !== undefined && target !== "" && currentItem !== null
               && currentItem.navigationTarget === target
    }

    function pushZoom(screen, properties, source) {
        if (showsTarget(properties))
            return currentItem
        zooming = !Ora.reduceMotion && source !== null && source !== undefined
        if (zooming)
            zoomRect = source.mapToItem(stack, 0, 0, source.width, source.height)
        zoomRects.push(zooming ? zoomRect : null)
        return push(screen, properties || {})
    }

    function pushScreen(screen, properties) {
        if (showsTarget(properties))
            return currentItem
        zooming = false
        zoomRects.push(null)
        return push(screen, properties || {})
    }

    function popScreen() {
        const rect = zoomRects.length > 0 ? zoomRects.pop() : null
        zooming = rect !== null && !Ora.reduceMotion
        if (zooming)
            zoomRect = rect
        return pop()
    }

    // Reduce Motion replaces the zoom with this slide; the slide itself stays.
    readonly property int slideDuration: 320

    pushEnter: zooming ? zoomIn : slideIn
    pushExit: zooming ? stayBehind : slideAway
    popEnter: zooming ? stayBehind : slideBack
    popExit: zooming ? zoomOut : slideOut

    property Transition slideIn: Transition {
        NumberAnimation { property: "x"; from: stack.width; to: 0; duration: stack.slideDuration; easing.type: Easing.OutCubic }
    }
    property Transition slideAway: Transition {
        NumberAnimation { property: "x"; from: 0; to: -stack.width * 0.3; duration: stack.slideDuration; easing.type: Easing.OutCubic }
    }
    property Transition slideBack: Transition {
        NumberAnimation { property: "x"; from: -stack.width * 0.3; to: 0; duration: stack.slideDuration; easing.type: Easing.OutCubic }
    }
    property Transition slideOut: Transition {
        NumberAnimation { property: "x"; from: 0; to: stack.width; duration: stack.slideDuration; easing.type: Easing.OutCubic }
    }
    property Transition stayBehind: Transition {
        PauseAnimation { duration: Ora.springDuration }
    }
    property Transition zoomIn: Transition {
        ParallelAnimation {
            NumberAnimation { property: "x"; from: stack.zoomRect.x; to: 0; duration: Ora.springDuration; easing.type: Ora.springEasing }
            NumberAnimation { property: "y"; from: stack.zoomRect.y; to: 0; duration: Ora.springDuration; easing.type: Ora.springEasing }
            NumberAnimation { property: "scale"; from: Math.max(0.05, stack.zoomRect.width / Math.max(1, stack.width)); to: 1; duration: Ora.springDuration; easing.type: Ora.springEasing }
            NumberAnimation { property: "opacity"; from: 0.2; to: 1; duration: Ora.springDuration / 2 }
        }
    }
    property Transition zoomOut: Transition {
        ParallelAnimation {
            NumberAnimation { property: "x"; to: stack.zoomRect.x; duration: Ora.springDuration; easing.type: Ora.springEasing }
            NumberAnimation { property: "y"; to: stack.zoomRect.y; duration: Ora.springDuration; easing.type: Ora.springEasing }
            NumberAnimation { property: "scale"; to: Math.max(0.05, stack.zoomRect.width / Math.max(1, stack.width)); duration: Ora.springDuration; easing.type: Ora.springEasing }
            NumberAnimation { property: "opacity"; to: 0; duration: Ora.springDuration }
        }
    }

    onCurrentItemChanged: if (currentItem) currentItem.transformOrigin = Item.TopLeft

    Shortcut {
        // Alt+Left is also the platform's Back key: listed once, or the two would clash. A
        // shortcut, so it works from a focused text field too, unless the field holds something
        // to lose and takes Escape itself (FieldEscape); not while a pop-up has the keys.
        sequences: ["Esc", "Alt+Left"]
        enabled: stack.navigationEnabled && stack.visible && stack.depth > 1 && !Ora.inPopup(stack.Window.activeFocusItem, stack.Overlay.overlay)
        onActivated: stack.goBack()
    }

    // Only the back button: every other press goes on to the screen underneath.
    MouseArea {
        anchors.fill: parent
        z: 1000
        acceptedButtons: Qt.BackButton
        enabled: stack.navigationEnabled && stack.depth > 1
        onPressed: mouse => { mouse.accepted = true }
        onClicked: stack.goBack()
    }

    RoundButton {
        objectName: "stack-back"
        z: 1001
        x: 8
        y: 8
        width: 40
        height: 40
        visible: stack.depth > 1 && !stack.screenShowsBackButton
        Accessible.name: "Назад"
        background: GlassPanel { radius: 20 }
        contentItem: OraSymbol { name: "chevron.left"; size: 20; color: Ora.mint }
        onClicked: stack.goBack()
    }
}
