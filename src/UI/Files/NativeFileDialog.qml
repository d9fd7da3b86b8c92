import QtQuick
import QtQuick.Dialogs
import Mivora.UI

// The desktop's own dialog, through the platform theme (FilePicker makes it only when
// FileDialogs.nativeAvailable says the theme has one; otherwise this type would fall back to
// a dialog of its own that needs modules the app does not use).
FileDialog {
    fileMode: FileDialog.OpenFile
    currentFolder: FileDialogs.startFolder
}
