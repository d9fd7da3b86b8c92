import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Mivora.UI
import Mivora.Features

// The catalog's filter sheet: sort, status, type, genre and year, each written straight into the
// catalog's model (which reloads 0.3 s after the last change). It holds no state of its own.
Item {
    id: filters
    required property CatalogModel model
    // "Готово": the sheet goes away.
    signal done()

    implicitWidth: 390
    implicitHeight: 520

    // The bar: the inline title and the confirmation button.
    Item {
        id: bar
        anchors.top: parent.top
        width: parent.width
        height: 44
        Label {
            anchors.centerIn: parent
            text: "Твоя подборка"
            font.family: Ora.fontFamily
            font.pixelSize: 17
            font.weight: Font.DemiBold
            color: Ora.label
            textFormat: Text.PlainText
            Accessible.role: Accessible.Heading
        }
        ToolButton {
            objectName: "filters-done"
            anchors.right: parent.right
            anchors.rightMargin: 12
            anchors.verticalCenter: parent.verticalCenter
            text: "Готово"
            font.family: Ora.fontFamily
            font.pixelSize: 17
            font.weight: Font.DemiBold
            palette.buttonText: Ora.mint
            background: null
            onClicked: filters.done()
        }
    }

    Flickable {
        anchors.fill: parent
        anchors.topMargin: bar.height + 8
        contentWidth: width
        contentHeight: form.implicitHeight + 32
        boundsBehavior: Flickable.StopAtBounds
        clip: true

        ColumnLayout {
            id: form
            x: 16
            width: parent.width - 32
            spacing: 16

            // One grouped section of rows, as in a form.
            Rectangle {
                Layout.fillWidth: true
                implicitHeight: rows.implicitHeight
                radius: 12
                color: Ora.surface
                ColumnLayout {
                    id: rows
                    width: parent.width
                    spacing: 0

                    FilterPicker {
                        objectName: "filter-sort"
                        Layout.fillWidth: true
                        title: "Сортировка"
                        options: filters.model.sortOptions
                        value: filters.model.sort
                        onChosen: value => filters.model.sort = value
                    }
                    FilterPicker {
                        objectName: "filter-status"
                        Layout.fillWidth: true
                        title: "Статус"
                        options: filters.model.statusOptions
                        value: filters.model.status
                        onChosen: value => filters.model.status = value
                    }
                    FilterPicker {
                        objectName: "filter-kind"
                        Layout.fillWidth: true
                        title: "Тип"
                        options: filters.model.kindOptions
                        value: filters.model.kind
                        onChosen: value => filters.model.kind = value
                    }
                    FilterPicker {
                        objectName: "filter-genre"
                        Layout.fillWidth: true
                        title: "Жанр"
                        options: filters.model.genreOptions
                        value: filters.model.genre
                        onChosen: value => filters.model.genre = value
                    }
                    // The year as typed: no trimming, no check; empty means every year.
                    RowLayout {
                        Layout.fillWidth: true
                        Layout.leftMargin: 16
                        Layout.rightMargin: 16
                        Layout.preferredHeight: 46
                        OraTextField {
                            id: yearField
                            objectName: "filter-year"
                            Layout.fillWidth: true
                            padding: 0
                            background: null
                            font.family: Ora.fontFamily
                            font.pixelSize: 17
                            color: Ora.label
                            placeholderText: "Год выхода"
                            placeholderTextColor: Ora.tertiaryLabel
                            selectionColor: Ora.mint
                            selectedTextColor: "#000000"
                            inputMethodHints: Qt.ImhDigitsOnly
                            Accessible.name: placeholderText
                            text: filters.model.year
                            onTextEdited: filters.model.year = text
                        }
                    }
                }
            }

            Rectangle {
                Layout.fillWidth: true
                implicitHeight: 46
                radius: 12
                color: Ora.surface
                Button {
                    objectName: "filters-reset"
                    anchors.fill: parent
                    flat: true
                    text: "Сбросить фильтры"
                    font.family: Ora.fontFamily
                    font.pixelSize: 17
                    background: null
                    onClicked: filters.model.resetFilters()
                }
            }
        }
    }
}
