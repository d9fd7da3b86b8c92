import QtQuick
import QtQuick.Controls
import Mivora.UI

// A sheet's top bar: `title` in the middle of the whole bar, whatever stands at its ends (the
// room beside the wider end is kept free on both sides), with a control at either end.
//   SheetHeader { title: "Смотреть вместе"; leading: Button { … }; trailing: Button { … } }
Item {
    id: header
    property string title
    property Item leading: null
    property Item trailing: null

    implicitHeight: Math.max(44, leading ? leading.implicitHeight : 0, trailing ? trailing.implicitHeight : 0)

    function place(item, atStart) {
        if (!item)
            return
        item.parent = header
        item.anchors.verticalCenter = header.verticalCenter
        if (atStart)
            item.anchors.left = header.left
        else
            item.anchors.right = header.right
    }
    onLeadingChanged: place(leading, true)
    onTrailingChanged: place(trailing, false)
    Component.onCompleted: { place(leading, true); place(trailing, false) }

    Label {
        objectName: "sheet-title"
        readonly property real side: Math.max(header.leading ? header.leading.width : 0,
                                              header.trailing ? header.trailing.width : 0) + 4
        x: side
        width: Math.max(0, header.width - 2 * side)
        anchors.verticalCenter: parent.verticalCenter
        text: header.title
        horizontalAlignment: Text.AlignHCenter
        elide: Text.ElideRight
        font.pixelSize: 17
        font.weight: Font.DemiBold
        color: Ora.label
        textFormat: Text.PlainText
        Accessible.role: Accessible.Heading
    }
}
