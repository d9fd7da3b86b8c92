import QtQuick
import Mivora.UI

// The glass background of panels: use it as a background item, `background: GlassPanel { radius: 24 }`.
// With Reduce Transparency it is an opaque rounded rectangle in Ora.surface.
Rectangle {
    radius: 16
    color: Ora.reduceTransparency ? Ora.surface : Ora.glass
    border.width: Ora.reduceTransparency ? 0 : 1
    border.color: Ora.glassEdge
    antialiasing: true
}
