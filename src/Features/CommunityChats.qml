import QtQuick
import QtQuick.Controls
import Mivora.UI
import Mivora.Features

// The community tab until its news and clubs arrive: the title and the conversation list.
Page {
    id: page
    property var store: null

    readonly property bool shown: StackView.view
                                  ? StackView.status === StackView.Active || StackView.status === StackView.Activating
                                  : visible

    objectName: "community-root"
    title: "Общение"
    background: Rectangle { color: Ora.background }

    header: Label {
        text: page.title
        font.family: Ora.fontFamily
        font.pixelSize: 34
        font.weight: Font.Bold
        color: Ora.label
        leftPadding: 20
        topPadding: 18
        bottomPadding: 8
        textFormat: Text.PlainText
    }

    ConversationsView {
        anchors.fill: parent
        store: page.store
        stack: page.StackView.view
        shown: page.shown && page.visible
    }
}
