import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Mivora.UI
import Mivora.Features

// The connection checks: the introduction with the run button, a section per finished check
// and, once there is one, the shared report with its advice. Nothing runs until the button is
// pressed, and a run goes on when the screen is left. It only lays out and binds:
// ConnectionModel makes the checks.
OraPage {
    id: page
    readonly property alias model: checks

    objectName: "connection-view"
    title: "Подключение"
    background: Rectangle { color: Ora.background }

    ConnectionModel {
        id: checks
        appears: page.appears
    }

    ShareText { id: sharing; objectName: "connection-share-text"; note: "Результат скопирован" }

    header: NavigationBar {
        title: page.title
        onBack: {
            const view = page.StackView.view
            if (view)
                typeof view.popScreen === "function" ? view.popScreen() : view.pop()
        }
    }

    Flickable {
        id: scroller
        Keys.onPressed: event => event.accepted = ScrollKeys.press(scroller, event.key, event.modifiers)
        anchors.fill: parent
        clip: true
        contentWidth: width
        contentHeight: sections.implicitHeight + 40
        boundsBehavior: Flickable.StopAtBounds
        ScrollIndicator.vertical: ScrollIndicator { }

        ColumnLayout {
            id: sections
            x: 16
            y: 16
            width: scroller.width - 32
            spacing: 20

            ListSection {
                Layout.fillWidth: true
                Label {
                    Layout.fillWidth: true
                    Layout.margins: 16
                    Layout.bottomMargin: 4
                    text: "Проверим, доступны ли данные, изображения и видео через текущее подключение устройства."
                    font.pixelSize: 15
                    color: Ora.secondaryLabel
                    wrapMode: Text.Wrap
                    textFormat: Text.PlainText
                }
                AbstractButton {
                    id: runButton
                    objectName: "connection-run"
                    Layout.fillWidth: true
                    implicitHeight: 48
                    enabled: !checks.running
                    Accessible.name: runLabel.text
                    onClicked: checks.run()
                    contentItem: RowLayout {
                        anchors.fill: parent
                        anchors.leftMargin: 16
                        anchors.rightMargin: 16
                        Label {
                            id: runLabel
                            text: checks.running ? "Проверяем…" : "Проверить подключение"
                            font.pixelSize: 16
                            color: runButton.enabled ? Ora.mint : Ora.tertiaryLabel
                            textFormat: Text.PlainText
                        }
                        Item { Layout.fillWidth: true }
                        BusyIndicator {
                            objectName: "connection-running"
                            implicitWidth: 22
                            implicitHeight: 22
                            visible: checks.running
                            running: visible
                        }
                    }
                }
            }

            Repeater {
                model: checks.rows
                delegate: ListSection {
                    id: row
                    required property var modelData
                    objectName: "connection-row-" + modelData.name
                    Layout.fillWidth: true
                    readonly property color tint: modelData.passed ? Ora.mint : "#ff9500"
                    RowLayout {
                        Layout.fillWidth: true
                        Layout.leftMargin: 16
                        Layout.rightMargin: 16
                        Layout.topMargin: 12
                        spacing: 10
                        OraSymbol {
                            name: row.modelData.passed ? "checkmark.circle.fill" : "exclamationmark.circle.fill"
                            size: 20
                            color: row.tint
                        }
                        Label {
                            Layout.fillWidth: true
                            text: row.modelData.name
                            font.pixelSize: 16
                            color: row.tint
                            textFormat: Text.PlainText
                        }
                    }
                    TextEdit {
                        Layout.fillWidth: true
                        Layout.leftMargin: 16
                        Layout.rightMargin: 16
                        Layout.topMargin: 4
                        Layout.bottomMargin: 12
                        text: row.modelData.message
                        readOnly: true
                        selectByMouse: true
                        wrapMode: TextEdit.Wrap
                        font.pixelSize: 13
                        color: Ora.label
                        selectionColor: Ora.mint
                        textFormat: TextEdit.PlainText
                    }
                }
            }

            ListSection {
                objectName: "connection-share"
                Layout.fillWidth: true
                visible: checks.rows.length > 0
                ListRow {
                    objectName: "connection-share-button"
                    text: "Поделиться результатом"
                    symbol: "square.and.arrow.up"
                    opens: false
                    textColor: Ora.mint
                    // Built from the rows shown at this moment, also while a run goes on.
                    onClicked: sharing.share(checks.report)
                }
                Label {
                    Layout.fillWidth: true
                    Layout.margins: 16
                    Layout.topMargin: 0
                    text: "Если часть проверок не проходит, сравните результат через Wi-Fi и мобильную сеть. Если используете VPN, проверьте также без него."
                    font.pixelSize: 13
                    color: Ora.secondaryLabel
                    wrapMode: Text.Wrap
                    textFormat: Text.PlainText
                }
            }
        }
    }
}
