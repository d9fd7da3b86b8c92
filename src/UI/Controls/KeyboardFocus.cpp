/*
 * Filters the key presses of one window. Before Tab it reorders the rows of visible item views, it
 * swallows keys while the focus is inside a shut item, and it turns Enter on a button in a popup
 * into a Space press; otherwise it delivers the key itself, so it knows when a focus change comes
 * from the keyboard. Such changes make reveal scroll the enclosing Flickables, and after Tab
 * passShut moves the focus past shut items.
 */
#include "UI/Controls/KeyboardFocus.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QQuickItem>

#include <algorithm>

namespace {

// Room kept between a revealed item and the view's edge.
constexpr qreal kRoom = 8;

// The new position of a view that shows [position, position + size) of its content, to show
// the item's [from, to): unchanged when it shows already, else just enough, within the bounds.
// An item larger than the view (a long text area) is left as it is once part of it shows.
qreal scrolled(qreal position, qreal size, qreal from, qreal to, qreal lowest, qreal highest)
{
    qreal wanted = position;
    if (to - from + 2 * kRoom >= size) {
        if (to <= position || from >= position + size)
            wanted = from - kRoom;
    } else if (from - kRoom < position) {
        wanted = from - kRoom;
    } else if (to + kRoom > position + size) {
        // For example with position 0, size 400 and an item at [380, 440), the room fits, and 440
        // + 8 past the end of 400 gives 48.
        wanted = to + kRoom - size;
    }
    // An unchanged position is returned without clamping, so a view already past its bounds is not
    // moved; highest below lowest collapses to lowest.
    return wanted == position ? position : std::clamp(wanted, lowest, std::max(lowest, highest));
}

} // namespace

KeyboardFocus::KeyboardFocus(QObject *parent) : QObject(parent) {}

void KeyboardFocus::setWindow(QQuickWindow *window)
{
    if (window == this->window())
        return;
    if (QObject *old = m_watched.data()) {
        old->removeEventFilter(this);
        disconnect(old, nullptr, this, nullptr);
    }
    m_watched = window;
    if (window) {
        window->installEventFilter(this);
        connect(window, &QQuickWindow::activeFocusItemChanged, this, [this, window] {
            // Only focus changes during a key press delivered by eventFilter scroll views; focus
            // moved by the mouse or by code leaves them where they are.
            if (m_keyDepth > 0)
                reveal(window->activeFocusItem());
        });
    }
    emit windowChanged();
}

bool KeyboardFocus::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() != QEvent::KeyPress || watched != m_watched.data())
        return QObject::eventFilter(watched, event);
    QQuickWindow *window = this->window();
    if (!window)
        return false;
    const auto *press = static_cast<QKeyEvent *>(event);
    const bool tab = press->key() == Qt::Key_Tab || press->key() == Qt::Key_Backtab;
    if (tab)
        orderViews(window->contentItem());
    else if (isShut(window->activeFocusItem()))
        return true; // a control left under a cover or on a leaving screen takes no keys
    else if (pressInLayer(window->activeFocusItem(), *press))
        return true;
    // The key goes on to the item; a focus change it causes comes while it is delivered.
    ++m_keyDepth;
    // Delivering the press here and returning true keeps the window from receiving it a second
    // time, while m_keyDepth marks the delivery.
    static_cast<QObject *>(window)->event(event);
    if (tab)
        passShut(window, press->key() == Qt::Key_Tab && !(press->modifiers() & Qt::ShiftModifier));
    --m_keyDepth;
    return true;
}

bool KeyboardFocus::pressInLayer(QQuickItem *item, const QKeyEvent &press)
{
    const bool enter = press.key() == Qt::Key_Return || press.key() == Qt::Key_Enter;
    // Only a plain or keypad Enter on a focused button qualifies; any other modifier leaves the
    // key to the button.
    if (!enter || (press.modifiers() & ~Qt::KeypadModifier) || !item || !item->inherits("QQuickAbstractButton"))
        return false;
    QQuickItem *layer = item->parentItem();
    while (layer && !layer->inherits("QQuickPopupItem"))
        layer = layer->parentItem();
    if (!layer)
        return false;
    if (press.isAutoRepeat())
        return true; // a held Enter presses once
    // As Space does: pressed, then released, so the button's own handling runs.
    QKeyEvent down(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "));
    QKeyEvent up(QEvent::KeyRelease, Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "));
    const QPointer<QQuickItem> pressed(item); // a press may take its button away
    QCoreApplication::sendEvent(item, &down);
    if (pressed)
        QCoreApplication::sendEvent(item, &up);
    return true;
}

bool KeyboardFocus::isShut(const QQuickItem *item)
{
    for (; item; item = item->parentItem()) {
        const QVariant takes = item->property("takesKeyboard");
        // Only a property of bool type counts; items without takesKeyboard, or with it of another
        // type, shut nothing.
        if (takes.metaType().id() == QMetaType::Bool && !takes.toBool())
            return true;
    }
    return false;
}

void KeyboardFocus::passShut(QQuickWindow *window, bool forward)
{
    QQuickItem *const start = window->activeFocusItem();
    QQuickItem *item = start;
    while (item && isShut(item)) {
        item = item->nextItemInFocusChain(forward);
        // Coming back to the start means the whole focus chain is shut, so the focus stays.
        if (item == start)
            return; // nothing open to the keyboard
    }
    if (item && item != start)
        item->forceActiveFocus(forward ? Qt::TabFocusReason : Qt::BacktabFocusReason);
}

void KeyboardFocus::orderViews(QQuickItem *item)
{
    if (!item || !item->isVisible())
        return;
    if (item->inherits("QQuickItemView")) {
        if (auto *content = item->property("contentItem").value<QQuickItem *>()) {
            // Horizontal lists sort by x, then y; vertical lists and all grids sort by y, then x,
            // so a grid's cells go left to right, then downward.
            const bool across = item->property("orientation").toInt() == Qt::Horizontal
                                && !item->inherits("QQuickGridView");
            QList<QQuickItem *> rows = content->childItems();
            std::stable_sort(rows.begin(), rows.end(), [across](QQuickItem *a, QQuickItem *b) {
                return across ? std::pair(a->x(), a->y()) < std::pair(b->x(), b->y())
                              : std::pair(a->y(), a->x()) < std::pair(b->y(), b->x());
            });
            for (qsizetype i = 1; i < rows.size(); ++i)
                rows.at(i)->stackAfter(rows.at(i - 1));
        }
    }
    const QList<QQuickItem *> children = item->childItems();
    for (QQuickItem *child : children)
        orderViews(child);
}

void KeyboardFocus::reveal(QQuickItem *item)
{
    if (!item)
        return;
    for (QQuickItem *view = item->parentItem(); view; view = view->parentItem()) {
        if (!view->inherits("QQuickFlickable"))
            continue;
        auto *content = view->property("contentItem").value<QQuickItem *>();
        // Flickable ancestors whose content does not contain the item are skipped, and the walk
        // goes on outward, so each enclosing view scrolls in turn.
        if (!content || !content->isAncestorOf(item))
            continue;
        const QRectF area = item->mapRectToItem(content, QRectF(0, 0, item->width(), item->height()));
        const auto real = [view](const char *name) { return view->property(name).toReal(); };
        const qreal contentY = real("contentY");
        const qreal contentX = real("contentX");
        // An axis scrolls only when its content with margins is longer than the view, within the
        // bounds from the origin less the leading margin to where the far end with its margin
        // meets the view's edge.
        if (real("contentHeight") + real("topMargin") + real("bottomMargin") > view->height()) {
            const qreal lowest = real("originY") - real("topMargin");
            const qreal highest = real("originY") + real("contentHeight") + real("bottomMargin") - view->height();
            const qreal y = scrolled(contentY, view->height(), area.top(), area.bottom(), lowest, highest);
            if (y != contentY)
                view->setProperty("contentY", y);
        }
        if (real("contentWidth") + real("leftMargin") + real("rightMargin") > view->width()) {
            const qreal lowest = real("originX") - real("leftMargin");
            const qreal highest = real("originX") + real("contentWidth") + real("rightMargin") - view->width();
            const qreal x = scrolled(contentX, view->width(), area.left(), area.right(), lowest, highest);
            if (x != contentX)
                view->setProperty("contentX", x);
        }
    }
}
