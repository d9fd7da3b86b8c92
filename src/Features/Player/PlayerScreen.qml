import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Mivora.UI
import Mivora.Features

// The full-screen online player: top bar, the picture, and in portrait the title, the error
// card, the controls row, the automatic-next switch, quality and download, and the episode grid.
// It only lays out and binds: PlayerScreenModel holds the controller and the logic.
OraPage {
    id: screen
    // The PlayerRoute to play; the player's environment comes from the app's (AppEnvironment.player).
    required property var route
    readonly property alias model: player
    readonly property bool landscape: width > height
    signal closeRequested()

    background: Rectangle { color: Ora.background }

    PlayerScreenModel {
        id: player
        route: screen.route
        appears: screen.appears
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        // 1: top bar.
        RowLayout {
            objectName: "player-top-bar"
            Layout.fillWidth: true
            Layout.leftMargin: 20
            Layout.rightMargin: 20
            Layout.topMargin: 10
            Layout.bottomMargin: 10
            spacing: 8

            RoundButton {
                objectName: "cover-close"
                implicitWidth: 38
                implicitHeight: 38
                Accessible.name: "Закрыть"
                background: GlassPanel { radius: 19 }
                contentItem: Item { OraSymbol { anchors.centerIn: parent; name: "chevron.down"; size: 18; color: Ora.label } }
                onClicked: screen.closeRequested()
            }
            Item { Layout.fillWidth: true }
            Label {
                objectName: "player-episode-title"
                // A long title shrinks between the buttons rather than pushing them out.
                Layout.fillWidth: true
                Layout.preferredWidth: implicitWidth
                horizontalAlignment: Text.AlignHCenter
                elide: Text.ElideRight
                text: player.episodeTitle
                font.pixelSize: 17
                font.weight: Font.DemiBold
                color: Ora.label
                textFormat: Text.PlainText
            }
            Item { Layout.fillWidth: true }
            Button {
                id: rateButton
                objectName: "player-rate"
                implicitHeight: 38
                leftPadding: 12
                rightPadding: 12
                background: GlassPanel { radius: 19 }
                contentItem: Label {
                    text: player.rateLabel
                    horizontalAlignment: Text.AlignHCenter
                    verticalAlignment: Text.AlignVCenter
                    font.pixelSize: 15
                    color: Ora.label
                    textFormat: Text.PlainText
                }
                implicitWidth: Math.max(32, implicitContentWidth) + leftPadding + rightPadding
                onClicked: rateMenu.open()

                OraMenu {
                    id: rateMenu
                    objectName: "player-rate-menu"
                    y: rateButton.height
                    Repeater {
                        model: player.rates
                        delegate: PlainMenuItem {
                            required property var modelData
                            objectName: "rate-" + modelData.value
                            text: modelData.label
                            onTriggered: player.chooseRate(modelData.value)
                        }
                    }
                }
            }
        }

        // 2: the picture.
        Rectangle {
            objectName: "player-frame"
            Layout.fillWidth: true
            Layout.preferredHeight: screen.landscape ? Math.max(screen.height - 64, 100) : screen.width * 9 / 16
            color: "black"

            NativePlayer {
                objectName: "player-view"
                anchors.fill: parent
                player: player.engine
                allowControls: true
            }
            BusyIndicator {
                objectName: "player-loading"
                anchors.centerIn: parent
                running: player.loading
                visible: player.loading
                palette.dark: "white"
            }
            Text {
                anchors.left: parent.left
                anchors.bottom: parent.bottom
                visible: player.testPlayback
                objectName: player.testPlayback ? player.playbackLabelID : ""
                text: player.playbackLabel
                color: Ora.label
                textFormat: Text.PlainText
            }
        }

        // 3: the rest, in portrait only. Rows of the episode grid are made as they scroll in.
        FeedListView {
            id: content
            objectName: "player-content"
            Layout.fillWidth: true
            Layout.fillHeight: true
            visible: !screen.landscape
            clip: true
            spacing: 8
            boundsBehavior: Flickable.StopAtBounds
            ScrollBar.vertical: ScrollBar { policy: ScrollBar.AsNeeded }

            readonly property int cellSpacing: 8
            readonly property real gridWidth: width - 40
            readonly property int columns: Math.max(1, Math.floor((gridWidth + cellSpacing) / (60 + cellSpacing)))
            readonly property real cellWidth: (gridWidth - (columns - 1) * cellSpacing) / columns
            readonly property var numbers: player.episodeNumbers

            model: Math.ceil(numbers.length / columns)

            header: ColumnLayout {
                width: content.width
                spacing: 22

                Label {
                    objectName: "player-title"
                    Layout.fillWidth: true
                    Layout.topMargin: 20
                    Layout.leftMargin: 20
                    Layout.rightMargin: 20
                    text: player.title
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    font.pixelSize: 22
                    font.bold: true
                    color: Ora.label
                }
                ErrorCard {
                    objectName: "player-error"
                    Layout.fillWidth: true
                    Layout.leftMargin: 4
                    Layout.rightMargin: 4
                    visible: player.error !== null && player.error !== undefined
                    message: visible ? player.error : ""
                    retry: function() { player.retry() }
                }
                GlassPanel {
                    objectName: "player-controls-row"
                    Layout.fillWidth: true
                    Layout.leftMargin: 20
                    Layout.rightMargin: 20
                    implicitHeight: 60
                    radius: 30

                    RowLayout {
                        anchors.fill: parent
                        anchors.leftMargin: 16
                        anchors.rightMargin: 16
                        PlayerControlButton { objectName: "player-back"; title: "Назад 10 секунд"; symbol: "gobackward.10"; onClicked: player.skip(-10) }
                        Item { Layout.fillWidth: true }
                        PlayerControlButton { objectName: "player-forward"; title: "Вперёд 10 секунд"; symbol: "goforward.10"; onClicked: player.skip(10) }
                        Item { Layout.fillWidth: true }
                        PlayerControlButton { objectName: "player-next"; title: "Следующая серия"; symbol: "forward.end.fill"; enabled: player.hasNext; onClicked: player.playNext() }
                    }
                }
                OraSwitch {
                    id: autoNextSwitch
                    objectName: "player-auto-next"
                    Layout.fillWidth: true
                    Layout.leftMargin: 20
                    Layout.rightMargin: 20
                    text: "Следующая серия автоматически"
                    font.pixelSize: 15
                    checked: player.autoNext
                    onToggled: player.autoNext = checked
                }
                ColumnLayout {
                    objectName: "player-quality"
                    visible: player.hasStreams
                    Layout.fillWidth: true
                    Layout.leftMargin: 20
                    Layout.rightMargin: 20
                    spacing: 8
                    Label { text: "Качество"; font.pixelSize: 15; color: Ora.secondaryLabel; textFormat: Text.PlainText }
                    Rectangle {
                        Layout.fillWidth: true
                        implicitHeight: 34
                        radius: 9
                        color: Ora.surface
                        RowLayout {
                            anchors.fill: parent
                            anchors.margins: 2
                            spacing: 2
                            Repeater {
                                model: player.qualities
                                delegate: Button {
                                    required property var modelData
                                    required property int index
                                    readonly property bool chosen: modelData.value === player.selectedStream
                                    objectName: "quality-" + index
                                    Layout.fillWidth: true
                                    Layout.fillHeight: true
                                    text: modelData.label
                                    background: Rectangle { radius: 7; color: chosen ? Ora.elevated : "transparent" }
                                    contentItem: Label {
                                        text: parent.text
                                        horizontalAlignment: Text.AlignHCenter
                                        verticalAlignment: Text.AlignVCenter
                                        font.pixelSize: 13
                                        font.weight: chosen ? Font.DemiBold : Font.Normal
                                        color: Ora.label
                                        textFormat: Text.PlainText
                                    }
                                    onClicked: player.chooseQuality(modelData.value)
                                }
                            }
                        }
                    }
                }
                Button {
                    objectName: "player-download"
                    visible: player.hasStreams
                    Layout.leftMargin: 20
                    implicitHeight: 40
                    leftPadding: 16
                    rightPadding: 16
                    text: "Скачать серию"
                    background: GlassPanel { radius: 20 }
                    contentItem: RowLayout {
                        spacing: 8
                        OraSymbol { name: "arrow.down.circle"; size: 18; color: Ora.mint }
                        Label { text: "Скачать серию"; font.pixelSize: 15; color: Ora.label; textFormat: Text.PlainText }
                    }
                    onClicked: player.download()
                }
                Label {
                    objectName: "player-episodes-heading"
                    Layout.leftMargin: 20
                    Layout.bottomMargin: 22 - content.spacing
                    text: "Серии"
                    font.pixelSize: 20
                    font.bold: true
                    color: Ora.label
                    textFormat: Text.PlainText
                }
            }

            delegate: Row {
                id: gridRow
                required property int index
                x: 20
                spacing: content.cellSpacing
                Repeater {
                    model: Math.min(content.columns, content.numbers.length - gridRow.index * content.columns)
                    delegate: Button {
                        required property int index
                        readonly property var number: content.numbers[gridRow.index * content.columns + index]
                        readonly property bool current: number === player.episode
                        objectName: "episode-" + number
                        width: content.cellWidth
                        enabled: !player.loading
                        topPadding: 12
                        bottomPadding: 12
                        text: String(number)
                        background: Rectangle { radius: 14; color: current ? Ora.mint : Ora.surface; antialiasing: true }
                        contentItem: Label {
                            text: parent.text
                            horizontalAlignment: Text.AlignHCenter
                            font.pixelSize: 17
                            font.weight: Font.DemiBold
                            color: current ? "black" : Ora.label
                            textFormat: Text.PlainText
                        }
                        onClicked: player.chooseEpisode(number)
                    }
                }
            }
            footer: Item { height: 20 }
        }
    }
}
