import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Mivora.UI
import Mivora.Features

// The home tab: greeting, featured title, continue watching, the two shelves, the links to the
// schedule and the rating, and the latest news. It only lays out and binds: the content, its
// load and the actions live in HomeModel, which loads while the screen shows and nothing has
// been loaded yet. Pulling the feed down reloads it and refreshes the account.
// The bell opens the notifications.
OraPage {
    id: page
    readonly property alias model: home
    // The first load has ended and nothing is on its way (the smoke test waits for it).
    readonly property bool settled: home.settled && (home.content.hasValue || home.content.error !== undefined)

    readonly property var content: home.content.hasValue ? home.content.value : null
    readonly property var recent: content ? content.recent : []
    readonly property var trending: content ? content.trending : []
    readonly property var news: content ? content.news : []

    // The screens this one pushes, by file: each is compiled at its first push, not with the home.
    property string notificationsScreen: Qt.resolvedUrl("../Notifications/NotificationsView.qml")
    property string scheduleScreen: Qt.resolvedUrl("ScheduleView.qml")
    property string catalogScreen: Qt.resolvedUrl("../Catalog/CatalogView.qml")
    property string newsScreen: Qt.resolvedUrl("NewsDetailView.qml")
    property string animeScreen: Qt.resolvedUrl("../Anime/AnimeDetailView.qml")

    title: "Главная"
    background: Rectangle { color: Ora.background }

    HomeModel {
        id: home
        appears: page.appears
    }

    function push(screen, properties) {
        const view = page.StackView.view
        if (!view)
            return
        if (typeof view.pushScreen === "function")
            view.pushScreen(screen, properties)
        else
            view.push(screen, properties)
    }

    // The feed is built lazily: the sections sit in the list's header, the news are its rows.
    FeedListView {
        id: feed
        objectName: "home-scroll"
        readonly property bool pulled: contentY < originY - topMargin - 70

        anchors.fill: parent
        clip: true
        topMargin: 12
        bottomMargin: 28
        spacing: 14
        cacheBuffer: 400
        boundsBehavior: Flickable.DragOverBounds
        ScrollIndicator.vertical: ScrollIndicator { }
        onDragEnded: if (pulled) home.startRefresh()
        model: page.news

        header: ColumnLayout {
            width: feed.width
            spacing: 28

            // 1. Header.
            RowLayout {
                Layout.fillWidth: true
                Layout.leftMargin: 20
                Layout.rightMargin: 20
                spacing: 8

                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: 4
                    Label {
                        Layout.fillWidth: true
                        text: "Твоя следующая история"
                        font.family: Ora.fontFamily
                        font.pixelSize: 15
                        color: Ora.secondaryLabel
                        elide: Text.ElideRight
                        textFormat: Text.PlainText
                    }
                    Row {
                        objectName: "home-brand"
                        Accessible.role: Accessible.Heading
                        Accessible.name: "Mivora"
                        Label {
                            text: "Miv"
                            font.family: Ora.fontFamily
                            font.pixelSize: 34
                            font.bold: true
                            color: Ora.label
                            textFormat: Text.PlainText
                        }
                        Label {
                            text: "Ora"
                            font.family: Ora.fontFamily
                            font.pixelSize: 34
                            font.bold: true
                            color: Ora.pink
                            textFormat: Text.PlainText
                        }
                    }
                }
                ToolButton {
                    objectName: "home.notifications"
                    Layout.alignment: Qt.AlignVCenter
                    implicitWidth: 44
                    implicitHeight: 44
                    Accessible.name: "Уведомления"
                    ToolTip.text: "Уведомления"
                    ToolTip.visible: hovered
                    background: GlassPanel { radius: height / 2 }
                    contentItem: Item {
                        implicitWidth: 32
                        implicitHeight: 32
                        OraSymbol { anchors.centerIn: parent; name: "bell.badge"; size: 22; color: Ora.label }
                    }
                    onClicked: page.push(page.notificationsScreen, { })
                }
            }

            // 2. Content: loading while nothing is there yet.
            LoadingView {
                objectName: "home-loading"
                Layout.fillWidth: true
                visible: !home.content.hasValue && home.content.loading
                title: "Загружаем Mivora…"
            }

            // The parts below are made once there is content for them: a start with nothing
            // loaded yet makes none of them.
            // a. The featured card: the most recently updated title.
            Loader {
                id: featured
                objectName: "home.featured"
                readonly property var anime: page.recent.length > 0 ? page.recent[0] : null
                Layout.fillWidth: true
                Layout.leftMargin: 20
                Layout.rightMargin: 20
                Layout.preferredHeight: 420
                active: anime !== null
                visible: active
                sourceComponent: AbstractButton {
                    id: hero
                    readonly property var anime: featured.anime
                    padding: 0
                    background: null
                    Accessible.name: anime ? anime.title : ""
                    onClicked: {
                        const view = page.StackView.view
                        if (view && anime)
                            view.pushZoom(page.animeScreen, { anime: anime }, hero)
                    }

                    contentItem: Item {
                        Artwork {
                            objectName: "home-featured-banner"
                            anchors.fill: parent
                            path: hero.anime ? hero.anime.banner : ""
                            contentMode: ArtworkItem.Fill
                            radius: 30
                        }
                        Rectangle {
                            anchors.fill: parent
                            radius: 30
                            antialiasing: true
                            gradient: Gradient {
                                GradientStop { position: 0.5; color: Qt.rgba(0, 0, 0, 0) }
                                GradientStop { position: 1; color: Qt.rgba(0, 0, 0, 0.9) }
                            }
                        }
                        ColumnLayout {
                            anchors.left: parent.left
                            anchors.right: parent.right
                            anchors.bottom: parent.bottom
                            anchors.margins: 24
                            spacing: 12
                            Label {
                                Layout.fillWidth: true
                                visible: text !== ""
                                text: hero.anime ? hero.anime.statusTitle.toUpperCase() : ""
                                font.family: Ora.fontFamily
                                font.pixelSize: 12
                                font.bold: true
                                font.letterSpacing: 2
                                color: Ora.mint
                                elide: Text.ElideRight
                                textFormat: Text.PlainText
                            }
                            Label {
                                objectName: "home-featured-title"
                                Layout.fillWidth: true
                                text: hero.anime ? hero.anime.title : ""
                                font.family: Ora.fontFamily
                                font.pixelSize: 28
                                font.bold: true
                                color: "#ffffff"
                                wrapMode: Text.Wrap
                                maximumLineCount: 3
                                elide: Text.ElideRight
                                textFormat: Text.PlainText
                            }
                            Label {
                                Layout.fillWidth: true
                                visible: text !== ""
                                text: hero.anime ? hero.anime.metadata : ""
                                font.family: Ora.fontFamily
                                font.pixelSize: 15
                                color: Qt.rgba(1, 1, 1, 0.75)
                                elide: Text.ElideRight
                                textFormat: Text.PlainText
                            }
                            Rectangle {
                                implicitWidth: openRow.implicitWidth + 36
                                implicitHeight: openRow.implicitHeight + 24
                                radius: height / 2
                                color: Qt.rgba(Ora.mint.r, Ora.mint.g, Ora.mint.b, 0.3)
                                border.width: 1
                                border.color: Qt.rgba(1, 1, 1, 0.18)
                                antialiasing: true
                                Row {
                                    id: openRow
                                    anchors.centerIn: parent
                                    spacing: 8
                                    OraSymbol { anchors.verticalCenter: parent.verticalCenter; name: "play.fill"; size: 15; color: "#ffffff" }
                                    Label {
                                        anchors.verticalCenter: parent.verticalCenter
                                        text: "Открыть историю"
                                        font.family: Ora.fontFamily
                                        font.pixelSize: 15
                                        font.bold: true
                                        color: "#ffffff"
                                        textFormat: Text.PlainText
                                    }
                                }
                            }
                        }
                    }
                }
            }

            // b. Continue watching: the newest resume points.
            Loader {
                objectName: "home-continue"
                Layout.fillWidth: true
                active: page.content !== null && home.continueWatching.length > 0
                visible: active
                sourceComponent: ColumnLayout {
                    spacing: 14

                    Label {
                        Layout.fillWidth: true
                        Layout.leftMargin: 20
                        Layout.rightMargin: 20
                        text: "Продолжить просмотр"
                        font.family: Ora.fontFamily
                        font.pixelSize: 22
                        font.bold: true
                        color: Ora.label
                        elide: Text.ElideRight
                        textFormat: Text.PlainText
                    }
                    ListView {
                        objectName: "home-continue-row"
                        Layout.fillWidth: true
                        Layout.preferredHeight: 130 + 8 + 20 + 8 + 16 + 8 + 6
                        orientation: ListView.Horizontal
                        spacing: 14
                        leftMargin: 20
                        rightMargin: 20
                        clip: true
                        boundsBehavior: Flickable.StopAtBounds
                        model: home.continueWatching
                        delegate: AbstractButton {
                            id: card
                            required property var modelData
                            objectName: "home.continue." + modelData.id
                            width: 240
                            padding: 0
                            background: null
                            Accessible.name: modelData.anime.title
                            onClicked: home.resume(modelData.id)

                            contentItem: ColumnLayout {
                                spacing: 8
                                Item {
                                    Layout.preferredWidth: 240
                                    Layout.preferredHeight: 130
                                    Artwork {
                                        anchors.fill: parent
                                        path: card.modelData.anime.banner
                                        contentMode: ArtworkItem.Fill
                                        radius: 18
                                    }
                                    // A soft shadow under the symbol.
                                    Rectangle {
                                        anchors.centerIn: parent
                                        width: 46
                                        height: 46
                                        radius: 23
                                        color: Qt.rgba(0, 0, 0, 0.33)
                                    }
                                    OraSymbol {
                                        anchors.centerIn: parent
                                        name: "play.circle.fill"
                                        size: 40
                                        color: "#ffffff"
                                    }
                                }
                                Label {
                                    Layout.fillWidth: true
                                    text: card.modelData.anime.title
                                    font.family: Ora.fontFamily
                                    font.pixelSize: 15
                                    font.bold: true
                                    color: Ora.label
                                    elide: Text.ElideRight
                                    maximumLineCount: 1
                                    textFormat: Text.PlainText
                                }
                                RowLayout {
                                    Layout.fillWidth: true
                                    Label {
                                        objectName: "continue-episode"
                                        Layout.fillWidth: true
                                        text: card.modelData.episodeText
                                        font.family: Ora.fontFamily
                                        font.pixelSize: 12
                                        color: Ora.secondaryLabel
                                        textFormat: Text.PlainText
                                    }
                                    Label {
                                        objectName: "continue-percent"
                                        text: card.modelData.percent + "%"
                                        font.family: Ora.fontFamily
                                        font.pixelSize: 12
                                        color: Ora.secondaryLabel
                                        textFormat: Text.PlainText
                                    }
                                }
                                ProgressBar {
                                    objectName: "continue-progress"
                                    Layout.fillWidth: true
                                    from: 0
                                    to: 1
                                    value: card.modelData.share
                                }
                            }
                        }
                    }
                }
            }

            // c, d. The two shelves (an empty one is not made).
            Loader {
                objectName: "home-recent"
                Layout.fillWidth: true
                active: page.recent.length > 0
                visible: active
                sourceComponent: AnimeShelf {
                    title: "Новые эпизоды"
                    items: page.recent
                }
            }
            Loader {
                objectName: "home-trending"
                Layout.fillWidth: true
                active: page.trending.length > 0
                visible: active
                sourceComponent: AnimeShelf {
                    title: "В тренде"
                    items: page.trending
                }
            }

            // e. Links to the schedule and to the catalog by rating.
            Loader {
                objectName: "home-links"
                Layout.fillWidth: true
                Layout.leftMargin: 20
                Layout.rightMargin: 20
                active: page.content !== null
                visible: active
                sourceComponent: Control {
                    padding: 16
                    background: GlassPanel { radius: 24 }
                    contentItem: RowLayout {
                        HomeLink {
                            objectName: "home.schedule"
                            title: "Расписание"
                            symbol: "calendar"
                            onClicked: page.push(page.scheduleScreen, { })
                        }
                        Item { Layout.fillWidth: true }
                        HomeLink {
                            objectName: "home.rating"
                            title: "Рейтинг"
                            symbol: "chart.bar.fill"
                            onClicked: page.push(page.catalogScreen, { initialSort: "rating", initialGenre: "" })
                        }
                    }
                }
            }

            // f. The latest news: the title here, the cards as the list's rows.
            Loader {
                objectName: "home-news"
                Layout.fillWidth: true
                Layout.leftMargin: 20
                Layout.rightMargin: 20
                Layout.bottomMargin: 14
                active: page.news.length > 0
                visible: active
                sourceComponent: Label {
                    text: "Новости Mivora"
                    font.family: Ora.fontFamily
                    font.pixelSize: 22
                    font.bold: true
                    color: Ora.label
                    elide: Text.ElideRight
                    textFormat: Text.PlainText
                }
            }
        }

        delegate: AbstractButton {
            id: entry
            required property var modelData
            objectName: "home.news." + modelData.id
            x: 20
            width: feed.width - 40
            padding: 0
            background: null
            Accessible.name: row.card.title
            contentItem: NewsRow { id: row; item: entry.modelData }
            onClicked: page.push(page.newsScreen, { newsID: row.card.newsID })
        }

        // 3. The error card, under whatever content is shown.
        footer: Item {
            width: feed.width
            implicitHeight: errorCard.visible ? errorCard.implicitHeight + 14 : 0
            ErrorCard {
                id: errorCard
                objectName: "home-error"
                y: 14
                width: parent.width
                visible: home.content.error !== undefined && home.content.error !== null
                message: visible ? home.content.error : ""
                retry: function() { home.retry() }
            }
        }
    }

    RefreshIndicator {
        objectName: "home-refreshing"
        list: feed
        refreshing: home.refreshing
    }

    // A link of the links panel: a symbol and a bold title.
    component HomeLink: AbstractButton {
        id: link
        property string title
        property string symbol
        padding: 4
        background: null
        Accessible.name: title
        contentItem: Row {
            spacing: 8
            OraSymbol { anchors.verticalCenter: parent.verticalCenter; name: link.symbol; size: 18; color: Ora.mint }
            Label {
                anchors.verticalCenter: parent.verticalCenter
                text: link.title
                font.family: Ora.fontFamily
                font.pixelSize: 15
                font.bold: true
                color: Ora.label
                textFormat: Text.PlainText
            }
        }
    }
}
