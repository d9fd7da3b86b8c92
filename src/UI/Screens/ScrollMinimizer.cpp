/*
 * Finds the first vertically scrolling Flickable under a screen item and follows its contentY. The
 * search is breadth first, so the outermost such item wins. Scrolling down by more than the
 * threshold while the flickable is moving sets minimized. Scrolling back up by more than the
 * threshold, or reaching the top, clears it. The anchor marks where the current run in one
 * direction began.
 */
#include "UI/Screens/ScrollMinimizer.h"

#include <QQueue>

namespace {

bool scrollsVertically(const QQuickItem *item)
{
    if (!item->inherits("QQuickFlickable"))
        return false;
    // Flickable.AutoFlickDirection (0) and the vertical flags; a horizontal shelf only scrolls sideways.
    const int direction = item->property("flickableDirection").toInt();
    return direction == 0 || (direction & 0x2) != 0;
}

} // namespace

ScrollMinimizer::ScrollMinimizer(QObject *parent) : QObject(parent) {}

QQuickItem *ScrollMinimizer::verticalFlickable(QQuickItem *root)
{
    QQueue<QQuickItem *> pending;
    if (root)
        pending.enqueue(root);
    while (!pending.isEmpty()) {
        QQuickItem *item = pending.dequeue();
        if (scrollsVertically(item))
            return item;
        for (QQuickItem *child : item->childItems())
            pending.enqueue(child);
    }
    return nullptr;
}

void ScrollMinimizer::setScreen(QQuickItem *screen)
{
    if (m_screen == screen)
        return;
    m_screen = screen;
    emit screenChanged();
    // A new screen starts expanded, whatever state the old one left.
    setMinimized(false);
    rescan();
}

void ScrollMinimizer::setThreshold(qreal threshold)
{
    if (qFuzzyCompare(m_threshold, threshold))
        return;
    m_threshold = threshold;
    emit thresholdChanged();
}

void ScrollMinimizer::rescan()
{
    follow(verticalFlickable(m_screen));
}

void ScrollMinimizer::follow(QQuickItem *flickable)
{
    if (m_flickable == flickable)
        return;
    disconnect(m_moves);
    m_flickable = flickable;
    if (flickable) {
        m_moves = connect(flickable, SIGNAL(contentYChanged()), this, SLOT(contentMoved()));
        // Counting starts from wherever the new flickable already stands.
        m_anchor = offset();
    }
    emit flickableChanged();
}

qreal ScrollMinimizer::offset() const
{
    if (!m_flickable)
        return 0;
    // Measured from originY, so content whose origin is not zero still reads 0 at its top.
    return m_flickable->property("contentY").toReal() - m_flickable->property("originY").toReal();
}

void ScrollMinimizer::contentMoved()
{
    const qreal position = offset();
    if (position <= 0) {
        m_anchor = position;
        setMinimized(false);
        return;
    }
    // A position changed while the flickable is not moving only moves the anchor and never toggles
    // the state.
    if (!m_flickable->property("moving").toBool()) {
        m_anchor = position;
        return;
    }
    // Keep the anchor at the farthest point in the current direction, then turn after `threshold`.
    if (m_minimized ? position > m_anchor : position < m_anchor)
        m_anchor = position;
    // With a threshold of 20 and an anchor at 100, minimizing happens once the position passes
    // 120, and the anchor then moves to that point.
    if (!m_minimized && position - m_anchor > m_threshold) {
        m_anchor = position;
        setMinimized(true);
    } else if (m_minimized && m_anchor - position > m_threshold) {
        m_anchor = position;
        setMinimized(false);
    }
}

void ScrollMinimizer::setMinimized(bool minimized)
{
    if (m_minimized == minimized)
        return;
    m_minimized = minimized;
    emit minimizedChanged();
}
