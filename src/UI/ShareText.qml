import QtQuick

// The desktop's share: `share(text)` puts the text on the clipboard, as plain text.
Item {
    id: shareText
    visible: false
    // What was shared last, for tests that cannot read the clipboard.
    property string lastShared

    function share(text) {
        lastShared = text
        clipboard.text = text
        clipboard.selectAll()
        clipboard.copy()
        clipboard.text = ""
    }

    TextEdit { id: clipboard; visible: false; textFormat: TextEdit.PlainText }
}
