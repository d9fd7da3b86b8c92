import QtQuick
import Mivora.UI

// An anime card that opens the anime's page on its tab's stack, zooming out of the card (a plain
// push with Reduce Motion). `destination` builds the screen and receives `anime`; without one the
// link opens the anime page.
//   AnimeLink { width: 150; anime: modelData }
// The card is its own button (AnimeCardItem): grids make one per title as they scroll, and a
// control around it would cost as much again.
AnimeCard {
    id: link
    property Component destination: null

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
        // The anime page lives in the screens' module, above this one: it is found by its
        // address. Owned by the stack, so the collector leaves it alone while its page lives.
        const page = Qt.createComponent("qrc:/Mivora/Features/Anime/AnimeDetailView.qml", Component.PreferSynchronous, view)
        if (page.status === Component.Ready)
            view.pushZoom(page, { anime: link.anime }, link)
        else
            console.warn(page.errorString())
    }
}
