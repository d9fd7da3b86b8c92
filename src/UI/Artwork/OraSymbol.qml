import QtQuick
import Mivora.UI

// One of the app's icons by its symbol name, drawn in `color` (see SymbolImageProvider).
Image {
    property string name
    property color color: Ora.label
    property real size: 24

    width: size
    height: size
    sourceSize.width: Math.round(size * 2)
    sourceSize.height: Math.round(size * 2)
    smooth: true
    mipmap: true
    fillMode: Image.PreserveAspectFit
    source: name === "" ? "" : "image://symbol/" + name + "/" + color.toString().replace("#", "")
}
