/*
 * Implements the load bookkeeping that Resource<T> runs around each fetch, plus the QML values of
 * JSON data and Records and the two single-request list loads. begin() numbers a load. fail() and
 * finish() act only while that number is still the newest, so an overlapping older load cannot
 * touch error or loading. The list loads read the records and build their rows inside
 * requestRead's reader, so the result arrives ready to show.
 */
#include "Data/Resource.h"

#include "Data/AppStore.h"

QVariant qmlValue(const JSONValue &value)
{
    return value.toVariant();
}

QVariant qmlValue(const Record &record)
{
    return record.raw.toVariant();
}

ResourceBase::ResourceBase(QObject *parent) : QObject(parent) {}

qint64 ResourceBase::begin()
{
    // Each call makes a new newest load. For example, if load 1 is still running when load 2
    // begins, load 1's later fail() or finish() sees isCurrent(1) false and leaves loading true
    // for load 2.
    ++m_revision;
    emit revisionChanged();
    setLoading(true);
    setError(std::nullopt);
    return m_revision;
}

void ResourceBase::fail(qint64 load, const std::exception_ptr &error)
{
    if (!isCurrent(load))
        return;
    // When shownError gives no text, nothing is set, so the error that begin() cleared stays
    // empty.
    if (const auto text = shownError(error))
        setError(*text);
}

void ResourceBase::finish(qint64 load)
{
    if (isCurrent(load))
        setLoading(false);
}

QVariant ResourceBase::errorVariant() const
{
    return m_error ? QVariant(*m_error) : QVariant();
}

void ResourceBase::setError(const std::optional<QString> &error)
{
    // Equal values return early, so errorChanged and loadingChanged fire only on a real change.
    if (m_error == error)
        return;
    m_error = error;
    emit errorChanged();
}

void ResourceBase::setLoading(bool loading)
{
    if (m_loading == loading)
        return;
    m_loading = loading;
    emit loadingChanged();
}

// The records are read, and their rows made, where the reply is decoded.
namespace {

// The records of `member` in the data of a signed-in GET of `path`, each with its row.
QCoro::Task<ShownList<Record>> fetchShownRecords(AppStore &store, QString path, QString member,
                                                 std::function<QVariant(const Record &)> row,
                                                 CancellationToken cancellation)
{
    // Records are keyed by their "id" member, and the reader builds each record's row where the
    // reply is decoded.
    return store.requestRead<ShownList<Record>>(
        [member = std::move(member), row = std::move(row)](const JSONValue &data) {
            return shownList(Record::list(data[member], QStringLiteral("id")), row);
        },
        std::move(path), {}, "GET", std::nullopt, true, std::move(cancellation));
}

} // namespace

QCoro::Task<ShownList<Record>> fetchNotifications(AppStore &store, std::function<QVariant(const Record &)> row,
                                                  CancellationToken cancellation)
{
    return fetchShownRecords(store, QStringLiteral("mobile/notifications"), QStringLiteral("items"), std::move(row),
                             std::move(cancellation));
}

QCoro::Task<ShownList<Record>> fetchPartyInvites(AppStore &store, std::function<QVariant(const Record &)> row,
                                                 CancellationToken cancellation)
{
    return fetchShownRecords(store, QStringLiteral("watch-party/invites"), QStringLiteral("invites"), std::move(row),
                             std::move(cancellation));
}
