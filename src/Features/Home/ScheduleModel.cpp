/*
 * Loads the weekly schedule on each appearance, pull to refresh or retry, and decodes the answer
 * into flat QML rows and an empty flag where the reply is read. Each load passes in the rows shown
 * when it starts, so decoded rows equal to those are the same rows. updateFromContent then uses
 * shared storage instead of a deep compare to decide whether to replace the list model and notify.
 * Opening an entry fetches its title in a detached task and hands the result to a stored QML
 * callback.
 */
#include "Features/Home/ScheduleModel.h"

#include "Core/Observable.h"
#include "Core/Record.h"
#include "Data/AppStore.h"

#include <QJSEngine>

#include <algorithm>

ScheduleModel::ScheduleModel(QObject *parent)
    : ScreenModel(parent), m_rowList(new RowsModel(
                               [](const QVariant &row) {
                                   // A title may be on several days.
                                   const QVariantMap map = row.toMap();
                                   // RowsModel keys each row by this pair: ["monday", 7] and
                                   // ["friday", 7] stay separate rows.
                                   return QVariant(QVariantList{map.value(QStringLiteral("day")),
                                                                map.value(QStringLiteral("id"))});
                               },
                               this))
{
    // Each value change of the resource re-derives rows and empty.
    connect(&m_content, &ResourceBase::valueChanged, this, &ScheduleModel::updateFromContent);
}

ScheduleModel::~ScheduleModel()
{
    m_appearance.cancel();
}

const QList<std::pair<QString, QString>> &ScheduleModel::days()
{
    static const QList<std::pair<QString, QString>> table{
        {QStringLiteral("monday"), QStringLiteral("Понедельник")},
        {QStringLiteral("tuesday"), QStringLiteral("Вторник")},
        {QStringLiteral("wednesday"), QStringLiteral("Среда")},
        {QStringLiteral("thursday"), QStringLiteral("Четверг")},
        {QStringLiteral("friday"), QStringLiteral("Пятница")},
        {QStringLiteral("saturday"), QStringLiteral("Суббота")},
        {QStringLiteral("sunday"), QStringLiteral("Воскресенье")},
    };
    return table;
}

// --- inputs

void ScheduleModel::disappear()
{
    m_appearance.cancel();
}

void ScheduleModel::appear()
{
    if (!m_store)
        return;
    m_appearance.start(QVariant(), [self = QPointer(this)](CancellationToken token) -> QCoro::Task<void> {
        QCoro::Task<void> load = alive(self)->load(token);
        co_await load;
    });
}

// --- loads

QCoro::Task<void> ScheduleModel::load(CancellationToken cancellation)
{
    // The lambda captures m_rows as it is when this load starts; contentFrom reuses those rows
    // wherever the answer matches them.
    const QPointer<AppStore> store = m_store;
    // Only the newest load writes: the rows shown now are the ones its answer replaces.
    QCoro::Task<void> load = m_content.load(
        [store, shown = m_rows](CancellationToken token) {
            return alive(store)->requestRead<ScheduleContent>(
                [shown](const JSONValue &data) { return contentFrom(data, shown); }, QStringLiteral("schedule"), {},
                "GET", std::nullopt, false, token);
        },
        cancellation);
    co_await load;
}

void ScheduleModel::retry()
{
    detach(guarded(this, &ScheduleModel::load));
}

void ScheduleModel::refresh()
{
    if (m_refreshing)
        return;
    // refreshing is set before the task starts, so a pull that arrives meanwhile is ignored.
    setRefreshing(true);
    detach([self = QPointer(this)]() -> QCoro::Task<void> {
        QCoro::Task<void> running = alive(self)->load();
        co_await running;
        alive(self)->setRefreshing(false);
    });
}

QCoro::Task<std::optional<Anime>> ScheduleModel::fetchTitle(qint64 entryID)
{
    const QPointer<AppStore> store = m_store;
    if (!store)
        co_return std::nullopt;
    try {
        QCoro::Task<std::optional<Anime>> request = store->requestRead<std::optional<Anime>>(
            &Anime::from, QStringLiteral("anime/") + QString::number(entryID));
        co_return co_await request;
    } catch (...) {
        // The store is checked again because it may be gone by the time the failure arrives.
        if (store)
            store->report(std::current_exception());
    }
    co_return std::nullopt;
}

void ScheduleModel::open(qint64 entryID, const QJSValue &done)
{
    // The callback stays with the model, so it never outlives the model's engine.
    const int call = ++m_lastCall;
    // Each open gets its own counter value, so several pending calls keep separate callbacks;
    // take() later removes the callback whether or not it is called.
    m_callbacks.insert(call, done);
    detach([self = QPointer(this), entryID, call]() -> QCoro::Task<void> {
        QCoro::Task<std::optional<Anime>> fetch = alive(self)->fetchTitle(entryID);
        const std::optional<Anime> anime = co_await fetch;
        ScheduleModel *me = alive(self);
        QJSValue callback = me->m_callbacks.take(call);
        QJSEngine *engine = qjsEngine(me);
        // Without a QML engine or a callable value nothing is called; take() above has already
        // removed the callback.
        if (!engine || !callback.isCallable())
            co_return;
        // A fetch that gave nothing calls back with null.
        callback.call({anime ? engine->toScriptValue(*anime) : QJSValue(QJSValue::NullValue)});
    });
}

// --- what the screen draws

QVariantList ScheduleModel::rowsFrom(const JSONValue &data)
{
    const JSONValue &schedule = data[QStringLiteral("schedule")];
    QVariantList rows;
    // days() sets the order, so rows run from Monday to Sunday whatever order the service's object
    // uses; keys outside the table give no rows.
    for (const auto &[key, label] : days()) {
        const QList<Record> entries = Record::list(schedule[key]);
        for (qsizetype i = 0; i < entries.size(); ++i) {
            const Record &entry = entries[i];
            // A day with three entries marks first at index 0 and last at index 2; a single entry
            // is both first and last; an empty day adds no row.
            rows.append(QVariantMap{
                {QStringLiteral("day"), key},
                {QStringLiteral("label"), label},
                {QStringLiteral("id"), entry.id},
                {QStringLiteral("title"), entry["schedule_time"].string() + QStringLiteral("  ") + entry["title_ru"].string()},
                {QStringLiteral("first"), i == 0},
                {QStringLiteral("last"), i == entries.size() - 1},
            });
        }
    }
    return rows;
}

bool ScheduleModel::isEmptySchedule(const JSONValue &data)
{
    const JSONValue &schedule = data[QStringLiteral("schedule")];
    // A missing or non-object schedule counts as empty.
    if (!schedule.isObject())
        return true;
    // Any key counts here, not only the seven weekdays, so an entry under an unknown key makes the
    // schedule non-empty while drawing no row.
    for (const JSONValue::Member &day : schedule.members()) {
        if (day.value.isArray() && !day.value.items().isEmpty())
            return false;
    }
    return true;
}

ScheduleContent ScheduleModel::contentFrom(const JSONValue &data, const QVariantList &shown)
{
    ScheduleContent content{rowsFrom(data), isEmptySchedule(data)};
    // When the whole list matches, the shown list itself is returned, so its storage is shared and
    // updateFromContent sees no change.
    if (content.rows == shown) {
        content.rows = shown;
        return content;
    }
    // Otherwise each row equal to the shown row at the same index is swapped for that row; after
    // one row is appended, only the new row is a fresh object.
    for (qsizetype i = 0; i < std::min(content.rows.size(), shown.size()); ++i) {
        if (content.rows.at(i) == shown.at(i))
            content.rows[i] = shown.at(i);
    }
    return content;
}

QVariant qmlValue(const ScheduleContent &content)
{
    return content.rows;
}

void ScheduleModel::updateFromContent()
{
    const auto &content = m_content.value();
    const QVariantList rows = content ? content->rows : QVariantList();
    // Rows were compared where they were read: equal ones are the shown list itself.
    if (!rows.isSharedWith(m_rows) && !(rows.isEmpty() && m_rows.isEmpty())) {
        // Two empty lists need not share storage, so they are checked separately; without that
        // check, an empty answer after an empty one would notify again.
        m_rows = rows;
        m_rowList->replace(m_rows);
        emit rowsChanged();
    }
    // empty is true only with a value whose schedule is empty; with no value the placeholder stays
    // off.
    if (assignIfChanged(m_empty, content && content->empty))
        emit emptyChanged();
}

void ScheduleModel::setRefreshing(bool refreshing)
{
    if (assignIfChanged(m_refreshing, refreshing))
        emit refreshingChanged();
}
