import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Mivora.UI
import Mivora.Features
import Mivora.Calls
import Mivora.App

// The top of every screen: five tabs, each with its own stack, rebuilt together at every
// sign-in and sign-out (the selected tab stays), and every app-wide presentation above them,
// in this order: sign-in sheet, player, watch party, call, incoming-call dialog, alert.
//
// Screens of later work plug in here: a tab's root in `tabRoots`, a cover's screen in the
// matching Cover's `screen`. The store, the controller and what the player and call screens
// use come from the app's environment (AppEnvironment), as every screen's do.
Item {
    id: root
    readonly property var store: AppEnvironment.store
    readonly property RootController controller: AppEnvironment.root
    // The screen on top of the selected tab's stack.
    property Item currentScreen: null

    // The root screen of each tab, by tab value: its file, loaded when the tab is first selected
    // (start-up compiles only the selected tab's screens), and what it is given.
    readonly property var tabRoots: [
        { source: String(Qt.resolvedUrl("../Features/Home/HomeView.qml")), properties: { objectName: "home-root" } },
        // The catalog starts sorted by rating with no genre chosen.
        { source: String(Qt.resolvedUrl("../Features/Catalog/CatalogView.qml")),
          properties: { objectName: "catalog-root", initialSort: "rating", initialGenre: "" } },
        { source: String(Qt.resolvedUrl("../Features/Community/CommunityView.qml")), properties: { } },
        { source: String(Qt.resolvedUrl("../Features/Library/LibraryView.qml")),
          properties: { objectName: "library-root" } },
        { source: String(Qt.resolvedUrl("../Features/Profile/ProfileView.qml")),
          properties: { objectName: "profile-root" } }
    ]

    // One instance per account revision: a new revision discards all five stacks, and each is
    // built anew when its tab is next selected (the selected one at once).
    Repeater {
        id: tabsByAccount
        model: 1
        property var revision: root.store.accountRevision
        onRevisionChanged: { model = 0; model = 1 }

        delegate: StackLayout {
            id: tabs
            objectName: "tabs"
            x: 0
            y: 0
            width: root.width
            height: root.height - tabBar.height
            currentIndex: root.controller.selection
            // The screen on top of the selected tab's stack, whose scrolling folds the tab bar.
            readonly property Item currentScreen: stacks.count > currentIndex && stacks.itemAt(currentIndex)
                && stacks.itemAt(currentIndex).item ? stacks.itemAt(currentIndex).item.currentItem : null
            onCurrentScreenChanged: root.currentScreen = currentScreen
            Component.onCompleted: root.currentScreen = currentScreen

            // A tab's stack is built the first time its tab is selected and kept from then on:
            // start-up builds the selected tab only.
            Repeater {
                id: stacks
                model: root.tabRoots.length
                delegate: Loader {
                    id: tab
                    required property int index
                    readonly property bool selected: tabs.currentIndex === index
                    active: false
                    onSelectedChanged: if (selected) active = true
                    Component.onCompleted: if (selected) active = true
                    sourceComponent: OraStackView {
                        objectName: "stack-" + tab.index
                        // Under a full-screen cover the tab's screens disappear, and appear again when it closes.
                        covered: root.controller.covered
                        // The tab's root, as the stack's first screen.
                        Component.onCompleted: push(root.tabRoots[tab.index].source, root.tabRoots[tab.index].properties,
                                                    StackView.Immediate)
                    }
                }
            }
        }
    }

    ScrollMinimizer { id: minimizer; screen: root.currentScreen }

    OraTabBar {
        id: tabBar
        objectName: "tab-bar"
        minimized: minimizer.minimized
        takesKeyboard: !root.controller.covered
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        tabs: root.controller.tabs
        selection: root.controller.selection
        onSelected: value => root.controller.selection = value
    }

    // 1: sign-in sheet.
    SignInSheet {
        id: signIn
        objectName: "sign-in-sheet"
        source: Qt.resolvedUrl("../Features/SignIn/AuthView.qml")
        properties: ({ objectName: "auth-view" })
        readonly property bool wanted: root.store.showAuthentication
        onWantedChanged: wanted ? open() : close()
        Component.onCompleted: if (wanted) open()
        onClosed: root.controller.closeAuthentication()
    }

    // 2 to 4: full-screen covers, each rebuilt when its route's identity changes.
    Cover {
        objectName: "player-cover"
        keyboardHome: root.currentScreen
        key: root.controller.playerKey
        closesOnEscape: true
        source: Qt.resolvedUrl("../Features/Player/PlayerScreen.qml")
        properties: ({ objectName: "player-screen", route: Qt.binding(() => root.store.playerRoute) })
        onCloseRequested: root.controller.closePlayer()
    }
    Cover {
        objectName: "party-cover"
        keyboardHome: root.currentScreen
        key: root.controller.partyKey
        closesOnEscape: true
        source: Qt.resolvedUrl("../Features/WatchParty/WatchPartyView.qml")
        properties: ({ objectName: "party-screen", route: Qt.binding(() => root.store.partyRoute) })
        onCloseRequested: root.controller.closeParty()
    }
    Cover {
        objectName: "call-cover"
        keyboardHome: root.currentScreen
        key: root.controller.callKey
        source: Qt.resolvedUrl("../Calls/View/CallView.qml")
        properties: ({ objectName: "call-screen", route: Qt.binding(() => root.store.callRoute) })
        onCloseRequested: root.controller.closeCall()
    }

    // 5: incoming-call dialog.
    IncomingCallDialog {
        objectName: "incoming-call"
        readonly property bool wanted: root.controller.incomingCallPending
        onWantedChanged: wanted ? open() : close()
        answerTitle: root.controller.answerTitle
        onAnswered: root.controller.answerIncomingCall()
        onDeclined: root.controller.declineIncomingCall()
        onClosed: root.controller.dismissIncomingCall()
    }

    // 6: the app-wide alert.
    AppAlert {
        objectName: "alert"
        readonly property var text: root.store.alert
        readonly property bool wanted: text !== undefined && text !== null
        message: wanted ? text : ""
        onWantedChanged: wanted ? open() : close()
        onClosed: root.controller.dismissAlert()
    }

    // Where the keyboard is, while it moves with Tab: over every sheet and dialog too, which the
    // window's overlay draws above the tabs and covers.
    FocusRing { objectName: "focus-ring-layer"; parent: Overlay.overlay }
}
