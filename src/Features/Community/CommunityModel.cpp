/*
 * Loads either the news list or the club list for the community screen into one Resource, and
 * turns each new value into card maps for QML. appear and setSelection both go through restart,
 * which starts a KeyedTask keyed by the appearance count and the segment. That task clears the
 * held list when the segment changed, then calls load, which fetches through the store. The
 * Resource's valueChanged drives updateCards, so each load or reset rebuilds the cards and the
 * RowsModel.
 */
#include "Features/Community/CommunityModel.h"

#include "Core/Text.h"
#include "Data/AppStore.h"
#include "UI/Controls/ActionTask.h"

namespace {

// The list and its cards are read where the reply is decoded.
QCoro::Task<ShownList<Record>> fetchList(QPointer<AppStore> store, bool clubs, CancellationToken cancellation)
{
    // Only the news request is capped at 30 items; the clubs request carries no query.
    QMap<QString, QString> query;
    if (!clubs)
        query.insert(QStringLiteral("limit"), QStringLiteral("30"));
    return alive(store)->requestRead<ShownList<Record>>(
        [clubs](const JSONValue &data) {
            QList<Record> items = Record::list(data[QStringLiteral("items")]);
            // Club records become card maps through CommunityModel::club; news records go through
            // the default shownList.
            return clubs ? shownList(std::move(items), &CommunityModel::club) : shownList(std::move(items));
        },
        clubs ? QStringLiteral("mobile/communities") : QStringLiteral("news"), query, "GET", std::nullopt, false,
        std::move(cancellation));
}

} // namespace

CommunityModel::CommunityModel(QObject *parent)
    : ScreenModel(parent), m_cardList(new RowsModel(QStringLiteral("id"), this))
{
    // Every value change, a reset included, rebuilds the cards, so a reset empties the list at
    // once.
    connect(&m_content, &ResourceBase::valueChanged, this, &CommunityModel::updateCards);
}

CommunityModel::~CommunityModel() = default;

void CommunityModel::appear()
{
    // Bumping the count makes the task key differ from the last appearance's even on the same
    // segment, so each appearance reloads.
    ++m_appearance;
    restart();
}

void CommunityModel::disappear()
{
    m_task.cancel();
}

void CommunityModel::setSelection(int selection)
{
    // Values outside News...Chats, such as -1 or 3, and the segment already chosen are ignored, so
    // picking Clubs again while on Clubs starts nothing.
    if (selection < News || selection > Chats || selection == m_selection)
        return;
    m_selection = selection;
    emit selectionChanged();
    restart();
}

void CommunityModel::restart()
{
    if (!shown()) {
        m_task.cancel();
        return;
    }
    m_task.start(QVariantList{m_appearance, m_selection}, [self = QPointer(this)](CancellationToken token) -> QCoro::Task<void> {
        CommunityModel *me = alive(self);
        if (me->m_selection == Chats)
            co_return;
        // The other segment's cards go at once, so the loading view shows while this one loads;
        // the same segment shown again keeps its cards until the new ones replace them in place.
        if (me->m_loadedSelection != me->m_selection) {
            me->m_content.reset();
            me->m_loadedSelection = me->m_selection;
        }
        QCoro::Task<void> loading = me->load(token);
        co_await loading;
    });
}

QCoro::Task<void> CommunityModel::load(CancellationToken cancellation)
{
    // The store and segment are copied now, so the fetch keeps the segment chosen when this load
    // began even if the selection changes meanwhile.
    const QPointer<AppStore> store = m_store;
    const bool clubs = m_selection == Clubs;
    return m_content.load([store, clubs](CancellationToken token) { return fetchList(store, clubs, token); }, cancellation);
}

QCoro::Task<void> CommunityModel::join(Record club)
{
    // Held as a QPointer so the reload is skipped if the model is destroyed while the request is
    // awaited.
    const QPointer<CommunityModel> self = this;
    const QPointer<AppStore> store = m_store;
    try {
        QCoro::Task<void> request = alive(store)->requestAction(
            QStringLiteral("mobile/communities/%1/join").arg(club.id), {}, "POST", RequestBody{}, true);
        co_await request;
    } catch (...) {
        // A failure is reported to the store and ends the task normally, without a reload.
        if (store)
            store->report(std::current_exception());
        co_return;
    }
    if (self) {
        QCoro::Task<void> loading = self->load();
        co_await loading;
    }
}

QObject *CommunityModel::toggleMembership(const QVariant &card)
{
    const QVariantMap map = card.toMap();
    // Only the id is read from the card; join needs nothing else, and the same request serves
    // joining and leaving.
    Record club{map.value(QStringLiteral("id")).toLongLong(), JSONValue()};
    return ActionTask::start([self = QPointer(this), club]() -> QCoro::Task<void> {
        QCoro::Task<void> running = alive(self)->join(club);
        co_await running;
    });
}

void CommunityModel::retry()
{
    detach(guarded(this, &CommunityModel::load));
}

void CommunityModel::refresh()
{
    m_pull.start(this, &CommunityModel::refreshingChanged, guarded(this, &CommunityModel::load));
}

QString CommunityModel::genreOf(const QString &slug)
{
    // Copied because remove changes the string in place; "genre-action" gives "action".
    return QString(slug).remove(QStringLiteral("genre-"));
}

QVariantMap CommunityModel::club(const Record &club)
{
    const bool joined = club["joined"].boolean();
    return {{QStringLiteral("id"), club.id},
            {QStringLiteral("name"), club["name"].string()},
            {QStringLiteral("image"), club["image"].string()},
            {QStringLiteral("members"), QStringLiteral("Участников: %1").arg(club["members"].integer())},
            {QStringLiteral("description"), plainText(club["description"].string())},
            {QStringLiteral("joined"), joined},
            {QStringLiteral("joinTitle"), joined ? QStringLiteral("Выйти") : QStringLiteral("Вступить")},
            {QStringLiteral("genre"), genreOf(club["slug"].string())}};
}

void CommunityModel::updateCards()
{
    const auto &shown = m_content.value();
    m_cards = shown ? shown->rows : QVariantList();
    m_cardList->replace(m_cards);
    emit cardsChanged();
}
