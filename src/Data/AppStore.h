#pragma once

// AppStore: the one application store. The app creates it once at start-up and hands it to
// every screen, controller and loader; tests build their own:
//
//   auto keychain = std::make_shared<MemoryKeychain>();           // tests/Support
//   AppStore store(APIClient(configuration), keychain, tempDir.path());
//   AppStore store;   // the app: bundled configuration, system keychain, AppDataLocation
//
// Construction reads the saved session from the keychain (waiting for the secret service)
// and loads that account's library file; it never fails and sends nothing.
//
// Change signals: favoriteIDs, profile, showAuthentication, alert, busyFavorites,
// accountRevision and incomingCall notify only on a real change; session, bookmarks and the
// three routes notify on every assignment, equal values included.
//
// Everything runs on the GUI thread.

#include "Core/APIClient.h"
#include "Core/JSONValue.h"
#include "Core/PlaybackBookmark.h"
#include "Core/Record.h"
#include "Data/AccountSession.h"
#include "Data/CallRoute.h"
#include "Data/Keychain.h"
#include "Data/LibraryFile.h"
#include "Data/PartyRoute.h"
#include "Data/PlayerRoute.h"

#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QVariant>

#include <memory>
#include <optional>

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
    // folder: QStandardPaths::AppDataLocation (the library lives in its "Mivora" folder).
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

    // The "id" of the session's user by the integer reading; 0 (the guest) without a session.
    qint64 userID() const;

    // The fields other parts of the app set and clear.
    void setShowAuthentication(bool show);
    void setAlert(const std::optional<QString> &alert);
    void setPlayerRoute(const std::optional<PlayerRoute> &route);
    void setPartyRoute(const std::optional<PartyRoute> &route);
    void setCallRoute(const std::optional<CallRoute> &route);
    void setIncomingCall(const std::optional<Record> &call);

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
    std::optional<PlayerRoute> m_playerRoute;
    std::optional<PartyRoute> m_partyRoute;
    std::optional<CallRoute> m_callRoute;
    std::optional<Record> m_incomingCall;

    Keychain m_keychain;
    LibraryFile m_library;
};
