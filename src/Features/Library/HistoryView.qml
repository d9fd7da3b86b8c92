import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Mivora.UI
import Mivora.Features

// The watch history: "На этом устройстве" (the resume points kept here) and "С других
// устройств" (the profile's history without those titles), or the empty view. Every row opens
// the player; pulling down refreshes the account. It only lays out and binds: HistoryModel
// draws both lists from the store.
OraPage {
    id: page
    readonly property alias model: history

    objectName: "history-view"
    title: "История"
    background: Rectangle { color: Ora.background }

    HistoryModel {
        id: history
        appears: page.appears
    }

    header: NavigationBar {
        title: page.title
        onBack: {
            const view = page.StackView.view
            if (view)
                typeof view.popScreen === "function" ? view.popScreen() : view.pop()
        }
    }

    component SectionTitle: Label {
        Layout.fillWidth: true
        Layout.leftMargin: 20
        Layout.rightMargin: 20
        Layout.topMargin: 12
        font.pixelSize: 13
        font.weight: Font.DemiBold
        font.capitalization: Font.AllUppercase
        color: Ora.secondaryLabel
        textFormat: Text.PlainText
    }

    // The other devices' rows come as the list scrolls (the service decides how many there are);
    // this device's, at most the store's bookmark limit, sit in the header above them.
    FeedListView {
        id: scroller
        objectName: "history-scroll"
        readonly property bool pulled: contentY < originY - 70
        anchors.fill: parent
        clip: true
        spacing: 8
        boundsBehavior: Flickable.DragOverBounds
        ScrollIndicator.vertical: ScrollIndicator { }
        onDragEnded: if (pulled && !history.refreshing) history.refresh()
        model: history.remoteList

        header: ColumnLayout {
            width: scroller.width
            spacing: 8

            BusyIndicator {
                objectName: "history-refreshing"
                Layout.alignment: Qt.AlignHCenter
                visible: history.refreshing
                running: visible
                palette.dark: Ora.mint
            }

            SectionTitle {
                objectName: "history-local-title"
                visible: history.localRows.length > 0
                text: "На этом устройстве"
            }
            Repeater {
                model: history.localList
                delegate: AbstractButton {
                    id: localRow
                    required property var modelData
                    required property int index
                    objectName: "history-local-" + modelData.animeID
                    Layout.fillWidth: true
                    leftPadding: 20
                    rightPadding: 20
                    topPadding: 6
                    bottomPadding: 6
                    Accessible.name: modelData.title
                    background: Rectangle { color: localRow.pressed ? Ora.surface : "transparent" }
                    contentItem: RowLayout {
                        spacing: 12
                        Artwork {
                            Layout.preferredWidth: 52
                            Layout.preferredHeight: 76
                            path: localRow.modelData.poster
                            contentMode: ArtworkItem.Fill
                            radius: 10
                        }
                        ColumnLayout {
                            Layout.fillWidth: true
                            Layout.alignment: Qt.AlignVCenter
                            spacing: 7
                            Label {
                                Layout.fillWidth: true
                                text: localRow.modelData.title
                                elide: Text.ElideRight
                                font.pixelSize: 17
                                font.weight: Font.DemiBold
                                color: Ora.label
                                textFormat: Text.PlainText
                            }
                            Label {
                                objectName: "history-line"
                                text: localRow.modelData.line
                                font.pixelSize: 12
                                color: Ora.secondaryLabel
                                textFormat: Text.PlainText
                            }
                            ProgressBar {
                                objectName: "history-progress"
                                Layout.fillWidth: true
                                from: 0
                                to: 1
                                value: localRow.modelData.fraction
                                palette.dark: Ora.mint
                            }
                        }
                    }
                    onClicked: history.openLocal(index)
                }
            }

            SectionTitle {
                objectName: "history-remote-title"
                visible: history.remoteRows.length > 0
                text: "С других устройств"
            }
        }

        delegate: Item {
            id: remoteCell
            required property var modelData
            width: scroller.width
            implicitHeight: remoteRow.implicitHeight
            AsyncActionButton {
                id: remoteRow
                objectName: "history-remote-" + remoteCell.modelData.animeID
                x: 20
                width: parent.width - 40
                title: remoteCell.modelData.label
                iconName: "play.circle"
                palette.buttonText: Ora.label
                background: Rectangle { radius: 12; color: remoteRow.pressed ? Ora.elevated : Ora.surface }
                operation: function() {
                    const entry = remoteCell.modelData
                    return new Promise(function(resolve) { history.openRemote(entry.animeID, entry.episode, resolve) })
                }
            }
        }

        footer: Item {
            width: scroller.width
            height: history.empty ? empty.implicitHeight + 80 : 0
            ContentUnavailable {
                id: empty
                objectName: "history-empty"
                y: 80
                width: parent.width
                visible: history.empty
                title: "История пока пуста"
                symbol: "clock"
            }
        }
    }
}
