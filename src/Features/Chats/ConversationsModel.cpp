/*
 * Polls the service for the signed-in viewer's conversations and turns each one into a QML row
 * map. Appearing, disappearing, a scene-phase change or a session change all call restartPoll.
 * restartPoll starts m_poll under pollKey, or cancels it, and the poll repeats load and then a
 * sleep. Each load goes through m_content, whose valueChanged drives updateRows, so `rows` and
 * `rowList` always follow the resource. retry and refresh each run one load outside the poll, and
 * routeFor maps a row back to a ChatRoute.
 */
#include "Features/Chats/ConversationsModel.h"

#include "Core/Text.h"
#include "Data/AppStore.h"
#include "UI/Screens/ScenePhase.h"

namespace {

// The list and its rows are read where the reply is decoded.
QCoro::Task<ShownList<Record>> fetchConversations(QPointer<AppStore> store, CancellationToken cancellation)
{
    return alive(store)->requestRead<ShownList<Record>>(
        [](const JSONValue &data) {
            // The rows are built inside the reply decoder, so each list arrives with its QML maps
            // already made.
            return shownList(Record::list(data[QStringLiteral("items")]), &ConversationsModel::row);
        },
        QStringLiteral("mobile/messages"), {}, "GET", std::nullopt, true, std::move(cancellation));
}

} // namespace

ConversationsModel::ConversationsModel(QObject *parent)
    : ScreenModel(parent), m_rowList(new RowsModel(QStringLiteral("id"), this))
{
    // updateRows runs on every new value of the resource, an empty one included; it is the only
    // path from m_content to the rows.
    connect(&m_content, &ResourceBase::valueChanged, this, &ConversationsModel::updateRows);
}

ConversationsModel::~ConversationsModel() = default;

void ConversationsModel::storeReplaced(AppStore *)
{
    // The old store's session connection is dropped first, so a replaced store no longer restarts
    // this model's poll.
    disconnect(m_sessionConnection);
    if (m_store)
        m_sessionConnection = connect(m_store, &AppStore::sessionChanged, this, [this] {
            // signedInChanged fires only when the value flips; restartPoll(false) then restarts
            // only if the key moved, for example to another user id.
            if (const bool now = signedIn(); now != m_signedIn) {
                m_signedIn = now;
                emit signedInChanged();
            }
            restartPoll(false);
        });
    // The store itself changed here, so the signal is sent without comparing.
    m_signedIn = signedIn();
    emit signedInChanged();
}

bool ConversationsModel::signedIn() const
{
    return m_store && m_store->session().has_value();
}

void ConversationsModel::appear()
{
    restartPoll(true);
}

void ConversationsModel::disappear()
{
    restartPoll(false);
}

void ConversationsModel::scenePhaseChanged()
{
    restartPoll(false);
}

QString ConversationsModel::pollKey() const
{
    // For example, scene phase "active" and user 7 give "active-7"; without a scene phase "active"
    // is assumed, and without a store the id is 0.
    return (scenePhase() ? scenePhase()->name() : QStringLiteral("active")) + QLatin1Char('-')
        + QString::number(m_store ? m_store->userID() : 0);
}

void ConversationsModel::restartPoll(bool again)
{
    // The key is cleared when hidden, so the next appearance never compares against a stale key.
    if (!shown()) {
        m_poll.cancel();
        m_pollKey.clear();
        return;
    }
    const QString key = pollKey();
    // An equal key from a session or phase signal leaves the running poll alone instead of
    // reloading.
    if (!again && key == m_pollKey)
        return;
    m_pollKey = key;
    m_poll.start(key, [self = QPointer(this)](CancellationToken token) { return poll(self, token); });
}

QCoro::Task<void> ConversationsModel::poll(QPointer<ConversationsModel> self, CancellationToken cancellation)
{
    {
        // The raw pointer is scoped before the first co_await. A hidden scene or a guest ends the
        // poll at once, until the next restart.
        ConversationsModel *me = alive(self);
        if (!me->inFront() || !me->signedIn())
            co_return;
    }
    // alive(self) is called again after each suspension rather than keeping a pointer across it.
    // The sleep uses the model's clock, so tests can advance the 15 s.
    while (!cancellation.isCancelled()) {
        QCoro::Task<void> loading = alive(self)->load(cancellation);
        co_await loading;
        // After a failure the list stays as it is until the poll restarts.
        if (alive(self)->m_content.error())
            co_return;
        QCoro::Task<void> waiting = sleep(kPollInterval, cancellation, alive(self)->clock());
        co_await waiting;
    }
}

QCoro::Task<void> ConversationsModel::load(CancellationToken cancellation)
{
    // The store is captured as a QPointer for the fetch, which runs after this returns.
    const QPointer<AppStore> store = m_store;
    return m_content.load([store](CancellationToken token) { return fetchConversations(store, token); }, cancellation);
}

void ConversationsModel::retry()
{
    // A single load with nothing awaited. refresh does the same through m_pull, which drives
    // `refreshing`.
    detach(guarded(this, &ConversationsModel::load));
}

void ConversationsModel::refresh()
{
    m_pull.start(this, &ConversationsModel::refreshingChanged, guarded(this, &ConversationsModel::load));
}

QVariantMap ConversationsModel::row(const Record &conversation)
{
    // An empty last message shows the placeholder preview. An unread count below 1 is shown as 0,
    // which means no badge: -3 gives 0, 4 gives 4.
    const QString last = conversation["last_message"].string();
    const qint64 unread = conversation["unread_count"].integer();
    return {{QStringLiteral("id"), conversation.id},
            {QStringLiteral("title"), conversation["partner_username"].string()},
            {QStringLiteral("avatar"), conversation["partner_avatar"].string()},
            {QStringLiteral("preview"), nonempty(last) ? last : QStringLiteral("Начните разговор")},
            {QStringLiteral("unread"), unread >= 1 ? unread : 0}};
}

void ConversationsModel::updateRows()
{
    const auto &shown = m_content.value();
    // With no value, the list shows no rows.
    m_rows = shown ? shown->rows : QVariantList();
    m_rowList->replace(m_rows);
    emit rowsChanged();
}

ChatRoute ConversationsModel::routeFor(const QVariant &row) const
{
    // This reads back the keys that row() wrote; a non-map row gives id 0 and an empty title,
    // which the chat screen's fallback title covers.
    const QVariantMap map = row.toMap();
    return ChatRoute{map.value(QStringLiteral("id")).toLongLong(), map.value(QStringLiteral("title")).toString()};
}
