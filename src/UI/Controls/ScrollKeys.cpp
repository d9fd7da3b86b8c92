#include "UI/Controls/ScrollKeys.h"

#include <QMetaEnum>
#include <QQuickItem>
#include <QQuickWindow>

#include <algorithm>

namespace {

// One arrow press scrolls a page by about a line of text.
constexpr qreal kLine = 48;

bool isScrollKey(int key)
{
    switch (key) {
    case Qt::Key_Up: case Qt::Key_Down: case Qt::Key_Left: case Qt::Key_Right:
    case Qt::Key_PageUp: case Qt::Key_PageDown: case Qt::Key_Home: case Qt::Key_End:
        return true;
    default:
        return false;
    }
}

qreal real(const QQuickItem *item, const char *name)
{
    return item->property(name).toReal();
}

// The first control of `item` (itself included) that Tab would stop at.
QQuickItem *firstControl(QQuickItem *item)
{
    if (!item || !item->isVisible() || !item->isEnabled())
        return nullptr;
    if (item->activeFocusOnTab())
        return item;
    const QList<QQuickItem *> children = item->childItems();
    for (QQuickItem *child : children) {
        if (QQuickItem *found = firstControl(child))
            return found;
    }
    return nullptr;
}

// The row of `view` that holds `item`, or -1 (a header, a footer, nothing of the view's).
int rowOf(QQuickItem *view, QQuickItem *item)
{
    auto *content = view->property("contentItem").value<QQuickItem *>();
    if (!content || !content->isAncestorOf(item))
        return -1;
    while (item->parentItem() != content)
        item = item->parentItem();
    int row = -1;
    const QPointF centre = item->position() + QPointF(item->width() / 2, item->height() / 2);
    QMetaObject::invokeMethod(view, "indexAt", Q_RETURN_ARG(int, row), Q_ARG(qreal, centre.x()), Q_ARG(qreal, centre.y()));
    return row;
}

QQuickItem *rowItem(QQuickItem *view, int row)
{
    QQuickItem *item = nullptr;
    QMetaObject::invokeMethod(view, "itemAtIndex", Q_RETURN_ARG(QQuickItem *, item), Q_ARG(int, row));
    return item;
}

void show(QQuickItem *view, int row)
{
    const QMetaObject *meta = view->metaObject();
    const QMetaEnum modes = meta->enumerator(meta->indexOfEnumerator("PositionMode"));
    QMetaObject::invokeMethod(view, "positionViewAtIndex", Q_ARG(int, row), Q_ARG(int, modes.keyToValue("Contain")));
}

// Moves among the rows of a vertical list or a grid; false when the key leads past them.
bool moveRow(QQuickItem *view, QQuickItem *focused, int key)
{
    const bool grid = view->inherits("QQuickGridView");
    if (!grid && (!view->inherits("QQuickListView") || view->property("orientation").toInt() != Qt::Vertical))
        return false;
    const int count = view->property("count").toInt();
    const int row = focused == view ? view->property("currentIndex").toInt() : rowOf(view, focused);
    if (count == 0 || row < 0 || row >= count)
        return false;
    int columns = 1;
    qreal rowHeight = 0;
    if (grid) {
        columns = std::max(1, int(view->width() / std::max<qreal>(1, real(view, "cellWidth"))));
        rowHeight = real(view, "cellHeight");
    } else if (QQuickItem *item = rowItem(view, row)) {
        rowHeight = item->height() + real(view, "spacing");
    }
    if (!grid && (key == Qt::Key_Left || key == Qt::Key_Right))
        return false;
    const int page = std::max(1, int(view->height() / std::max<qreal>(1, rowHeight))) * columns;
    int target = row;
    switch (key) {
    case Qt::Key_Up: target = row - columns; break;
    case Qt::Key_Down: target = row + columns; break;
    case Qt::Key_Left: target = row - 1; break;
    case Qt::Key_Right: target = row + 1; break;
    case Qt::Key_PageUp: target = row - page; break;
    case Qt::Key_PageDown: target = row + page; break;
    case Qt::Key_Home: target = 0; break;
    case Qt::Key_End: target = count - 1; break;
    default: return false;
    }
    // A page past the ends stops at the first or last row, and Down into a grid's shorter last
    // row at its last title.
    if (key == Qt::Key_PageUp || key == Qt::Key_PageDown)
        target = std::clamp(target, 0, count - 1);
    if (grid && key == Qt::Key_Down && target >= count && row / columns < (count - 1) / columns)
        target = count - 1;
    if (target < 0 || target >= count || target == row)
        return false;
    // The current row follows, so what the view does with it (Delete on a list's row) is the row reached.
    view->setProperty("currentIndex", target);
    show(view, target);
    // A row with no control of its own takes the keyboard itself, by Tab's reason for its ring:
    // becoming current may have given it the keyboard already, for no reason of the user's.
    QQuickItem *reached = rowItem(view, target);
    if (QQuickItem *control = firstControl(reached))
        reached = control;
    if (reached && reached->hasActiveFocus() && reached->property("focusReason").toInt() != Qt::TabFocusReason)
        reached->setFocus(false);
    if (reached)
        reached->forceActiveFocus(Qt::TabFocusReason);
    return true;
}

} // namespace

bool ScrollKeys::press(QQuickItem *view, int key, int modifiers)
{
    if (!view || !isScrollKey(key) || (modifiers & ~int(Qt::KeypadModifier)) != 0 || !view->window())
        return false;
    QQuickItem *focused = view->window()->activeFocusItem();
    if (focused && (focused->inherits("QQuickTextInput") || focused->inherits("QQuickTextEdit")))
        return false;
    if (view->inherits("QQuickItemView") && focused && moveRow(view, focused, key))
        return true;
    return scroll(view, key);
}

bool ScrollKeys::scroll(QQuickItem *view, int key)
{
    if (!view->inherits("QQuickFlickable"))
        return false;
    const qreal height = view->height();
    const qreal lowest = real(view, "originY") - real(view, "topMargin");
    const qreal highest = std::max(lowest, real(view, "originY") + real(view, "contentHeight") + real(view, "bottomMargin") - height);
    const qreal position = real(view, "contentY");
    const qreal step = std::max(kLine, height - kLine);
    qreal wanted = position;
    switch (key) {
    case Qt::Key_Up: wanted = position - kLine; break;
    case Qt::Key_Down: wanted = position + kLine; break;
    case Qt::Key_PageUp: wanted = position - step; break;
    case Qt::Key_PageDown: wanted = position + step; break;
    case Qt::Key_Home: wanted = lowest; break;
    case Qt::Key_End: wanted = highest; break;
    default: return false;
    }
    wanted = std::clamp(wanted, lowest, highest);
    if (qFuzzyCompare(wanted + 1, position + 1))
        return false;
    // A list's rows far from those made so far are only estimated: its own positioning makes them.
    if (view->inherits("QQuickItemView") && (key == Qt::Key_Home || key == Qt::Key_End))
        QMetaObject::invokeMethod(view, key == Qt::Key_Home ? "positionViewAtBeginning" : "positionViewAtEnd");
    else
        view->setProperty("contentY", wanted);
    return true;
}
