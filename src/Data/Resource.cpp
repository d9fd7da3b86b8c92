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

// The records are read where the reply is decoded.
namespace {

template<typename T>
QCoro::Task<T> fetchNotificationsAs(AppStore &store, std::function<T(QList<Record>)> take,
                                    CancellationToken cancellation)
{
    return store.requestRead<T>(
        [take = std::move(take)](const JSONValue &data) { return take(Record::list(data["items"], QStringLiteral("id"))); },
        QStringLiteral("mobile/notifications"), {}, "GET", std::nullopt, true, std::move(cancellation));
}

} // namespace

QCoro::Task<QList<Record>> fetchNotifications(AppStore &store, CancellationToken cancellation)
{
    return fetchNotificationsAs<QList<Record>>(
        store, [](QList<Record> records) { return records; }, std::move(cancellation));
}

QCoro::Task<ShownList<Record>> fetchNotifications(AppStore &store, std::function<QVariant(const Record &)> row,
                                                  CancellationToken cancellation)
{
    return fetchNotificationsAs<ShownList<Record>>(
        store, [row = std::move(row)](QList<Record> records) { return shownList(std::move(records), row); },
        std::move(cancellation));
}

QCoro::Task<QList<Record>> fetchPartyInvites(AppStore &store, CancellationToken cancellation)
{
    return store.requestRead<QList<Record>>(
        [](const JSONValue &data) { return Record::list(data["invites"], QStringLiteral("id")); },
        QStringLiteral("watch-party/invites"), {}, "GET", std::nullopt, true, std::move(cancellation));
}

