import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Mivora.UI
import Mivora.Features

// The community tab "Общение": the friends link, the picker of "Новости", "Клубы" and "Чаты",
// and under it the news cards, the club cards or the conversation list. It only lays out and
// binds: the lists, their loads and joining live in CommunityModel; the conversation list is
// made afresh each time its segment shows and loads by itself.
OraPage {
    id: page
    readonly property alias model: community

    objectName: "community-root"
    title: "Общение"
    background: Rectangle { color: Ora.background }

    CommunityModel {
        id: community
        appears: page.appears
    }

    property Component friendsScreen: Component { FriendsView { } }
    property Component newsScreen: Component { NewsDetailView { } }
    property Component catalogScreen: Component { CatalogView { } }

    function push(screen, properties) {
        const view = page.StackView.view
        if (!view)
            return
        if (typeof view.pushScreen === "function")
            view.pushScreen(screen, properties)
        else
            view.push(screen, properties)
    }

    header: ColumnLayout {
        spacing: 8
        RowLayout {
            Layout.fillWidth: true
            Layout.leftMargin: 20
            Layout.rightMargin: 12
            Layout.topMargin: 18
            Label {
                Layout.fillWidth: true
                text: page.title
                font.family: Ora.fontFamily
                font.pixelSize: 34
                font.weight: Font.Bold
                color: Ora.label
                elide: Text.ElideRight
                textFormat: Text.PlainText
            }
            ToolButton {
                objectName: "community-friends"
                Accessible.name: "Друзья"
                background: null
                contentItem: OraSymbol { name: "person.2"; size: 22; color: Ora.label }
                onClicked: page.push(page.friendsScreen, {})
            }
        }
        // "Раздел"
        TabBar {
            id: picker
            objectName: "community-picker"
            Layout.fillWidth: true
            Layout.leftMargin: 16
            Layout.rightMargin: 16
            Accessible.name: "Раздел"
            currentIndex: community.selection
            onCurrentIndexChanged: community.selection = currentIndex
            background: Rectangle { radius: 9; color: Ora.surface }
            Repeater {
                model: ["Новости", "Клубы", "Чаты"]
                delegate: TabButton {
                    required property string modelData
                    required property int index
                    objectName: "community-segment-" + index
                    Accessible.name: modelData
                    contentItem: Label {
                        text: modelData
                        textFormat: Text.PlainText
                        horizontalAlignment: Text.AlignHCenter
                        font.pixelSize: 13
                        font.weight: picker.currentIndex === index ? Font.DemiBold : Font.Normal
                        color: Ora.label
                    }
                    background: Rectangle {
                        radius: 7
                        anchors.margins: 2
                        color: picker.currentIndex === index ? Ora.elevated : "transparent"
                    }
                }
            }
        }
    }

    // 3. The chats, made afresh each time the segment shows.
    Loader {
        objectName: "community-chats"
        anchors.fill: parent
        active: community.selection === CommunityModel.Chats
        sourceComponent: ConversationsView {
            stack: page.StackView.view
            appears: page.appears
        }
    }

    // 4. News and clubs.
    ListView {
        id: list
        objectName: "community-list"
        Keys.onPressed: event => event.accepted = ScrollKeys.press(list, event.key, event.modifiers)
        anchors.fill: parent
        visible: community.selection !== CommunityModel.Chats
        clip: true
        spacing: 16
        topMargin: 20
        bottomMargin: 20
        boundsBehavior: Flickable.DragOverBounds
        model: community.cardList
        onDragEnded: if (contentY < originY - topMargin - 80) community.refresh()

        delegate: Loader {
            id: card
            required property var modelData
            x: 20
            width: list.width - 40
            // Club cards carry their join title; anything else is a news item.
            sourceComponent: card.modelData.joinTitle !== undefined ? clubCard : newsCard
        }

        footer: ColumnLayout {
            width: list.width
            spacing: 16
            ContentUnavailable {
                objectName: "community-empty"
                Layout.fillWidth: true
                visible: community.showsEmpty
                title: "Пока ничего нет"
                symbol: "sparkles"
            }
            LoadingView {
                Layout.fillWidth: true
                visible: !community.content.hasValue && community.content.loading
                title: "Загружаем Mivora…"
            }
            ErrorCard {
                objectName: "community-error"
                Layout.fillWidth: true
                visible: community.content.error !== undefined && community.content.error !== null
                message: visible ? community.content.error : ""
                retry: function() { community.retry() }
            }
        }
    }

    Component {
        id: newsCard
        AbstractButton {
            id: entry
            readonly property var item: parent ? parent.modelData : null
            objectName: "community.news." + (item ? item.id : "")
            padding: 0
            background: null
            Accessible.name: row.card.title
            contentItem: NewsRow { id: row; item: entry.item }
            onClicked: page.push(page.newsScreen, { newsID: row.card.newsID })
        }
    }

    Component {
        id: clubCard
        Rectangle {
            id: club
            readonly property var item: parent ? parent.modelData : ({})
            objectName: "community.club." + item.id
            implicitHeight: column.implicitHeight + 32
            radius: 26
            color: Ora.surface
            antialiasing: true

            ColumnLayout {
                id: column
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.top: parent.top
                anchors.margins: 16
                spacing: 12

                Artwork {
                    objectName: "club-image"
                    Layout.fillWidth: true
                    Layout.preferredHeight: 150
                    path: club.item.image
                    contentMode: ArtworkItem.Fill
                    radius: 18
                }
                RowLayout {
                    Layout.fillWidth: true
                    ColumnLayout {
                        Layout.fillWidth: true
                        spacing: 4
                        Label {
                            objectName: "club-name"
                            Layout.fillWidth: true
                            text: club.item.name
                            font.family: Ora.fontFamily
                            font.pixelSize: 20
                            font.bold: true
                            color: Ora.label
                            wrapMode: Text.Wrap
                            textFormat: Text.PlainText
                        }
                        Label {
                            objectName: "club-members"
                            text: club.item.members
                            font.pixelSize: 12
                            color: Ora.secondaryLabel
                            textFormat: Text.PlainText
                        }
                    }
                    AsyncActionButton {
                        objectName: "club-join"
                        title: club.item.joinTitle
                        background: GlassPanel { radius: height / 2 }
                        operation: function() { return community.toggleMembership(club.item) }
                    }
                }
                Label {
                    objectName: "club-description"
                    Layout.fillWidth: true
                    text: club.item.description
                    font.pixelSize: 15
                    color: Ora.secondaryLabel
                    wrapMode: Text.Wrap
                    textFormat: Text.PlainText
                }
                AbstractButton {
                    objectName: "club-titles"
                    Accessible.name: "Аниме клуба"
                    padding: 0
                    background: null
                    contentItem: Row {
                        spacing: 6
                        OraSymbol { anchors.verticalCenter: parent.verticalCenter; name: "play.rectangle"; size: 18; color: Ora.mint }
                        Label {
                            anchors.verticalCenter: parent.verticalCenter
                            text: "Аниме клуба"
                            font.pixelSize: 15
                            font.bold: true
                            color: Ora.mint
                            textFormat: Text.PlainText
                        }
                    }
                    onClicked: page.push(page.catalogScreen, { initialSort: "rating", initialGenre: club.item.genre })
                }
            }
        }
    }

    RefreshIndicator {
        objectName: "community-refreshing"
        list: list
        refreshing: community.refreshing
    }
}
