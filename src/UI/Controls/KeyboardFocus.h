#pragma once

// KeyboardFocus: what Tab does in a window, besides moving the focus. One per window, in the
// layer that draws the focus ring:
//   KeyboardFocus { window: ring.Window.window }
// Before Tab or Shift+Tab moves on, the rows of every list and grid are put in the order they
// show (a view makes its rows, header and footer in whatever order it needs them, and Tab
// follows that order). When the keyboard brings the focus to an item, every view that scrolls
// around it scrolls just enough to show it whole.
// An item whose `takesKeyboard` is false shuts itself and all inside it to the keyboard (a stack
// under a cover, a screen on its way out): Tab passes over them, and a control there that
// still holds the focus takes no key.
// In a dialog or a sheet (an item of the window's overlay), Enter presses the focused button as
// Space does.

#include <QObject>
#include <QPointer>
#include <QQuickWindow>
#include <QtQml/qqmlregistration.h>

class QKeyEvent;
class QQuickItem;

class KeyboardFocus : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QQuickWindow *window READ window WRITE setWindow NOTIFY windowChanged)

public:
    explicit KeyboardFocus(QObject *parent = nullptr);

    QQuickWindow *window() const { return qobject_cast<QQuickWindow *>(m_watched.data()); }
    void setWindow(QQuickWindow *window);

    // Scrolls the views around `item` to show it, with a little room around it.
    Q_INVOKABLE static void reveal(QQuickItem *item);

signals:
    void windowChanged();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    static void orderViews(QQuickItem *item);
    static bool isShut(const QQuickItem *item);
    static bool pressInLayer(QQuickItem *item, const QKeyEvent &press);
    static void passShut(QQuickWindow *window, bool forward);

    // The window as an object: it may be in its destruction when it last signals.
    QPointer<QObject> m_watched;
    int m_keyDepth = 0; // inside the delivery of a key press
};
