import QtQuick
import QtQuick.Controls
import Mivora.UI

// Picks one existing file: `open()`, then `picked(file)`, or nothing when the user cancels.
// The desktop's own dialog where the platform theme has one (NativeFileDialog), else the app's
// own (OraFileDialog). The dialog is made when first opened, from a component: when it cannot be
// made (a QML module is missing), `failed(message)` says so and the app carries on.
//
//   FilePicker { id: picker; title: "Вложение"; onPicked: file => model.attachURL(file)
//                onFailed: message => store.alert = message }
Item {
    id: picker
    property string title
    property var nameFilters: []
    // The dialogs, by address, so a test can point at one that cannot be made.
    property url nativeDialog: Qt.resolvedUrl("NativeFileDialog.qml")
    property url ownDialog: Qt.resolvedUrl("OraFileDialog.qml")
    property bool useNative: FileDialogs.nativeAvailable
    // The dialog once made.
    property var dialog: null
    readonly property bool opened: dialog !== null && dialog.visible
    signal picked(url file)
    signal failed(string message)

    visible: false

    function open() {
        if (dialog === null && !make())
            return
        dialog.open()
    }

    function make() {
        const component = Qt.createComponent(useNative ? nativeDialog : ownDialog)
        if (component.status !== Component.Ready) {
            const reason = component.errorString()
            console.warn("file dialog:", reason)
            const missing = /module "([^"]+)" is not installed/.exec(reason)
            failed(missing ? "Не удалось открыть окно выбора файла: не установлен модуль " + missing[1] + "."
                           : "Не удалось открыть окно выбора файла.")
            return false
        }
        const made = component.createObject(picker, { title: picker.title, nameFilters: picker.nameFilters })
        if (made === null) {
            failed("Не удалось открыть окно выбора файла.")
            return false
        }
        made.accepted.connect(function() { picker.picked(made.selectedFile) })
        dialog = made
        return true
    }
}
