import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Mivora.UI
import Mivora.Features

// The library tab: links to the watch history and the downloads, the guest note, and the
// favorites as a grid of anime cards (or the empty view, or the loading view before the first
// list), with the error card under them whenever the last load failed. Pulling down refreshes
// the account and the favorites. It only lays out and binds: LibraryModel loads the titles
// while the screen shows.
OraPage {
    id: page
    readonly property alias model: library

    property Component historyScreen: Component { HistoryView { } }
    property Component downloadsScreen: Component { DownloadsView { } }

    title: "Медиатека"
    background: Rectangle { color: Ora.background }

    LibraryModel {
        id: library
        appears: page.appears
    }

    function push(screen) {
        const view = page.StackView.view
        if (!view)
            return
        if (typeof view.pushScreen === "function")
            view.pushScreen(screen, {})
        else
            view.push(screen, {})
    }

    header: Label {
        topPadding: 18
        leftPadding: 20
        rightPadding: 20
        bottomPadding: 4
        text: page.title
        font.pixelSize: 34
        font.weight: Font.Bold
        color: Ora.label
        textFormat: Text.PlainText
        Accessible.role: Accessible.Heading
    }

    component LinkButton: AbstractButton {
        id: link
        property string symbol
        padding: 4
        background: null
        contentItem: RowLayout {
            spacing: 6
            OraSymbol { name: link.symbol; size: 17; color: Ora.mint }
            Label {
                text: link.text
                font.pixelSize: 15
                font.bold: true
                color: Ora.mint
                textFormat: Text.PlainText
            }
        }
    }

    GridView {
        id: grid
        objectName: "library-grid"
        Keys.onPressed: event => event.accepted = ScrollKeys.press(grid, event.key, event.modifiers)
        // Half the column spacing lies inside each cell, so the outer padding is 20.
        readonly property int spacingX: 16
        readonly property int spacingY: 22
        readonly property int columns: Math.max(1, Math.floor(width / (150 + spacingX)))
        readonly property real cardWidth: cellWidth - spacingX
        readonly property bool pulled: contentY < originY - topMargin - 70

        anchors.fill: parent
        anchors.leftMargin: 20 - spacingX / 2
        anchors.rightMargin: 20 - spacingX / 2
        topMargin: 20
        bottomMargin: 20
        clip: true
        cellWidth: width / columns
        cellHeight: cardWidth * 3 / 2 + 8 + 38 + 8 + 17 + spacingY
        model: library.titles
        boundsBehavior: Flickable.DragOverBounds
        ScrollIndicator.vertical: ScrollIndicator { }
        onDragEnded: if (pulled && !library.refreshing) library.refresh()

        delegate: Item {
            id: cell
            required property var modelData
            width: grid.cellWidth
            height: grid.cellHeight
            AnimeLink {
                anchors.horizontalCenter: parent.horizontalCenter
                width: grid.cardWidth
                anime: cell.modelData
            }
        }

        header: ColumnLayout {
            width: grid.width
            spacing: 18

            BusyIndicator {
                objectName: "library-refreshing"
                Layout.alignment: Qt.AlignHCenter
                visible: library.refreshing
                running: visible
                palette.dark: Ora.mint
            }

            // The links panel.
            Item {
                objectName: "library-links"
                Layout.fillWidth: true
                Layout.leftMargin: grid.spacingX / 2
                Layout.rightMargin: grid.spacingX / 2
                implicitHeight: links.implicitHeight + 24
                GlassPanel { anchors.fill: parent; radius: 24 }
                RowLayout {
                    id: links
                    anchors.fill: parent
                    anchors.margins: 12
                    LinkButton {
                        objectName: "library-history-link"
                        text: "История"
                        symbol: "clock"
                        onClicked: page.push(page.historyScreen)
                    }
                    Item { Layout.fillWidth: true }
                    LinkButton {
                        objectName: "library-downloads-link"
                        text: "Загрузки"
                        symbol: "arrow.down.circle"
                        onClicked: page.push(page.downloadsScreen)
                    }
                }
            }

            Label {
                objectName: "library-guest-note"
                Layout.fillWidth: true
                Layout.leftMargin: grid.spacingX / 2
                Layout.rightMargin: grid.spacingX / 2
                visible: library.guest
                text: "Избранное сохраняется на этом устройстве. Войдите для синхронизации аккаунта."
                wrapMode: Text.Wrap
                font.pixelSize: 13
                color: Ora.secondaryLabel
                textFormat: Text.PlainText
            }

            ContentUnavailable {
                objectName: "library-empty"
                Layout.fillWidth: true
                visible: library.showsEmpty
                title: "Здесь будут любимые истории"
                symbol: "heart"
                description: "Нажмите на сердце в карточке аниме."
            }

            LoadingView {
                objectName: "library-loading"
                Layout.fillWidth: true
                visible: library.showsLoading
                title: "Загружаем Mivora…"
            }

            Item { Layout.fillWidth: true; implicitHeight: 0 }
        }

        footer: ErrorCard {
            objectName: "library-error"
            width: grid.width
            visible: library.content.error !== null && library.content.error !== undefined
            height: visible ? implicitHeight : 0
            message: visible ? library.content.error : ""
            retry: function() { library.retry() }
        }
    }
}
