#pragma once

// AppStore: the one application store. The app creates it once at start-up and hands it to
// every screen, controller and loader; tests build their own:
//
//   auto keychain = std::make_shared<MemoryKeychain>();           // tests/Support
//   AppStore store(APIClient(configuration), keychain, tempDir.path());
//   AppStore store;   // the app: bundled configuration, system keychain, ~/.local/share/Mivora
//
// Construction reads the saved session from the keychain and loads that account's library file;
// it never fails, never waits and sends nothing. A keychain that answers at once (the test
// backends) signs in during construction. Otherwise the store starts as the guest, and the read
// that answers later (the secret service was locked and the user unlocked it) restores the
// session as a sign-in does, then refreshes the account; a sign-in started meanwhile wins and the
// late answer is dropped. A read that found the item still locked is made again by
// readSavedSessionAgain(), which the root view calls when the window comes back to the front
// (unless the user dismissed the unlock prompt: not to ask again unasked) and when the sign-in
// sheet opens. A sign-out holds even when the keychain refuses the deletion (see Keychain).
//
// Change signals: favoriteIDs, profile, showAuthentication, alert, busyFavorites,
// accountRevision and incomingCall notify only on a real change; session, bookmarks and the
// three routes notify on every assignment, equal values included.
//
// Requests (see request()) and account operations are coroutines on the GUI thread:
//
//   JSONValue data = co_await store.request("mobile/notifications", {}, "GET", {}, true, token);
//   co_await store.login(login, password);        // throws APIError / KeychainError
//   detach([&store] { return store.refreshAccount(); });   // never throws: reports to the alert
//   try { ... } catch (...) { store.report(std::current_exception()); }  // cancellations stay silent
//
// Everything runs on the GUI thread.

#include "Core/Async.h"
#include "Core/JSONValue.h"
#include "Core/OffThread.h"
#include "Core/PlaybackBookmark.h"
#include "Core/Record.h"
#include "Core/Service/APIClient.h"
#include "Data/AccountSession.h"
#include "Data/CallRoute.h"
#include "Data/Drafts.h"
#include "Data/Keychain.h"
#include "Data/LibraryFile.h"
#include "Data/PartyRoute.h"
#include "Data/PlayerRoute.h"

#include <QDateTime>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QVariant>

#include <exception>
#include <functional>
#include <memory>
#include <optional>

// The members of a request's JSON object body.
using RequestBody = QMap<QString, JSONValue>;

// Sets `body` as the request's JSON object body with the JSON content type; throws
// RequestEncodingError. For requests that go past the store (call signalling).
void setJSONBody(HTTPRequest &request, const RequestBody &body);

// A JSON body that cannot be written (a number that is not finite).
class RequestEncodingError : public std::exception
{
public:
    const char *what() const noexcept override;
};

// The text to show for a failure, or nothing for a cancellation: ours (Cancelled) and a network
// load reported as aborted (TransportError with OperationCanceledError).
std::optional<QString> shownError(const std::exception_ptr &error);

// One POST with a JSON body on the client itself, without the store's account checks: it never
// raises the sign-in sheet or signs out. The unwrapped data, or the error.
QCoro::Task<JSONValue> sendDirect(APIClient client, QString path, std::optional<QString> token,
                                  RequestBody body, CancellationToken cancellation = {});

class AppStore : public QObject
{
    Q_OBJECT
    Q_PROPERTY(const APIClient *api READ apiPointer CONSTANT)
    Q_PROPERTY(bool persistsSession READ persistsSession CONSTANT)
    Q_PROPERTY(QVariant session READ sessionVariant NOTIFY sessionChanged)
    Q_PROPERTY(QVariantList favoriteIDs READ favoriteIDList NOTIFY favoriteIDsChanged)
    Q_PROPERTY(QVariantList bookmarks READ bookmarkList NOTIFY bookmarksChanged)
    Q_PROPERTY(QVariant profile READ profileVariant NOTIFY profileChanged)
    Q_PROPERTY(bool showAuthentication READ showAuthentication WRITE setShowAuthentication NOTIFY showAuthenticationChanged)
    Q_PROPERTY(QVariant alert READ alertVariant WRITE setAlertVariant NOTIFY alertChanged)
    Q_PROPERTY(QVariantList busyFavorites READ busyFavoriteList NOTIFY busyFavoritesChanged)
    Q_PROPERTY(qint64 accountRevision READ accountRevision NOTIFY accountRevisionChanged)
    Q_PROPERTY(QVariant playerRoute READ playerRouteVariant WRITE setPlayerRouteVariant NOTIFY playerRouteChanged)
    Q_PROPERTY(QVariant partyRoute READ partyRouteVariant WRITE setPartyRouteVariant NOTIFY partyRouteChanged)
    Q_PROPERTY(QVariant callRoute READ callRouteVariant WRITE setCallRouteVariant NOTIFY callRouteChanged)
    Q_PROPERTY(QVariant incomingCall READ incomingCallVariant WRITE setIncomingCallVariant NOTIFY incomingCallChanged)
    Q_PROPERTY(qint64 userID READ userID NOTIFY sessionChanged)

public:
    // No client: the bundled configuration. No keychain: Keychain::systemBackend(). An empty
    // folder: LibraryFile::defaultSupportFolder() (the library lives in its "Mivora" folder),
    // with the files of earlier versions' folder moved in, and the keychain's mark in the app's
    // settings; a folder of its own keeps that mark in its "keychain.ini".
    explicit AppStore(std::optional<APIClient> api = std::nullopt,
                      std::shared_ptr<KeychainBackend> keychain = nullptr,
                      const QString &appDataFolder = QString(), QObject *parent = nullptr);
    ~AppStore() override;

    const APIClient &api() const { return m_api; }
    bool persistsSession() const { return true; }
    const std::optional<AccountSession> &session() const { return m_session; }
    const QSet<qint64> &favoriteIDs() const { return m_favoriteIDs; }
    const QList<PlaybackBookmark> &bookmarks() const { return m_bookmarks; }
    const JSONValue &profile() const { return m_profile; }
    bool showAuthentication() const { return m_showAuthentication; }
    const std::optional<QString> &alert() const { return m_alert; }
    const QSet<qint64> &busyFavorites() const { return m_busyFavorites; }
    qint64 accountRevision() const { return m_accountRevision; }
    const std::optional<PlayerRoute> &playerRoute() const { return m_playerRoute; }
    const std::optional<PartyRoute> &partyRoute() const { return m_partyRoute; }
    const std::optional<CallRoute> &callRoute() const { return m_callRoute; }
    const std::optional<Record> &incomingCall() const { return m_incomingCall; }
    // What the composers hold unsent, for the rest of the session (Drafts).
    Drafts &drafts() { return m_drafts; }

    // The "id" of the session's user by the integer reading; 0 (the guest) without a session.
    qint64 userID() const;
    // True until the saved session has been read at start-up (and while it is read again).
    bool readingSavedSession() const { return m_readingSavedSession; }
    // The last read of the saved session found the keychain locked, and no sign-in has started
    // and no account has been signed out since.
    bool savedSessionLocked() const { return m_savedSessionLocked; }
    // ... and it stayed locked because the user dismissed the unlock prompt.
    bool savedSessionDismissed() const { return m_savedSessionLocked && m_savedSessionDismissed; }
    // When the saved session was locked away, reads it again; what it finds signs in as a read at
    // start-up does, unless a sign-in or sign-out came first. Otherwise does nothing.
    void readSavedSessionAgain();

    // The fields other parts of the app set and clear.
    void setShowAuthentication(bool show);
    void setAlert(const std::optional<QString> &alert);
    void setPlayerRoute(const std::optional<PlayerRoute> &route);
    void setPartyRoute(const std::optional<PartyRoute> &route);
    void setCallRoute(const std::optional<CallRoute> &route);
    void setIncomingCall(const std::optional<Record> &call);

    // The common request path: `path` under "api/v1/", the session's token whenever there is a
    // session. `authenticated` calls without a session raise the sign-in sheet and throw
    // APIError::authentication before anything is sent. A reply that arrives after `cancellation`
    // fired throws Cancelled; one that arrives after the account changed throws
    // APIError::changedAccount. A rejected token signs out, but only while it is still the
    // current one; the error reaches the caller either way.
    QCoro::Task<JSONValue> request(QString path, QMap<QString, QString> query = {}, QByteArray method = "GET",
                                   std::optional<RequestBody> body = std::nullopt, bool authenticated = false,
                                   CancellationToken cancellation = {});
    // request() with the data turned into what the caller needs by `read`, where the reply is
    // decoded (a large one on a worker, see APIClient::unwrapped): the GUI thread gets the
    // finished value and never holds the tree. The same checks, errors and sign-out; a value
    // dropped by them is freed off the GUI thread.
    //   QList<Anime> titles = co_await store.requestRead<QList<Anime>>(readTitles, "anime", query);
    template<typename T>
    QCoro::Task<T> requestRead(std::function<T(const JSONValue &)> read, QString path,
                               QMap<QString, QString> query = {}, QByteArray method = "GET",
                               std::optional<RequestBody> body = std::nullopt, bool authenticated = false,
                               CancellationToken cancellation = {});
    // request() for an action whose answer nobody reads (a like, a join, a read mark): its data
    // is dropped where it is decoded. The same checks, errors and sign-out.
    QCoro::Task<void> requestAction(QString path, QMap<QString, QString> query = {}, QByteArray method = "POST",
                                    std::optional<RequestBody> body = std::nullopt, bool authenticated = false,
                                    CancellationToken cancellation = {});
    // A GET of `path` on the client itself, without the store's account checks (it never
    // demands an account, raises the sign-in sheet or signs out): the unwrapped data read by
    // `read` where it is decoded, as in requestRead(). With `token`, the bearer headers.
    template<typename T>
    static QCoro::Task<T> readDirect(APIClient client, QString path, std::optional<QString> token,
                                     std::function<T(const JSONValue &)> read, CancellationToken cancellation = {});
    // Tests: `observer` is called where each reply is read, with whether the caller is handed the
    // whole decoded data (request()) rather than what its reader made of it.
    static void observeReplyReads(void (*observer)(bool wholeData));
    // A failed user action goes to the app-wide alert; cancellations show nothing.
    void report(const std::exception_ptr &error);

    // Signs in (the keychain first, then the store) and refreshes the profile. Throws APIError,
    // TransportError or KeychainError, with the store unchanged.
    QCoro::Task<void> login(QString login, QString password);
    // Who started a refresh: the viewer (pull to refresh, sign-in, the profile screen) or the
    // app by itself (launch, return to the foreground).
    enum class RefreshOrigin { Viewer, Automatic };
    // Reloads profile, favorites and the user object; never throws, reports its failures. An
    // automatic refresh the account change made pointless (a sign-out meanwhile) shows nothing.
    QCoro::Task<void> refreshAccount(CancellationToken cancellation = {},
                                     RefreshOrigin origin = RefreshOrigin::Viewer);
    // Becomes the guest at once, then tells the service; never throws.
    QCoro::Task<void> logout();

    // Sends the profile form (and the new avatar) and keeps the returned user object; the
    // profile stays as it is. Throws APIError (authentication without a session, changedAccount,
    // invalidResponse for another user's reply), TransportError or KeychainError.
    QCoro::Task<void> updateProfile(QMap<QString, QString> fields, std::optional<UploadFile> avatar = std::nullopt);

    // Marks or unmarks a title; one change per title at a time. Never throws, reports failures.
    QCoro::Task<void> toggleFavorite(Anime anime);
    // Records a resume point (newest first, one per title, at most kMaxBookmarks) and saves the
    // library; with `sync` and a session it also tells the service in the background.
    void saveProgress(const Anime &anime, qint64 episode, double position, double duration, bool sync);
    static constexpr qsizetype kMaxBookmarks = 150;

    // Where saveProgress takes its time stamps; tests pass a fixed time.
    void setWallClock(std::function<QDateTime()> now);

    // The quit path: waits, at most `limit`, for keychain saves and deletions still running (a
    // sign-out's deletion must reach the secret service before the process ends). True when
    // none is left.
    bool finishKeychainSaves(Clock::Duration limit, Clock &clock = Clock::system()) const;

signals:
    void sessionChanged();
    void favoriteIDsChanged();
    void bookmarksChanged();
    void profileChanged();
    void showAuthenticationChanged();
    void alertChanged();
    void busyFavoritesChanged();
    void accountRevisionChanged();
    void playerRouteChanged();
    void partyRouteChanged();
    void callRouteChanged();
    void incomingCallChanged();
    // The keychain answered after construction and its session is now signed in.
    void savedSessionRestored();

protected:
    // The account's own state: changed only by the store's operations.
    void setSession(const std::optional<AccountSession> &session);
    void setFavoriteIDs(const QSet<qint64> &ids);
    void setBookmarks(const QList<PlaybackBookmark> &bookmarks);
    void setProfile(const JSONValue &profile);
    void setBusyFavorites(const QSet<qint64> &ids);
    void setAccountRevision(qint64 revision);

    const Keychain &keychain() const { return m_keychain; }
    // The current account's library file (creates its folder).
    QString libraryPath() const;
    // Replaces favoriteIDs and bookmarks with the current account's file (empty when missing
    // or unreadable). Reports nothing.
    void loadLibrary();
    // Writes the current account's file; a failure sets the alert.
    void saveLibrary();

private:
    std::optional<QString> currentToken() const;
    // The request path around the reading of the reply: the token to send (or the sign-in sheet
    // and APIError::authentication), the round trip, the checks of a reply that has been read
    // (Cancelled, APIError::changedAccount) and the sign-out on a rejection of the current token.
    std::optional<QString> requestToken(bool authenticated);
    template<typename T>
    QCoro::Task<T> readRequest(std::function<T(const JSONValue &)> read, bool wholeData, QString path,
                               QMap<QString, QString> query, QByteArray method, std::optional<RequestBody> body,
                               bool authenticated, CancellationToken cancellation);
    static void noteReplyRead(bool wholeData);
    // `read`, telling the observer of reply reads first.
    template<typename T>
    static std::function<T(const JSONValue &)> noted(std::function<T(const JSONValue &)> read, bool wholeData);
    static QCoro::Task<HTTPReply> send(APIClient client, QString path, QMap<QString, QString> query,
                                       QByteArray method, std::optional<RequestBody> body,
                                       std::optional<QString> token, CancellationToken cancellation);
    static void checkReply(const QPointer<AppStore> &self, const std::optional<QString> &token,
                           const CancellationToken &cancellation);
    static void signOutIfRejected(const QPointer<AppStore> &self, const APIError &error,
                                  const std::optional<QString> &token);
    // The local sign-out: keychain item, session, profile, busy set, revision, routes, guest library.
    void clearAccount();
    // Another account (or the guest) takes over: session, profile, busy set, revision, routes,
    // incoming call, that account's library.
    void switchAccount(const std::optional<AccountSession> &session);
    // Reads the saved session; the answer goes to savedSessionRead.
    QCoro::Task<void> readSavedSession();
    void savedSessionRead(const SavedSession &saved, quint64 signInsBefore, qint64 revisionBefore);

    const APIClient *apiPointer() const { return &m_api; }
    QVariant sessionVariant() const;
    QVariantList favoriteIDList() const;
    QVariantList bookmarkList() const;
    QVariant profileVariant() const { return m_profile.toVariant(); }
    QVariant alertVariant() const;
    void setAlertVariant(const QVariant &alert);
    QVariantList busyFavoriteList() const;
    QVariant playerRouteVariant() const;
    void setPlayerRouteVariant(const QVariant &route);
    QVariant partyRouteVariant() const;
    void setPartyRouteVariant(const QVariant &route);
    QVariant callRouteVariant() const;
    void setCallRouteVariant(const QVariant &route);
    QVariant incomingCallVariant() const;
    void setIncomingCallVariant(const QVariant &call);

    APIClient m_api;
    std::optional<AccountSession> m_session;
    QSet<qint64> m_favoriteIDs;
    QList<PlaybackBookmark> m_bookmarks;
    JSONValue m_profile;
    bool m_showAuthentication = false;
    std::optional<QString> m_alert;
    QSet<qint64> m_busyFavorites;
    qint64 m_accountRevision = 0;
    // Counted up by each local change of the favorites / of the session's user object, so a
    // refresh answered later can tell that its older copy must not replace them.
    quint64 m_favoritesEdits = 0;
    quint64 m_userEdits = 0;
    // Sign-ins started so far: a saved session read later must not replace a newer one.
    quint64 m_signIns = 0;
    bool m_constructing = true;
    bool m_readingSavedSession = true;
    bool m_savedSessionLocked = false;
    bool m_savedSessionDismissed = false;
    std::optional<PlayerRoute> m_playerRoute;
    std::optional<PartyRoute> m_partyRoute;
    std::optional<CallRoute> m_callRoute;
    std::optional<Record> m_incomingCall;
    Drafts m_drafts;

    Keychain m_keychain;
    LibraryFile m_library;
    std::function<QDateTime()> m_now = [] { return QDateTime::currentDateTimeUtc(); };
};

template<typename T>
QCoro::Task<T> AppStore::requestRead(std::function<T(const JSONValue &)> read, QString path,
                                     QMap<QString, QString> query, QByteArray method,
                                     std::optional<RequestBody> body, bool authenticated,
                                     CancellationToken cancellation)
{
    return readRequest<T>(std::move(read), false, std::move(path), std::move(query), std::move(method),
                          std::move(body), authenticated, std::move(cancellation));
}

template<typename T>
QCoro::Task<T> AppStore::readRequest(std::function<T(const JSONValue &)> read, bool wholeData, QString path,
                                     QMap<QString, QString> query, QByteArray method,
                                     std::optional<RequestBody> body, bool authenticated,
                                     CancellationToken cancellation)
{
    const QPointer<AppStore> self = this;
    const std::optional<QString> token = requestToken(authenticated);
    // Kept by value: the session must outlive the store if the store goes away mid-request.
    const APIClient client = m_api;
    try {
        QCoro::Task<HTTPReply> sending = send(client, std::move(path), std::move(query), std::move(method),
                                              std::move(body), token, cancellation);
        HTTPReply reply = co_await sending;
        QCoro::Task<T> reading = APIClient::unwrapped<T>(std::move(reply), noted<T>(std::move(read), wholeData),
                                                         cancellation);
        T value = co_await reading;
        FreedOffGUIThread<T> held(std::move(value));
        checkReply(self, token, cancellation);
        co_return held.take();
    } catch (const APIError &error) {
        signOutIfRejected(self, error, token);
        throw;
    }
}

template<typename T>
QCoro::Task<T> AppStore::readDirect(APIClient client, QString path, std::optional<QString> token,
                                    std::function<T(const JSONValue &)> read, CancellationToken cancellation)
{
    const HTTPRequest request = client.makeRequest(path, {}, "GET", token);
    HTTPReply reply = co_await client.session().send(request, cancellation);
    QCoro::Task<T> reading = APIClient::unwrapped<T>(std::move(reply), noted<T>(std::move(read), false), cancellation);
    co_return co_await reading;
}

template<typename T>
std::function<T(const JSONValue &)> AppStore::noted(std::function<T(const JSONValue &)> read, bool wholeData)
{
    return [read = std::move(read), wholeData](const JSONValue &data) {
        noteReplyRead(wholeData);
        return read(data);
    };
}
