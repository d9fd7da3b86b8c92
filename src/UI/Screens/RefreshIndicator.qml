import QtQuick
import QtQuick.Controls
import Mivora.UI

// The pull-to-refresh indicator floating over the top of a list, shown while `refreshing`
// (a model's flag that stays on until its refresh has ended). Declare it beside the list:
//
//   RefreshIndicator { objectName: "friends-refreshing"; list: list; refreshing: friends.refreshing }
Item {
    id: indicator
    required property Item list
    property bool refreshing: false

    anchors.horizontalCenter: list.horizontalCenter
    anchors.top: list.top
    anchors.topMargin: 12
    z: 10
    width: 44
    height: 44
    visible: refreshing

    GlassPanel {
        anchors.fill: parent
        radius: 22
    }
    BusyIndicator {
        anchors.centerIn: parent
        width: 32
        height: 32
        running: indicator.visible
        palette.dark: Ora.mint
    }
}
