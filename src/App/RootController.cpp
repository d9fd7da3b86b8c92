/*
 * Turns the store's routes into the root view's presentation keys, runs the launch refresh and the
 * incoming-call poll as keyed tasks, and carries out the view's actions (answer, decline, close,
 * open a link) as store changes. The store's signals drive updatePresentations and restartPoll.
 * Nothing about refreshing or polling starts before appear(): phaseChanged and restartPoll return
 * early until then. The poll coroutine holds the controller only through a QPointer, taken again
 * through alive() after each await, since the controller can be deleted while a request or sleep
 * is pending.
 */
#include "App/RootController.h"

#include "App/PartyLink.h"
#include "Data/AppStore.h"

#include <utility>
#include <QtQml/qqmlextensionplugin.h>

// The root view presents the call screen (Mivora.Calls): every program and test that builds the
// root view links this file, so the module is registered wherever it is needed.
Q_IMPORT_QML_PLUGIN(Mivora_CallsPlugin)

RootController::RootController(AppStore &store, ScenePhase &scenePhase, RootServices services, Clock &clock,
                               QObject *parent)
    : QObject(parent), m_store(store), m_scenePhase(scenePhase), m_services(std::move(services)), m_clock(clock)
{
    connect(&scenePhase, &ScenePhase::phaseChanged, this, &RootController::phaseChanged);
    connect(&store, &AppStore::sessionChanged, this, [this] {
        // A session that arrives while the sign-in sheet is still up is noted here, because a poll
        // cycle skips its request while the sheet covers the view.
        m_signedInUnderSheet = m_store.showAuthentication() && m_store.session();
        restartPoll();
    });
    connect(&store, &AppStore::showAuthenticationChanged, this, [this] {
        // Opening sign-in is the user's own time to be asked for the keyring again, even after
        // they dismissed its prompt: the saved session may spare them the form.
        if (m_store.showAuthentication())
            m_store.readSavedSessionAgain();
        // std::exchange clears the flag whenever the sheet goes down. Only when it was set and a
        // poll is running is the poll started again under the same key, so the cycle that was
        // skipped under the sheet runs now instead of after the sleep.
        if (m_store.showAuthentication() || !std::exchange(m_signedInUnderSheet, false) || !m_poll.isRunning())
            return;
        m_poll.start(pollKey(), [self = QPointer(this)](CancellationToken token) { return poll(self, token); });
    });
    for (auto signal : {&AppStore::playerRouteChanged, &AppStore::partyRouteChanged, &AppStore::callRouteChanged,
                        &AppStore::incomingCallChanged})
        connect(&store, signal, this, &RootController::updatePresentations);
    updatePresentations();
}

void RootController::updatePresentations()
{
    Presentations keys;
    // Each key is the route's own id, so a route replaced by another of the same kind still
    // changes its key.
    if (const auto &route = m_store.playerRoute())
        keys.player = route->id.toString(QUuid::WithoutBraces);
    if (const auto &route = m_store.partyRoute())
        keys.party = QString::number(route->id);
    if (const auto &route = m_store.callRoute())
        keys.call = route->id.toString(QUuid::WithoutBraces);
    if (const auto &call = m_store.incomingCall()) {
        keys.incomingCallPending = true;
        keys.answerTitle = QStringLiteral("Ответить: ") + (*call)[QStringLiteral("username")].string();
    }
    // Equal keys emit nothing, so store signals that leave every route as it was cause no rebuild
    // of the covers.
    if (keys == m_keys)
        return;
    m_keys = keys;
    emit presentationsChanged();
}

RootController::~RootController() = default;

const QList<RootController::Tab> &RootController::tabTable()
{
    // Built once on first use and shared by every controller.
    static const QList<Tab> tabs = {
        {0, QStringLiteral("Главная"), QStringLiteral("house.fill")},
        {1, QStringLiteral("Каталог"), QStringLiteral("square.grid.2x2.fill")},
        {2, QStringLiteral("Общение"), QStringLiteral("bubble.left.and.bubble.right.fill")},
        {3, QStringLiteral("Медиатека"), QStringLiteral("heart.fill")},
        {4, QStringLiteral("Профиль"), QStringLiteral("person.crop.circle")},
    };
    return tabs;
}

QVariantList RootController::tabList() const
{
    QVariantList list;
    for (const Tab &tab : tabTable())
        list.append(QVariantMap{{QStringLiteral("value"), tab.value},
                                {QStringLiteral("title"), tab.title},
                                {QStringLiteral("symbol"), tab.symbol}});
    return list;
}

void RootController::setSelection(int selection)
{
    if (selection == m_selection)
        return;
    m_selection = selection;
    emit selectionChanged();
}

QString RootController::pollKey() const
{
    // For a phase named P and user 42 this gives "P-42"; a change of phase or account changes the
    // key and so restarts the poll.
    return m_scenePhase.name() + QLatin1Char('-') + QString::number(m_store.userID());
}

bool RootController::isPolling() const
{
    return m_poll.isRunning();
}

void RootController::appear()
{
    if (m_appeared)
        return;
    m_appeared = true;
    // appear() runs this refresh only once, guarded by m_appeared. Because the refresh reports its
    // own failures, the flag and signal follow whatever its outcome, which lets whenHomeSettled
    // wait on them.
    m_launchRefresh.start(QStringLiteral("launch"),
                          [self = QPointer(this), refresh = m_services.refreshAccount](CancellationToken) -> QCoro::Task<void> {
                              co_await refresh();
                              RootController *me = alive(self);
                              me->m_launchRefreshed = true;
                              emit me->launchRefreshFinished();
                          });
    // Started after the launch refresh is set going, since restartPoll does nothing until
    // m_appeared is true.
    restartPoll();
}

void RootController::phaseChanged()
{
    if (!m_appeared)
        return;
    if (m_scenePhase.phase() == ScenePhase::Phase::Active) {
        // The keyring may have been unlocked meanwhile: a saved session it kept locked signs in
        // now. Not after the user dismissed the unlock prompt: each return would show it again.
        if (!m_store.savedSessionDismissed())
            m_store.readSavedSessionAgain();
        // Not tied to the view: it runs to its end even if the phase changes again.
        detach([refresh = m_services.refreshAccount] { return refresh(); });
    }
    restartPoll();
}

void RootController::restartPoll()
{
    if (!m_appeared)
        return;
    // With an unchanged key the running poll is left as it is, so repeated store signals do not
    // reset its timing.
    m_poll.startIfChanged(pollKey(), [self = QPointer(this)](CancellationToken token) { return poll(self, token); });
}

QCoro::Task<void> RootController::poll(QPointer<RootController> self, CancellationToken token)
{
    RootController *me = alive(self);
    // The poll ends at once when the scene is not active or no one is signed in; a later phase or
    // session change starts it again under a new key.
    if (me->m_scenePhase.phase() != ScenePhase::Phase::Active || !me->m_store.session() || token.isCancelled())
        co_return;

    for (;;) {
        const AppStore &store = me->m_store;
        // While any cover or the sign-in sheet shows, the request is skipped but the sleep still
        // runs, so checking resumes within one interval after they close.
        const bool covered = store.callRoute() || store.playerRoute() || store.partyRoute() || store.showAuthentication();
        if (!covered) {
            std::optional<JSONValue> data;
            try {
                data = co_await me->m_services.request(QStringLiteral("mobile/calls/incoming"), QStringLiteral("GET"),
                                                       std::nullopt, token);
            } catch (const Cancelled &) {
                // Cancellation is passed on so the keyed task ends; every other error is
                // swallowed.
                throw;
            } catch (...) {
                // A failed poll changes nothing; the next cycle follows.
            }
            me = alive(self);
            // After the request the controller may be gone or the task replaced; a stale answer is
            // then dropped rather than applied.
            token.throwIfCancelled();
            if (data)
                me->applyIncomingCall(*data);
        }
        co_await sleep(pollInterval, token, me->m_clock);
        me = alive(self);
        token.throwIfCancelled();
    }
}

void RootController::applyIncomingCall(const JSONValue &data)
{
    const JSONValue &call = data[QStringLiteral("call")];
    // A missing or non-object "call", or an id below 1, clears the pending call; for example
    // {"call": null} yields 0 and clears it.
    const qint64 id = call.isObject() ? call[QStringLiteral("id")].integer() : 0;
    if (id >= 1)
        m_store.setIncomingCall(Record{id, call});
    else
        m_store.setIncomingCall(std::nullopt);
}

void RootController::answerIncomingCall()
{
    const std::optional<Record> call = m_store.incomingCall();
    if (!call)
        return;
    // Cleared before the call route is set, so the incoming dialog closes as the call screen
    // opens.
    m_store.setIncomingCall(std::nullopt);
    m_store.setCallRoute(CallRoute::answering(*call));
}

void RootController::declineIncomingCall()
{
    const std::optional<Record> call = m_store.incomingCall();
    if (!call)
        return;
    m_store.setIncomingCall(std::nullopt);
    const QString path = QStringLiteral("mobile/calls/%1/end").arg(call->id);
    // Detached and sent without a cancellation token, so the end request is still sent even if the
    // view or poll goes away.
    detach([request = m_services.request, path]() -> QCoro::Task<void> {
        try {
            co_await request(path, QStringLiteral("POST"), JSONValue::object({}), CancellationToken());
        } catch (...) {
            // The caller hears the call end either way; nothing to show or retry.
        }
    });
}

void RootController::dismissIncomingCall()
{
    if (m_store.incomingCall())
        m_store.setIncomingCall(std::nullopt);
}

void RootController::dismissAlert()
{
    if (m_store.alert())
        m_store.setAlert(std::nullopt);
}

void RootController::closeAuthentication()
{
    m_store.setShowAuthentication(false);
}

void RootController::closePlayer()
{
    if (m_store.playerRoute())
        m_store.setPlayerRoute(std::nullopt);
}

void RootController::closeParty()
{
    if (m_store.partyRoute())
        m_store.setPartyRoute(std::nullopt);
}

void RootController::closeCall()
{
    if (m_store.callRoute())
        m_store.setCallRoute(std::nullopt);
}

void RootController::openLink(const QString &link)
{
    const std::optional<qint64> party = partyLinkID(link);
    if (!party)
        return;
    // Without a session the link only opens the sign-in sheet; the party id is not kept for after
    // sign-in.
    if (m_store.session())
        m_store.setPartyRoute(PartyRoute{*party});
    else
        m_store.setShowAuthentication(true);
}
