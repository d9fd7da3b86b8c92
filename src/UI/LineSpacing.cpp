/*
 * Keeps a fixed gap between lines on a QML text document. It merges a line-height format into
 * every block, and again on each change of the document's contents.
 */
#include "UI/LineSpacing.h"

#include <QTextBlockFormat>
#include <QTextCursor>
#include <QTextDocument>

void LineSpacing::setDocument(QQuickTextDocument *document)
{
    if (m_document == document)
        return;
    // Drops the listener on the previous document, so only the current one triggers apply().
    disconnect(m_contents);
    m_document = document;
    if (document && document->textDocument())
        m_contents = connect(document->textDocument(), &QTextDocument::contentsChanged, this, &LineSpacing::apply);
    emit documentChanged();
    apply();
}

void LineSpacing::setSpacing(qreal spacing)
{
    if (qFuzzyCompare(m_spacing, spacing))
        return;
    m_spacing = spacing;
    emit spacingChanged();
    apply();
}

void LineSpacing::apply()
{
    QTextDocument *text = m_document ? m_document->textDocument() : nullptr;
    // Our own format change reports a change of the contents too.
    if (!text || m_applying)
        return;
    m_applying = true;
    QTextBlockFormat format;
    // LineDistanceHeight adds m_spacing pixels between lines; 0 adds none.
    format.setLineHeight(m_spacing, QTextBlockFormat::LineDistanceHeight);
    QTextCursor cursor(text);
    cursor.select(QTextCursor::Document);
    cursor.mergeBlockFormat(format);
    m_applying = false;
}
