import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Qt.labs.folderlistmodel
import Mivora.UI

// The app's own file dialog, for desktops whose platform theme has none: a full-window sheet in
// the palette with "Отмена", the title and "Открыть" in its bar, the folder with a way up, and
// the folders and matching files of that folder. A folder opens with a click; a file is chosen
// with a click and taken with a double click, "Открыть" or Enter; Escape cancels. The same
// interface as the platform's dialog: `title`, `nameFilters`, `currentFolder`, `selectedFile`,
// `open()`, `accepted()`, `rejected()`.
Popup {
    id: dialog
    objectName: "file-dialog"
    property string title
    property var nameFilters: []
    property url currentFolder: FileDialogs.startFolder
    property url selectedFile
    signal accepted()
    signal rejected()

    function accept() {
        if (selectedFile.toString() === "")
            return
        done = true
        close()
        accepted()
    }
    function openFolder(folder) {
        currentFolder = folder
        selectedFile = ""
        files.currentIndex = -1
    }

    property bool done: false
    onAboutToShow: { done = false; selectedFile = ""; files.currentIndex = -1 }
    onClosed: if (!done) rejected()
    // The list of files has the keyboard while it shows; closed, the keyboard goes back to the
    // control that opened it.
    ModalKeyboard { popup: dialog; first: files }

    parent: Overlay.overlay
    x: 0
    y: 0
    width: parent ? parent.width : 0
    height: parent ? parent.height : 0
    modal: true
    focus: true
    closePolicy: Popup.CloseOnEscape
    padding: 0
    background: Rectangle { color: Ora.background }

    FolderListModel {
        id: folder
        folder: dialog.currentFolder
        nameFilters: FileDialogs.patterns(dialog.nameFilters)
        caseSensitive: false
        showDirsFirst: true
        showDotAndDotDot: false
        showHidden: false
        sortCaseSensitive: false
    }

    contentItem: ColumnLayout {
        spacing: 0

        // The bar.
        RowLayout {
            Layout.fillWidth: true
            Layout.leftMargin: 8
            Layout.rightMargin: 8
            implicitHeight: 44
            Button {
                objectName: "file-dialog-cancel"
                flat: true
                contentItem: Label { text: "Отмена"; font.pixelSize: 17; color: Ora.mint; textFormat: Text.PlainText }
                background: null
                onClicked: dialog.close()
            }
            Label {
                objectName: "file-dialog-title"
                Layout.fillWidth: true
                text: dialog.title
                horizontalAlignment: Text.AlignHCenter
                elide: Text.ElideRight
                font.pixelSize: 17
                font.weight: Font.DemiBold
                color: Ora.label
                textFormat: Text.PlainText
            }
            Button {
                objectName: "file-dialog-open"
                flat: true
                enabled: dialog.selectedFile.toString() !== ""
                contentItem: Label {
                    text: "Открыть"
                    font.pixelSize: 17
                    font.weight: Font.DemiBold
                    color: parent.enabled ? Ora.mint : Ora.tertiaryLabel
                    textFormat: Text.PlainText
                }
                background: null
                onClicked: dialog.accept()
            }
        }

        // The folder, its way up and the filter.
        RowLayout {
            Layout.fillWidth: true
            Layout.leftMargin: 12
            Layout.rightMargin: 16
            Layout.bottomMargin: 6
            spacing: 8
            ToolButton {
                objectName: "file-dialog-up"
                Accessible.name: "Вверх"
                enabled: folder.parentFolder.toString() !== ""
                implicitWidth: 36
                implicitHeight: 36
                background: Rectangle { radius: 18; color: parent.visualFocus ? Ora.surface : "transparent" }
                contentItem: OraSymbol { name: "chevron.left"; size: 18; color: parent.enabled ? Ora.mint : Ora.tertiaryLabel }
                onClicked: dialog.openFolder(folder.parentFolder)
            }
            ColumnLayout {
                Layout.fillWidth: true
                spacing: 1
                Label {
                    objectName: "file-dialog-folder"
                    Layout.fillWidth: true
                    text: decodeURIComponent(dialog.currentFolder.toString().replace(/^file:\/\//, ""))
                    elide: Text.ElideMiddle
                    font.pixelSize: 15
                    font.weight: Font.DemiBold
                    color: Ora.label
                    textFormat: Text.PlainText
                }
                Label {
                    objectName: "file-dialog-filter"
                    Layout.fillWidth: true
                    visible: dialog.nameFilters.length > 0
                    text: dialog.nameFilters.join(", ")
                    elide: Text.ElideRight
                    font.pixelSize: 12
                    color: Ora.secondaryLabel
                    textFormat: Text.PlainText
                }
            }
        }
        Rectangle { Layout.fillWidth: true; implicitHeight: 1; color: Ora.separator }

        ListView {
            id: files
            objectName: "file-dialog-list"
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true
            model: folder
            currentIndex: -1
            keyNavigationEnabled: true
            boundsBehavior: Flickable.StopAtBounds
            ScrollIndicator.vertical: ScrollIndicator { }
            Keys.onReturnPressed: openCurrent()
            Keys.onEnterPressed: openCurrent()
            onCurrentIndexChanged: {
                const entry = currentItem
                if (entry && !entry.fileIsDir)
                    dialog.selectedFile = entry.fileUrl
                else
                    dialog.selectedFile = ""
            }
            function openCurrent() {
                const entry = currentItem
                if (!entry)
                    return
                if (entry.fileIsDir)
                    dialog.openFolder(entry.fileUrl)
                else
                    dialog.accept()
            }

            delegate: ItemDelegate {
                id: entry
                required property int index
                required property string fileName
                required property url fileUrl
                required property bool fileIsDir
                required property var fileSize
                objectName: "file-" + fileName
                width: ListView.view.width
                implicitHeight: 48
                leftPadding: 16
                rightPadding: 16
                Accessible.name: fileName
                highlighted: ListView.isCurrentItem
                background: Rectangle {
                    color: entry.highlighted ? Qt.rgba(Ora.mint.r, Ora.mint.g, Ora.mint.b, 0.22)
                                             : entry.hovered ? Ora.surface : "transparent"
                }
                contentItem: RowLayout {
                    spacing: 12
                    OraSymbol { name: entry.fileIsDir ? "folder.fill" : "doc"; size: 22; color: entry.fileIsDir ? Ora.mint : Ora.secondaryLabel }
                    Label {
                        Layout.fillWidth: true
                        text: entry.fileName
                        elide: Text.ElideMiddle
                        font.pixelSize: 16
                        color: Ora.label
                        textFormat: Text.PlainText
                    }
                    Label {
                        visible: !entry.fileIsDir
                        text: visible ? FileDialogs.sizeText(entry.fileSize) : ""
                        font.pixelSize: 13
                        color: Ora.secondaryLabel
                        textFormat: Text.PlainText
                    }
                    OraSymbol { visible: entry.fileIsDir; name: "chevron.right"; size: 14; color: Ora.tertiaryLabel }
                }
                onClicked: {
                    files.forceActiveFocus()
                    if (entry.fileIsDir)
                        dialog.openFolder(entry.fileUrl)
                    else
                        files.currentIndex = entry.index
                }
                onDoubleClicked: if (!entry.fileIsDir) { files.currentIndex = entry.index; dialog.accept() }
            }

            Label {
                objectName: "file-dialog-empty"
                anchors.centerIn: parent
                visible: folder.status === FolderListModel.Ready && folder.count === 0
                text: "Здесь нет подходящих файлов"
                font.pixelSize: 15
                color: Ora.secondaryLabel
                textFormat: Text.PlainText
            }
        }
    }
}
