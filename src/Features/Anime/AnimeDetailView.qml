import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Mivora.UI
import Mivora.Features

// The page of one title: header, rating line, genres, the three tabs, the comments link and the
// similar titles, with the action bar at the bottom. It only lays out and binds: the state, the
// loads and the actions live in AnimeDetailModel. Rows and cards are built lazily by the list.
//
// A genre opens the catalog of that genre; "Обсудить аниме" opens the comments; the
// watch-together action opens the party creation sheet.
OraPage {
    id: page
    required property var anime
    readonly property alias model: detail

    property Component catalogScreen: Component {
        CatalogView { }
    }
    property Component commentsScreen: Component {
        CommentsView { }
    }
    property Component partySheet: Component { CreatePartyView {} }


    objectName: "anime-detail"
    background: Rectangle { color: Ora.background }

    AnimeDetailModel {
        id: detail
        anime: page.anime
        appears: page.appears
        onShowResumeChanged: if (showResume) { resume.episode = bookmarkEpisode; resume.open() }
        onShowPartyChanged: showParty ? party.open() : party.close()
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

    header: NavigationBar {
        onBack: {
            const view = page.StackView.view
            if (view)
                typeof view.popScreen === "function" ? view.popScreen() : view.pop()
        }
    }

    footer: Item {
        implicitHeight: actionBar.implicitHeight
        GlassPanel { anchors.fill: parent; radius: 0; border.width: 0 }
        AnimeActionBar { id: actionBar; anchors.fill: parent; model: detail }
    }

    // A content-unavailable view: a large symbol over a title.
    component Unavailable: ColumnLayout {
        property string title
        property string symbol
        spacing: 10
        OraSymbol { Layout.alignment: Qt.AlignHCenter; Layout.topMargin: 24; name: parent.symbol; size: 44; color: Ora.secondaryLabel }
        Label {
            Layout.fillWidth: true
            Layout.bottomMargin: 24
            text: parent.title
            horizontalAlignment: Text.AlignHCenter
            font.pixelSize: 20
            font.bold: true
            color: Ora.label
            wrapMode: Text.Wrap
            textFormat: Text.PlainText
        }
    }

    readonly property int cardColumns: Math.max(1, Math.floor((list.width - 40 + 16) / (120 + 16)))
    readonly property var characterCards: detail.characterCards

    FeedListView {
        id: list
        objectName: "anime-scroll"
        anchors.fill: parent
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        cacheBuffer: 400
        spacing: detail.section === AnimeDetailModel.Characters ? 18 : 12
        model: detail.section === AnimeDetailModel.Episodes ? detail.episodeList
             : detail.section === AnimeDetailModel.Characters ? Math.ceil(page.characterCards.length / page.cardColumns)
             : 0

        delegate: Loader {
            required property int index
            required property var modelData
            width: list.width
            sourceComponent: detail.section === AnimeDetailModel.Episodes ? episodeDelegate : characterRow
        }

        header: ColumnLayout {
            width: list.width
            spacing: 24

            // 1. Banner with the poster and the titles over its bottom edge.
            Item {
                Layout.fillWidth: true
                Layout.preferredHeight: 310
                Artwork {
                    objectName: "anime-banner"
                    anchors.fill: parent
                    path: detail.anime.banner
                    contentMode: ArtworkItem.Fill
                }
                Rectangle {
                    anchors.left: parent.left
                    anchors.right: parent.right
                    anchors.bottom: parent.bottom
                    height: 140
                    gradient: Gradient {
                        GradientStop { position: 0; color: Qt.rgba(Ora.background.r, Ora.background.g, Ora.background.b, 0) }
                        GradientStop { position: 1; color: Ora.background }
                    }
                }
                RowLayout {
                    anchors.left: parent.left
                    anchors.right: parent.right
                    anchors.bottom: parent.bottom
                    anchors.leftMargin: 20
                    anchors.rightMargin: 20
                    spacing: 18

                    Item {
                        Layout.alignment: Qt.AlignBottom
                        Layout.preferredWidth: 100
                        Layout.preferredHeight: 150
                        // A soft shadow, spread in two rings.
                        Rectangle { anchors.fill: parent; anchors.margins: -6; radius: 22; color: Qt.rgba(0, 0, 0, 0.12) }
                        Rectangle { anchors.fill: parent; anchors.margins: -3; radius: 19; color: Qt.rgba(0, 0, 0, 0.21) }
                        Artwork {
                            objectName: "anime-poster"
                            anchors.fill: parent
                            path: detail.anime.poster
                            contentMode: ArtworkItem.Fill
                            radius: 16
                        }
                    }
                    ColumnLayout {
                        Layout.alignment: Qt.AlignBottom
                        Layout.fillWidth: true
                        spacing: 8
                        Label {
                            Layout.fillWidth: true
                            visible: text !== ""
                            text: detail.anime.statusTitle
                            font.pixelSize: 12
                            font.bold: true
                            color: Ora.mint
                            textFormat: Text.PlainText
                        }
                        Label {
                            objectName: "anime-title"
                            Layout.fillWidth: true
                            text: detail.anime.title
                            font.pixelSize: 22
                            font.bold: true
                            color: Ora.label
                            wrapMode: Text.Wrap
                            maximumLineCount: 4
                            elide: Text.ElideRight
                            textFormat: Text.PlainText
                        }
                        Label {
                            Layout.fillWidth: true
                            visible: text !== ""
                            text: detail.anime.metadata
                            font.pixelSize: 12
                            color: Ora.secondaryLabel
                            textFormat: Text.PlainText
                        }
                    }
                }
            }

            // 2. Rating, voice-over and the share link.
            RowLayout {
                Layout.fillWidth: true
                Layout.leftMargin: 20
                Layout.rightMargin: 20
                spacing: 16
                Row {
                    spacing: 5
                    OraSymbol { anchors.verticalCenter: parent.verticalCenter; name: "star.fill"; size: 15; color: "#ffd60a" }
                    Label {
                        objectName: "anime-rating"
                        anchors.verticalCenter: parent.verticalCenter
                        text: detail.ratingText
                        font.pixelSize: 15
                        font.bold: true
                        color: "#ffd60a"
                        textFormat: Text.PlainText
                    }
                }
                Label {
                    objectName: "anime-voice"
                    text: detail.voiceOver
                    font.pixelSize: 15
                    font.bold: true
                    color: Ora.secondaryLabel
                    textFormat: Text.PlainText
                }
                Item { Layout.fillWidth: true }
                ShareButton {
                    id: share
                    objectName: "anime-share"
                    link: detail.shareURL
                    Accessible.name: "Поделиться аниме"
                }
            }

            // 3. Genre chips, each opening the catalog of its genre.
            ListView {
                objectName: "anime-genres"
                Layout.fillWidth: true
                Layout.preferredHeight: 34
                orientation: ListView.Horizontal
                spacing: 8
                leftMargin: 20
                rightMargin: 20
                boundsBehavior: Flickable.StopAtBounds
                model: detail.genres
                delegate: AbstractButton {
                    required property var modelData
                    objectName: "genre-" + modelData.slug
                    width: Math.min(implicitWidth, 264) // a long genre name elides
                    height: 34
                    leftPadding: 12
                    rightPadding: 12
                    topPadding: 8
                    bottomPadding: 8
                    background: Rectangle { radius: height / 2; color: Ora.surface }
                    contentItem: Label {
                        text: modelData.name
                        elide: Text.ElideRight
                        font.pixelSize: 12
                        font.bold: true
                        color: Ora.label
                        textFormat: Text.PlainText
                    }
                    onClicked: page.push(page.catalogScreen, { initialSort: "rating", initialGenre: modelData.slug })
                }
            }

            // 4. The tab picker.
            Rectangle {
                objectName: "anime-sections"
                Accessible.name: "Раздел"
                Layout.fillWidth: true
                Layout.leftMargin: 20
                Layout.rightMargin: 20
                Layout.bottomMargin: list.count > 0 ? 0 : -24
                implicitHeight: 34
                radius: 9
                color: Ora.surface
                Row {
                    anchors.fill: parent
                    anchors.margins: 2
                    Repeater {
                        model: ["Серии", "Описание", "Персонажи"]
                        delegate: AbstractButton {
                            required property int index
                            required property string modelData
                            objectName: "section-" + index
                            width: parent ? parent.width / 3 : 0
                            height: parent ? parent.height : 0
                            checked: detail.section === index
                            Accessible.name: modelData
                            background: Rectangle {
                                radius: 7
                                color: parent.checked ? Ora.elevated : "transparent"
                            }
                            contentItem: Label {
                                text: parent.modelData
                                horizontalAlignment: Text.AlignHCenter
                                verticalAlignment: Text.AlignVCenter
                                font.pixelSize: 13
                                font.weight: parent.checked ? Font.DemiBold : Font.Normal
                                color: Ora.label
                                textFormat: Text.PlainText
                            }
                            onClicked: detail.section = index
                        }
                    }
                }
            }
            Item { Layout.preferredHeight: 0 }
        }

        footer: ColumnLayout {
            width: list.width
            spacing: 24

            // 5. The tab's states besides its rows: empty, loading, description, error.
            ColumnLayout {
                Layout.fillWidth: true
                Layout.topMargin: 24
                Layout.leftMargin: 20
                Layout.rightMargin: 20
                spacing: 0
                visible: children.length > 0

                // Episodes.
                Unavailable {
                    objectName: "episodes-empty"
                    Layout.fillWidth: true
                    visible: detail.section === AnimeDetailModel.Episodes && detail.episodes.hasValue
                             && detail.episodeRows.length === 0
                    title: "Серии ещё не вышли"
                    symbol: "clock"
                }
                LoadingView {
                    objectName: "episodes-loading"
                    Layout.fillWidth: true
                    visible: detail.section === AnimeDetailModel.Episodes && !detail.episodes.hasValue
                             && detail.episodes.loading
                    title: "Загружаем серии…"
                }
                ErrorCard {
                    objectName: "episodes-error"
                    Layout.fillWidth: true
                    visible: detail.section === AnimeDetailModel.Episodes && detail.episodes.error !== undefined
                    message: detail.episodes.error || ""
                    retry: function() { detail.retryEpisodes() }
                }

                // Description.
                TextEdit {
                    objectName: "anime.synopsis"
                    Layout.fillWidth: true
                    visible: detail.section === AnimeDetailModel.Description && detail.anime.synopsis !== ""
                    text: detail.anime.synopsis
                    readOnly: true
                    selectByMouse: true
                    wrapMode: TextEdit.Wrap
                    textFormat: TextEdit.PlainText
                    font.pixelSize: 17
                    color: Ora.label
                    selectionColor: Ora.mint
                }
                LoadingView {
                    objectName: "description-loading"
                    Layout.fillWidth: true
                    visible: detail.section === AnimeDetailModel.Description && detail.anime.synopsis === ""
                             && detail.details.loading
                    title: "Загружаем описание…"
                }
                ErrorCard {
                    objectName: "description-error"
                    Layout.fillWidth: true
                    visible: detail.section === AnimeDetailModel.Description && detail.anime.synopsis === ""
                             && !detail.details.loading && detail.details.error !== undefined
                    message: detail.details.error || ""
                    retry: function() { detail.retryDetails() }
                }
                Label {
                    objectName: "description-missing"
                    Layout.fillWidth: true
                    visible: detail.section === AnimeDetailModel.Description && detail.anime.synopsis === ""
                             && !detail.details.loading && detail.details.error === undefined
                    text: "Описание пока не добавлено."
                    font.pixelSize: 17
                    color: Ora.secondaryLabel
                    wrapMode: Text.Wrap
                    textFormat: Text.PlainText
                }

                // Characters.
                Unavailable {
                    objectName: "characters-empty"
                    Layout.fillWidth: true
                    visible: detail.section === AnimeDetailModel.Characters && detail.characters.hasValue
                             && page.characterCards.length === 0
                    title: "Персонажи пока не добавлены"
                    symbol: "person.2"
                }
                LoadingView {
                    objectName: "characters-loading"
                    Layout.fillWidth: true
                    visible: detail.section === AnimeDetailModel.Characters && !detail.characters.hasValue
                             && detail.characters.loading
                    title: "Загружаем персонажей…"
                }
                ErrorCard {
                    objectName: "characters-error"
                    Layout.fillWidth: true
                    visible: detail.section === AnimeDetailModel.Characters && detail.characters.error !== undefined
                    message: detail.characters.error || ""
                    retry: function() { detail.retryCharacters() }
                }
            }

            // 6. The comments of the title.
            Button {
                objectName: "anime-comments"
                Layout.fillWidth: true
                Layout.leftMargin: 20
                Layout.rightMargin: 20
                padding: 16
                Accessible.name: "Обсудить аниме"
                background: GlassPanel { radius: height / 2 }
                contentItem: Item {
                    implicitHeight: commentsLabel.implicitHeight
                    Row {
                        id: commentsLabel
                        anchors.centerIn: parent
                        spacing: 8
                        OraSymbol { anchors.verticalCenter: parent.verticalCenter; name: "text.bubble"; size: 20; color: Ora.mint }
                        Label {
                            anchors.verticalCenter: parent.verticalCenter
                            text: "Обсудить аниме"
                            font.pixelSize: 17
                            font.weight: Font.DemiBold
                            color: Ora.label
                            textFormat: Text.PlainText
                        }
                    }
                }
                onClicked: page.push(page.commentsScreen, { anime: detail.anime })
            }

            // 7. Similar titles; nothing at all without any.
            AnimeShelf {
                objectName: "anime-similar"
                Layout.fillWidth: true
                title: "Ещё одна история"
                items: detail.similar.hasValue ? detail.similar.value : []
            }

            Item { Layout.preferredHeight: 0 }
        }
    }

    Component {
        id: episodeDelegate
        Item {
            readonly property var row: parent ? parent.modelData : null
            implicitHeight: episode.implicitHeight
            EpisodeRow {
                id: episode
                x: 20
                width: parent.width - 40
                number: row ? row.number : 0
                title: row ? row.title : ""
                thumbnail: row ? row.thumbnail : ""
                showsProgress: detail.hasBookmark && detail.bookmarkEpisode === number
                share: detail.watchedShare
                percent: detail.watchedPercent
                onClicked: detail.play(number, false)
            }
        }
    }

    Component {
        id: characterRow
        Item {
            readonly property int rowIndex: parent ? parent.index : 0
            implicitHeight: cards.implicitHeight
            Row {
                id: cards
                x: 20
                spacing: 16
                readonly property real cardWidth: (list.width - 40 - spacing * (page.cardColumns - 1)) / page.cardColumns
                Repeater {
                    model: page.characterCards.slice(rowIndex * page.cardColumns, (rowIndex + 1) * page.cardColumns)
                    delegate: CharacterCard {
                        required property var modelData
                        width: cards.cardWidth
                        character: modelData
                    }
                }
            }
        }
    }

    ResumeDialog {
        id: resume
        objectName: "resume-dialog"
        onChosen: (episode, startOver) => detail.play(episode, startOver)
        onClosed: detail.showResume = false
    }

    // The watch-party sheet, at medium height with its drag indicator.
    Drawer {
        id: party
        objectName: "party-sheet"
        parent: Overlay.overlay
        edge: Qt.BottomEdge
        width: parent ? parent.width : 0
        height: parent ? parent.height / 2 : 0
        modal: true
        dragMargin: 0
        Overlay.modal: Rectangle { color: Ora.dim }
        background: Rectangle { color: Ora.background; radius: 14 }
        onClosed: detail.showParty = false
        ModalKeyboard { popup: party }

        Item {
            anchors.fill: parent
            Rectangle {
                objectName: "party-drag-indicator"
                anchors.top: parent.top
                anchors.topMargin: 6
                anchors.horizontalCenter: parent.horizontalCenter
                width: 36
                height: 5
                radius: 2.5
                color: Ora.tertiaryLabel
            }
            Loader {
                id: partyLoader
                anchors.fill: parent
                anchors.topMargin: 14
                active: party.visible
                sourceComponent: page.partySheet
                onLoaded: item.anime = detail.anime
            }
            Connections {
                target: partyLoader.item
                ignoreUnknownSignals: true
                function onCloseRequested() { party.close() }
            }
        }
    }
}
