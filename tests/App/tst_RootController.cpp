/*
 * Drives RootController over a TestStore, a ScenePhase, a ManualClock and a FakeService that
 * records every request and answers through a swappable reply. Moving the clock runs the
 * incoming-call poll, so tests count calls to kIncoming after each step. init builds fresh objects
 * for each test, and make() builds the controller from references to them. startLocked rebuilds
 * the store and controller around a locked keychain. The tests cover the tab list, refreshes on
 * launch and on returns to the active phase, keyring re-reads, poll timing and suppression, reply
 * parsing, answering, declining and dismissing a call, and party links.
 */
#include "App/RootController.h"
#include "Core/Service/APIError.h"
#include "Data/AppStore.h"
#include "Support/ManualClock.h"
#include "Support/MemoryKeychain.h"
#include "Support/Running.h"
#include "Support/StoreFixture.h"
#include "Support/TestStore.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace std::chrono_literals;

namespace {

// The service as the root view sees it: every call recorded, replies from `reply`.
struct FakeService
{
    // One recorded request: its service path, HTTP method and optional JSON body.
    struct Call
    {
        QString path;
        QString method;
        std::optional<JSONValue> body;
    };

    explicit FakeService(ManualClock &clock) : clock(clock) {}

    // The clock the fake's latency sleeps on, so a reply arrives only when the test advances it.
    ManualClock &clock;
    QList<Call> calls;
    // Counts refreshAccount calls; refreshes send no request and so never show up in calls.
    int refreshes = 0;
    // Zero means the reply comes back without waiting on the clock; a positive value delays it
    // until the clock passes it.
    Clock::Duration latency{0};
    // When false, the sleep ignores the controller's token, so a reply still arrives after its run
    // was cancelled.
    bool honourCancellation = true;
    // The default reply has a null call, which reads as no incoming call.
    std::function<JSONValue(const Call &)> reply = [](const Call &) { return JSONValue::object({{"call", nullptr}}); };

    // Filters the recorded calls by exact path, keeping their order.
    QList<Call> callsTo(const QString &path) const
    {
        QList<Call> matching;
        for (const Call &call : calls)
            if (call.path == path)
                matching.append(call);
        return matching;
    }

    // Both lambdas capture this, so the FakeService must outlive every controller built from them;
    // m_service is declared before m_root and is therefore destroyed after it.
    RootServices services()
    {
        RootServices services;
        services.request = [this](QString path, QString method, std::optional<JSONValue> body,
                                  CancellationToken token) -> QCoro::Task<JSONValue> {
            // The call is recorded before any wait, so it counts even if its run is cancelled; a
            // copy is taken because later calls appended while this one sleeps may move the list's
            // storage.
            calls.append({path, method, body});
            const Call call = calls.last();
            // A named token: GCC 12 destroys temporaries inside a co_await expression twice.
            const CancellationToken waitToken = honourCancellation ? token : CancellationToken();
            if (latency > 0ms)
                co_await sleep(latency, waitToken, clock);
            // reply may throw, as the APIError replies do, and the exception then goes to the
            // awaiting controller.
            co_return reply(call);
        };
        services.refreshAccount = [this]() -> QCoro::Task<void> {
            ++refreshes;
            co_return;
        };
        return services;
    }
};

// The poll's path; filtering by it keeps other requests, such as the decline's end request, out of
// the poll counts.
const QString kIncoming = QStringLiteral("mobile/calls/incoming");

// Wraps a call object in the {"call": ...} shape the poll reply is read from.
JSONValue callReply(const JSONValue &call)
{
    return JSONValue::object({{"call", call}});
}

} // namespace

class tst_RootController : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void tabs();
    void selectionSurvivesAccountChanges();
    void launchRefreshOnceAndOnEveryReturnToActive();
    void lockedKeyringIsReadAgainOnEveryReturnToActive();
    void dismissedUnlockIsAskedAgainOnlyAtSignIn();
    void guestNeverPolls();
    void signInPollsAtOnceThenEveryFiveSeconds();
    void signInThroughTheSheetPollsAtOnce();
    void intervalCountsFromTheEndOfACycle();
    void coveredScreensSuppressSending_data();
    void coveredScreensSuppressSending();
    void leavingActiveStopsThePoll();
    void cancelledRunDropsItsReply();
    void replyReadings_data();
    void replyReadings();
    void failedPollKeepsThePendingCall();
    void sameCallReportedAgainDoesNotNotify();
    void answerBuildsTheCallRoute_data();
    void answerBuildsTheCallRoute();
    void declineSendsTheEndRequestAndIgnoresItsFailure();
    void dismissSendsNothing();
    void partyLinks();

private:
    // Destroyed in reverse order, so the controller goes before the service, store, phase and
    // clock it refers to.
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<ManualClock> m_clock;
    std::unique_ptr<TestStore> m_store;
    std::unique_ptr<ScenePhase> m_phase;
    std::unique_ptr<FakeService> m_service;
    std::unique_ptr<RootController> m_root;

    // The controller holds the store, phase and clock by reference, so they must exist before it
    // is built and be replaced only after it is reset.
    void make()
    {
        m_root = std::make_unique<RootController>(*m_store, *m_phase, m_service->services(), *m_clock);
    }
    // A start with user 42's session in a locked keyring (its unlock prompt dismissed when
    // `dismissed`), shown.
    std::shared_ptr<MemoryKeychain> startLocked(bool dismissed)
    {
        // A keychain holding user 42's encoded session, locked so that reading it fails until a
        // test unlocks it.
        auto keychain = std::make_shared<MemoryKeychain>();
        keychain->item = AccountSession{QStringLiteral("token-42"), JSONValue::object({{"id", 42}})}.encode();
        keychain->locked = true;
        keychain->dismissesPrompt = dismissed;
        // The old controller refers to the old store, so it is reset before that store is
        // replaced.
        m_root.reset();
        m_store = std::make_unique<TestStore>(m_dir->path(), keychain);
        make();
        show();
        return keychain;
    }
    // The window shows: the phase becomes active, then the view appears.
    void show()
    {
        // Phase first, then appear: the launch refresh and the first poll wait for both, and the
        // first Active phase is not counted as a return.
        m_phase->setPhase(ScenePhase::Phase::Active);
        m_root->appear();
    }
};

void tst_RootController::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    m_clock = std::make_unique<ManualClock>();
    m_store = std::make_unique<TestStore>(m_dir->path());
    m_phase = std::make_unique<ScenePhase>();
    m_service = std::make_unique<FakeService>(*m_clock);
    make();
}

void tst_RootController::cleanup()
{
    // The controller goes first; processEvents then runs work it queued before the store it refers
    // to is destroyed.
    m_root.reset();
    QCoreApplication::processEvents();
    m_store.reset();
}

void tst_RootController::tabs()
{
    const QList<RootController::Tab> expected = {
        {0, QStringLiteral("Главная"), QStringLiteral("house.fill")},
        {1, QStringLiteral("Каталог"), QStringLiteral("square.grid.2x2.fill")},
        {2, QStringLiteral("Общение"), QStringLiteral("bubble.left.and.bubble.right.fill")},
        {3, QStringLiteral("Медиатека"), QStringLiteral("heart.fill")},
        {4, QStringLiteral("Профиль"), QStringLiteral("person.crop.circle")},
    };
    // The tabs property is a list of maps keyed "value", "title" and "symbol", in display order.
    const QVariantList tabs = m_root->property("tabs").toList();
    QCOMPARE(tabs.size(), expected.size());
    for (qsizetype i = 0; i < expected.size(); ++i) {
        const QVariantMap tab = tabs.at(i).toMap();
        QCOMPARE(tab.value("value").toInt(), expected.at(i).value);
        QCOMPARE(tab.value("title").toString(), expected.at(i).title);
        QCOMPARE(tab.value("symbol").toString(), expected.at(i).symbol);
    }
    QCOMPARE(m_root->selection(), 0);
}

void tst_RootController::selectionSurvivesAccountChanges()
{
    show();
    m_root->setSelection(3);
    // A sign-in and an account revision change must leave the chosen tab alone.
    m_store->signIn(7);
    m_store->setAccountRevision(m_store->accountRevision() + 1);
    QCOMPARE(m_root->selection(), 3);
}

void tst_RootController::launchRefreshOnceAndOnEveryReturnToActive()
{
    m_phase->setPhase(ScenePhase::Phase::Active);
    QCOMPARE(m_service->refreshes, 0); // not shown yet
    m_root->appear();
    // A second appear adds nothing: the launch refresh happens once.
    m_root->appear();
    QCOMPARE(m_service->refreshes, 1); // the first phase does not count as a return

    m_phase->setPhase(ScenePhase::Phase::Background);
    // Background to Inactive is not a return to Active, so the count stays at 1.
    m_phase->setPhase(ScenePhase::Phase::Inactive);
    QCOMPARE(m_service->refreshes, 1);
    m_phase->setPhase(ScenePhase::Phase::Active);
    QCOMPARE(m_service->refreshes, 2);
    m_phase->setPhase(ScenePhase::Phase::Background);
    m_phase->setPhase(ScenePhase::Phase::Active);
    QCOMPARE(m_service->refreshes, 3);
    QVERIFY(m_service->calls.isEmpty()); // the refresh is the store's; a guest sends nothing here
}

// The keyring was locked at start: each return to the active phase reads the saved session
// again, and once the keyring is unlocked that account is signed in.
void tst_RootController::lockedKeyringIsReadAgainOnEveryReturnToActive()
{
    const auto keychain = startLocked(false);
    // The store reads the keychain once when it is built, and the read fails while it is locked.
    QCOMPARE(keychain->reads, 1);
    QVERIFY(!m_store->session());

    m_phase->setPhase(ScenePhase::Phase::Background);
    // Going to the background does not read; only coming back to Active does.
    QCOMPARE(keychain->reads, 1);
    m_phase->setPhase(ScenePhase::Phase::Active);
    QCOMPARE(keychain->reads, 2);
    QVERIFY(!m_store->session());

    keychain->locked = false;
    m_phase->setPhase(ScenePhase::Phase::Background);
    m_phase->setPhase(ScenePhase::Phase::Active);
    QCOMPARE(keychain->reads, 3);
    QVERIFY(m_store->session());
    QCOMPARE(m_store->userID(), 42);
    // pollKey is the phase and the user ID joined by a dash; here the user is the one read from
    // the keyring.
    QCOMPARE(m_root->pollKey(), QStringLiteral("active-42"));

    m_phase->setPhase(ScenePhase::Phase::Background);
    m_phase->setPhase(ScenePhase::Phase::Active);
    // With a session in place, returns no longer read the keyring.
    QCOMPARE(keychain->reads, 3);
}

// The user dismissed the keyring's unlock prompt at start: coming back to the window does not
// ask again; opening the sign-in sheet does, and an unlock there signs the saved account in.
void tst_RootController::dismissedUnlockIsAskedAgainOnlyAtSignIn()
{
    const auto keychain = startLocked(true);
    QCOMPARE(keychain->reads, 1);
    QVERIFY(m_store->savedSessionDismissed());

    for (int i = 0; i < 3; ++i) {
        m_phase->setPhase(ScenePhase::Phase::Background);
        m_phase->setPhase(ScenePhase::Phase::Active);
    }
    QCOMPARE(keychain->reads, 1);
    // One launch refresh plus three returns makes 4, even though no read happened.
    QCOMPARE(m_service->refreshes, 4); // the returns still refresh

    m_store->setShowAuthentication(true);
    // Opening the sign-in sheet retries the read even though the prompt was dismissed.
    QCOMPARE(keychain->reads, 2);
    QVERIFY(!m_store->session());
    // Closing the sheet does not bring back reads on return: only the next sheet does.
    m_root->closeAuthentication();
    m_phase->setPhase(ScenePhase::Phase::Background);
    m_phase->setPhase(ScenePhase::Phase::Active);
    QCOMPARE(keychain->reads, 2);

    keychain->locked = false;
    m_store->setShowAuthentication(true);
    // The unlocked read signs user 42 in and closes the sheet.
    QCOMPARE(keychain->reads, 3);
    QCOMPARE(m_store->userID(), 42);
    QVERIFY(!m_store->showAuthentication());
}

void tst_RootController::guestNeverPolls()
{
    show();
    m_clock->advance(60s);
    QVERIFY(m_service->calls.isEmpty());
    QVERIFY(!m_root->isPolling());
    // A guest's user ID is 0 in the key, and no poll runs for it.
    QCOMPARE(m_root->pollKey(), QStringLiteral("active-0"));
}

void tst_RootController::signInPollsAtOnceThenEveryFiveSeconds()
{
    show();
    m_store->signIn(7);
    QCOMPARE(m_root->pollKey(), QStringLiteral("active-7"));
    // Signing in while shown sends the first poll at once, as a GET with no body.
    QCOMPARE(m_service->callsTo(kIncoming).size(), 1);
    const auto first = m_service->calls.constFirst();
    QCOMPARE(first.method, QStringLiteral("GET"));
    QVERIFY(!first.body);

    // With no latency the next poll is due exactly 5000 ms after the last: 4999 ms sends nothing,
    // and 1 ms more sends the second.
    m_clock->advance(4999ms);
    QCOMPARE(m_service->callsTo(kIncoming).size(), 1);
    m_clock->advance(1ms);
    QCOMPARE(m_service->callsTo(kIncoming).size(), 2);
    // Ten more seconds give two more polls, at 10 s and 15 s, making 4.
    m_clock->advance(10s);
    QCOMPARE(m_service->callsTo(kIncoming).size(), 4);

    // The same user again (a refreshed user object) does not restart the poll.
    m_store->signIn(7);
    QCOMPARE(m_service->callsTo(kIncoming).size(), 4);
    // Another account does, at once.
    m_store->signIn(8);
    QCOMPARE(m_service->callsTo(kIncoming).size(), 5);
}

void tst_RootController::signInThroughTheSheetPollsAtOnce()
{
    // The store's own sign-in: the session is set while the sheet is still up.
    StoreFixture fx;
    // The login reply gives user 7 a token; the held profile request never answers, so the store's
    // own refresh stays pending.
    fx.server.route("POST", "/api/v1/auth/login", TestServer::json(200, envelope(R"({"token":"tok","user":{"id":7}})")));
    fx.server.route("GET", "/api/v1/mobile/profile", TestServer::hold());
    const auto store = fx.makeStore();
    // Built on the fixture's store rather than m_store, so the sign-in under test is the store's
    // own login.
    m_root = std::make_unique<RootController>(*store, *m_phase, m_service->services(), *m_clock);
    show();
    store->setShowAuthentication(true);

    // Running keeps the login task alive while QTRY waits for the session.
    Running login(store->login("ann", "pw"));
    QTRY_VERIFY(store->session().has_value());
    QVERIFY(!store->showAuthentication());
    // The sheet does not count as a cover, so the poll starts as soon as the session is set.
    QCOMPARE(m_service->callsTo(kIncoming).size(), 1);
    m_clock->advance(5s);
    QCOMPARE(m_service->callsTo(kIncoming).size(), 2);
    // The store is local to this test and m_root refers to it, so the controller is destroyed
    // before the store goes out of scope.
    m_root.reset();
}

void tst_RootController::intervalCountsFromTheEndOfACycle()
{
    // The poll sent at 0 s gets its reply at 2 s, and the 5 s interval counts from that reply.
    m_service->latency = 2s;
    m_store->signIn(7);
    show();
    QCOMPARE(m_service->callsTo(kIncoming).size(), 1);
    m_clock->advance(6999ms); // reply at 2 s, next cycle at 7 s
    QCOMPARE(m_service->callsTo(kIncoming).size(), 1);
    m_clock->advance(1ms);
    QCOMPARE(m_service->callsTo(kIncoming).size(), 2);
}

void tst_RootController::coveredScreensSuppressSending_data()
{
    QTest::addColumn<QString>("cover");
    QTest::newRow("player") << "player";
    QTest::newRow("party") << "party";
    QTest::newRow("call") << "call";
    QTest::newRow("sign-in sheet") << "sheet";
}

void tst_RootController::coveredScreensSuppressSending()
{
    QFETCH(QString, cover);
    // Sets or clears one of the four covers chosen by the row; only the sign-in sheet leaves the
    // tabs' screens appearing.
    const auto setCovered = [&](bool on) {
        if (cover == "player")
            m_store->setPlayerRoute(on ? std::optional(PlayerRoute(Anime(), 1)) : std::nullopt);
        else if (cover == "party")
            m_store->setPartyRoute(on ? std::optional(PartyRoute{5}) : std::nullopt);
        else if (cover == "call")
            m_store->setCallRoute(on ? std::optional(CallRoute(3, QStringLiteral("Аня"), false)) : std::nullopt);
        else
            m_store->setShowAuthentication(on);
    };

    m_store->signIn(7);
    // Covered before the view appears, so even the first poll is held back.
    setCovered(true);
    // A full-screen cover hides the tabs' screens; the sheet leaves them appearing.
    QCOMPARE(m_root->covered(), cover != "sheet");
    show();
    // Thirty seconds covered, whatever the cover, must send no poll.
    m_clock->advance(30s);
    QVERIFY(m_service->callsTo(kIncoming).isEmpty());

    setCovered(false);
    QVERIFY(!m_root->covered());
    m_clock->advance(5s); // polling resumes within 5 seconds
    QCOMPARE(m_service->callsTo(kIncoming).size(), 1);
}

void tst_RootController::leavingActiveStopsThePoll()
{
    // Polls once on show, then the background phase cancels it.
    m_store->signIn(7);
    show();
    QCOMPARE(m_service->callsTo(kIncoming).size(), 1);
    m_phase->setPhase(ScenePhase::Phase::Background);
    // The key carries the phase, so leaving Active changes it and stops the poll.
    QCOMPARE(m_root->pollKey(), QStringLiteral("background-7"));
    m_clock->advance(60s);
    QCOMPARE(m_service->callsTo(kIncoming).size(), 1);
    QVERIFY(!m_root->isPolling());

    m_phase->setPhase(ScenePhase::Phase::Active);
    // The return to Active sends a poll at once rather than waiting out an interval.
    QCOMPARE(m_service->callsTo(kIncoming).size(), 2);
}

void tst_RootController::cancelledRunDropsItsReply()
{
    m_service->latency = 1s;
    // The reply for call 9 arrives at 1 s, after the background phase cancelled its run.
    m_service->honourCancellation = false; // the reply still arrives after the run was cancelled
    m_service->reply = [](const FakeService::Call &) { return callReply(JSONValue::object({{"id", 9}})); };
    m_store->signIn(7);
    show();
    m_phase->setPhase(ScenePhase::Phase::Background);
    m_clock->advance(1s);
    // The late reply is dropped: no incoming call is set from it.
    QVERIFY(!m_store->incomingCall());
    m_clock->advance(30s);
    // No further polls run while in the background, however long.
    QCOMPARE(m_service->callsTo(kIncoming).size(), 1);
}

void tst_RootController::replyReadings_data()
{
    // An id is accepted as a positive number or as a text of digits; every other shape, including
    // a missing or null call, counts as no call.
    QTest::addColumn<JSONValue>("data");
    QTest::addColumn<qint64>("pending"); // 0: no pending call

    QTest::newRow("call null") << callReply(nullptr) << qint64(0);
    QTest::newRow("call missing") << JSONValue::object({}) << qint64(0);
    QTest::newRow("data not an object") << JSONValue("call") << qint64(0);
    QTest::newRow("call not an object") << callReply(JSONValue::array({JSONValue::object({{"id", 4}})})) << qint64(0);
    QTest::newRow("id 0") << callReply(JSONValue::object({{"id", 0}})) << qint64(0);
    QTest::newRow("negative id") << callReply(JSONValue::object({{"id", -2}})) << qint64(0);
    QTest::newRow("id not numeric") << callReply(JSONValue::object({{"id", "abc"}})) << qint64(0);
    QTest::newRow("id as digits text") << callReply(JSONValue::object({{"id", "17"}, {"caller_id", 3}})) << qint64(17);
    QTest::newRow("id number") << callReply(JSONValue::object({{"id", 5}, {"username", "Аня"}})) << qint64(5);
}

void tst_RootController::replyReadings()
{
    QFETCH(JSONValue, data);
    QFETCH(qint64, pending);

    m_store->signIn(7);
    // A call already pending, so a reply that reads as no call must clear it.
    m_store->setIncomingCall(Record{99, JSONValue::object({{"id", 99}})});
    m_service->reply = [data](const FakeService::Call &) { return data; };
    show();

    if (pending == 0) {
        QVERIFY(!m_store->incomingCall());
        QVERIFY(!m_root->incomingCallPending());
    } else {
        QVERIFY(m_store->incomingCall());
        QCOMPARE(m_store->incomingCall()->id, pending);
        // The stored record keeps the whole call object from the reply, not just its id.
        QCOMPARE(m_store->incomingCall()->raw, data["call"]);
        QVERIFY(m_root->incomingCallPending());
    }
}

void tst_RootController::failedPollKeepsThePendingCall()
{
    const Record pending{12, JSONValue::object({{"id", 12}})};
    m_store->signIn(7);
    m_store->setIncomingCall(pending);
    // Every poll fails with a server error.
    m_service->reply = [](const FakeService::Call &) -> JSONValue { throw APIError::server(500, QString()); };
    show();
    // A failed poll neither clears the pending call nor raises an alert.
    QCOMPARE(m_store->incomingCall(), std::optional(pending));
    QVERIFY(!m_store->alert());
    m_clock->advance(5s);
    // Polling goes on after a failure, on the usual 5 s interval.
    QCOMPARE(m_service->callsTo(kIncoming).size(), 2);
    QCOMPARE(m_store->incomingCall(), std::optional(pending));
}

void tst_RootController::sameCallReportedAgainDoesNotNotify()
{
    m_store->signIn(7);
    // Every poll reports the same call, id 4.
    m_service->reply = [](const FakeService::Call &) {
        return callReply(JSONValue::object({{"id", 4}, {"username", "Юки"}}));
    };
    QSignalSpy changed(m_store.get(), &AppStore::incomingCallChanged);
    QSignalSpy presentations(m_root.get(), &RootController::presentationsChanged);
    show();
    m_clock->advance(15s);
    // Polls at 0, 5, 10 and 15 s make 4, yet the store's and the controller's signals fire only
    // for the first, since the call is the same each time.
    QCOMPARE(m_service->callsTo(kIncoming).size(), 4);
    QCOMPARE(changed.count(), 1);
    QCOMPARE(presentations.count(), 1);
    // The answer title is a fixed prefix followed by the caller's username.
    QCOMPARE(m_root->answerTitle(), QStringLiteral("Ответить: Юки"));
}

void tst_RootController::answerBuildsTheCallRoute_data()
{
    QTest::addColumn<JSONValue>("call");
    QTest::addColumn<qint64>("userID");
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("video");

    // Only the exact lowercase text "video" makes a video call; a missing username gives an empty
    // name.
    QTest::newRow("video") << JSONValue::object({{"id", 17}, {"caller_id", 3}, {"username", "Аня"}, {"call_type", "video"}})
                           << qint64(3) << "Аня" << true;
    QTest::newRow("capital VIDEO is audio")
        << JSONValue::object({{"id", 17}, {"caller_id", 3}, {"username", "Аня"}, {"call_type", "VIDEO"}}) << qint64(3)
        << "Аня" << false;
    // caller_id is also read from a text of digits.
    QTest::newRow("audio, lenient caller id")
        << JSONValue::object({{"id", 17}, {"caller_id", "8"}, {"username", "Кэн"}, {"call_type", "audio"}}) << qint64(8)
        << "Кэн" << false;
    QTest::newRow("no name, no type") << JSONValue::object({{"id", 17}, {"caller_id", 2}}) << qint64(2) << "" << false;
}

void tst_RootController::answerBuildsTheCallRoute()
{
    QFETCH(JSONValue, call);
    QFETCH(qint64, userID);
    QFETCH(QString, name);
    QFETCH(bool, video);

    m_store->signIn(7);
    // Not shown, so no poll runs; the pending call is set on the store directly.
    m_store->setIncomingCall(Record{17, call});
    QCOMPARE(m_root->answerTitle(), QStringLiteral("Ответить: ") + name);
    m_root->answerIncomingCall();

    QVERIFY(!m_store->incomingCall());
    const auto route = m_store->callRoute();
    QVERIFY(route);
    // Each answer gets a fresh non-null id, and the route keeps the incoming call's id 17.
    QVERIFY(!route->id.isNull());
    QCOMPARE(route->userID, userID);
    QCOMPARE(route->name, name);
    QCOMPARE(route->video, video);
    QCOMPARE(route->incomingID, std::optional<qint64>(17));
    // Answering only builds the route; no request goes to the service.
    QVERIFY(m_service->calls.isEmpty());
    QVERIFY(!m_root->callKey().isEmpty());

    // Each answer is a new route.
    const QUuid first = route->id;
    m_store->setIncomingCall(Record{17, call});
    m_root->answerIncomingCall();
    QVERIFY(m_store->callRoute()->id != first);
}

void tst_RootController::declineSendsTheEndRequestAndIgnoresItsFailure()
{
    m_store->signIn(7);
    // The end request fails with 404.
    m_service->reply = [](const FakeService::Call &) -> JSONValue { throw APIError::server(404, QStringLiteral("Нет звонка")); };
    m_store->setIncomingCall(Record{17, JSONValue::object({{"id", 17}, {"caller_id", 3}})});
    m_root->declineIncomingCall();

    // Declining clears the pending call at once; the request follows asynchronously, hence the
    // QTRY.
    QVERIFY(!m_store->incomingCall());
    QTRY_COMPARE(m_service->calls.size(), 1);
    const auto end = m_service->calls.constFirst();
    // The end request goes to a path built from the call id, as a POST with an empty object body.
    QCOMPARE(end.path, QStringLiteral("mobile/calls/17/end"));
    QCOMPARE(end.method, QStringLiteral("POST"));
    QCOMPARE(end.body, std::optional(JSONValue::object({})));
    // Lets the failed request finish, then checks that it raised no alert and opened no call.
    QCoreApplication::processEvents();
    QVERIFY(!m_store->alert());
    QVERIFY(!m_store->callRoute());
}

void tst_RootController::dismissSendsNothing()
{
    m_store->signIn(7);
    m_store->setIncomingCall(Record{17, JSONValue::object({{"id", 17}})});
    // Dismissing clears the call locally and sends nothing to the service.
    m_root->dismissIncomingCall();
    QVERIFY(!m_store->incomingCall());
    QSignalSpy changed(m_store.get(), &AppStore::incomingCallChanged);
    // A dismiss with nothing pending must not emit the change signal.
    m_root->dismissIncomingCall(); // already gone: nothing to clear
    QCOMPARE(changed.count(), 0);
    QCoreApplication::processEvents();
    QVERIFY(m_service->calls.isEmpty());
}

void tst_RootController::partyLinks()
{
    m_root->openLink(QStringLiteral("mivora://party/42"));
    // A guest opening a valid party link gets the sign-in sheet and no party route.
    QVERIFY(m_store->showAuthentication()); // a guest gets the sign-in sheet only
    QVERIFY(!m_store->partyRoute());

    m_store->setShowAuthentication(false);
    m_store->signIn(7);
    // Links that partyLinkID rejects, such as another host or an uppercase scheme, change nothing
    // even when signed in.
    m_root->openLink(QStringLiteral("mivora://room/42"));
    m_root->openLink(QStringLiteral("MIVORA://party/42"));
    QVERIFY(!m_store->partyRoute());
    QVERIFY(!m_store->showAuthentication());

    m_root->openLink(QStringLiteral("mivora://party/42"));
    QCOMPARE(m_store->partyRoute(), std::optional(PartyRoute{42}));
    // partyKey is the party id as text.
    QCOMPARE(m_root->partyKey(), QStringLiteral("42"));
}

QTEST_GUILESS_MAIN(tst_RootController)
#include "tst_RootController.moc"
