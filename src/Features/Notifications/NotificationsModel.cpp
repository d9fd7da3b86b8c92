/*
 * Shows the signed-in viewer's notifications. appear starts a keyed load through m_content, and
 * each new value rebuilds rows and the RowsModel. open and readAll first post the read mark; open
 * then routes to a party, chat or anime, and both finish by reloading the list. Any failure is
 * reported to the store and skips everything after it. The anime and chat targets are optionals
 * that QML reads and clears through closeAnime and closeChat, and signedIn follows the session
 * through one saved connection.
 */
#include "Features/Notifications/NotificationsModel.h"

#include "Core/Observable.h"
#include "Core/Text.h"
#include "Data/AppStore.h"
#include "UI/Controls/ActionTask.h"

#include <algorithm>

NotificationsModel::NotificationsModel(QObject *parent)
    : ScreenModel(parent), m_rowList(new RowsModel(QStringLiteral("id"), this))
{
    // updateRows emits on every value change, even when the list is equal.
    connect(&m_content, &ResourceBase::valueChanged, this, &NotificationsModel::updateRows);
}

NotificationsModel::~NotificationsModel() = default;

void NotificationsModel::storeReplaced(AppStore *)
{
    // Only the saved session link to the previous store is cut, through its handle;
    // signedInChanged is then emitted for the new store.
    disconnect(m_sessionConnection);
    if (m_store)
        m_sessionConnection = connect(m_store, &AppStore::sessionChanged, this, [this] { emit signedInChanged(); });
    emit signedInChanged();
}

bool NotificationsModel::signedIn() const
{
    return m_store && m_store->session().has_value();
}

// Each appearance loads the list, signed in only; leaving the screen cancels that load.
void NotificationsModel::appear()
{
    // Signed out: any running load is cancelled and nothing is requested.
    if (!signedIn()) {
        m_task.cancel();
        return;
    }
    m_task.start(QVariant(), [self = QPointer(this)](CancellationToken token) -> QCoro::Task<void> {
        QCoro::Task<void> loading = alive(self)->load(token);
        co_await loading;
    });
}

void NotificationsModel::disappear()
{
    m_task.cancel();
}

QCoro::Task<void> NotificationsModel::load(CancellationToken cancellation)
{
    const QPointer<AppStore> store = m_store;
    // The store is taken through alive when the fetch runs, not now; each record becomes a row
    // through row.
    return m_content.load(
        [store](CancellationToken token) { return fetchNotifications(*alive(store), &NotificationsModel::row, token); },
        cancellation);
}

QCoro::Task<void> NotificationsModel::open(Record item)
{
    const QPointer<NotificationsModel> self = this;
    const QPointer<AppStore> store = m_store;
    try {
        // The read mark is awaited first; if it throws, the catch reports and returns before any
        // routing or reload.
        QCoro::Task<void> marking = alive(store)->requestAction(
            QStringLiteral("mobile/notifications/read"), {}, "POST",
            RequestBody{{QStringLiteral("id"), JSONValue(item.id)}}, true);
        co_await marking;

        const JSONValue &payload = item["payload"];
        const qint64 party = payload[QStringLiteral("party_id")].integer();
        const qint64 conversation = payload[QStringLiteral("conversation_id")].integer();
        const qint64 anime = payload[QStringLiteral("anime_id")].integer();
        // Targets are tried in order: party, conversation, anime; an id below 1 counts as no
        // target.
        if (party >= 1) {
            alive(store)->setPartyRoute(PartyRoute{party});
        } else if (conversation >= 1) {
            NotificationsModel *me = alive(self);
            // A second tap on the same notification opens nothing more.
            if (assignIfChanged(me->m_chat, std::optional<ChatRoute>(ChatRoute{conversation, QStringLiteral("Диалог")})))
                emit me->chatChanged();
        } else if (anime >= 1) {
            QCoro::Task<std::optional<Anime>> fetching =
                alive(store)->requestRead<std::optional<Anime>>(&Anime::from, QStringLiteral("anime/%1").arg(anime));
            // A fetch that yields no Anime opens nothing.
            if (std::optional<Anime> read = co_await fetching) {
                NotificationsModel *me = alive(self);
                // A fetched anime with the id already shown leaves it in place and emits nothing.
                if (!me->m_anime || me->m_anime->id != read->id) {
                    me->m_anime = std::move(read);
                    emit me->animeChanged();
                }
            }
        }
    } catch (...) {
        if (store)
            store->report(std::current_exception());
        co_return;
    }
    // The reload runs only after success and only while the model exists; the shown read state
    // comes from it.
    if (self) {
        QCoro::Task<void> loading = self->load();
        co_await loading;
    }
}

QCoro::Task<void> NotificationsModel::readAll()
{
    const QPointer<NotificationsModel> self = this;
    const QPointer<AppStore> store = m_store;
    try {
        // Same endpoint as open, but with an empty body instead of an id.
        QCoro::Task<void> marking = alive(store)->requestAction(QStringLiteral("mobile/notifications/read"), {}, "POST",
                                                                RequestBody{}, true);
        co_await marking;
    } catch (...) {
        if (store)
            store->report(std::current_exception());
        co_return;
    }
    if (self) {
        QCoro::Task<void> loading = self->load();
        co_await loading;
    }
}

void NotificationsModel::openRow(const QVariant &row)
{
    // Only the id is taken from the row; the full record with its payload is looked up among the
    // loaded items.
    const qint64 id = row.toMap().value(QStringLiteral("id")).toLongLong();
    const auto &shown = m_content.value();
    if (!shown)
        return;
    const QList<Record> &list = shown->items;
    const auto found = std::find_if(list.begin(), list.end(), [id](const Record &item) { return item.id == id; });
    // An id no longer in the loaded list does nothing.
    if (found == list.end())
        return;
    detach([self = QPointer(this), item = *found]() -> QCoro::Task<void> {
        QCoro::Task<void> opening = alive(self)->open(item);
        co_await opening;
    });
}

QObject *NotificationsModel::markAllRead()
{
    return ActionTask::start(guarded(this, &NotificationsModel::readAll));
}

void NotificationsModel::closeAnime()
{
    // Emits only when something was shown; closeChat follows the same rule.
    if (!m_anime)
        return;
    m_anime.reset();
    emit animeChanged();
}

void NotificationsModel::closeChat()
{
    if (!m_chat)
        return;
    m_chat.reset();
    emit chatChanged();
}

void NotificationsModel::retry()
{
    // retry and refresh call load with the default token, outside m_task.
    detach(guarded(this, &NotificationsModel::load));
}

void NotificationsModel::refresh()
{
    m_pull.start(this, &NotificationsModel::refreshingChanged, guarded(this, &NotificationsModel::load));
}

QVariant NotificationsModel::animeVariant() const
{
    return m_anime ? QVariant::fromValue(*m_anime) : QVariant();
}

QVariant NotificationsModel::chatVariant() const
{
    return m_chat ? QVariant::fromValue(*m_chat) : QVariant();
}

QVariantMap NotificationsModel::row(const Record &notification)
{
    // unread is true when read_at is empty; the body passes through plainText.
    return {{QStringLiteral("id"), notification.id},
            {QStringLiteral("title"), notification["title"].string()},
            {QStringLiteral("body"), plainText(notification["body"].string())},
            {QStringLiteral("createdAt"), notification["created_at"].string()},
            {QStringLiteral("unread"), notification["read_at"].string().isEmpty()}};
}

void NotificationsModel::updateRows()
{
    const auto &shown = m_content.value();
    // No value gives empty rows; showsEmpty also needs a value, so it stays false until the
    // content holds one.
    m_rows = shown ? shown->rows : QVariantList();
    m_rowList->replace(m_rows);
    emit rowsChanged();
}
