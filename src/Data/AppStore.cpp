/*
 * Holds the signed-in account, the favorites and bookmarks of the local library file, the profile
 * and the navigation routes, and exposes them to QML as properties with change signals.
 * Construction starts an asynchronous keychain read and shows the guest until it answers;
 * savedSessionRead then adopts the saved session. Requests attach the current token, and
 * checkReply rejects a reply once that token is no longer current. Counters (m_signIns,
 * m_accountRevision, m_favoritesEdits, m_userEdits) let a coroutine see, after a suspension, that
 * a newer change made its result stale.
 */
#include "Data/AppStore.h"

#include "Core/Observable.h"

#include "Core/Text.h"

#include <QCoro/QCoroTask>
#include <QDir>
#include <QPointer>

#include <algorithm>
#include <atomic>
#include <cmath>

namespace {

// The app's own folder: earlier versions' files are moved in on the way.
LibraryFile defaultLibrary()
{
    LibraryFile library(LibraryFile::defaultSupportFolder());
    library.adoptFilesOf(LibraryFile::earlierFolder());
    return library;
}

// A QSet has no order, so the ids are sorted to give QML a stable list: {3, 1, 2} becomes [1, 2,
// 3].
QVariantList sortedIDs(const QSet<qint64> &ids)
{
    QList<qint64> sorted(ids.begin(), ids.end());
    std::sort(sorted.begin(), sorted.end());
    QVariantList list;
    list.reserve(sorted.size());
    for (qint64 id : sorted)
        list.append(id);
    return list;
}

template<typename T>
QVariant optionalVariant(const std::optional<T> &value)
{
    // An absent value becomes an invalid QVariant.
    return value ? QVariant::fromValue(*value) : QVariant();
}

// QML clears a field with null or undefined; a value of another type changes nothing.
template<typename T>
std::optional<std::optional<T>> fromVariant(const QVariant &variant)
{
    // The outer optional says whether to change the field, and the inner one is its new value.
    // Null gives {{}} (clear), a T gives {{value}}, and any other type gives {} (keep). The type
    // must match exactly; no conversion is tried.
    if (!variant.isValid() || variant.isNull())
        return std::optional<T>();
    if (variant.metaType() == QMetaType::fromType<T>())
        return std::optional<T>(variant.value<T>());
    return std::nullopt;
}

constexpr char kJSONContentType[] = "application/json; charset=utf-8";

} // namespace

// Copies the body's entries in its iteration order into a JSON object. If encode gives nothing,
// the request is never sent and the throw reaches the caller's coroutine.
void setJSONBody(HTTPRequest &request, const RequestBody &body)
{
    JSONValue::Members members;
    members.reserve(body.size());
    for (auto it = body.cbegin(); it != body.cend(); ++it)
        members.append({it.key(), it.value()});
    const auto encoded = JSONValue(members).encode();
    if (!encoded)
        throw RequestEncodingError();
    request.setBody(*encoded, kJSONContentType);
}

// One round trip on the client itself, without the store's account checks.
QCoro::Task<JSONValue> sendDirect(APIClient client, QString path, std::optional<QString> token,
                                  RequestBody body, CancellationToken cancellation)
{
    // Always a POST with an empty query and a JSON body. There is no requestToken or checkReply
    // here, so login (no token yet) and logout (session already cleared) can use it.
    HTTPRequest request = client.makeRequest(path, {}, "POST", token);
    setJSONBody(request, body);
    HTTPReply reply = co_await client.session().send(request, cancellation);
    QCoro::Task<JSONValue> unwrapping = APIClient::unwrapped(std::move(reply), cancellation);
    co_return co_await unwrapping;
}

const char *RequestEncodingError::what() const noexcept
{
    // The user-facing text shownError passes on through errorMessage.
    return "Не удалось подготовить данные запроса.";
}

std::optional<QString> shownError(const std::exception_ptr &error)
{
    // Only a cancelled transport gives nothing. Every other error, and a null pointer, is handed
    // to errorMessage.
    try {
        if (error)
            std::rethrow_exception(error);
    } catch (const TransportError &failure) {
        if (failure.code() == QNetworkReply::OperationCanceledError)
            return std::nullopt;
    } catch (...) {
    }
    return errorMessage(error);
}

// With an empty appDataFolder, the bundled API configuration and the system keychain pair with the
// default library and no keychain.ini path. Otherwise keychain.ini and the library live in that
// folder.
AppStore::AppStore(std::optional<APIClient> api, std::shared_ptr<KeychainBackend> keychain,
                   const QString &appDataFolder, QObject *parent)
    : QObject(parent),
      m_api(api ? *std::move(api) : APIClient(APIConfiguration::bundled())),
      m_keychain(keychain ? std::move(keychain) : Keychain::systemBackend(),
                 appDataFolder.isEmpty() ? QString() : QDir(appDataFolder).filePath(QStringLiteral("keychain.ini"))),
      m_library(appDataFolder.isEmpty() ? defaultLibrary() : LibraryFile(appDataFolder))
{
    // The window must not wait for a locked secret service: until it answers, this is the guest.
    detach([this] { return readSavedSession(); });
    // If the read has already answered, savedSessionRead cleared this flag and loaded the saved
    // account's library. Still set, the read is pending and the guest's library is loaded now.
    if (m_readingSavedSession)
        loadLibrary();
    // From here on, a late answer takes the restore path in savedSessionRead instead of the quiet
    // assignment.
    m_constructing = false;
}

QCoro::Task<void> AppStore::readSavedSession()
{
    // Snapshots taken before the suspension: the QPointer detects destruction, and the counters
    // let savedSessionRead detect a sign-in or sign-out made meanwhile.
    const QPointer<AppStore> self = this;
    const Keychain keychain = m_keychain;
    const quint64 signIns = m_signIns;
    const qint64 revision = m_accountRevision;
    SavedSession saved;
    try {
        saved = co_await keychain.readSaved();
    } catch (...) {
        // Reading never fails by contract; anything else leaves the guest.
    }
    if (self)
        self->savedSessionRead(saved, signIns, revision);
}

// Reads again only after an earlier read was held back by a locked keychain, when no read is
// running and nobody is signed in.
void AppStore::readSavedSessionAgain()
{
    if (!m_savedSessionLocked || m_readingSavedSession || m_session)
        return;
    m_savedSessionLocked = false;
    m_readingSavedSession = true;
    detach([this] { return readSavedSession(); });
}

void AppStore::savedSessionRead(const SavedSession &saved, quint64 signInsBefore, qint64 revisionBefore)
{
    m_readingSavedSession = false;
    // The user signed in or out while the keychain was locked: that account stands, and no later
    // read brings the saved one back.
    const bool accountChanged = m_signIns != signInsBefore || m_accountRevision != revisionBefore;
    // Locked only when the keychain gave no answer, no account change happened meanwhile and
    // nobody is signed in; only then may readSavedSessionAgain retry.
    m_savedSessionLocked = !saved.answered && !accountChanged && !m_session;
    m_savedSessionDismissed = saved.dismissed;
    const std::optional<AccountSession> &session = saved.session;
    // During construction the saved session is assigned directly, without sessionChanged or a
    // revision bump, and its library is loaded.
    if (m_constructing) {
        m_session = session;
        loadLibrary();
        return;
    }
    // A late answer changes nothing when it holds no session, when someone is signed in, or after
    // a sign-in or sign-out made during the read.
    if (!session || m_session || accountChanged)
        return;
    // What the guest had open belongs to the guest.
    switchAccount(session);
    setShowAuthentication(false);
    emit savedSessionRestored();
    // The launch refresh ran for the guest and found nothing to refresh. This one stands in for
    // it, so it is the app's own as well.
    detach([self = QPointer(this)]() -> QCoro::Task<void> {
        if (self)
            co_await self->refreshAccount({}, RefreshOrigin::Automatic);
    });
}

AppStore::~AppStore() = default;

qint64 AppStore::userID() const
{
    // Zero is the guest, so the guest gets a library of its own keyed by 0.
    return m_session ? m_session->userID() : 0;
}

void AppStore::setSession(const std::optional<AccountSession> &session)
{
    // Emits on every call, even when the session is unchanged, as setBookmarks and the route
    // setters also do.
    m_session = session;
    emit sessionChanged();
}

void AppStore::setFavoriteIDs(const QSet<qint64> &ids)
{
    if (assignIfChanged(m_favoriteIDs, ids))
        emit favoriteIDsChanged();
}

void AppStore::setBookmarks(const QList<PlaybackBookmark> &bookmarks)
{
    m_bookmarks = bookmarks;
    emit bookmarksChanged();
}

void AppStore::setProfile(const JSONValue &profile)
{
    if (assignIfChanged(m_profile, profile))
        emit profileChanged();
}

void AppStore::setShowAuthentication(bool show)
{
    if (assignIfChanged(m_showAuthentication, show))
        emit showAuthenticationChanged();
}

void AppStore::setAlert(const std::optional<QString> &alert)
{
    if (assignIfChanged(m_alert, alert))
        emit alertChanged();
}

void AppStore::setBusyFavorites(const QSet<qint64> &ids)
{
    if (assignIfChanged(m_busyFavorites, ids))
        emit busyFavoritesChanged();
}

void AppStore::setAccountRevision(qint64 revision)
{
    // A sign-in or sign-out: what the keychain holds from now on is that account's, so a read the
    // locked keychain held back is not made again.
    m_savedSessionLocked = false;
    if (assignIfChanged(m_accountRevision, revision))
        emit accountRevisionChanged();
}

void AppStore::setPlayerRoute(const std::optional<PlayerRoute> &route)
{
    m_playerRoute = route;
    emit playerRouteChanged();
}

void AppStore::setPartyRoute(const std::optional<PartyRoute> &route)
{
    m_partyRoute = route;
    emit partyRouteChanged();
}

void AppStore::setCallRoute(const std::optional<CallRoute> &route)
{
    m_callRoute = route;
    emit callRouteChanged();
}

void AppStore::setIncomingCall(const std::optional<Record> &call)
{
    if (assignIfChanged(m_incomingCall, call))
        emit incomingCallChanged();
}

QString AppStore::libraryPath() const
{
    // The library file depends on the current user id, so it changes with each sign-in or
    // sign-out.
    return m_library.path(userID());
}

void AppStore::loadLibrary()
{
    // Replaces favorites and bookmarks with the file's contents for the current userID().
    Library library = m_library.load(userID());
    setFavoriteIDs(library.favorites);
    setBookmarks(library.bookmarks);
}

void AppStore::saveLibrary()
{
    // A failed save does not throw; its reason is appended to an alert shown to the user.
    if (const auto failure = m_library.save(userID(), Library{m_favoriteIDs, m_bookmarks}))
        setAlert(QStringLiteral("Не удалось сохранить данные на устройстве: ") + *failure);
}

QVariant AppStore::sessionVariant() const
{
    return optionalVariant(m_session);
}

QVariantList AppStore::favoriteIDList() const
{
    return sortedIDs(m_favoriteIDs);
}

QVariantList AppStore::bookmarkList() const
{
    QVariantList list;
    list.reserve(m_bookmarks.size());
    for (const PlaybackBookmark &bookmark : m_bookmarks)
        list.append(QVariant::fromValue(bookmark));
    return list;
}

QVariant AppStore::alertVariant() const
{
    return optionalVariant(m_alert);
}

void AppStore::setAlertVariant(const QVariant &alert)
{
    // Null or undefined clears the alert; any other value becomes text through toString.
    if (!alert.isValid() || alert.isNull())
        setAlert(std::nullopt);
    else
        setAlert(alert.toString());
}

QVariantList AppStore::busyFavoriteList() const
{
    return sortedIDs(m_busyFavorites);
}

QVariant AppStore::playerRouteVariant() const
{
    return optionalVariant(m_playerRoute);
}

void AppStore::setPlayerRouteVariant(const QVariant &route)
{
    // A route of the wrong type is ignored, and null or undefined clears the route.
    if (const auto value = fromVariant<PlayerRoute>(route))
        setPlayerRoute(*value);
}

QVariant AppStore::partyRouteVariant() const
{
    return optionalVariant(m_partyRoute);
}

void AppStore::setPartyRouteVariant(const QVariant &route)
{
    if (const auto value = fromVariant<PartyRoute>(route))
        setPartyRoute(*value);
}

QVariant AppStore::callRouteVariant() const
{
    return optionalVariant(m_callRoute);
}

void AppStore::setCallRouteVariant(const QVariant &route)
{
    if (const auto value = fromVariant<CallRoute>(route))
        setCallRoute(*value);
}

QVariant AppStore::incomingCallVariant() const
{
    // QML gets back the raw JSON of the record, not the Record itself.
    return m_incomingCall ? m_incomingCall->raw.toVariant() : QVariant();
}

void AppStore::setIncomingCallVariant(const QVariant &call)
{
    if (!call.isValid() || call.isNull()) {
        setIncomingCall(std::nullopt);
        return;
    }
    const JSONValue raw = JSONValue::fromVariant(call);
    // The id is the lenient integer reading of "id"; the record is kept whatever its contents.
    setIncomingCall(Record{raw["id"].integer(), raw});
}

// --- request path

std::optional<QString> AppStore::currentToken() const
{
    return m_session ? std::optional(m_session->token) : std::nullopt;
}

QCoro::Task<JSONValue> AppStore::request(QString path, QMap<QString, QString> query, QByteArray method,
                                         std::optional<RequestBody> body, bool authenticated,
                                         CancellationToken cancellation)
{
    // Passes the decoded data through unchanged.
    return readRequest<JSONValue>([](const JSONValue &data) { return data; }, true, std::move(path), std::move(query),
                                  std::move(method), std::move(body), authenticated, std::move(cancellation));
}

QCoro::Task<void> AppStore::requestAction(QString path, QMap<QString, QString> query, QByteArray method,
                                          std::optional<RequestBody> body, bool authenticated,
                                          CancellationToken cancellation)
{
    // The reader ignores the data and its bool is discarded; awaiting only passes on any error the
    // request throws.
    QCoro::Task<bool> request = requestRead<bool>([](const JSONValue &) { return true; }, std::move(path),
                                                  std::move(query), std::move(method), std::move(body),
                                                  authenticated, std::move(cancellation));
    co_await request;
}

namespace {

// Atomic, so the observer can be stored and loaded from different threads.
std::atomic<void (*)(bool)> replyReadObserver{nullptr};

} // namespace

void AppStore::observeReplyReads(void (*observer)(bool wholeData))
{
    // Passing nullptr stops the observation.
    replyReadObserver.store(observer);
}

void AppStore::noteReplyRead(bool wholeData)
{
    if (const auto observer = replyReadObserver.load())
        observer(wholeData);
}

std::optional<QString> AppStore::requestToken(bool authenticated)
{
    const std::optional<QString> token = currentToken();
    // An authenticated request with no session opens sign-in and throws before anything is sent.
    if (authenticated && !token) {
        setShowAuthentication(true);
        throw APIError::authentication();
    }
    return token;
}

QCoro::Task<HTTPReply> AppStore::send(APIClient client, QString path, QMap<QString, QString> query,
                                      QByteArray method, std::optional<RequestBody> body,
                                      std::optional<QString> token, CancellationToken cancellation)
{
    HTTPRequest request = client.makeRequest(path, query, method, token);
    // setJSONBody may throw RequestEncodingError here, before the request is sent.
    if (body)
        setJSONBody(request, *body);
    co_return co_await client.session().send(request, cancellation);
}

void AppStore::checkReply(const QPointer<AppStore> &self, const std::optional<QString> &token,
                          const CancellationToken &cancellation)
{
    // Cancellation is checked first. Then the token the request went out with must still be
    // current; after a sign-out or another sign-in, changedAccount keeps the reply from reaching a
    // different account.
    cancellation.throwIfCancelled();
    if (alive(self)->currentToken() != token)
        throw APIError::changedAccount();
}

void AppStore::signOutIfRejected(const QPointer<AppStore> &self, const APIError &error,
                                 const std::optional<QString> &token)
{
    // With no token sent there is no account to sign out: a guest's 401 must not loop
    // through sign-out and reload forever.
    if (error.invalidUserToken() && token && self && self->currentToken() == token) {
        self->clearAccount();
        self->setShowAuthentication(true);
    }
}

void AppStore::clearAccount()
{
    // Deletion never fails; operations on the keychain run in the order they started, so a
    // sign-in right after this still saves after the delete.
    detach([keychain = m_keychain]() -> QCoro::Task<void> { co_await keychain.save(std::nullopt); });
    // Runs at once, without waiting for the delete to finish.
    switchAccount(std::nullopt);
}

void AppStore::switchAccount(const std::optional<AccountSession> &session)
{
    // The session must be set before loadLibrary, which reads userID() from it. The revision bump
    // also clears the locked-read flag.
    setSession(session);
    setProfile(JSONValue());
    setBusyFavorites({});
    setAccountRevision(m_accountRevision + 1);
    setPlayerRoute(std::nullopt);
    setPartyRoute(std::nullopt);
    setCallRoute(std::nullopt);
    setIncomingCall(std::nullopt);
    loadLibrary();
}

void AppStore::report(const std::exception_ptr &error)
{
    if (const auto text = shownError(error))
        setAlert(*text);
}

// --- account operations

QCoro::Task<void> AppStore::login(QString login, QString password)
{
    // Counted so a saved-session read that is still running sees that a sign-in happened.
    ++m_signIns;
    // The user picks the account now: a session the locked keyring kept back is not read again,
    // whatever becomes of this sign-in.
    m_savedSessionLocked = false;
    const QPointer<AppStore> self = this;
    // Built outside the co_await: GCC 12 cannot keep a braced list alive across a suspension.
    const RequestBody body{{QStringLiteral("login"), login.trimmed()}, {QStringLiteral("password"), password}};
    // The body was built outside the co_await, and no token is sent because the user has none yet.
    const JSONValue data = co_await sendDirect(m_api, QStringLiteral("auth/login"), std::nullopt, body);
    // A blank token, such as " ", or a user id of zero or less rejects the whole reply.
    const auto token = nonempty(data["token"].string());
    const JSONValue user = data["user"];
    if (!token || user["id"].integer() <= 0)
        throw APIError::invalidResponse();

    const AccountSession session{*token, user};
    // Saved before the session is set, so a throwing save leaves login with the previous account
    // still in place.
    co_await alive(self)->keychain().save(session);
    AppStore *me = alive(self);
    // Unlike switchAccount, this path keeps routes, the incoming call and busy favorites as they
    // are.
    me->setSession(session);
    me->setProfile(JSONValue());
    me->setAccountRevision(me->m_accountRevision + 1);
    me->loadLibrary();
    me->setShowAuthentication(false);
    co_await me->refreshAccount();
}

QCoro::Task<void> AppStore::refreshAccount(CancellationToken cancellation, RefreshOrigin origin)
{
    // Nothing to refresh for the guest.
    if (!m_session)
        co_return;
    const QPointer<AppStore> self = this;
    // Compared after the reply to see whether a favorite toggle or a profile update happened while
    // it was pending.
    const quint64 favoritesEdits = m_favoritesEdits;
    const quint64 userEdits = m_userEdits;
    const std::optional<QString> token = currentToken();
    JSONValue data;
    try {
        data = co_await request(QStringLiteral("mobile/profile"), {}, "GET", std::nullopt, true, cancellation);
    } catch (...) {
        // The viewer did not ask for this one: whatever became of it once the account changed
        // (a sign-out meanwhile) is no news to them.
        if (self && !(origin == RefreshOrigin::Automatic && self->currentToken() != token))
            self->report(std::current_exception());
        co_return;
    }
    // The request has checked that the reply belongs to the session it was sent with.
    AppStore *me = alive(self);
    const JSONValue user = data["user"];

    // The whole reply becomes the profile, whatever the edit counters say.
    me->setProfile(data);
    // A favorite marked or a profile saved after this refresh was sent is newer than its reply.
    if (me->m_favoritesEdits == favoritesEdits) {
        QSet<qint64> favorites;
        // Ids of zero or less are dropped, so [3, 0, -1] gives {3}.
        for (const JSONValue &item : data["favorite_ids"].items()) {
            if (const qint64 id = item.integer(); id > 0)
                favorites.insert(id);
        }
        me->setFavoriteIDs(favorites);
    }
    // Only this user's own object replaces the session's: a reply without "user", or with another
    // id, leaves the session and the keychain as they are.
    if (user["id"].integer() != me->userID() || me->m_userEdits != userEdits) {
        // Favorites may have changed, so the library is still saved even though the session is
        // left alone.
        me->saveLibrary();
        co_return;
    }

    // A copy with the fresh user object replaces the session, and the keychain is then updated to
    // match.
    AccountSession session = *me->m_session;
    session.user = user;
    me->setSession(session);
    try {
        // A failed keychain save is reported, and the library is not saved.
        co_await me->keychain().save(session);
    } catch (...) {
        if (self)
            self->report(std::current_exception());
        co_return;
    }
    me = alive(self);
    // A sign-out while the keychain was busy has already loaded another library.
    if (me->currentToken() != session.token)
        co_return;
    me->saveLibrary();
}

QCoro::Task<void> AppStore::logout()
{
    // Taken before clearAccount, which empties the session.
    const std::optional<QString> token = currentToken();
    clearAccount();
    if (!token)
        co_return;
    try {
        // sendDirect can still send the old token, because the store itself no longer holds one.
        co_await sendDirect(m_api, QStringLiteral("auth/logout"), token, RequestBody());
    } catch (...) {
        // The local sign-out has happened; what the service says changes nothing.
    }
}

QCoro::Task<void> AppStore::updateProfile(QMap<QString, QString> fields, std::optional<UploadFile> avatar)
{
    // Throws before anything is sent.
    if (!m_session)
        throw APIError::authentication();
    const QPointer<AppStore> self = this;
    const QString token = m_session->token;
    const APIClient client = m_api;
    const JSONValue data =
        co_await client.multipart(QStringLiteral("mobile/profile/update"), token, std::move(fields), std::move(avatar));
    AppStore *me = alive(self);
    // The account changed during the upload, so its reply must not touch the new session.
    if (me->currentToken() != token)
        throw APIError::changedAccount();
    const JSONValue user = data["user"];
    // The reply's user must be the signed-in one; otherwise the session is left unchanged.
    if (user["id"].integer() != me->userID())
        throw APIError::invalidResponse();

    AccountSession session = *me->m_session;
    session.user = user;
    // Makes an older pending refresh leave the session and keychain alone.
    ++me->m_userEdits;
    me->setSession(session);
    // Here the session is set before the save, so a failed save leaves the new user object in
    // memory only.
    co_await me->keychain().save(session);
}

// --- favorites and progress

QCoro::Task<void> AppStore::toggleFavorite(Anime anime)
{
    const qint64 id = anime.id;
    // A toggle already pending for this id ignores further taps until it finishes.
    if (m_busyFavorites.contains(id))
        co_return;
    const QPointer<AppStore> self = this;
    setBusyFavorites(m_busyFavorites + QSet<qint64>{id});
    const bool wasFavorite = m_favoriteIDs.contains(id);

    if (m_session) {
        try {
            // Asks for the opposite of the state before the request.
            const RequestBody body{{QStringLiteral("favorited"), !wasFavorite}};
            const JSONValue data = co_await request(QStringLiteral("mobile/favorites/%1").arg(id), {}, "POST", body, true);
            AppStore *me = alive(self);
            QSet<qint64> favorites = me->m_favoriteIDs;
            // The service's answer decides the new state, not the value that was requested.
            if (data["favorited"].boolean())
                favorites.insert(id);
            else
                favorites.remove(id);
            // Tells a refresh sent earlier that its favorite_ids are older than this change.
            ++me->m_favoritesEdits;
            me->setFavoriteIDs(favorites);
            me->saveLibrary();
        } catch (...) {
            if (self)
                self->report(std::current_exception());
        }
        // The store is gone, and the busy set below can no longer be reached.
        if (!self)
            co_return;
    } else {
        // A guest's favorites change only in the local library.
        QSet<qint64> favorites = m_favoriteIDs;
        if (wasFavorite)
            favorites.remove(id);
        else
            favorites.insert(id);
        ++m_favoritesEdits;
        setFavoriteIDs(favorites);
        saveLibrary();
    }
    // Both branches end here and release the id. In the guest branch nothing was awaited, so self
    // is still set.
    QSet<qint64> busy = self->m_busyFavorites;
    busy.remove(id);
    self->setBusyFavorites(busy);
}

void AppStore::saveProgress(const Anime &anime, qint64 episode, double position, double duration, bool sync)
{
    // NaN, infinities and non-positive values are not saved; a position of 0 stores nothing.
    if (!std::isfinite(position) || !std::isfinite(duration) || position <= 0 || duration <= 0)
        return;
    // m_now is the clock set through setWallClock.
    const PlaybackBookmark bookmark{anime, episode, position, duration, m_now()};
    // The new bookmark comes first, followed by the older ones for other anime. The list stays
    // newest first, with one entry per anime.
    QList<PlaybackBookmark> bookmarks{bookmark};
    for (const PlaybackBookmark &old : std::as_const(m_bookmarks)) {
        if (old.id() != anime.id)
            bookmarks.append(old);
    }
    // The cap drops entries from the end, the oldest ones.
    if (bookmarks.size() > kMaxBookmarks)
        bookmarks.resize(kMaxBookmarks);
    setBookmarks(bookmarks);
    saveLibrary();

    // The local save always happens; the push only with sync and a session.
    if (!sync || !m_session)
        return;
    // Seconds become milliseconds: 12.5 s is sent as 12500.
    const RequestBody body{{QStringLiteral("anime_id"), anime.id},
                           {QStringLiteral("episode_number"), episode},
                           {QStringLiteral("position_ms"), position * 1000},
                           {QStringLiteral("duration_ms"), duration * 1000}};
    // Nobody waits for the push and nothing it meets is shown, not even a rejected token.
    detach([client = m_api, token = m_session->token, body]() -> QCoro::Task<void> {
        try {
            co_await sendDirect(client, QStringLiteral("mobile/history"), token, body);
        } catch (...) {
        }
    });
}

void AppStore::setWallClock(std::function<QDateTime()> now)
{
    m_now = std::move(now);
}

bool AppStore::finishKeychainSaves(Clock::Duration limit, Clock &clock) const
{
    // Passes the limit and clock on to the keychain and returns its result.
    return m_keychain.finishSaves(limit, clock);
}
