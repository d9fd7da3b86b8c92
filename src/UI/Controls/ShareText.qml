import QtQuick
import Mivora.UI

// The desktop's share: `share(text)` puts the text on the clipboard, as plain text, and says so
// in a short note (`note`) over the window.
Item {
    id: shareText
    visible: false
    property string note: "Ссылка скопирована"
    // What was shared last, for tests that cannot read the clipboard.
    property string lastShared

    function share(text) {
        lastShared = text
        clipboard.text = text
        clipboard.selectAll()
        clipboard.copy()
        clipboard.text = ""
        toast.show(note)
    }

    TextEdit { id: clipboard; visible: false; textFormat: TextEdit.PlainText }
    Toast { id: toast; objectName: "share-note" }
}
