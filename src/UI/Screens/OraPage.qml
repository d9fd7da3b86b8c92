import QtQuick
import QtQuick.Controls
import Mivora.UI

// The base of every screen. `appears` says the screen is in front of the user: on top of its
// stack (or outside any stack), its tab selected (a hidden tab hides its pages through the item
// tree, however the tab is built) and its stack not under a full-screen cover. The window going
// to the background changes none of it: the models whose work follows the scene phase read the
// phase themselves. A screen hands it to its model:
//
//   OraPage { id: page; ChatModel { appears: page.appears } }
//
// The page reads the app's services from the environment of its engine (AppEnvironment); `store`
// is the environment's store, for the page's own bindings.
//
// `navigationTarget` names what the screen shows ("chat:42"); the stack ignores a push of the
// same target while this screen is on top (OraStackView.pushScreen).
Page {
    id: page

    property string navigationTarget: ""
    readonly property var store: AppEnvironment.store

    // Pages made by a stack get their place in it before they complete; until then they do not appear.
    property bool completed: false
    Component.onCompleted: completed = true

    readonly property bool onTop: StackView.view
                                  ? StackView.status === StackView.Active || StackView.status === StackView.Activating
                                  : true
    readonly property bool covered: StackView.view ? StackView.view.covered === true : false
    // A screen pushed under another, or popped, takes no keyboard while its transition still
    // shows it (KeyboardFocus).
    readonly property bool takesKeyboard: onTop
    readonly property bool appears: completed && visible && onTop && !covered
}
