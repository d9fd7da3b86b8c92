#pragma once

// Resource<T>: one piece of a screen's content, loaded by a fetch and held for QML to draw.
//
//   Resource<ShownList<Record>> m_notifications;                  // a screen model's member
//   m_task.start(key, [this, store](CancellationToken token) {    // a KeyedTask of the screen
//       return m_notifications.load([store](CancellationToken t) { return fetchNotifications(*store, &row, t); },
//                                   token);
//   });
//
// In QML the resource is a QObject (ResourceBase): `loading`, `error` (a text, or undefined),
// `hasValue`, `value` (the content as plain QML data: objects become maps, lists arrays, a
// Record its raw object, a gadget such as Anime itself, a ShownList its rows) and `revision`.
// C++ reads the typed
// value(). A screen typically shows a loading view while loading && !hasValue, an error card
// while error && !hasValue, and the content otherwise.
//
// Rules: the old value stays while a reload runs and after a failed one; only the newest load
// writes anything; a cancellation (of the load's token or of the network load) is never shown;
// a failure never clears the value. `error`, `loading` and `revision` notify on a real change,
// `value` on every assignment. Everything runs on the GUI thread; a value replaced, never shown
// or held when the resource goes is freed off it (it may be a large reply's).

#include "Core/Async.h"
#include "Core/JSONValue.h"
#include "Core/OffThread.h"
#include "Core/Record.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariant>

#include <exception>
#include <functional>
#include <optional>
#include <type_traits>
#include <utility>

class AppStore;

// The value as QML reads it. Other content types get theirs beside their declaration (found by
// argument-dependent lookup); the fallback wraps the value as it is.
QVariant qmlValue(const JSONValue &value);
QVariant qmlValue(const Record &record);
template<typename T>
QVariant qmlValue(const T &value)
{
    return QVariant::fromValue(value);
}
template<typename T>
QVariant qmlValue(const QList<T> &items)
{
    QVariantList list;
    list.reserve(items.size());
    for (const T &item : items)
        list.append(qmlValue(item));
    return list;
}

// A list a screen shows, read where its reply is decoded (a large one on a worker) together with
// the rows QML draws of it, so the GUI thread only takes both in. QML reads the rows as the value.
//
//   store.requestRead<ShownList<Record>>([](const JSONValue &data) {
//       return shownList(Record::list(data["items"]), &NotificationsModel::row);
//   }, "mobile/notifications", {}, "GET", std::nullopt, true, token);
template<typename T>
struct ShownList
{
    QList<T> items;
    QVariantList rows;

    // C++ reads it as its items.
    qsizetype size() const { return items.size(); }
    bool isEmpty() const { return items.isEmpty(); }
    auto begin() const { return items.cbegin(); }
    auto end() const { return items.cend(); }
};
template<typename T>
QVariant qmlValue(const ShownList<T> &list)
{
    return list.rows;
}
// `items` with each one's row made by `row`; by default its QML value.
template<typename T, typename Row>
ShownList<T> shownList(QList<T> items, Row row)
{
    QVariantList rows;
    rows.reserve(items.size());
    for (const T &item : std::as_const(items))
        rows.append(QVariant(row(item)));
    return {std::move(items), std::move(rows)};
}
template<typename T>
ShownList<T> shownList(QList<T> items)
{
    return shownList(std::move(items), [](const T &item) { return qmlValue(item); });
}

class ResourceBase : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QVariant value READ valueVariant NOTIFY valueChanged)
    Q_PROPERTY(bool hasValue READ hasValue NOTIFY valueChanged)
    Q_PROPERTY(QVariant error READ errorVariant NOTIFY errorChanged)
    Q_PROPERTY(bool loading READ loading NOTIFY loadingChanged)
    Q_PROPERTY(qint64 revision READ revision NOTIFY revisionChanged)

public:
    explicit ResourceBase(QObject *parent = nullptr);

    const std::optional<QString> &error() const { return m_error; }
    bool loading() const { return m_loading; }
    qint64 revision() const { return m_revision; }
    // Whether the load numbered `load` is still the newest one.
    bool isCurrent(qint64 load) const { return load == m_revision; }
    virtual bool hasValue() const = 0;

signals:
    void valueChanged();
    void errorChanged();
    void loadingChanged();
    void revisionChanged();

protected:
    // The bookkeeping of one load around its fetch: begin() gives the load its number;
    // finish() applies the outcome while that number is still the newest.
    qint64 begin();
    void fail(qint64 load, const std::exception_ptr &error);
    void finish(qint64 load);
    virtual QVariant valueVariant() const = 0;

private:
    QVariant errorVariant() const;
    void setError(const std::optional<QString> &error);
    void setLoading(bool loading);

    std::optional<QString> m_error;
    bool m_loading = false;
    qint64 m_revision = 0;
};

template<typename T>
class Resource : public ResourceBase
{
public:
    using Fetch = std::function<QCoro::Task<T>(CancellationToken)>;

    explicit Resource(QObject *parent = nullptr) : ResourceBase(parent) {}
    // The value goes with the screen, off the GUI thread.
    ~Resource() override
    {
        if (m_value)
            releaseOffGUIThread(std::move(*m_value));
    }

    const std::optional<T> &value() const { return m_value; }
    bool hasValue() const override { return m_value.has_value(); }

    // A follow-up write of load `load` straight into the value (a second request that completes
    // what the load brought). Only while that load is still the newest: a superseded load never
    // touches the value. Notifies like a load's result; tells whether it wrote.
    bool assign(qint64 load, T value)
    {
        if (!isCurrent(load)) {
            releaseOffGUIThread(std::move(value));
            return false;
        }
        replaceValue(std::move(value));
        emit valueChanged();
        return true;
    }

    // Drops the value (a screen that switches what it shows), outside any load.
    void reset()
    {
        replaceValue(std::nullopt);
        emit valueChanged();
    }

    // Runs `fetch` with `cancellation` and publishes its outcome if no newer load started
    // meanwhile. Never throws; the awaiting owner may be gone when it ends. The load takes its
    // number before its first await: revision() right after this call is that number.
    QCoro::Task<void> load(Fetch fetch, CancellationToken cancellation = {})
    {
        const QPointer<Resource> self = this;
        const qint64 load = begin();
        try {
            T result = co_await fetch(cancellation);
            // A result nobody shows is freed off the GUI thread: it may be a large reply's.
            FreedOffGUIThread<T> held(std::move(result));
            if (!self)
                co_return;
            cancellation.throwIfCancelled();
            if (self->isCurrent(load)) {
                self->replaceValue(held.take());
                emit self->valueChanged();
            }
        } catch (...) {
            if (!self)
                co_return;
            self->fail(load, std::current_exception());
        }
        self->finish(load);
    }

protected:
    QVariant valueVariant() const override { return m_value ? qmlValue(*m_value) : QVariant(); }

private:
    // The value replaced goes off the GUI thread to be freed.
    void replaceValue(std::optional<T> value)
    {
        if (std::optional<T> old = std::exchange(m_value, std::move(value)))
            releaseOffGUIThread(std::move(*old));
    }

    std::optional<T> m_value;
};

// The loads of screens that are one request each.
// "mobile/notifications" (sign-in required): the records of "items", with the rows `row` makes
// of them where they are read.
QCoro::Task<ShownList<Record>> fetchNotifications(AppStore &store, std::function<QVariant(const Record &)> row,
                                                  CancellationToken cancellation = {});
// "watch-party/invites" (sign-in required): the records of "invites", with their rows.
QCoro::Task<ShownList<Record>> fetchPartyInvites(AppStore &store, std::function<QVariant(const Record &)> row,
                                                 CancellationToken cancellation = {});
