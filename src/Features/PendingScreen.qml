import QtQuick
import QtQuick.Controls
import Mivora.UI

// A pushed screen that stands in for one not built yet; it takes the arguments the real one
// will take, so the link that opens it already passes them.
ScreenPlaceholder {
    id: screen
    property var anime: null

    header: NavigationBar {
        title: screen.title
        onBack: {
            const view = screen.StackView.view
            if (view)
                typeof view.popScreen === "function" ? view.popScreen() : view.pop()
        }
    }
}
