#pragma once

// RootController: the logic behind RootView.qml. It owns the tab table and the selected tab,
// refreshes the account when the view first appears and at every return to the active phase
// (reading a saved session the locked keyring held back again first, unless the user dismissed
// the keyring's unlock prompt; opening the sign-in sheet reads it again in any case),
// polls for incoming calls every 5 seconds while the scene is active and someone is signed in,
// answers and declines calls, clears the app-wide presentations when they close and opens
// party links.
//
//   RootController root(store, scenePhase, services);   // the app binds services to the store
//   root.appear();                                      // once, when the window first shows
//
// The poll is skipped while the player, a party, a call or the sign-in sheet is showing. It runs
// as a keyed task ("<phase>-<user id>"), so a phase change or another account restarts it. A
// sign-in through the sheet sets the session before it lowers the sheet: that first cycle is run
// again as soon as the sheet goes.

#include "Core/Async.h"
#include "Core/JSONValue.h"
#include "UI/Screens/ScenePhase.h"

#include <QObject>
#include <QString>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <optional>

class AppStore;

// What the root view needs of the account besides the store's fields.
struct RootServices
{
    // A signed-in service request with an empty query: path, method, optional body; the
    // unwrapped data or an error.
    std::function<QCoro::Task<JSONValue>(QString path, QString method, std::optional<JSONValue> body,
                                         CancellationToken token)>
        request;
    // The account refresh; it reports its own failures.
    std::function<QCoro::Task<void>()> refreshAccount;
};

class RootController : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the app")
    Q_PROPERTY(QVariantList tabs READ tabList CONSTANT)
    Q_PROPERTY(int selection READ selection WRITE setSelection NOTIFY selectionChanged)
    // What the presentations show; a key is empty while its route is absent and changes with
    // the route's identity, so a cover is rebuilt exactly when another route replaces it.
    Q_PROPERTY(QString playerKey READ playerKey NOTIFY presentationsChanged)
    Q_PROPERTY(QString partyKey READ partyKey NOTIFY presentationsChanged)
    Q_PROPERTY(QString callKey READ callKey NOTIFY presentationsChanged)
    // The player, a party or a call is over the tabs: their screens do not appear meanwhile.
    Q_PROPERTY(bool covered READ covered NOTIFY presentationsChanged)
    Q_PROPERTY(bool incomingCallPending READ incomingCallPending NOTIFY presentationsChanged)
    Q_PROPERTY(QString answerTitle READ answerTitle NOTIFY presentationsChanged)

public:
    struct Tab
    {
        int value;
        QString title;
        QString symbol; // a name of SymbolImageProvider's table
    };
    // Home, catalog, community, library, profile: in this order, values 0 to 4.
    static const QList<Tab> &tabTable();

    static constexpr Clock::Duration pollInterval{5000};

    RootController(AppStore &store, ScenePhase &scenePhase, RootServices services,
                   Clock &clock = Clock::system(), QObject *parent = nullptr);
    ~RootController() override;

    int selection() const { return m_selection; }
    void setSelection(int selection);

    QString playerKey() const { return m_keys.player; }
    QString partyKey() const { return m_keys.party; }
    QString callKey() const { return m_keys.call; }
    bool covered() const { return !m_keys.player.isEmpty() || !m_keys.party.isEmpty() || !m_keys.call.isEmpty(); }
    bool incomingCallPending() const { return m_keys.incomingCallPending; }
    // "Ответить: " and the caller's name.
    QString answerTitle() const { return m_keys.answerTitle; }

    // The poll's task key: the phase's name, "-" and the signed-in user id.
    QString pollKey() const;
    bool isPolling() const;
    // The refresh run by appear() has ended.
    bool launchRefreshed() const { return m_launchRefreshed; }

    // The view is shown: the launch refresh, then the poll; later phase changes count.
    Q_INVOKABLE void appear();

    Q_INVOKABLE void answerIncomingCall();
    Q_INVOKABLE void declineIncomingCall();
    // The dialog went away without a choice.
    Q_INVOKABLE void dismissIncomingCall();
    Q_INVOKABLE void dismissAlert();
    Q_INVOKABLE void closeAuthentication();
    Q_INVOKABLE void closePlayer();
    Q_INVOKABLE void closeParty();
    Q_INVOKABLE void closeCall();

    // A link handed to the program; anything but a party link is ignored.
    Q_INVOKABLE void openLink(const QString &link);

signals:
    void selectionChanged();
    void presentationsChanged();
    // The refresh run by appear() has ended (whatever its outcome).
    void launchRefreshFinished();

private:
    QVariantList tabList() const;
    void phaseChanged();
    void restartPoll();
    static QCoro::Task<void> poll(QPointer<RootController> self, CancellationToken token);
    void applyIncomingCall(const JSONValue &data);

    struct Presentations
    {
        QString player, party, call;
        bool incomingCallPending = false;
        QString answerTitle;
        friend bool operator==(const Presentations &, const Presentations &) = default;
    };
    void updatePresentations();

    AppStore &m_store;
    ScenePhase &m_scenePhase;
    RootServices m_services;
    Clock &m_clock;
    Presentations m_keys;
    int m_selection = 0;
    bool m_appeared = false;
    bool m_launchRefreshed = false;
    KeyedTask m_launchRefresh;
    KeyedTask m_poll;
    // The session came while the sign-in sheet was still up, so the poll's first cycle skipped.
    bool m_signedInUnderSheet = false;
};
