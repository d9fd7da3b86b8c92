#pragma once

// Stream: one playable source of an episode, chosen from the service's stream reply.
//
//   QList<Stream> streams = Stream::eligible(reply["data"], anime.subtitles, baseURL);
//
// gives the sources the player may offer, best quality first (an empty list means nothing is
// playable): the service's own voice-over for a voiced title, subtitled sources for a
// subtitled one; https only, each URL once, with the request headers each source needs.
// Every header name is an HTTP token and no value holds a control character other than tab,
// so the headers can be joined into request header lines as they are.

#include "Core/JSONValue.h"

#include <QList>
#include <QMap>
#include <QMetaType>
#include <QString>
#include <QUrl>
#include <QVariantMap>

using StreamHeaders = QMap<QString, QString>;

struct Stream
{
    Q_GADGET
    Q_PROPERTY(QUrl url MEMBER url CONSTANT)
    Q_PROPERTY(QString quality MEMBER quality CONSTANT)
    Q_PROPERTY(QString translation MEMBER translation CONSTANT)
    Q_PROPERTY(QVariantMap headers READ headerMap CONSTANT)

public:
    QUrl url;            // absolute https
    QString quality;     // as sent, or "Авто"
    QString translation; // team name, trimmed
    StreamHeaders headers;

    // The stream's identity: its URL's absolute text.
    QString id() const { return url.toString(QUrl::FullyEncoded); }
    QVariantMap headerMap() const;

    // The digits of the quality label read as one number (1080p -> 1080, "Авто" -> 0).
    static qint64 qualityNumber(const QString &quality);

    // The playable streams of one episode reply, best first. Never fails.
    static QList<Stream> eligible(const JSONValue &reply, bool subtitles, const QUrl &baseURL);

    friend bool operator==(const Stream &, const Stream &) = default;
    friend size_t qHash(const Stream &stream, size_t seed);
};

size_t qHash(const Stream &stream, size_t seed = 0);

Q_DECLARE_METATYPE(Stream)
