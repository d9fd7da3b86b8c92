/*
 * Searches depth first, checking each item before its children and the children in childItems()
 * order, so the first match in that order wins.
 */
#include "UI/ItemSearch.h"

#include <QQuickItem>

QQuickItem *findItem(QQuickItem *root, const QString &name)
{
    if (!root)
        return nullptr;
    if (root->objectName() == name)
        return root;
    const QList<QQuickItem *> children = root->childItems();
    for (QQuickItem *child : children)
        if (QQuickItem *found = findItem(child, name))
            return found;
    return nullptr;
}
