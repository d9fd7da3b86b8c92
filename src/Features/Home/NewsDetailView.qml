import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Mivora.UI
import Mivora.Features

// The article of one news item: its picture, title and whole text. It only lays out and binds:
// NewsDetailModel loads the article each time the screen comes into view.
OraPage {
    id: page
    required property double newsID
    readonly property alias model: article


    objectName: "news-detail"
    title: "Новости"
    background: Rectangle { color: Ora.background }

    NewsDetailModel {
        id: article
        newsID: page.newsID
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

    Flickable {
        id: scroll
        objectName: "news-scroll"
        // The article holds no control: Tab stops at the page itself, whose keys scroll it.
        activeFocusOnTab: true
        Keys.onPressed: event => event.accepted = ScrollKeys.press(scroll, event.key, event.modifiers)
        anchors.fill: parent
        clip: true
        contentWidth: width
        contentHeight: column.implicitHeight
        boundsBehavior: Flickable.StopAtBounds
        ScrollIndicator.vertical: ScrollIndicator { }

        ColumnLayout {
            id: column
            width: scroll.width
            spacing: 0

            ColumnLayout {
                objectName: "news-article"
                Layout.fillWidth: true
                Layout.margins: 20
                visible: article.content.hasValue
                spacing: 22

                Artwork {
                    objectName: "news-picture"
                    Layout.fillWidth: true
                    Layout.preferredHeight: 250
                    visible: article.image !== ""
                    path: article.image
                    contentMode: ArtworkItem.Fill
                    radius: 24
                }
                Label {
                    objectName: "news-headline"
                    Layout.fillWidth: true
                    text: article.title
                    font.family: Ora.fontFamily
                    font.pixelSize: 34
                    font.bold: true
                    color: Ora.label
                    wrapMode: Text.Wrap
                    textFormat: Text.PlainText
                }
                TextEdit {
                    id: body
                    objectName: "news-body"
                    Layout.fillWidth: true
                    text: article.text
                    readOnly: true
                    selectByMouse: true
                    textFormat: TextEdit.PlainText
                    wrapMode: TextEdit.Wrap
                    font.family: Ora.fontFamily
                    font.pixelSize: 17
                    color: Ora.label
                    selectionColor: Ora.mint
                    selectedTextColor: "#000000"
                    LineSpacing { document: body.textDocument; spacing: 6 }
                }
            }

            LoadingView {
                objectName: "news-loading"
                Layout.fillWidth: true
                visible: !article.content.hasValue && article.content.loading
                title: "Загружаем Mivora…"
            }

            ErrorCard {
                objectName: "news-error"
                Layout.fillWidth: true
                visible: article.content.error !== undefined && article.content.error !== null
                message: visible ? article.content.error : ""
                retry: function() { article.retry() }
            }
        }
    }
}
