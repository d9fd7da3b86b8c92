import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Mivora.UI
import Mivora.Features

// The downloads screen: one row per offline episode (poster, title, episode, status), newest
// first, or the empty view; a finished row opens the full-screen offline player. Deleting goes
// through a trailing swipe, the row's context menu or the Delete key, then the confirmation.
// It only lays out and binds: DownloadsModel holds the rows and the screen's state.
OraPage {
    id: page
    readonly property alias model: downloads

    objectName: "downloads-view"
    title: "Загрузки"
    background: Rectangle { color: Ora.background }

    DownloadsModel {
        id: downloads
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

    ContentUnavailable {
        objectName: "downloads-empty"
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
        visible: downloads.rows.count === 0
        title: "Возьмите истории с собой"
        symbol: "arrow.down.circle"
        description: "Скачайте серию из плеера для просмотра без интернета."
    }

    FeedListView {
        id: list
        objectName: "downloads-list"
        anchors.fill: parent
        visible: downloads.rows.count > 0
        clip: true
        // The rows take no focus of their own: the list is in the Tab chain and gives the keyboard
        // to its current row, from the page's opening and whenever Tab comes back to it; the
        // arrows pick the row.
        focus: true
        activeFocusOnTab: true
        model: downloads.rows
        boundsBehavior: Flickable.StopAtBounds
        ScrollIndicator.vertical: ScrollIndicator { }
        Keys.onDeletePressed: if (currentItem) downloads.askToDelete(currentItem.entryID)
        Keys.onReturnPressed: if (currentItem) downloads.open(currentItem.entryID)
        Keys.onEnterPressed: if (currentItem) downloads.open(currentItem.entryID)
        Keys.onSpacePressed: if (currentItem) downloads.open(currentItem.entryID)

        delegate: SwipeDelegate {
            id: row
            required property int index
            required property string entryID
            required property string poster
            required property string title
            required property string episodeLine
            required property string status
            required property string errorText
            required property double fraction
            required property string progressText

            objectName: "download-" + entryID
            width: ListView.view.width
            leftPadding: 20
            rightPadding: 20
            topPadding: 10
            bottomPadding: 10
            Accessible.name: title
            background: Rectangle {
                color: row.pressed || (row.ListView.isCurrentItem && list.activeFocus && list.keyboardMoved) ? Ora.surface : Ora.background
            }

            contentItem: RowLayout {
                spacing: 12
                Artwork {
                    Layout.preferredWidth: 54
                    Layout.preferredHeight: 80
                    path: row.poster
                    contentMode: ArtworkItem.Fill
                    radius: 10
                }
                ColumnLayout {
                    Layout.fillWidth: true
                    Layout.alignment: Qt.AlignVCenter
                    spacing: 6
                    Label {
                        objectName: "download-title"
                        Layout.fillWidth: true
                        text: row.title
                        elide: Text.ElideRight
                        maximumLineCount: 2
                        wrapMode: Text.Wrap
                        font.pixelSize: 17
                        font.weight: Font.DemiBold
                        color: Ora.label
                        textFormat: Text.PlainText
                    }
                    Label {
                        objectName: "download-episode"
                        text: row.episodeLine
                        font.pixelSize: 12
                        color: Ora.secondaryLabel
                        textFormat: Text.PlainText
                    }
                    Label {
                        objectName: "download-error"
                        Layout.fillWidth: true
                        visible: row.status === "error"
                        text: row.errorText
                        wrapMode: Text.Wrap
                        font.pixelSize: 12
                        color: Ora.destructive
                        textFormat: Text.PlainText
                    }
                    ProgressBar {
                        objectName: "download-progress"
                        Layout.fillWidth: true
                        visible: row.status === "progress"
                        from: 0
                        to: 1
                        value: row.fraction
                        palette.dark: Ora.mint
                    }
                    Label {
                        objectName: "download-percent"
                        visible: row.status === "progress"
                        text: row.progressText
                        font.pixelSize: 12
                        color: Ora.secondaryLabel
                        textFormat: Text.PlainText
                    }
                    RowLayout {
                        objectName: "download-available"
                        visible: row.status === "available"
                        spacing: 4
                        OraSymbol { name: "checkmark.circle.fill"; size: 13; color: Ora.mint }
                        Label {
                            text: "Доступно без интернета"
                            font.pixelSize: 12
                            color: Ora.mint
                            textFormat: Text.PlainText
                        }
                    }
                }
            }

            // The trailing action; a full swipe asks the same question.
            swipe.right: Rectangle {
                width: 96
                height: row.height
                anchors.right: parent.right
                color: Ora.destructive
                Label {
                    anchors.centerIn: parent
                    text: "Удалить"
                    color: "white"
                    font.pixelSize: 15
                    textFormat: Text.PlainText
                }
                TapHandler { onTapped: { row.swipe.close(); downloads.askToDelete(row.entryID) } }
            }
            swipe.onCompleted: { row.swipe.close(); downloads.askToDelete(row.entryID) }

            onClicked: { list.keyboardMoved = false; list.currentIndex = index; list.forceActiveFocus(); downloads.open(entryID) }

            TapHandler {
                acceptedButtons: Qt.RightButton
                onTapped: { list.currentIndex = row.index; menu.popup() }
            }
            OraMenu {
                id: menu
                objectName: "download-menu"
                PlainMenuItem {
                    objectName: "download-menu-delete"
                    text: "Удалить"
                    textColor: Ora.destructive
                    onTriggered: downloads.askToDelete(row.entryID)
                }
            }
        }
    }

    // The delete confirmation, while an entry waits for it.
    ConfirmDialog {
        id: confirmation
        objectName: "delete-confirmation"
        readonly property bool wanted: downloads.deleting !== null && downloads.deleting !== undefined
        title: "Удалить загруженную серию?"
        actionName: "delete-confirm"
        cancelName: "delete-cancel"
        onWantedChanged: wanted ? open() : close()
        onConfirmed: downloads.confirmDelete()
        // Dismissed without the action: nothing is removed.
        onClosed: downloads.cancelDelete()
    }

    // The offline player: a full-screen cover while an entry is selected, new for each one.
    Popup {
        id: cover
        objectName: "offline-player-cover"
        readonly property bool wanted: downloads.selected !== null && downloads.selected !== undefined
        parent: Overlay.overlay
        x: 0
        y: 0
        width: parent ? parent.width : 0
        height: parent ? parent.height : 0
        modal: true
        // Takes the keys when it opens, so Escape closes it at once, and gives them back to the
        // row that opened it when it closes.
        closePolicy: Popup.CloseOnEscape
        padding: 0
        background: Rectangle { color: "black" }
        onWantedChanged: wanted ? open() : close()
        onClosed: downloads.closePlayer()
        ModalKeyboard { popup: cover }

        contentItem: Loader {
            active: cover.wanted
            sourceComponent: OfflinePlayerScreen {
                objectName: "offline-player-screen"
                        item: downloads.selected
                onCloseRequested: cover.close()
            }
        }
    }
}
