#pragma once

// NewsCard: what the card of one news item shows, read from the item's service object. The
// home screen and the community tab both draw their news with it (NewsRow.qml).
//
//   NewsCard { id: card; item: modelData }      // a news object as plain QML data
//   card.image, card.title, card.text, card.dateLine
//
// Every text is read leniently (a missing key is the empty text); dates are shown as the
// service sent them.

#include "Core/JSONValue.h"

#include <QObject>
#include <QString>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

class NewsCard : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QVariant item READ item WRITE setItem NOTIFY itemChanged)
    Q_PROPERTY(qint64 newsID READ newsID NOTIFY itemChanged)
    // The picture's media path; empty: the card has no picture.
    Q_PROPERTY(QString image READ image NOTIFY itemChanged)
    Q_PROPERTY(QString title READ title NOTIFY itemChanged)
    // "content" as plain text.
    Q_PROPERTY(QString text READ text NOTIFY itemChanged)
    Q_PROPERTY(QString dateLine READ dateLine NOTIFY itemChanged)

public:
    using QObject::QObject;

    QVariant item() const { return m_item; }
    void setItem(const QVariant &item);

    qint64 newsID() const { return m_json["id"].integer(); }
    QString image() const { return m_json["image"].string(); }
    QString title() const { return m_json["title"].string(); }
    QString text() const { return m_text; }
    QString dateLine() const { return dateLine(m_json); }

    // "published_at" as received unless it is blank, else "created_at" as received.
    static QString dateLine(const JSONValue &news);
    // "content" reduced to plain text.
    static QString text(const JSONValue &news);

signals:
    void itemChanged();

private:
    QVariant m_item;
    JSONValue m_json;
    QString m_text;
};
