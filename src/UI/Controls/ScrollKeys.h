#pragma once

// ScrollKeys: the keys a desktop user scrolls with (arrows, Page Up/Down, Home/End), for every
// list, grid and scrolling page. A view hands it the keys that reach it unhandled, from itself
// or from a control inside it:
//   Keys.onPressed: event => event.accepted = ScrollKeys.press(list, event.key, event.modifiers)
// In a list or grid the keys move from row to row: the current row follows, and the keyboard
// goes to the first control of the row reached, or to the row itself (by Tab's reason, so the
// focus ring shows); the view scrolls to show it. Past the
// first or last row, over a header or footer, or in a plain page, they scroll the content by a
// line, a page or to its ends. Text being edited keeps its keys.

#include <QObject>
#include <QtQml/qqmlregistration.h>

class QQuickItem;

class ScrollKeys : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    using QObject::QObject;

    // Whether the key was used (the view moved, or would have moved but for its bounds).
    Q_INVOKABLE static bool press(QQuickItem *view, int key, int modifiers);

    // Scrolls by `key` as a plain page does; false when there is nothing to scroll that way.
    static bool scroll(QQuickItem *view, int key);
};
