/*
 * Loads and shows the friends screen. Appearing, or a change of the search text, restarts a keyed,
 * delayed load through the `m_content` resource. Its fetch either runs the search request or runs
 * both list requests side by side, and rows for each mode are built as the answers are decoded.
 * Each new value emits `valueChanged`, which runs `updateSections`; that picks the sections from
 * the current search text and refills each section's RowsModel in place. Actions go to the store,
 * which receives any failure, and then the list is reloaded. Coroutines hold QPointers and go
 * through `alive` each time they touch the model or the store.
 */
#include "Features/Friends/FriendsModel.h"

#include "Core/Observable.h"
#include "Core/Service/APIError.h"
#include "Data/AppStore.h"
#include "Data/CallRoute.h"
#include "UI/Controls/ActionTask.h"

namespace {

// True only for an array with at least one element; objects, strings and empty arrays all count as
// empty.
bool nonEmptyArray(const JSONValue &value)
{
    return value.isArray() && !value.items().isEmpty();
}

// Each record becomes one row of `mode`, and the list keeps the answer's order.
QVariantList rowsOf(const JSONValue &users, const QString &mode, qint64 viewerID)
{
    const QList<Record> records = Record::list(users);
    QVariantList rows;
    rows.reserve(records.size());
    for (const Record &user : records)
        rows.append(FriendsModel::row(user, mode, viewerID));
    return rows;
}

} // namespace

// Each member of the answer is turned into the rows of its own mode. For example,
// {"friends":[a],"incoming":[]} gives one friend row and empty incoming rows.
FriendsContent FriendsContent::from(JSONValue value, qint64 viewerID)
{
    FriendsContent content;
    content.searchRows = rowsOf(value[QStringLiteral("users")], QStringLiteral("search"), viewerID);
    content.incomingRows = rowsOf(value[QStringLiteral("incoming")], QStringLiteral("incoming"), viewerID);
    content.friendRows = rowsOf(value[QStringLiteral("friends")], QStringLiteral("friend"), viewerID);
    content.outgoingRows = rowsOf(value[QStringLiteral("outgoing")], QStringLiteral("outgoing"), viewerID);
    // Any member, not only the four lists, clears `empty` if it is a non-empty array. For example,
    // {"friends":[a],"incoming":[]} gives false.
    for (const JSONValue::Member &member : value.members())
        content.empty = content.empty && !nonEmptyArray(member.value);
    // The value is moved into the base only after the rows have been read from it, so that C++ can
    // still look up members.
    static_cast<JSONValue &>(content) = std::move(value);
    return content;
}

QVariant qmlValue(const FriendsContent &content)
{
    return QVariantMap{{QStringLiteral("users"), content.searchRows},
                       {QStringLiteral("incoming"), content.incomingRows},
                       {QStringLiteral("friends"), content.friendRows},
                       {QStringLiteral("outgoing"), content.outgoingRows}};
}

FriendsModel::FriendsModel(QObject *parent)
    : ScreenModel(parent), m_sectionList(new RowsModel(QStringLiteral("mode"), this))
{
    // Every new loaded value, or the value being cleared, rebuilds the sections.
    connect(&m_content, &ResourceBase::valueChanged, this, &FriendsModel::updateSections);
}

FriendsModel::~FriendsModel() = default;

void FriendsModel::storeReplaced(AppStore *)
{
    // The new store may have a different session, so `signedIn` is announced again.
    emit signedInChanged();
}

bool FriendsModel::signedIn() const
{
    return m_store && m_store->session().has_value();
}

void FriendsModel::appear()
{
    // Appearing restarts the wait, so the first load starts `kSearchDelay` after the screen shows.
    restartDebounce();
}

void FriendsModel::disappear()
{
    // Cancelling here stops a wait or a load that is still running once the screen hides.
    m_debounce.cancel();
}

void FriendsModel::setSearch(const QString &search)
{
    if (m_search == search)
        return;
    m_search = search;
    emit searchChanged();
    // The sections switch with the text at once and are built from the last loaded value until the
    // new load arrives.
    updateSections();
    restartDebounce();
}

QString FriendsModel::emptyTitle() const
{
    return m_search.isEmpty() ? QStringLiteral("Пока никого") : QStringLiteral("Нет результатов для «%1»").arg(m_search);
}

QString FriendsModel::emptyMessage() const
{
    return m_search.isEmpty() ? QStringLiteral("Найдите друзей через поиск.")
                              : QStringLiteral("Проверьте написание или попробуйте другой запрос.");
}

// --- loading

void FriendsModel::restartDebounce()
{
    // A hidden screen keeps no pending load.
    if (!shown()) {
        m_debounce.cancel();
        return;
    }
    // Typing within the wait restarts it: one request for the text that stands still.
    m_debounce.start(m_search, [self = QPointer(this)](CancellationToken token) -> QCoro::Task<void> {
        // When the user is signed out no request is made, and the last value stays.
        if (!alive(self)->signedIn())
            co_return;
        // The wait uses the screen's clock and the token, so a newer key cancels it while it is
        // still sleeping.
        QCoro::Task<void> waiting = sleep(kSearchDelay, token, alive(self)->clock());
        co_await waiting;
        // If the wait was cancelled, the task stops here before any request is sent.
        token.throwIfCancelled();
        QCoro::Task<void> loading = alive(self)->load(token);
        co_await loading;
    });
}

QCoro::Task<void> FriendsModel::load(CancellationToken cancellation)
{
    // The store, the text and the viewer are captured now, so a later change of the search text
    // cannot alter a request already in flight.
    const QPointer<AppStore> store = m_store;
    const QString search = m_search;
    const qint64 viewer = viewerID();
    return m_content.load([store, search, viewer](CancellationToken token) { return fetch(store, search, viewer, token); },
                          cancellation);
}

QCoro::Task<FriendsContent> FriendsModel::fetch(QPointer<AppStore> store, QString search, qint64 viewerID,
                                                CancellationToken cancellation)
{
    // Each answer is read, and its rows made, where it is decoded.
    if (!search.isEmpty()) {
        QCoro::Task<FriendsContent> request = alive(store)->requestRead<FriendsContent>(
            [viewerID](const JSONValue &data) { return FriendsContent::from(data, viewerID); },
            QStringLiteral("friends/search"), {{QStringLiteral("q"), search}}, "GET", std::nullopt, true, cancellation);
        co_return co_await request;
    }
    // Both lists at once; the second is called off when the first fails.
    CancellationToken requestsToken;
    const CancellationToken::Subscription link = cancellation.onCancel([requestsToken]() mutable { requestsToken.cancel(); });
    QCoro::Task<FriendsContent> friendsRequest = alive(store)->requestRead<FriendsContent>(
        [viewerID](const JSONValue &data) {
            // Only the "friends" member of the answer is kept, so `empty` and the rows reflect
            // that list alone.
            return FriendsContent::from(JSONValue::object({{QStringLiteral("friends"), data[QStringLiteral("friends")]}}),
                                        viewerID);
        },
        QStringLiteral("friends"), {}, "GET", std::nullopt, true, cancellation);
    QCoro::Task<FriendsContent> requestsRequest = alive(store)->requestRead<FriendsContent>(
        [viewerID](const JSONValue &data) {
            return FriendsContent::from(JSONValue::object({{QStringLiteral("incoming"), data[QStringLiteral("incoming")]},
                                                           {QStringLiteral("outgoing"), data[QStringLiteral("outgoing")]}}),
                                        viewerID);
        },
        QStringLiteral("friends/requests"), {}, "GET", std::nullopt, true, requestsToken);
    std::optional<FreedOffGUIThread<FriendsContent>> friends;
    std::exception_ptr failure;
    try {
        friends.emplace(co_await friendsRequest);
    } catch (...) {
        failure = std::current_exception();
    }
    // The requests call is cancelled and then awaited, so it has ended before the friends error is
    // thrown.
    if (failure) {
        requestsToken.cancel();
        try {
            co_await requestsRequest;
        } catch (...) {
            // Only the friends request's failure is shown.
        }
        std::rethrow_exception(failure);
    }
    // If the requests call fails, the error goes up and the friends answer is dropped, so nothing
    // is published.
    FriendsContent requests = co_await requestsRequest;
    FriendsContent content = friends->take();
    content.incomingRows = std::move(requests.incomingRows);
    content.outgoingRows = std::move(requests.outgoingRows);
    // `empty` holds only when neither answer has a non-empty list.
    content.empty = content.empty && requests.empty;
    // The value is rebuilt to hold just these three members, which `updateSections` checks for the
    // incoming and outgoing sections.
    static_cast<JSONValue &>(content) =
        JSONValue::object({{QStringLiteral("friends"), content[QStringLiteral("friends")]},
                           {QStringLiteral("incoming"), requests[QStringLiteral("incoming")]},
                           {QStringLiteral("outgoing"), requests[QStringLiteral("outgoing")]}});
    releaseOffGUIThread(std::move(requests));
    co_return content;
}

void FriendsModel::retry()
{
    detach(guarded(this, &FriendsModel::load));
}

void FriendsModel::refresh()
{
    // Unlike `retry`, this goes through `m_pull`, which keeps `refreshing` true until the load
    // ends.
    m_pull.start(this, &FriendsModel::refreshingChanged, guarded(this, &FriendsModel::load));
}

// --- what the screen shows

QString FriendsModel::control(const QString &mode, const Record &user, qint64 viewerID)
{
    // Rules are checked in order. A "search" row with status "pending" gives "pending". An
    // "incoming" row with status "accepted" gives "call", because that rule comes first. A search
    // row for the viewer with no status gives "none".
    const QString status = user["friendship_status"].string();
    if (mode == QLatin1String("friend") || status == QLatin1String("accepted"))
        return QStringLiteral("call");
    if (mode == QLatin1String("incoming"))
        return QStringLiteral("accept");
    if (mode == QLatin1String("outgoing") || status == QLatin1String("pending"))
        return QStringLiteral("pending");
    if (viewerID != user.id)
        return QStringLiteral("add");
    return QStringLiteral("none");
}

QVariantMap FriendsModel::row(const Record &user, const QString &mode, qint64 viewerID)
{
    // `raw` keeps the whole user so that `recordOf` can rebuild the Record when QML passes the row
    // back.
    return {{QStringLiteral("id"), user.id},
            {QStringLiteral("username"), user["username"].string()},
            {QStringLiteral("avatar"), user["avatar"].string()},
            {QStringLiteral("online"), user["is_online"].boolean()},
            {QStringLiteral("control"), control(mode, user, viewerID)},
            {QStringLiteral("removable"), mode != QLatin1String("search")},
            {QStringLiteral("raw"), user.raw.toVariant()}};
}

qint64 FriendsModel::viewerID() const
{
    // Without a store the viewer is 0, so every user except one with id 0 gets "add".
    return m_store ? m_store->userID() : 0;
}

void FriendsModel::updateSections()
{
    QVariantList sections;
    const auto section = [this, &sections](const QString &title, const QString &mode, const QVariantList &rows) {
        // One RowsModel per mode is created on first use, owned by this model, and refilled after
        // that, so the screen keeps the same list object.
        RowsModel *&list = m_rowLists[mode];
        if (!list)
            list = new RowsModel(QStringLiteral("id"), this);
        list->replace(rows);
        sections.append(QVariantMap{{QStringLiteral("title"), title},
                                    {QStringLiteral("mode"), mode},
                                    {QStringLiteral("rows"), rows},
                                    {QStringLiteral("list"), QVariant::fromValue(list)}});
    };
    const std::optional<FriendsContent> &content = m_content.value();
    if (content) {
        if (!m_search.isEmpty()) {
            section(QStringLiteral("Результаты поиска"), QStringLiteral("search"), content->searchRows);
        } else {
            // Incoming and outgoing sections show only when their lists have elements; "Друзья"
            // always shows, even when it is empty.
            if (nonEmptyArray((*content)[QStringLiteral("incoming")]))
                section(QStringLiteral("Входящие заявки"), QStringLiteral("incoming"), content->incomingRows);
            section(QStringLiteral("Друзья"), QStringLiteral("friend"), content->friendRows);
            if (nonEmptyArray((*content)[QStringLiteral("outgoing")]))
                section(QStringLiteral("Отправленные заявки"), QStringLiteral("outgoing"), content->outgoingRows);
        }
    }
    m_sections = sections;
    m_sectionList->replace(m_sections);
    // The empty state needs a loaded value; while nothing is loaded it stays false.
    m_showsEmpty = content && content->empty;
    emit sectionsChanged();
}

Record FriendsModel::recordOf(const QVariant &row)
{
    const QVariantMap map = row.toMap();
    // Only the id and `raw` come back from the row; the other keys are rebuilt from `raw` when
    // needed.
    return Record{map.value(QStringLiteral("id")).toLongLong(), JSONValue::fromVariant(map.value(QStringLiteral("raw")))};
}

QVariant FriendsModel::removingVariant() const
{
    // The pending user is shown as a friend row, which is always removable and has the "call"
    // control.
    return m_removing ? QVariant(row(*m_removing, QStringLiteral("friend"), viewerID())) : QVariant();
}

QVariant FriendsModel::chatVariant() const
{
    return m_chat ? QVariant::fromValue(*m_chat) : QVariant();
}

// --- actions

QCoro::Task<void> FriendsModel::action(QString kind, Record user)
{
    // Weak pointers are used because the model or the store may be destroyed while the request is
    // awaited.
    const QPointer<FriendsModel> self = this;
    const QPointer<AppStore> store = m_store;
    try {
        QCoro::Task<JSONValue> request = alive(store)->request(
            QStringLiteral("friends/%1/%2").arg(kind).arg(user.id), {}, "POST", RequestBody{}, true);
        co_await request;
    } catch (...) {
        // A failed request is reported to the store when it still exists, and no reload follows.
        if (store)
            store->report(std::current_exception());
        co_return;
    }
    // The list comes again from the service, never edited here.
    if (self) {
        // The reload runs without the screen's cancellation token, so a hidden screen does not
        // stop it.
        QCoro::Task<void> loading = self->load();
        co_await loading;
    }
}

QCoro::Task<void> FriendsModel::openConversation(Record user)
{
    const QPointer<FriendsModel> self = this;
    const QPointer<AppStore> store = m_store;
    try {
        QCoro::Task<JSONValue> request = alive(store)->request(
            QStringLiteral("mobile/messages/create"), {}, "POST",
            RequestBody{{QStringLiteral("user_id"), JSONValue(double(user.id))}}, true);
        const JSONValue data = co_await request;
        const qint64 id = data[QStringLiteral("conversation_id")].integer();
        // A missing or non-positive conversation id is treated as an invalid answer and is
        // reported like any other failure.
        if (id < 1)
            throw APIError::invalidResponse();
        FriendsModel *me = alive(self);
        // The conversation already open from this screen is not announced again.
        if (assignIfChanged(me->m_chat, std::optional<ChatRoute>(ChatRoute{id, user["username"].string()})))
            emit me->chatChanged();
    } catch (...) {
        if (store)
            store->report(std::current_exception());
    }
}

QObject *FriendsModel::act(const QString &kind, const QVariant &row)
{
    const Record user = recordOf(row);
    // The returned task object is for AsyncActionButton; the action's failure is reported by
    // `action` itself, not by this task.
    return ActionTask::start([self = QPointer(this), kind, user]() -> QCoro::Task<void> {
        QCoro::Task<void> running = alive(self)->action(kind, user);
        co_await running;
    });
}

QObject *FriendsModel::message(const QVariant &row)
{
    const Record user = recordOf(row);
    return ActionTask::start([self = QPointer(this), user]() -> QCoro::Task<void> {
        QCoro::Task<void> running = alive(self)->openConversation(user);
        co_await running;
    });
}

void FriendsModel::call(const QVariant &row, bool video)
{
    // Without a store there is nowhere to set the route, so nothing happens.
    if (!m_store)
        return;
    const Record user = recordOf(row);
    m_store->setCallRoute(CallRoute(user.id, user["username"].string(), video));
}

void FriendsModel::askRemoval(const QVariant &row)
{
    // A new request replaces any removal that is still waiting, without confirming it.
    m_removing = recordOf(row);
    emit removingChanged();
}

void FriendsModel::confirmRemoval()
{
    if (!m_removing)
        return;
    // The pending row is cleared and announced before the request starts, so the dialog closes at
    // once.
    const Record user = *std::exchange(m_removing, std::nullopt);
    emit removingChanged();
    detach([self = QPointer(this), user]() -> QCoro::Task<void> {
        QCoro::Task<void> running = alive(self)->action(QStringLiteral("remove"), user);
        co_await running;
    });
}

void FriendsModel::cancelRemoval()
{
    // When nothing is pending, nothing is emitted.
    if (!m_removing)
        return;
    m_removing.reset();
    emit removingChanged();
}

void FriendsModel::closeChat()
{
    if (!m_chat)
        return;
    m_chat.reset();
    emit chatChanged();
}
