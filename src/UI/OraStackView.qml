import QtQuick
import QtQuick.Controls

// A tab's navigation stack. pushZoom() grows the new screen out of its source card and shrinks
// it back on pop; with Reduce Motion, or without a source, screens slide as on a plain push.
StackView {
    id: stack

    property bool zooming: false
    property rect zoomRect
    property var zoomRects: []

    function pushZoom(screen, properties, source) {
        zooming = !Ora.reduceMotion && source !== null && source !== undefined
        if (zooming)
            zoomRect = source.mapToItem(stack, 0, 0, source.width, source.height)
        zoomRects.push(zooming ? zoomRect : null)
        return push(screen, properties || {})
    }

    function pushScreen(screen, properties) {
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

    readonly property int slideDuration: Ora.reduceMotion ? 0 : 320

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
}
