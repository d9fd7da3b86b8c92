#pragma once

// The first item named `name` in the visual tree below `root` (itself included), or null.
// Screens made from components have no QObject parent, so QObject::findChild misses them.

#include <QString>

class QQuickItem;

QQuickItem *findItem(QQuickItem *root, const QString &name);
