import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Mivora.UI
import Mivora.Features

// The catalog and search screen: a grid of anime cards fed page by page, a search field, and
// the filter sheet. It only lays out and binds: the state and the loading live in CatalogModel,
// which loads while the screen shows (its tab is current and nothing is pushed over it).
OraPage {
    id: page
    required property string initialSort
    required property string initialGenre
    readonly property alias model: catalog

    title: "Каталог"
    background: Rectangle { color: Ora.background }

    CatalogModel {
        id: catalog
        sort: page.initialSort
        genre: page.initialGenre
        appears: page.appears
        onAppearsChanged: grid.checkMoreButtonLater()
    }

    // Pushed over another screen (a genre of an anime page), the catalog leads with a back button.
    readonly property bool pushed: StackView.view !== null && StackView.index > 0

    header: ColumnLayout {
        spacing: 8
        readonly property bool showsBackButton: page.pushed

        RowLayout {
            Layout.fillWidth: true
            Layout.leftMargin: page.pushed ? 8 : 20
            Layout.rightMargin: 12
            Layout.topMargin: 18
            ToolButton {
                objectName: "catalog-back"
                visible: page.pushed
                Accessible.name: "Назад"
                implicitWidth: 44
                implicitHeight: 44
                contentItem: OraSymbol { name: "chevron.left"; size: 22; color: Ora.mint }
                background: null
                onClicked: {
                    const view = page.StackView.view
                    typeof view.popScreen === "function" ? view.popScreen() : view.pop()
                }
            }
            Label {
                Layout.fillWidth: true
                text: page.title
                font.family: Ora.fontFamily
                font.pixelSize: 34
                font.weight: Font.Bold
                color: Ora.label
                elide: Text.ElideRight
                textFormat: Text.PlainText
                Accessible.role: Accessible.Heading
            }
            // The toolbar's trailing button.
            ToolButton {
                id: filtersButton
                objectName: "catalog-filters-button"
                Accessible.name: "Фильтры"
                ToolTip.text: "Фильтры"
                ToolTip.visible: hovered
                onClicked: catalog.showFilters = true
                background: GlassPanel { radius: height / 2 }
                contentItem: RowLayout {
                    spacing: 6
                    OraSymbol {
                        Layout.leftMargin: 4
                        Layout.preferredWidth: size
                        Layout.preferredHeight: size
                        name: "line.3.horizontal.decrease"
                        size: 18
                        color: Ora.mint
                    }
                    Label {
                        Layout.rightMargin: 4
                        text: "Фильтры"
                        font.family: Ora.fontFamily
                        font.pixelSize: 15
                        color: Ora.mint
                        textFormat: Text.PlainText
                    }
                }
            }
        }

        // The search field.
        Rectangle {
            Layout.fillWidth: true
            Layout.leftMargin: 20
            Layout.rightMargin: 20
            Layout.bottomMargin: 4
            implicitHeight: 40
            radius: 12
            color: Ora.surface
            RowLayout {
                anchors.fill: parent
                anchors.leftMargin: 10
                anchors.rightMargin: 10
                spacing: 8
                OraSymbol {
                    Layout.preferredWidth: size
                    Layout.preferredHeight: size
                    name: "magnifyingglass"
                    size: 17
                    color: Ora.secondaryLabel
                }
                OraTextField {
                    id: searchField
                    objectName: "catalog-search"
                    Layout.fillWidth: true
                    padding: 0
                    background: null
                    font.family: Ora.fontFamily
                    font.pixelSize: 17
                    color: Ora.label
                    placeholderText: "Название аниме"
                    placeholderTextColor: Ora.tertiaryLabel
                    selectionColor: Ora.mint
                    selectedTextColor: "#000000"
                    inputMethodHints: Qt.ImhNoPredictiveText
                    EnterKey.type: Qt.EnterKeySearch
                    Accessible.name: placeholderText
                    text: catalog.search
                    onTextEdited: catalog.search = text
                }
            }
        }
    }

    GridView {
        id: grid
        objectName: "catalog-grid"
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
        model: catalog.items
        // Cards that scroll out are kept and given the next title instead of being destroyed
        // and made anew (their artwork swaps its image).
        reuseItems: true
        boundsBehavior: Flickable.DragOverBounds
        ScrollIndicator.vertical: ScrollIndicator { }
        // Arrows, Page Up/Down and Home/End from a card move to the card they lead to.
        Keys.onPressed: event => event.accepted = ScrollKeys.press(grid, event.key, event.modifiers)

        onDragEnded: if (pulled && !catalog.refreshing) catalog.refresh()

        delegate: Item {
            id: cell
            required property var anime
            width: grid.cellWidth
            height: grid.cellHeight
            AnimeLink {
                anchors.horizontalCenter: parent.horizontalCenter
                width: grid.cardWidth
                anime: cell.anime
            }
        }

        // New titles fade in; the list of a new series appears at once.
        add: Transition {
            enabled: !Ora.reduceMotion
            NumberAnimation { property: "opacity"; from: 0; to: 1; duration: 200; easing.type: Easing.OutQuad }
        }

        header: Item {
            width: grid.width
            height: catalog.refreshing ? 44 : 0
            BusyIndicator {
                objectName: "catalog-refreshing"
                anchors.centerIn: parent
                visible: catalog.refreshing
                running: visible
                palette.dark: Ora.mint
            }
        }

        footer: Column {
            id: footer
            readonly property alias moreButton: moreButton
            width: grid.width
            spacing: 0

            Item {
                width: parent.width
                height: 56
                visible: catalog.loading
                BusyIndicator {
                    objectName: "catalog-progress"
                    anchors.centerIn: parent
                    running: parent.visible
                    palette.dark: Ora.mint
                }
            }

            ErrorCard {
                objectName: "catalog-error"
                width: parent.width
                visible: catalog.error !== null && catalog.error !== undefined
                message: visible ? catalog.error : ""
                retry: function() { catalog.retry() }
            }

            // No titles for this search and these filters.
            Column {
                objectName: "catalog-empty"
                width: parent.width
                topPadding: 40
                bottomPadding: 12
                visible: catalog.showsEmpty
                spacing: 10
                OraSymbol {
                    anchors.horizontalCenter: parent.horizontalCenter
                    name: "magnifyingglass"
                    size: 44
                    color: Ora.secondaryLabel
                }
                Label {
                    objectName: "catalog-empty-title"
                    x: 24
                    width: parent.width - 48
                    text: catalog.emptyTitle
                    horizontalAlignment: Text.AlignHCenter
                    wrapMode: Text.Wrap
                    font.family: Ora.fontFamily
                    font.pixelSize: 20
                    font.weight: Font.Bold
                    color: Ora.label
                    textFormat: Text.PlainText
                }
                Label {
                    x: 24
                    width: parent.width - 48
                    text: catalog.emptyMessage
                    horizontalAlignment: Text.AlignHCenter
                    wrapMode: Text.Wrap
                    font.family: Ora.fontFamily
                    font.pixelSize: 15
                    color: Ora.secondaryLabel
                    textFormat: Text.PlainText
                }
            }

            Item {
                width: parent.width
                height: moreButton.height + 16
                visible: catalog.canLoadMore
                Button {
                    id: moreButton
                    objectName: "catalog-more"
                    anchors.centerIn: parent
                    text: "Загрузить ещё"
                    font.family: Ora.fontFamily
                    font.pixelSize: 15
                    palette.buttonText: Ora.mint
                    background: GlassPanel { radius: height / 2 }
                    onClicked: catalog.loadMore()

                    // Coming into view (at first display, after each page, when scrolled to)
                    // fetches the next page by itself; the model decides when it does.
                    readonly property bool onScreen: catalog.moreOnScreen
                    onVisibleChanged: grid.checkMoreButtonLater()
                }
            }

            onHeightChanged: grid.checkMoreButtonLater()
        }

        // Where the button is, measured after the grid and the footer have taken their
        // latest content into account (both lay out lazily otherwise).
        function checkMoreButton() {
            if (!footerItem)
                return
            const button = footerItem.moreButton
            if (!button.visible || !page.visible) {
                catalog.moreOnScreen = false
                return
            }
            forceLayout()
            footerItem.forceLayout()
            const point = button.mapToItem(grid, 0, 0)
            catalog.moreOnScreen = point.y < height && point.y + button.height > 0
        }
        // Changes of visibility and size come in the middle of other bindings' updates: measure
        // once they are all done.
        function checkMoreButtonLater() {
            Qt.callLater(grid.checkMoreButton)
        }
        onContentYChanged: checkMoreButton()
        onHeightChanged: checkMoreButtonLater()
        onFooterItemChanged: checkMoreButtonLater()
    }

    // The filter sheet, at half height or (dragged up) almost the whole window.
    Drawer {
        id: sheet
        objectName: "catalog-filter-sheet"
        property bool large: false
        readonly property bool wanted: catalog.showFilters

        parent: Overlay.overlay
        edge: Qt.BottomEdge
        width: parent ? parent.width : 0
        height: parent ? (large ? parent.height - 52 : Math.max(420, parent.height / 2)) : 0
        dragMargin: 0
        modal: true
        Overlay.modal: Rectangle { color: Ora.dim }
        onWantedChanged: wanted ? open() : close()
        onClosed: { catalog.showFilters = false; large = false }
        ModalKeyboard { popup: sheet }

        background: Rectangle {
            color: Ora.background
            radius: 14
            Rectangle { anchors.bottom: parent.bottom; width: parent.width; height: parent.radius; color: parent.color }
        }

        Item {
            anchors.fill: parent
            // The drag indicator: a tap or a drag up offers the large height, down the medium.
            Item {
                objectName: "catalog-sheet-grabber"
                anchors.top: parent.top
                width: parent.width
                height: 20
                Rectangle {
                    anchors.top: parent.top
                    anchors.topMargin: 6
                    anchors.horizontalCenter: parent.horizontalCenter
                    width: 36
                    height: 5
                    radius: 2.5
                    color: Ora.tertiaryLabel
                }
                TapHandler { onTapped: sheet.large = !sheet.large }
            }
            CatalogFilters {
                anchors.fill: parent
                anchors.topMargin: 16
                model: catalog
                onDone: catalog.showFilters = false
            }
        }
    }
}
