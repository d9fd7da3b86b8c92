#include "Features/Friends/FriendsModel.h"

#include "Core/Observable.h"
#include "Core/Service/APIError.h"
#include "Data/AppStore.h"
#include "Data/CallRoute.h"
#include "UI/Controls/ActionTask.h"

namespace {

bool nonEmptyArray(const JSONValue &value)
{
    return value.isArray() && !value.items().isEmpty();
}

} // namespace

FriendsModel::FriendsModel(QObject *parent) : ScreenModel(parent)
{
    connect(&m_content, &ResourceBase::valueChanged, this, &FriendsModel::updateSections);
}

FriendsModel::~FriendsModel() = default;

void FriendsModel::storeReplaced(AppStore *)
{
    emit signedInChanged();
}

bool FriendsModel::signedIn() const
{
    return m_store && m_store->session().has_value();
}

void FriendsModel::appear()
{
    restartDebounce();
}

void FriendsModel::disappear()
{
    m_debounce.cancel();
}

void FriendsModel::setSearch(const QString &search)
{
    if (m_search == search)
        return;
    m_search = search;
    emit searchChanged();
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
    if (!shown()) {
        m_debounce.cancel();
        return;
    }
    // Typing within the wait restarts it: one request for the text that stands still.
    m_debounce.start(m_search, [self = QPointer(this)](CancellationToken token) -> QCoro::Task<void> {
        if (!alive(self)->signedIn())
            co_return;
        QCoro::Task<void> waiting = sleep(kSearchDelay, token, alive(self)->clock());
        co_await waiting;
        token.throwIfCancelled();
        QCoro::Task<void> loading = alive(self)->load(token);
        co_await loading;
    });
}

QCoro::Task<void> FriendsModel::load(CancellationToken cancellation)
{
    const QPointer<AppStore> store = m_store;
    const QString search = m_search;
    return m_content.load([store, search](CancellationToken token) { return fetch(store, search, token); }, cancellation);
}

QCoro::Task<JSONValue> FriendsModel::fetch(QPointer<AppStore> store, QString search, CancellationToken cancellation)
{
    if (!search.isEmpty()) {
        QCoro::Task<JSONValue> request = alive(store)->request(QStringLiteral("friends/search"),
                                                               {{QStringLiteral("q"), search}}, "GET", std::nullopt,
                                                               true, cancellation);
        co_return co_await request;
    }
    // Both lists at once; the second is called off when the first fails.
    CancellationToken requestsToken;
    const CancellationToken::Subscription link = cancellation.onCancel([requestsToken]() mutable { requestsToken.cancel(); });
    QCoro::Task<JSONValue> friendsRequest = alive(store)->request(QStringLiteral("friends"), {}, "GET", std::nullopt,
                                                                  true, cancellation);
    QCoro::Task<JSONValue> requestsRequest = alive(store)->request(QStringLiteral("friends/requests"), {}, "GET",
                                                                   std::nullopt, true, requestsToken);
    JSONValue friends;
    std::exception_ptr failure;
    try {
        friends = co_await friendsRequest;
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        requestsToken.cancel();
        try {
            co_await requestsRequest;
        } catch (...) {
            // Only the friends request's failure is shown.
        }
        std::rethrow_exception(failure);
    }
    const JSONValue requests = co_await requestsRequest;
    co_return JSONValue::object({{QStringLiteral("friends"), friends[QStringLiteral("friends")]},
                                 {QStringLiteral("incoming"), requests[QStringLiteral("incoming")]},
                                 {QStringLiteral("outgoing"), requests[QStringLiteral("outgoing")]}});
}

void FriendsModel::retry()
{
    detach(guarded(this, &FriendsModel::load));
}

void FriendsModel::refresh()
{
    m_pull.start(this, &FriendsModel::refreshingChanged, guarded(this, &FriendsModel::load));
}

// --- what the screen shows

QString FriendsModel::control(const QString &mode, const Record &user, qint64 viewerID)
{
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

QVariantMap FriendsModel::rowMap(const Record &user, const QString &mode) const
{
    return {{QStringLiteral("id"), user.id},
            {QStringLiteral("username"), user["username"].string()},
            {QStringLiteral("avatar"), user["avatar"].string()},
            {QStringLiteral("online"), user["is_online"].boolean()},
            {QStringLiteral("control"), control(mode, user, m_store ? m_store->userID() : 0)},
            {QStringLiteral("removable"), mode != QLatin1String("search")},
            {QStringLiteral("raw"), user.raw.toVariant()}};
}

void FriendsModel::updateSections()
{
    QVariantList sections;
    bool empty = false;
    if (const std::optional<JSONValue> &value = m_content.value()) {
        const auto section = [&](const QString &title, const QString &mode, const JSONValue &users) {
            QVariantList rows;
            for (const Record &user : Record::list(users))
                rows.append(rowMap(user, mode));
            sections.append(QVariantMap{{QStringLiteral("title"), title},
                                        {QStringLiteral("mode"), mode},
                                        {QStringLiteral("rows"), rows}});
        };
        const JSONValue &v = *value;
        if (!m_search.isEmpty()) {
            section(QStringLiteral("Результаты поиска"), QStringLiteral("search"), v[QStringLiteral("users")]);
        } else {
            if (nonEmptyArray(v[QStringLiteral("incoming")]))
                section(QStringLiteral("Входящие заявки"), QStringLiteral("incoming"), v[QStringLiteral("incoming")]);
            section(QStringLiteral("Друзья"), QStringLiteral("friend"), v[QStringLiteral("friends")]);
            if (nonEmptyArray(v[QStringLiteral("outgoing")]))
                section(QStringLiteral("Отправленные заявки"), QStringLiteral("outgoing"), v[QStringLiteral("outgoing")]);
        }
        empty = true;
        for (const JSONValue::Member &member : v.members())
            empty = empty && !nonEmptyArray(member.value);
    }
    m_sections = sections;
    m_showsEmpty = empty;
    emit sectionsChanged();
}

Record FriendsModel::recordOf(const QVariant &row)
{
    const QVariantMap map = row.toMap();
    return Record{map.value(QStringLiteral("id")).toLongLong(), JSONValue::fromVariant(map.value(QStringLiteral("raw")))};
}

QVariant FriendsModel::removingVariant() const
{
    return m_removing ? QVariant(rowMap(*m_removing, QStringLiteral("friend"))) : QVariant();
}

QVariant FriendsModel::chatVariant() const
{
    return m_chat ? QVariant::fromValue(*m_chat) : QVariant();
}

// --- actions

QCoro::Task<void> FriendsModel::action(QString kind, Record user)
{
    const QPointer<FriendsModel> self = this;
    const QPointer<AppStore> store = m_store;
    try {
        QCoro::Task<JSONValue> request = alive(store)->request(
            QStringLiteral("friends/%1/%2").arg(kind).arg(user.id), {}, "POST", RequestBody{}, true);
        co_await request;
    } catch (...) {
        if (store)
            store->report(std::current_exception());
        co_return;
    }
    // The list comes again from the service, never edited here.
    if (self) {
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
    if (!m_store)
        return;
    const Record user = recordOf(row);
    m_store->setCallRoute(CallRoute(user.id, user["username"].string(), video));
}

void FriendsModel::askRemoval(const QVariant &row)
{
    m_removing = recordOf(row);
    emit removingChanged();
}

void FriendsModel::confirmRemoval()
{
    if (!m_removing)
        return;
    const Record user = *std::exchange(m_removing, std::nullopt);
    emit removingChanged();
    detach([self = QPointer(this), user]() -> QCoro::Task<void> {
        QCoro::Task<void> running = alive(self)->action(QStringLiteral("remove"), user);
        co_await running;
    });
}

void FriendsModel::cancelRemoval()
{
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
