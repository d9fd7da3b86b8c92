#pragma once

// What the items of a scene show, for tests that feed screens hostile text. Header-only: only
// tests that link Qt Quick include it.
//
//   QCOMPARE(markupShown(window->contentItem()), QStringList());   // all text shown as written

#include <QQuickItem>
#include <QString>
#include <QStringList>

// Every item below `root` (itself included) that shows a text holding "<" in a format that
// reads markup: Text, Label, TextEdit and the labels inside controls all have `text` and
// `textFormat`, whose PlainText is 0 for each of them.
inline QStringList markupShown(QQuickItem *root)
{
    QStringList found;
    if (!root)
        return found;
    const QVariant format = root->property("textFormat");
    const QVariant text = root->property("text");
    if (format.isValid() && text.typeId() == QMetaType::QString && format.toInt() != 0
        && text.toString().contains(u'<'))
        found.append(QString::fromLatin1(root->metaObject()->className()) + QStringLiteral(" '")
                     + root->objectName() + QStringLiteral("': ") + text.toString().left(80));
    const QList<QQuickItem *> children = root->childItems();
    for (QQuickItem *child : children)
        found += markupShown(child);
    return found;
}
