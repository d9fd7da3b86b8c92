#pragma once
// tabUntil: presses Tab in an active window until the item named `target` has the keyboard's
// focus, or `steps` times; gives the names of the items the focus went to, in order.

#include <QQuickItem>
#include <QQuickWindow>
#include <QStringList>
#include <QTest>

inline QStringList tabUntil(QQuickWindow *window, const QString &target, int steps)
{
    QStringList reached;
    for (int step = 0; step < steps && !reached.contains(target); ++step) {
        QTest::keyClick(window, Qt::Key_Tab);
        if (QQuickItem *focused = window->activeFocusItem())
            reached.append(focused->objectName());
    }
    return reached;
}
