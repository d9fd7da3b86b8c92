import QtQuick
import QtQuick.Templates as T

// An anime card that opens the anime's page on its tab's stack, zooming out of the card (a plain
// push with Reduce Motion). `destination` builds the screen and receives `anime`; without one the
// link opens the anime page.
// The button is the bare template (the style's adds only the implicit size, given here), so that
// the QML compiler can type the link's bindings and no styled wrapper is made per card. The card
// is a plain child rather than the content item, which a control makes later through a slower
// deferred path; the button's text is its accessible name.
T.AbstractButton {
    id: link
    property var anime
    property Component destination: null

    objectName: card.linkName
    text: card.title
    implicitHeight: card.implicitHeight
    padding: 0

    // Made at the link's width, so that its texts are laid out once and not again on resizing.
    AnimeCard { id: card; width: link.width; anime: link.anime }

    // The anime page lives in the screens' module, above this one: it is found by its address.
    readonly property url animePage: "qrc:/Mivora/Features/Anime/AnimeDetailView.qml"

    function stack() {
        for (let item = link.parent; item; item = item.parent) {
            if (typeof item.pushZoom === "function")
                return item
        }
        return null
    }

    onClicked: {
        const view = stack()
        if (!view)
            return
        if (destination) {
            view.pushZoom(destination, { anime: link.anime }, link)
            return
        }
        // Owned by the stack, so the collector leaves it alone while its page lives.
        const page = Qt.createComponent(animePage, Component.PreferSynchronous, view)
        if (page.status === Component.Ready)
            view.pushZoom(page, { anime: link.anime }, link)
        else
            console.warn(page.errorString())
    }
}
