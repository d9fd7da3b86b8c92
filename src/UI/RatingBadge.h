#pragma once

// RatingBadge: the rating pill over a poster's top-leading corner: a white star and the rating
// text (12 points, bold, white) on a rounded translucent black pill, as wide as the text needs.
//   RatingBadge { x: 8; y: 8; text: RatingText.format(anime.rating) }   // hidden while ""
// Cards make one each as a grid scrolls, so it is one item drawn as one texture, and the
// pictures are shared by every badge of the same text.

#include <QQuickItem>
#include <QtQml/qqmlregistration.h>

class RatingBadge : public QQuickItem
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString text READ text WRITE setText NOTIFY textChanged)

public:
    explicit RatingBadge(QQuickItem *parent = nullptr);

    QString text() const { return m_text; }
    void setText(const QString &text);

    // The badge's size for `text`, in points.
    static QSizeF sizeFor(const QString &text);
    // The badge showing `text` at `ratio` pixels a point.
    static QImage picture(const QString &text, qreal ratio);

signals:
    void textChanged();

protected:
    QSGNode *updatePaintNode(QSGNode *old, UpdatePaintNodeData *data) override;

private:
    QString m_text;
};
