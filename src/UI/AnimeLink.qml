import QtQuick
import QtQuick.Controls

// An anime card that opens the anime's page on its tab's stack, zooming out of the card (a plain
// push with Reduce Motion). `destination` builds the page and receives `anime`.
AbstractButton {
    id: link
    property var anime
    property Component destination: defaultDestination

    objectName: anime ? "anime-" + anime.id : ""
    padding: 0
    background: null
    contentItem: AnimeCard { anime: link.anime }
    Accessible.name: anime ? anime.title : ""

    // Stands in for the anime page until it is built.
    property Component defaultDestination: Component {
        ScreenPlaceholder {
            required property var anime
            title: anime ? anime.title : ""
            symbol: "sparkles.tv"
        }
    }

    function stack() {
        for (let item = link.parent; item; item = item.parent) {
            if (typeof item.pushZoom === "function")
                return item
        }
        return null
    }

    onClicked: {
        const view = stack()
        if (view && destination)
            view.pushZoom(destination, { anime: link.anime }, link)
    }
}
