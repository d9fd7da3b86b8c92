#include "Core/Service/BodyParts.h"

#include "Core/OffThread.h"

#include <QIODevice>
#include <QNetworkReply>
#include <QNetworkRequest>

#include <algorithm>

BodyParts::BodyParts(BodyParts &&other) noexcept
    : m_parts(std::move(other.m_parts)), m_size(std::exchange(other.m_size, 0)), m_prefault(std::move(other.m_prefault))
{
}

qsizetype BodyParts::reservedBytes() const
{
    qsizetype total = 0;
    for (const QByteArray &part : m_parts)
        total += part.capacity();
    return total;
}

void BodyParts::clear()
{
    m_prefault.stop();
    m_parts.clear();
    m_size = 0;
}

// What a new part reserves for `available` bytes: those, and at most a slice of what the reply
// says is still to come.
static qsizetype newPartBytes(qint64 size, qint64 available, qint64 declared)
{
    const qint64 left = declared >= 0 ? declared - size - available : 0;
    return qsizetype(available + std::clamp<qint64>(left, 0, BodyParts::kAheadBytes));
}

qint64 BodyParts::growthFor(qint64 available, qint64 declared) const
{
    const qint64 room = m_parts.isEmpty() ? 0 : m_parts.last().capacity() - m_parts.last().size();
    if (available <= room)
        return 0;
    return newPartBytes(m_size + room, available - room, declared);
}

void BodyParts::read(QIODevice &device, qint64 declared)
{
    qint64 available = device.bytesAvailable();
    while (available > 0) {
        QByteArray *open = m_parts.isEmpty() ? nullptr : &m_parts.last();
        if (!open || open->capacity() == open->size()) {
            const qsizetype reserved = newPartBytes(m_size, available, declared);
            m_parts.append(QByteArray());
            open = &m_parts.last();
            open->reserve(reserved);
            // The earlier part is full: only the slice ahead of this one is still to be written.
            m_prefault.start(open->data() + available, reserved - qsizetype(available));
        }
        const qsizetype at = open->size();
        const qsizetype want = qsizetype(std::min<qint64>(open->capacity() - at, available));
        open->resize(at + want); // within its room: no new buffer
        const qint64 got = std::max<qint64>(device.read(open->data() + at, want), 0);
        open->resize(at + qsizetype(got));
        if (got == 0)
            return;
        m_size += got;
        available -= got;
    }
}

QByteArrayList BodyParts::takeParts()
{
    m_prefault.stop();
    m_size = 0;
    return std::exchange(m_parts, {});
}

QByteArray BodyParts::joined(QByteArrayList parts)
{
    if (parts.isEmpty())
        return {};
    if (parts.size() == 1) {
        QByteArray body = std::move(parts.first());
        if (body.capacity() - body.size() > body.size())
            body.squeeze(); // shorter than it said: not kept at the length it claimed
        return body;
    }
    qsizetype total = 0;
    for (const QByteArray &part : std::as_const(parts))
        total += part.size();
    QByteArray body;
    body.reserve(total);
    for (const QByteArray &part : std::as_const(parts))
        body += part;
    return body;
}

qint64 BodyParts::declaredLength(const QNetworkReply &reply)
{
    const QByteArray encoding = reply.rawHeader("Content-Encoding").trimmed().toLower();
    if (!encoding.isEmpty() && encoding != "identity")
        return -1;
    const QVariant length = reply.header(QNetworkRequest::ContentLengthHeader);
    return length.isValid() ? length.toLongLong() : -1;
}

namespace {

// Parts of a body past this size are joined on a worker.
constexpr qint64 kJoinInPlaceBytes = 1024 * 1024;

} // namespace

QCoro::Task<QByteArray> wholeBody(BodyParts body, CancellationToken token)
{
    const qint64 size = body.size();
    QByteArrayList parts = body.takeParts();
    if (parts.size() <= 1 || size <= kJoinInPlaceBytes)
        co_return BodyParts::joined(std::move(parts));
    // The worker only reads the parts; they are freed here, where they were made, unless the
    // caller gives up first.
    const auto shared = std::make_shared<const QByteArrayList>(std::move(parts));
    QCoro::Task<QByteArray> joining = offThread<QByteArray>([shared] { return BodyParts::joined(*shared); }, std::move(token));
    co_return co_await joining;
}
