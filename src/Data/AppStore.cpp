#include "Data/AppStore.h"

#include <QCoro/QCoroTask>
#include <QEventLoop>
#include <QStandardPaths>

#include <algorithm>

namespace {

QString defaultAppDataFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
}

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

// Compare-then-notify fields: true when the value really changed.
template<typename T>
bool assignIfChanged(T &field, const T &value)
{
    if (field == value)
        return false;
    field = value;
    return true;
}

template<typename T>
QVariant optionalVariant(const std::optional<T> &value)
{
    return value ? QVariant::fromValue(*value) : QVariant();
}

// QML clears a field with null or undefined; a value of another type changes nothing.
template<typename T>
std::optional<std::optional<T>> fromVariant(const QVariant &variant)
{
    if (!variant.isValid() || variant.isNull())
        return std::optional<T>();
    if (variant.metaType() == QMetaType::fromType<T>())
        return std::optional<T>(variant.value<T>());
    return std::nullopt;
}

QCoro::Task<void> readInto(const Keychain &keychain, std::optional<AccountSession> &session, bool &done,
                           QEventLoop &loop)
{
    try {
        session = co_await keychain.read();
    } catch (...) {
        // Reading never fails by contract; anything else still starts the guest.
    }
    done = true;
    loop.quit();
}

// The keychain's session, waiting for the secret service in a nested event loop. Used once,
// before any screen exists, so nothing else can run in between.
std::optional<AccountSession> readNow(const Keychain &keychain)
{
    std::optional<AccountSession> session;
    bool done = false;
    QEventLoop loop;
    readInto(keychain, session, done, loop);
    if (!done)
        loop.exec();
    return session;
}

} // namespace

AppStore::AppStore(std::optional<APIClient> api, std::shared_ptr<KeychainBackend> keychain,
                   const QString &appDataFolder, QObject *parent)
    : QObject(parent),
      m_api(api ? *std::move(api) : APIClient(APIConfiguration::bundled())),
      m_keychain(keychain ? std::move(keychain) : Keychain::systemBackend()),
      m_library(appDataFolder.isEmpty() ? defaultAppDataFolder() : appDataFolder)
{
    // The first screen needs to know who is signed in, so start-up waits for the keychain.
    m_session = readNow(m_keychain);
    loadLibrary();
}

AppStore::~AppStore() = default;

qint64 AppStore::userID() const
{
    return m_session ? m_session->userID() : 0;
}

void AppStore::setSession(const std::optional<AccountSession> &session)
{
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
    return m_library.path(userID());
}

void AppStore::loadLibrary()
{
    Library library = m_library.load(userID());
    setFavoriteIDs(library.favorites);
    setBookmarks(library.bookmarks);
}

void AppStore::saveLibrary()
{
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
    return m_incomingCall ? m_incomingCall->raw.toVariant() : QVariant();
}

void AppStore::setIncomingCallVariant(const QVariant &call)
{
    if (!call.isValid() || call.isNull()) {
        setIncomingCall(std::nullopt);
        return;
    }
    const JSONValue raw = JSONValue::fromVariant(call);
    setIncomingCall(Record{raw["id"].integer(), raw});
}
