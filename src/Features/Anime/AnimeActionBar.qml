import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Mivora.UI
import Mivora.Features

// The anime page's bottom bar: "Смотреть", the heart and "Смотреть вместе".
Item {
    id: bar
    required property AnimeDetailModel model

    implicitHeight: buttons.implicitHeight + 20

    RowLayout {
        id: buttons
        anchors.fill: parent
        anchors.leftMargin: 20
        anchors.rightMargin: 20
        anchors.topMargin: 10
        anchors.bottomMargin: 10
        spacing: 12

        Button {
            objectName: "anime.watch"
            Layout.fillWidth: true
            enabled: bar.model.canWatch
            topPadding: 7 + 8
            bottomPadding: 7 + 8
            Accessible.name: "Смотреть"
            background: Rectangle {
                radius: height / 2
                color: Ora.mint
                opacity: parent.enabled ? (parent.down ? 0.8 : 1) : 0.4
            }
            contentItem: Item {
                implicitWidth: watchLabel.implicitWidth
                implicitHeight: watchLabel.implicitHeight
                Row {
                    id: watchLabel
                    anchors.centerIn: parent
                    spacing: 8
                    OraSymbol { anchors.verticalCenter: parent.verticalCenter; name: "play.fill"; size: 18; color: "#000000" }
                    Label {
                        anchors.verticalCenter: parent.verticalCenter
                        text: "Смотреть"
                        font.pixelSize: 17
                        font.weight: Font.DemiBold
                        color: "#000000"
                        textFormat: Text.PlainText
                    }
                }
            }
            onClicked: bar.model.watch()
        }

        Button {
            objectName: "anime.favorite"
            enabled: !bar.model.favoriteBusy
            Accessible.name: "Избранное"
            implicitWidth: 30 + 28
            implicitHeight: 36 + 8
            background: GlassPanel { radius: height / 2; opacity: parent.enabled ? 1 : 0.5 }
            contentItem: Item {
                implicitWidth: 30
                implicitHeight: 36
                OraSymbol {
                    id: heart
                    objectName: "favorite-symbol"
                    anchors.centerIn: parent
                    name: bar.model.favorite ? "heart.fill" : "heart"
                    size: 22
                    color: bar.model.favorite ? Ora.pink : Ora.label
                    Behavior on name {
                        SequentialAnimation {
                            NumberAnimation { target: heart; property: "scale"; to: 0.6; duration: Ora.reduceMotion ? 0 : 90 }
                            PropertyAction {}
                            NumberAnimation { target: heart; property: "scale"; to: 1; duration: Ora.reduceMotion ? 0 : 140; easing.type: Easing.OutBack }
                        }
                    }
                }
            }
            onClicked: bar.model.toggleFavorite()
        }

        Button {
            objectName: "anime.party"
            Accessible.name: "Смотреть вместе"
            implicitWidth: 30 + 28
            implicitHeight: 36 + 8
            background: GlassPanel { radius: height / 2 }
            contentItem: Item {
                implicitWidth: 30
                implicitHeight: 36
                OraSymbol { anchors.centerIn: parent; name: "person.2.fill"; size: 22; color: Ora.label }
            }
            onClicked: bar.model.watchTogether()
        }
    }
}
