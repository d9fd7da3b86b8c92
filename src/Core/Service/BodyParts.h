#pragma once

// The body of a reply in flight, read as it arrives. Memory follows the bytes that arrived: a
// part holds what came and at most a slice ahead of it (as far as the declared length reaches,
// never further), so a reply that claims megabytes and stalls costs what it sent. Each part is
// written in place, never grown; the slice ahead has its pages made resident by a worker
// meanwhile, so the GUI thread's writes into it do not fault. The parts are joined once, at the
// end (wholeBody()).
//
//   BodyParts body;
//   body.read(*reply, BodyParts::declaredLength(reply));   // on each readyRead
//   QByteArray whole = co_await wholeBody(std::move(body), token);

#include "Core/Async.h"
#include "Core/PagePrefault.h"

#include <QByteArray>
#include <QByteArrayList>

class QIODevice;
class QNetworkReply;

class BodyParts
{
public:
    // The most a part reserves ahead of what arrived.
    static constexpr qsizetype kAheadBytes = PagePrefault::kSliceBytes;

    BodyParts() = default;
    // Leaves `other` empty.
    BodyParts(BodyParts &&other) noexcept;
    // A body assigned over would be freed before its pages stop being touched.
    BodyParts &operator=(BodyParts &&) = delete;

    qint64 size() const { return m_size; }
    // What the parts hold, written or reserved ahead.
    qsizetype reservedBytes() const;
    int partCount() const { return int(m_parts.size()); }

    void clear();
    // What a read of `available` bytes would add to reservedBytes().
    qint64 growthFor(qint64 available, qint64 declared) const;
    // Reads what `device` has now. `declared`: the length the reply claims for its whole body
    // (-1: none), already checked against the session's limit.
    void read(QIODevice &device, qint64 declared);

    // The pieces in order; leaves this empty.
    QByteArrayList takeParts();
    static QByteArray joined(QByteArrayList parts);

    // The length the reply declares for its body as sent; a compressed body is longer once Qt
    // has inflated it, so only a plain one is taken at its word.
    static qint64 declaredLength(const QNetworkReply &reply);

private:
    QByteArrayList m_parts; // the last one may have room left
    qint64 m_size = 0;
    // After the parts, so that it stops before they are freed.
    PagePrefault m_prefault;
};

// The whole body, joined on a worker when it is long.
QCoro::Task<QByteArray> wholeBody(BodyParts body, CancellationToken token);
