#pragma once

// ScrollMinimizer: whether the tab bar should be minimised. It follows the first vertical
// Flickable of `screen` (breadth-first, the screen itself included): scrolling down by more than
// `threshold` minimises, scrolling up by as much or reaching the top brings the bar back. Only
// movements the user makes (dragging or flicking) count, so a layout change that moves the
// content, such as the bar's own resizing, never toggles it. A new screen starts expanded.
//   ScrollMinimizer { id: minimizer; screen: stack.currentItem }
//   OraTabBar { minimized: minimizer.minimized }

#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QQuickItem>
#include <QtQml/qqmlregistration.h>

class ScrollMinimizer : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QQuickItem *screen READ screen WRITE setScreen NOTIFY screenChanged)
    Q_PROPERTY(bool minimized READ minimized NOTIFY minimizedChanged)
    Q_PROPERTY(qreal threshold READ threshold WRITE setThreshold NOTIFY thresholdChanged)
    Q_PROPERTY(QQuickItem *flickable READ flickable NOTIFY flickableChanged)

public:
    explicit ScrollMinimizer(QObject *parent = nullptr);

    QQuickItem *screen() const { return m_screen; }
    void setScreen(QQuickItem *screen);
    bool minimized() const { return m_minimized; }
    qreal threshold() const { return m_threshold; }
    void setThreshold(qreal threshold);
    // The scrolling item followed, or null when the screen has none.
    QQuickItem *flickable() const { return m_flickable; }

    // Looks for the screen's scrolling item again (for screens that make it later).
    Q_INVOKABLE void rescan();

    static QQuickItem *verticalFlickable(QQuickItem *root);

signals:
    void screenChanged();
    void minimizedChanged();
    void thresholdChanged();
    void flickableChanged();

private slots:
    void contentMoved();

private:
    void follow(QQuickItem *flickable);
    void setMinimized(bool minimized);
    qreal offset() const;

    QPointer<QQuickItem> m_screen;
    QPointer<QQuickItem> m_flickable;
    QMetaObject::Connection m_moves;
    bool m_minimized = false;
    qreal m_threshold = 12;
    qreal m_anchor = 0; // the turning point the next change of direction is measured from
};
