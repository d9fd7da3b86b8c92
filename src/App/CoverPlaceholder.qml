import QtQuick
import QtQuick.Controls
import Mivora.UI

// Stands in for a full-screen screen that is not built yet, with a close button.
Rectangle {
    id: placeholder
    property string title
    property string symbol
    property string detail
    signal closeRequested()

    color: Ora.background

    ScreenPlaceholder {
        anchors.fill: parent
        // The close button sits over the header's right end.
        headerTrailingInset: close.width + close.anchors.margins
        title: placeholder.title
        symbol: placeholder.symbol
        message: placeholder.detail !== "" ? placeholder.detail : "Этот экран появится в одной из следующих версий Mivora."
    }
    RoundButton {
        id: close
        objectName: "cover-close"
        anchors.top: parent.top
        anchors.right: parent.right
        anchors.margins: 16
        width: 36
        height: 36
        background: Rectangle { radius: 18; color: Ora.surface }
        contentItem: Item { OraSymbol { anchors.centerIn: parent; name: "xmark"; size: 15; color: Ora.secondaryLabel } }
        onClicked: placeholder.closeRequested()
        Accessible.name: "Закрыть"
    }
}
