import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Mivora.UI
import Mivora.App

// The home tab until the home screen is built: the shared components fed from the catalog's
// first page. `settled` tells the smoke test that the catalog has answered.
Page {
    id: page
    property var store
    readonly property bool settled: !feed.loading && (feed.items.length > 0 || feed.error !== "")

    title: "Главная"
    background: Rectangle { color: Ora.background }

    GalleryFeed {
        id: feed
        store: page.store
    }

    header: Label {
        text: page.title
        font.pixelSize: 34
        font.weight: Font.Bold
        color: Ora.label
        leftPadding: 20
        rightPadding: 20
        topPadding: 18
        bottomPadding: 8
        elide: Text.ElideRight
        textFormat: Text.PlainText
        background: Rectangle { color: Ora.background }
    }

    Flickable {
        anchors.fill: parent
        // Posters scrolled up end at the header instead of showing through it.
        clip: true
        contentWidth: width
        contentHeight: column.implicitHeight + 32
        boundsBehavior: Flickable.StopAtBounds

        ColumnLayout {
            id: column
            width: parent.width
            spacing: 24

            LoadingView {
                Layout.fillWidth: true
                visible: feed.loading && feed.items.length === 0
                title: "Загружаем каталог"
            }

            ErrorCard {
                Layout.fillWidth: true
                visible: feed.error !== ""
                message: feed.error
                retry: function() { feed.reload() }
            }

            AnimeShelf {
                Layout.fillWidth: true
                title: "Популярное"
                items: feed.items.slice(0, 6)
            }

            ColumnLayout {
                Layout.fillWidth: true
                Layout.leftMargin: 20
                Layout.rightMargin: 20
                visible: feed.items.length > 0
                spacing: 12

                Label {
                    text: "Герои недели"
                    font.pixelSize: 22
                    font.bold: true
                    color: Ora.label
                    textFormat: Text.PlainText
                }
                Row {
                    spacing: 12
                    Repeater {
                        model: feed.items.slice(0, 5)
                        delegate: Avatar {
                            required property var modelData
                            path: modelData.poster
                            size: 52
                        }
                    }
                }
                AsyncActionButton {
                    title: "Обновить"
                    iconName: "sparkles.tv"
                    operation: function() {
                        return new Promise(function(resolve) {
                            feed.reload()
                            const settle = function() {
                                if (feed.loading)
                                    return
                                feed.loadingChanged.disconnect(settle)
                                resolve()
                            }
                            feed.loadingChanged.connect(settle)
                            settle()
                        })
                    }
                }
            }

            AnimeShelf {
                Layout.fillWidth: true
                title: "Ещё в каталоге"
                items: feed.items.slice(6)
            }

            SignInPrompt {
                Layout.fillWidth: true
                visible: page.store && !page.store.session
                store: page.store
                message: "Войдите, чтобы хранить избранное и продолжать просмотр на любом устройстве."
            }
        }
    }
}
