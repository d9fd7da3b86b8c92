import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Mivora.UI
import Mivora.Features

// The weekly release schedule: one section per weekday that has entries, Monday first. It only
// lays out and binds: ScheduleModel loads the schedule each time the screen comes into view and
// fetches an entry's title when its button is pressed; the anime page opens with that title.
// Pulling the list down reloads it.
OraPage {
    id: page
    readonly property alias model: schedule


    property Component animeScreen: Component { AnimeDetailView {} }

    objectName: "schedule-view"
    title: "Расписание"
    background: Rectangle { color: Ora.background }

    ScheduleModel {
        id: schedule
        appears: page.appears
    }

    function openAnime(anime) {
        const view = page.StackView.view
        if (!view || !page.appears)
            return
        if (typeof view.pushScreen === "function")
            view.pushScreen(page.animeScreen, { anime: anime, navigationTarget: "anime:" + anime.id })
        else
            view.push(page.animeScreen, { anime: anime, navigationTarget: "anime:" + anime.id })
    }

    header: NavigationBar {
        title: page.title
        onBack: {
            const view = page.StackView.view
            if (view)
                typeof view.popScreen === "function" ? view.popScreen() : view.pop()
        }
    }

    // Built lazily: one row per entry, each day's heading over its first row.
    FeedListView {
        id: list
        objectName: "schedule-scroll"
        readonly property bool pulled: contentY < originY - topMargin - 70

        anchors.fill: parent
        clip: true
        topMargin: 8
        bottomMargin: 32
        cacheBuffer: 400
        boundsBehavior: Flickable.DragOverBounds
        ScrollIndicator.vertical: ScrollIndicator { }
        onDragEnded: if (pulled) schedule.refresh()
        model: schedule.rowList

        delegate: ColumnLayout {
            id: row
            required property var modelData
            x: 20
            width: list.width - 40
            spacing: 8

            Label {
                objectName: "schedule-day-" + row.modelData.day
                Layout.fillWidth: true
                Layout.leftMargin: 16
                Layout.topMargin: 14
                visible: row.modelData.first
                text: row.modelData.label
                font.family: Ora.fontFamily
                font.pixelSize: 13
                font.capitalization: Font.AllUppercase
                color: Ora.secondaryLabel
                textFormat: Text.PlainText
                Accessible.role: Accessible.Heading
            }
            AsyncActionButton {
                id: entry
                objectName: "schedule-entry-" + row.modelData.day + "-" + row.modelData.id
                Layout.fillWidth: true
                Layout.bottomMargin: row.modelData.last ? 8 : 0
                implicitHeight: 48
                leftPadding: 16
                rightPadding: 16
                flat: true
                clip: true
                title: row.modelData.title
                iconName: "play.rectangle"
                palette.buttonText: Ora.label
                font.family: Ora.fontFamily
                font.pixelSize: 17
                // The day's rows form one rounded group: corners only at its ends.
                background: Item {
                    clip: true
                    Rectangle {
                        anchors.fill: parent
                        anchors.topMargin: row.modelData.first ? 0 : -14
                        anchors.bottomMargin: row.modelData.last ? 0 : -14
                        radius: 14
                        color: entry.down ? Ora.elevated : Ora.surface
                        antialiasing: true
                    }
                    Rectangle {
                        visible: !row.modelData.first
                        anchors.top: parent.top
                        anchors.left: parent.left
                        anchors.right: parent.right
                        anchors.leftMargin: 16
                        height: 1
                        color: Ora.separator
                    }
                }
                operation: function() {
                    const id = row.modelData.id
                    return new Promise(function(resolve) {
                        schedule.open(id, function(anime) {
                            if (anime)
                                page.openAnime(anime)
                            resolve()
                        })
                    })
                }
            }
        }

        footer: ColumnLayout {
            width: list.width
            spacing: 0

            // No entry anywhere in the answer.
            ColumnLayout {
                objectName: "schedule-empty"
                Layout.fillWidth: true
                Layout.topMargin: 60
                visible: schedule.empty
                spacing: 10
                OraSymbol { Layout.alignment: Qt.AlignHCenter; name: "calendar"; size: 44; color: Ora.secondaryLabel }
                Label {
                    Layout.fillWidth: true
                    text: "Расписание пока пусто"
                    horizontalAlignment: Text.AlignHCenter
                    font.family: Ora.fontFamily
                    font.pixelSize: 20
                    font.bold: true
                    color: Ora.label
                    wrapMode: Text.Wrap
                    textFormat: Text.PlainText
                }
            }

            LoadingView {
                objectName: "schedule-loading"
                Layout.fillWidth: true
                visible: !schedule.content.hasValue && schedule.content.loading
                title: "Загружаем Mivora…"
            }

            ErrorCard {
                objectName: "schedule-error"
                Layout.fillWidth: true
                visible: schedule.content.error !== undefined && schedule.content.error !== null
                message: visible ? schedule.content.error : ""
                retry: function() { schedule.retry() }
            }
        }
    }

    RefreshIndicator {
        objectName: "schedule-refreshing"
        list: list
        refreshing: schedule.refreshing
    }
}
