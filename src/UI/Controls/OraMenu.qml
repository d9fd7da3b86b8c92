import QtQuick
import QtQuick.Controls
import Mivora.UI

// The app's menu: the palette's raised surface with a thin edge and rounded corners, rows drawn
// by PlainMenuItem (the text as written, the palette's label colours, a mint check mark), in
// both modes. Use it for every menu and pop-up list of choices.
Menu {
    id: menu
    topPadding: 6
    bottomPadding: 6
    leftPadding: 6
    rightPadding: 6
    delegate: PlainMenuItem { }
    background: OraMenuBackground { }
}
