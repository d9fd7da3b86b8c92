// The call controller over real HTTPS to the test server, with the scripted stack and virtual
// time: set-up order, signalling, candidates in both directions, the time limit, the end
// request and the in-call switches.

#include "Calls/CallController.h"

#include "Support/ManualClock.h"
#include "Support/ScriptedWebRTCStack.h"
#include "Support/SessionReplies.h"
#include "Support/StoreFixture.h"

#include <QSignalSpy>
#include <QTest>

#include <algorithm>

using namespace std::chrono_literals;

namespace {

// These error texts are compared word for word with CallController::error(): kTimeout after the
// time limit, kInvalid for a malformed service reply, and kNoCall when an offer carries no audio.
const QString kTimeout = QStringLiteral("Не удалось установить связь. Попробуйте другую сеть или повторите звонок.");
const QString kInvalid = QStringLiteral("Сервер вернул неожиданный ответ. Попробуйте ещё раз.");
const QString kNoCall = QStringLiteral("Не удалось создать звонок.");
// The caller's offer: a description with an audio line, as the call state carries it (JSON text).
const QString kOffer = QStringLiteral("v=0\r\nm=audio 9 UDP/TLS/RTP/SAVPF 111\r\n");
// kOffer written as a JSON string, with \r\n escaped, so that it can be spliced into m_state; the
// peer log shows it decoded, as kOffer.
const QByteArray kOfferJSON = R"("v=0\r\nm=audio 9 UDP/TLS/RTP/SAVPF 111\r\n")";

// The result of decode is used without a check, because every body compared here is expected to
// decode. Comparing decoded values makes key order and spacing irrelevant.
JSONValue json(const QByteArray &text)
{
    return *JSONValue::decode(text);
}

} // namespace

// Drives one CallController per test function against the fixture's HTTPS server. The scripted
// stack records what it was asked, and the manual clock decides when each polling round wakes.
class tst_CallController : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void outgoingCallPreparesMediaThenStarts();
    void startReplyWithoutAnID_data();
    void startReplyWithoutAnID();
    void ownCandidatesBeforeTheStartReplyGoOutAfterItInOrder();
    void remoteCandidatesWaitForTheAnswer();
    void signalItems_data();
    void signalItems();
    void failedCandidatePostIsRetriedNextRound();
    void candidateLeftOverAtTheEndIsDropped();
    void connectedCallSurvivesDisconnections();
    void unconnectedCallEndsAfterNinetySeconds();
    void finalCallStates_data();
    void finalCallStates();
    void answeredCallAcceptsTheOffer();
    void answeredCallWithoutOffer();
    void offerWithoutAudio_data();
    void offerWithoutAudio();
    void hangUpWhileTheStartRuns_data();
    void hangUpWhileTheStartRuns();
    void mediaFailures_data();
    void mediaFailures();
    void missingMicrophoneIsNoFailure_data();
    void missingMicrophoneIsNoFailure();
    void closingDuringThePromptStopsBeforeAnyMedia();
    void signingOutEndsTheCallQuietlyWithItsOwnToken();
    void withoutASessionNothingIsSent_data();
    void withoutASessionNothingIsSent();
    void failedStateRequestBreaksTheCall();
    void stackFailureIsShown_data();
    void stackFailureIsShown();
    void iceFailure();
    void iceFailureOfAConnectedCall_data();
    void iceFailureOfAConnectedCall();
    void finishTwiceSendsOneEnd();
    void cameraChoice_data();
    void cameraChoice();
    void audioCallHasNoCamera();
    void switches();
    void remoteVideoAndRelease();

private:
    void startOutgoing(bool video = false);
    void startAnswered(qint64 id, bool video = false);
    // Waits until the call sleeps between rounds, then lets a second pass.
    void round();
    void waitForSleep();
    QList<TestServer::Request> posts(const QString &path) const { return m_fx->requestsTo(path); }
    // Runs what is already posted and waits until every request sent so far has been answered
    // and read: what the server has seen by then is all the call sends until something wakes it.
    void settle();
    QStringList signalQueries() const;

    std::unique_ptr<StoreFixture> m_fx;
    std::unique_ptr<ExposedStore> m_store;
    std::unique_ptr<ManualClock> m_clock;
    std::shared_ptr<ScriptedWebRTCStack> m_stack;
    std::unique_ptr<CallController> m_call;
    // What the test server answers right now.
    QByteArray m_startReply = R"({"call_id":41})";
    // The call-state body served on each GET; tests change it between rounds to move the call
    // along.
    QByteArray m_state = R"({"call":{"status":"ringing"}})";
    QList<QByteArray> m_signalReplies; // one per signals request; then empty lists
    // The next this many signal posts fail with 500; later ones succeed.
    int m_signalPostFailures = 0;
};

void tst_CallController::init()
{
    // Each test gets a store signed in with token-a as user 7, a fresh clock and a fresh stack,
    // and the controller runs on that clock.
    m_fx = std::make_unique<StoreFixture>();
    m_store = m_fx->makeStore(sessionItem(QStringLiteral("token-a"), 7));
    m_clock = std::make_unique<ManualClock>();
    m_stack = std::make_shared<ScriptedWebRTCStack>();
    m_call = std::make_unique<CallController>(m_stack, *m_clock);
    // Reset here because the fields keep whatever the previous test function left in them.
    m_startReply = R"({"call_id":41})";
    m_state = R"({"call":{"status":"ringing"}})";
    m_signalReplies.clear();
    m_signalPostFailures = 0;

    auto &server = m_fx->server;
    server.route("POST", "/api/v1/mobile/calls/start", [this](const auto &exchange) {
        TestServer::json(200, envelope(m_startReply))(exchange);
    });
    // Call 41 is the usual call; call 55 serves the answered rows of mediaFailures.
    for (const char *id : {"41", "55"}) {
        const QString base = QStringLiteral("/api/v1/mobile/calls/") + QLatin1String(id);
        server.route("GET", base, [this](const auto &exchange) { TestServer::json(200, envelope(m_state))(exchange); });
        server.route("GET", base + "/signals", [this](const auto &exchange) {
            // Each signals request consumes one scripted reply; after the list runs out, every
            // request gets an empty list.
            const QByteArray items = m_signalReplies.isEmpty() ? QByteArray("[]") : m_signalReplies.takeFirst();
            TestServer::json(200, envelope(R"({"items":)" + items + "}"))(exchange);
        });
        server.route("POST", base + "/signal", [this](const auto &exchange) {
            // Counts down, so only the first m_signalPostFailures posts fail.
            if (m_signalPostFailures > 0) {
                --m_signalPostFailures;
                TestServer::json(500, failure(QStringLiteral("Сбой")))(exchange);
            } else {
                TestServer::json(200, envelope("{}"))(exchange);
            }
        });
        server.route("POST", base + "/accept", TestServer::json(200, envelope("{}")));
        server.route("POST", base + "/end", TestServer::json(200, envelope("{}")));
    }
}

void tst_CallController::cleanup()
{
    // The controller goes first, while the stack, store and clock it uses still exist; the fixture
    // with its server goes last.
    m_call.reset();
    m_stack.reset();
    m_store.reset();
    m_clock.reset();
    m_fx.reset();
}

void tst_CallController::startOutgoing(bool video)
{
    m_call->begin(CallRoute(9, QStringLiteral("Лиса"), video), m_store.get());
}

void tst_CallController::startAnswered(qint64 id, bool video)
{
    m_call->begin(CallRoute(9, QStringLiteral("Лиса"), video, id), m_store.get());
}

void tst_CallController::waitForSleep()
{
    // A pending alarm means the call is sleeping between rounds; an ended call sets none, so an
    // end also stops the wait.
    QTRY_VERIFY(m_clock->pendingAlarms() > 0 || m_call->ended());
}

void tst_CallController::settle()
{
    QCoreApplication::processEvents(); // the continuations already posted run first
    QTRY_COMPARE(SessionReplies::held(m_store->api().session()), 0);
}

void tst_CallController::round()
{
    waitForSleep();
    // One second per round: advancing by 1 s wakes the call's sleep. The ninety-second limit below
    // is counted in these rounds.
    m_clock->advance(1s);
}

QStringList tst_CallController::signalQueries() const
{
    QStringList queries;
    // Only the polls of call 41, each as its query string, such as "after=4".
    for (const auto &request : m_fx->requestsTo(QStringLiteral("mobile/calls/41/signals")))
        queries.append(request.query);
    return queries;
}

void tst_CallController::outgoingCallPreparesMediaThenStarts()
{
    QSignalSpy status(m_call.get(), &CallController::statusChanged);
    // The status text means connecting even before begin.
    QCOMPARE(m_call->status(), QStringLiteral("Подключаемся…"));
    startOutgoing();
    waitForSleep();

    // The microphone permission, audio activation and peer creation all happen before any request
    // is sent.
    QCOMPARE(m_stack->log, (QStringList{"microphone", "activate voice", "peer stun:stun.l.google.com:19302"}));
    QCOMPARE(m_stack->peer->log, (QStringList{"addAudioTrack mivora-audio mivora-stream", "createOffer", "setLocal offer"}));
    const auto starts = posts(QStringLiteral("mobile/calls/start"));
    QCOMPARE(starts.size(), 1);
    // "v=0 local-offer" is the description the scripted peer produces; a call that is not a video
    // call is sent as audio.
    QCOMPARE(json(starts[0].body), json(R"({"callee_id":9,"offer":"v=0 local-offer","call_type":"audio"})"));
    QVERIFY(starts[0].body.contains(R"("callee_id":9)"));
    QCOMPARE(starts[0].header("Content-Type"), QByteArray("application/json; charset=utf-8"));
    QCOMPARE(starts[0].header("Authorization"), QByteArray("Bearer token-a"));
    QCOMPARE(m_call->callID(), 41);
    QCOMPARE(m_call->status(), QStringLiteral("Звоним…"));
    // One change only, from connecting to calling, by the time the first round sleeps.
    QCOMPARE(status.count(), 1);
    // First round: call state, then signals from cursor 0, both GET.
    QCOMPARE(posts(QStringLiteral("mobile/calls/41")).size(), 1);
    QCOMPARE(posts(QStringLiteral("mobile/calls/41"))[0].method, QByteArray("GET"));
    // The first round asks for the call state and then for signals from cursor 0.
    QCOMPARE(signalQueries(), QStringList{"after=0"});
    round();
    waitForSleep();
    // One more round asks for the state again; the call runs on and no end is sent.
    QCOMPARE(posts(QStringLiteral("mobile/calls/41")).size(), 2);
    QVERIFY(!m_call->ended());
    QVERIFY(posts(QStringLiteral("mobile/calls/41/end")).isEmpty());
}

void tst_CallController::startReplyWithoutAnID_data()
{
    QTest::addColumn<QByteArray>("reply");
    // Zero, missing, negative and text ids all count as no id.
    QTest::newRow("zero") << QByteArray(R"({"call_id":0})");
    QTest::newRow("missing") << QByteArray(R"({})");
    QTest::newRow("negative") << QByteArray(R"({"call_id":-3})");
    QTest::newRow("text") << QByteArray(R"({"call_id":"abc"})");
}

void tst_CallController::startReplyWithoutAnID()
{
    QFETCH(QByteArray, reply);
    m_startReply = reply;
    startOutgoing();
    QTRY_VERIFY(m_call->ended());
    QCOMPARE(m_call->error(), std::optional(kInvalid));
    QCOMPARE(m_call->status(), QStringLiteral("Звонок прерван"));
    settle();
    // With no id there is no call to end, so only the start was sent; the audio is still
    // deactivated.
    QCOMPARE(m_fx->server.requests().size(), 1); // the start only: no end request
    QVERIFY(m_stack->log.contains("deactivate"));
}

void tst_CallController::ownCandidatesBeforeTheStartReplyGoOutAfterItInOrder()
{
    m_fx->server.route("POST", "/api/v1/mobile/calls/start", TestServer::hold());
    startOutgoing();
    // The start is held, so the call has no id while the candidates below arrive.
    QTRY_COMPARE(m_fx->server.waiting().size(), 1);
    // The fields are candidate, media line index and media id; a missing media id goes out as
    // null, as the second body shows.
    m_stack->peer->emitCandidate({QStringLiteral("candidate:1 one"), 0, QStringLiteral("0")});
    m_stack->peer->emitCandidate({QStringLiteral("candidate:2 two"), 1, std::nullopt});
    // Nothing is posted while the call has no id.
    QVERIFY(posts(QStringLiteral("mobile/calls/41/signal")).isEmpty());
    m_fx->server.waiting()[0]->respond(200, envelope(R"({"call_id":41})"), {{"Content-Type", "application/json"}});
    QTRY_COMPARE(posts(QStringLiteral("mobile/calls/41/signal")).size(), 2);
    const auto sent = posts(QStringLiteral("mobile/calls/41/signal"));
    QCOMPARE(json(sent[0].body), json(R"({"type":"ice","payload":{"candidate":"candidate:1 one","sdp_mid":"0","sdp_mline_index":0}})"));
    QCOMPARE(json(sent[1].body), json(R"({"type":"ice","payload":{"candidate":"candidate:2 two","sdp_mid":null,"sdp_mline_index":1}})"));
    // Posted before the polling began: both ahead of the first call-state request.
    QTRY_COMPARE(posts(QStringLiteral("mobile/calls/41")).size(), 1);
    const QList<TestServer::Request> all = m_fx->server.requests();
    const auto firstState = std::find_if(all.begin(), all.end(), [](const TestServer::Request &request) {
        return request.method == "GET" && request.path == QLatin1String("/api/v1/mobile/calls/41");
    });
    const auto lastSignal = std::find_if(all.rbegin(), all.rend(), [](const TestServer::Request &request) {
        return request.path == QLatin1String("/api/v1/mobile/calls/41/signal");
    });
    // lastSignal.base() - 1 is the last signal post as a forward iterator; it must come before the
    // first state request.
    QVERIFY(lastSignal.base() - 1 < firstState);
    waitForSleep();
    // Later candidates go out with the next round's flush.
    m_stack->peer->emitCandidate({QStringLiteral("candidate:3 three"), 0, QStringLiteral("0")});
    // A candidate gathered while the call sleeps waits for the next round.
    QCOMPARE(posts(QStringLiteral("mobile/calls/41/signal")).size(), 2);
    round();
    QTRY_COMPARE(posts(QStringLiteral("mobile/calls/41/signal")).size(), 3);
}

void tst_CallController::remoteCandidatesWaitForTheAnswer()
{
    // The first signals reply carries ids 3 and 4, the second id 5.
    m_signalReplies = {
        R"([{"id":3,"signal_type":"ice","payload":{"candidate":"candidate:a","sdp_mid":"0","sdp_mline_index":0}},
            {"id":4,"signal_type":"ice","payload":{"candidate":"candidate:b","sdp_mid":"0","sdp_mline_index":0}}])",
        R"([{"id":5,"signal_type":"ice","payload":{"candidate":"candidate:c","sdp_mid":"0","sdp_mline_index":0}}])",
    };
    startOutgoing();
    waitForSleep();
    // No answer has arrived yet, so candidates a and b are kept instead of added.
    QVERIFY(m_stack->peer->added.isEmpty());
    m_state = R"({"call":{"status":"active","answer_sdp":"v=0 remote-answer"}})";
    round();
    waitForSleep();
    // The answer is applied before this round's signals; the kept ones follow it at once.
    const QStringList tail = m_stack->peer->log.mid(3);
    QCOMPARE(tail, (QStringList{"setRemote answer v=0 remote-answer", "addIce candidate:a", "addIce candidate:b",
                                "addIce candidate:c"}));
    // The cursor moved to 4 although the candidates were kept, so the second poll asks after=4.
    QCOMPARE(signalQueries(), (QStringList{"after=0", "after=4"}));
    round();
    waitForSleep();
    // The answer is applied once.
    QCOMPARE(m_stack->peer->log.filter("setRemote").size(), 1);
    // The third poll asks after the id of candidate c.
    QCOMPARE(signalQueries().last(), QStringLiteral("after=5"));
}

void tst_CallController::signalItems_data()
{
    QTest::addColumn<QByteArray>("items");
    QTest::addColumn<QString>("nextQuery");
    QTest::addColumn<QList<IceCandidate>>("added");

    // A type other than ice, a blank candidate and a non-object payload add nothing, but the
    // cursor still takes the highest id, 9.
    QTest::newRow("other types and blank candidates move the cursor")
        << QByteArray(R"([{"id":7,"signal_type":"offer","payload":{"candidate":"candidate:x"}},
                         {"id":9,"signal_type":"ice","payload":{"candidate":"  \n"}},
                         {"id":8,"signal_type":"ice","payload":"text"}])")
        << "after=9" << QList<IceCandidate>{};
    // Items without an integer id are still added, with index 0 when none is given, but the cursor
    // stays at 0.
    QTest::newRow("an item without a usable id does not move it")
        << QByteArray(R"([{"signal_type":"ice","payload":{"candidate":"candidate:x","sdp_mline_index":1}},
                         {"id":"abc","signal_type":"ice","payload":{"candidate":"candidate:y"}}])")
        << "after=0"
        << QList<IceCandidate>{{"candidate:x", 1, std::nullopt}, {"candidate:y", 0, std::nullopt}};
    // An index of 5000000000 is clamped to 2147483647, and a blank media id becomes none; the
    // candidate keeps its spaces.
    QTest::newRow("blank media id and a huge index")
        << QByteArray(R"([{"id":2,"signal_type":"ice","payload":{"candidate":" candidate:z ","sdp_mid":" ","sdp_mline_index":5000000000}}])")
        << "after=2" << QList<IceCandidate>{{" candidate:z ", 2147483647, std::nullopt}};
    // -5000000000 is clamped to the lowest int, and the media id "audio " keeps its trailing
    // space.
    QTest::newRow("media id kept as it came")
        << QByteArray(R"([{"id":2,"signal_type":"ice","payload":{"candidate":"candidate:z","sdp_mid":"audio ","sdp_mline_index":-5000000000}}])")
        << "after=2" << QList<IceCandidate>{{"candidate:z", -2147483647 - 1, QStringLiteral("audio ")}};
    // call_id 40 is not this call, so only candidate:ours is added; the cursor ends at 12.
    QTest::newRow("a signal of another call is skipped")
        << QByteArray(R"([{"id":11,"call_id":40,"signal_type":"ice","payload":{"candidate":"candidate:old"}},
                         {"id":12,"call_id":41,"signal_type":"ice","payload":{"candidate":"candidate:ours"}}])")
        << "after=12" << QList<IceCandidate>{{"candidate:ours", 0, std::nullopt}};
    // Ids 20 and then 6: the cursor stays at the higher one.
    QTest::newRow("the cursor never goes down")
        << QByteArray(R"([{"id":20,"signal_type":"bye"},{"id":6,"signal_type":"bye"}])") << "after=20" << QList<IceCandidate>{};
}

void tst_CallController::signalItems()
{
    QFETCH(QByteArray, items);
    QFETCH(QString, nextQuery);
    QFETCH(QList<IceCandidate>, added);
    m_signalReplies = {items};
    // The answer is there from the first round, so candidates are added at once.
    m_state = R"({"call":{"status":"active","answer_sdp":"v=0 remote-answer"}})";
    startOutgoing();
    waitForSleep();
    QCOMPARE(m_stack->peer->added, added);
    round();
    waitForSleep();
    QCOMPARE(signalQueries(), (QStringList{"after=0", nextQuery}));
}

void tst_CallController::failedCandidatePostIsRetriedNextRound()
{
    // The first post fails with 500; that candidate stays queued and is sent again before
    // candidate:3 in the next round, which gives four posts in all and no error.
    m_signalPostFailures = 1;
    startOutgoing();
    waitForSleep();
    m_stack->peer->emitCandidate({QStringLiteral("candidate:1"), 0, QStringLiteral("0")});
    m_stack->peer->emitCandidate({QStringLiteral("candidate:2"), 0, QStringLiteral("0")});
    round();
    waitForSleep();
    auto sent = posts(QStringLiteral("mobile/calls/41/signal"));
    QCOMPARE(sent.size(), 2); // the first failed, the second went through
    m_stack->peer->emitCandidate({QStringLiteral("candidate:3"), 0, QStringLiteral("0")});
    round();
    waitForSleep();
    sent = posts(QStringLiteral("mobile/calls/41/signal"));
    QCOMPARE(sent.size(), 4);
    QCOMPARE(json(sent[2].body)["payload"]["candidate"].string(), QStringLiteral("candidate:1"));
    QCOMPARE(json(sent[3].body)["payload"]["candidate"].string(), QStringLiteral("candidate:3"));
    QVERIFY(!m_call->ended());
    QVERIFY(!m_call->error());
}

void tst_CallController::candidateLeftOverAtTheEndIsDropped()
{
    // The signal post is held, so it is still in flight when the call finishes.
    m_fx->server.route("POST", "/api/v1/mobile/calls/41/signal", TestServer::hold());
    startOutgoing();
    waitForSleep();
    m_stack->peer->emitCandidate({QStringLiteral("candidate:1"), 0, QStringLiteral("0")});
    round();
    QTRY_COMPARE(m_fx->server.waiting().size(), 1);
    m_call->finish();
    QTRY_COMPARE(posts(QStringLiteral("mobile/calls/41/end")).size(), 1);
    // The post in flight is given up with the call.
    m_clock->advance(10s);
    settle();
    QCOMPARE(posts(QStringLiteral("mobile/calls/41/signal")).size(), 1);
    QVERIFY(!m_call->error());
}

void tst_CallController::connectedCallSurvivesDisconnections()
{
    startOutgoing();
    waitForSleep();
    // Checking keeps the calling text; only Connected or Completed count as connected.
    m_stack->peer->emitState(IceConnectionState::Checking);
    QCOMPARE(m_call->status(), QStringLiteral("Звоним…"));
    m_stack->peer->emitState(IceConnectionState::Connected);
    QVERIFY(m_call->connected());
    QCOMPARE(m_call->status(), QStringLiteral("На связи"));
    // After Disconnected, connected() stays true and the status shows reconnecting.
    m_stack->peer->emitState(IceConnectionState::Disconnected);
    QCOMPARE(m_call->status(), QStringLiteral("Восстанавливаем связь…"));
    QVERIFY(m_call->connected());
    // A hundred one-second rounds go past the ninety-second limit, which applies only to calls
    // that never connected.
    for (int i = 0; i < 100; ++i)
        round();
    waitForSleep();
    QVERIFY(!m_call->ended());
    QCOMPARE(m_call->status(), QStringLiteral("Восстанавливаем связь…"));
    m_stack->peer->emitState(IceConnectionState::Completed);
    QCOMPARE(m_call->status(), QStringLiteral("На связи"));
    QVERIFY(posts(QStringLiteral("mobile/calls/41/end")).isEmpty());
}

void tst_CallController::unconnectedCallEndsAfterNinetySeconds()
{
    // The limit counts from the first round, not from the start request.
    m_fx->server.route("POST", "/api/v1/mobile/calls/start", TestServer::hold());
    startOutgoing();
    QTRY_COMPARE(m_fx->server.waiting().size(), 1);
    m_clock->advance(30s);
    m_fx->server.waiting()[0]->respond(200, envelope(R"({"call_id":41})"), {{"Content-Type", "application/json"}});
    for (int i = 0; i < 90; ++i)
        round();
    waitForSleep();
    // The first round runs at 0 s; after 90 rounds 90 s have passed, which does not exceed the
    // limit.
    QVERIFY(!m_call->ended()); // 90 s exactly is not later than the limit
    QCOMPARE(m_call->status(), QStringLiteral("Звоним…"));
    round();
    QTRY_VERIFY(m_call->ended());
    QCOMPARE(m_call->error(), std::optional(kTimeout));
    QCOMPARE(m_call->status(), QStringLiteral("Звонок прерван"));
    QTRY_COMPARE(posts(QStringLiteral("mobile/calls/41/end")).size(), 1);
    QCOMPARE(posts(QStringLiteral("mobile/calls/41/end"))[0].body, QByteArray("{}"));
    // One request at 0 s plus one for each of 91 rounds makes 92: the round at 91 s still asks for
    // the state before the limit ends the call.
    QCOMPARE(posts(QStringLiteral("mobile/calls/41")).size(), 92);
}

void tst_CallController::finalCallStates_data()
{
    QTest::addColumn<QByteArray>("status");
    QTest::addColumn<bool>("final");
    // Only the exact lower-case ended, rejected and missed are final states.
    QTest::newRow("ended") << QByteArray("ended") << true;
    QTest::newRow("rejected") << QByteArray("rejected") << true;
    QTest::newRow("missed") << QByteArray("missed") << true;
    QTest::newRow("the service's own") << QByteArray("on_hold") << false;
    QTest::newRow("upper case is not final") << QByteArray("ENDED") << false;
}

void tst_CallController::finalCallStates()
{
    QFETCH(QByteArray, status);
    QFETCH(bool, final);
    startOutgoing();
    waitForSleep();
    m_state = R"({"call":{"status":")" + status + R"("}})";
    round();
    if (final) {
        QTRY_VERIFY(m_call->ended());
        QCOMPARE(m_call->status(), QStringLiteral("Звонок завершён"));
        QVERIFY(!m_call->error());
        QTRY_COMPARE(posts(QStringLiteral("mobile/calls/41/end")).size(), 1);
        // The peer may already be released, or only closed.
        QVERIFY(m_stack->peer.isNull() || m_stack->peer->closed);
    } else {
        waitForSleep();
        QVERIFY(!m_call->ended());
    }
    settle();
    // A final state ends the call before that round's signals are polled, leaving one signals
    // request; otherwise there are two.
    QCOMPARE(posts(QStringLiteral("mobile/calls/41/signals")).size(), final ? 1 : 2);
}

void tst_CallController::answeredCallAcceptsTheOffer()
{
    // A ringing call with an offer and one remote candidate waiting.
    m_state = R"({"call":{"status":"ringing","offer_sdp":)" + kOfferJSON + "}}";
    m_signalReplies = {R"([{"id":1,"signal_type":"ice","payload":{"candidate":"candidate:r","sdp_mid":"0","sdp_mline_index":0}}])"};
    startAnswered(41, true);
    waitForSleep();
    QCOMPARE(m_call->callID(), 41);
    QVERIFY(posts(QStringLiteral("mobile/calls/start")).isEmpty());
    const QStringList &log = m_stack->peer->log;
    // Tracks come first (audio, then camera for a video call), then the caller's offer, the answer
    // and this call's own description, and only then the remote candidate.
    QCOMPARE(log.mid(0, 6), (QStringList{"addAudioTrack mivora-audio mivora-stream", "addCameraTrack mivora-video mivora-stream",
                                         "setRemote offer " + kOffer, "createAnswer", "setLocal answer",
                                         "addIce candidate:r"}));
    const auto accepts = posts(QStringLiteral("mobile/calls/41/accept"));
    QCOMPARE(accepts.size(), 1);
    // The accept body carries the answer the scripted peer produced.
    QCOMPARE(json(accepts[0].body), json(R"({"answer":"v=0 local-answer"})"));
    // An answered call stays "connecting" until ICE connects.
    QCOMPARE(m_call->status(), QStringLiteral("Подключаемся…"));
    // The answer in the call state is not applied again.
    m_state = R"({"call":{"status":"active","offer_sdp":)" + kOfferJSON + R"(,"answer_sdp":"v=0 local-answer"}})";
    round();
    waitForSleep();
    QCOMPARE(m_stack->peer->log.filter("setRemote").size(), 1);
    m_call->finish();
    QTRY_COMPARE(posts(QStringLiteral("mobile/calls/41/end")).size(), 1);
}

void tst_CallController::answeredCallWithoutOffer()
{
    // An offer of only whitespace counts as a malformed reply; the call is ended, and nothing is
    // accepted.
    m_state = R"({"call":{"status":"ringing","offer_sdp":" \n "}})";
    startAnswered(41);
    QTRY_VERIFY(m_call->ended());
    QCOMPARE(m_call->error(), std::optional(kInvalid));
    QCOMPARE(m_call->status(), QStringLiteral("Звонок прерван"));
    QTRY_COMPARE(posts(QStringLiteral("mobile/calls/41/end")).size(), 1);
    QVERIFY(posts(QStringLiteral("mobile/calls/41/accept")).isEmpty());
}

void tst_CallController::offerWithoutAudio_data()
{
    QTest::addColumn<QByteArray>("offer");
    // Each row lacks a usable audio offer: v=0 must come first, an m=audio line must be present,
    // and every line must be SDP.
    QTest::newRow("only the version") << QByteArray(R"("v=0")");
    QTest::newRow("not a description") << QByteArray(R"("garbage that is no SDP")");
    QTest::newRow("no media line") << QByteArray(R"("v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=-\r\nt=0 0\r\n")");
    QTest::newRow("video only") << QByteArray(R"("v=0\r\ns=-\r\nm=video 9 UDP/TLS/RTP/SAVPF 96\r\n")");
    QTest::newRow("the version later") << QByteArray(R"("m=audio 9 UDP/TLS/RTP/SAVPF 111\r\nv=0\r\n")");
    QTest::newRow("a line that is no SDP") << QByteArray(R"("v=0\r\nm=audio 9 UDP/TLS/RTP/SAVPF 111\r\n<html>\r\n")");
}

void tst_CallController::offerWithoutAudio()
{
    QFETCH(QByteArray, offer);
    m_state = R"({"call":{"status":"ringing","offer_sdp":)" + offer + "}}";
    startAnswered(41);
    QTRY_VERIFY(m_call->ended());
    QCOMPARE(m_call->error(), std::optional(kNoCall));
    QCOMPARE(m_call->status(), QStringLiteral("Звонок прерван"));
    QTRY_COMPARE(posts(QStringLiteral("mobile/calls/41/end")).size(), 1);
    // Nothing is answered and the stack never sees it.
    QVERIFY(posts(QStringLiteral("mobile/calls/41/accept")).isEmpty());
    // peerLog spans every peer of the stack, so no peer was given the offer or asked for an
    // answer.
    QVERIFY(m_stack->peerLog.filter("setRemote").isEmpty());
    QVERIFY(m_stack->peerLog.filter("createAnswer").isEmpty());
    // The offer is rejected before any signals are polled.
    QVERIFY(posts(QStringLiteral("mobile/calls/41/signals")).isEmpty());
}

void tst_CallController::hangUpWhileTheStartRuns_data()
{
    QTest::addColumn<bool>("screenGoes");
    // The call ends either through finish() or because the controller is destroyed.
    QTest::newRow("hang-up") << false;
    QTest::newRow("the call screen goes") << true;
}

void tst_CallController::hangUpWhileTheStartRuns()
{
    QFETCH(bool, screenGoes);
    m_fx->server.route("POST", "/api/v1/mobile/calls/start", TestServer::hold());
    startOutgoing();
    QTRY_COMPARE(m_fx->server.waiting().size(), 1);
    if (screenGoes)
        m_call.reset();
    else
        m_call->finish();
    // The service made the call all the same: it is ended once, with the call's token, and
    // nothing else is asked about it.
    m_fx->server.waiting()[0]->respond(200, envelope(R"({"call_id":41})"), {{"Content-Type", "application/json"}});
    QTRY_COMPARE(posts(QStringLiteral("mobile/calls/41/end")).size(), 1);
    const auto end = posts(QStringLiteral("mobile/calls/41/end"))[0];
    // The end carries the session token the call began with.
    QCOMPARE(end.header("Authorization"), QByteArray("Bearer token-a"));
    QCOMPARE(end.body, QByteArray("{}"));
    if (m_call) {
        QVERIFY(m_call->ended());
        QVERIFY(!m_call->error());
        // The status never moved past connecting, and no error was raised.
        QCOMPARE(m_call->status(), QStringLiteral("Подключаемся…"));
        m_call->finish();
    }
    // No round waits to poll the call.
    QCOMPARE(m_clock->pendingAlarms(), 0);
    // Only the start and the end reached the server.
    QCOMPARE(m_fx->server.requests().size(), 2);
    QVERIFY(posts(QStringLiteral("mobile/calls/41")).isEmpty());
}

void tst_CallController::mediaFailures_data()
{
    QTest::addColumn<QString>("failure");
    QTest::addColumn<bool>("video");
    QTest::addColumn<bool>("answered");
    QTest::addColumn<QString>("text");

    const QString mic = QStringLiteral("Разрешите доступ к микрофону в настройках системы.");
    const QString camera = QStringLiteral("Разрешите доступ к камере в настройках системы.");
    // Every failure is tried on an outgoing call and on an answered one; answered rows use call
    // 55.
    for (bool answered : {false, true}) {
        const QByteArray side = answered ? " (answered)" : " (outgoing)";
        // The camera row needs a video call, because only a video call asks for the camera.
        QTest::newRow("no microphone access" + side) << "microphone" << false << answered << mic;
        QTest::newRow("no camera access" + side) << "camera" << true << answered << camera;
        QTest::newRow("audio output" + side) << "activate" << false << answered << QStringLiteral("Нет звукового устройства.");
        QTest::newRow("no peer connection" + side) << "peer" << false << answered << QStringLiteral("Не удалось создать звонок.");
        QTest::newRow("no camera device" + side) << "devices" << true << answered << QStringLiteral("Камера недоступна.");
        QTest::newRow("camera without formats" + side) << "formats" << true << answered << QStringLiteral("Камера недоступна.");
        QTest::newRow("loudspeaker" + side) << "loudspeaker" << true << answered << QStringLiteral("Динамик недоступен.");
    }
}

void tst_CallController::mediaFailures()
{
    QFETCH(QString, failure);
    QFETCH(bool, video);
    QFETCH(bool, answered);
    QFETCH(QString, text);
    // Maps each row's name to the setting of the scripted stack that produces it.
    if (failure == "microphone")
        m_stack->microphone = false;
    else if (failure == "camera")
        m_stack->camera = false;
    else if (failure == "activate")
        m_stack->activateError = text;
    else if (failure == "peer")
        m_stack->refusePeer = true;
    else if (failure == "devices")
        m_stack->devices.clear();
    else if (failure == "formats")
        m_stack->devices[0].formats.clear();
    else if (failure == "loudspeaker")
        m_stack->loudspeakerError = text;

    if (answered)
        startAnswered(55, video);
    else
        startOutgoing(video);
    QTRY_VERIFY(m_call->ended());
    QCOMPARE(m_call->error(), std::optional(text));
    QCOMPARE(m_call->status(), QStringLiteral("Звонок прерван"));
    // An answered call tells the caller, so that it stops ringing; an outgoing one has no id yet.
    if (answered) {
        QTRY_COMPARE(m_fx->requestsTo(QStringLiteral("mobile/calls/55/end")).size(), 1);
        // The end is the only request, so media preparation fails before the call state is asked
        // for.
        QCOMPARE(m_fx->server.requests().size(), 1);
    } else {
        settle();
        QVERIFY(m_fx->server.requests().isEmpty());
    }
    // The camera is asked for exactly when the call is a video call, even when something else
    // failed.
    QCOMPARE(m_stack->log.contains("camera"), video);
    QVERIFY(!m_call->localVideo());
}

void tst_CallController::missingMicrophoneIsNoFailure_data()
{
    QTest::addColumn<bool>("answered");
    QTest::addColumn<bool>("video");
    QTest::newRow("outgoing audio call") << false << false;
    QTest::newRow("outgoing video call") << false << true;
    QTest::newRow("answered audio call") << true << false;
    QTest::newRow("answered video call") << true << true;
}

void tst_CallController::missingMicrophoneIsNoFailure()
{
    QFETCH(bool, answered);
    QFETCH(bool, video);
    // A missing microphone, unlike refused access, is not a failure: the call goes on with a
    // silent track.
    m_stack->microphoneMissing = true;
    QSignalSpy notice(m_call.get(), &CallController::noticeChanged);
    // Muted before the call was prepared: there is nothing to mute once the microphone is missing.
    m_call->toggleMute();
    QVERIFY(m_call->muted());
    if (answered) {
        m_state = R"({"call":{"status":"ringing","offer_sdp":)" + kOfferJSON + "}}";
        startAnswered(41, video);
    } else {
        startOutgoing(video);
    }
    waitForSleep();
    QVERIFY2(!m_call->ended(), qPrintable(m_call->error().value_or(QString())));
    QVERIFY(!m_call->error());
    QCOMPARE(m_call->notice(), QStringLiteral("Микрофон недоступен."));
    // The notice is set once and keeps its text after the call connects.
    QCOMPARE(notice.count(), 1);
    QCOMPARE(m_call->status(), answered ? QStringLiteral("Подключаемся…") : QStringLiteral("Звоним…"));
    // The audio track is silence, and the call is signalled as any other.
    QCOMPARE(m_stack->peer->log.first(), QStringLiteral("addSilentAudioTrack mivora-audio mivora-stream"));
    QVERIFY(m_stack->peer->log.filter("addAudioTrack").isEmpty());
    QCOMPARE(posts(answered ? QStringLiteral("mobile/calls/41/accept") : QStringLiteral("mobile/calls/start")).size(), 1);
    QCOMPARE(bool(m_call->localVideo()), video);
    // The mute switch is off and stays off.
    QVERIFY(!m_call->microphoneAvailable());
    QVERIFY(!m_call->muted());
    QVERIFY(m_stack->peer->audio->isEnabled());
    QSignalSpy muted(m_call.get(), &CallController::mutedChanged);
    m_call->toggleMute();
    QVERIFY(!m_call->muted());
    QVERIFY(m_stack->peer->audio->isEnabled());
    // Toggling mute changes nothing and emits nothing while there is no microphone.
    QCOMPARE(muted.count(), 0);

    m_stack->peer->emitState(IceConnectionState::Connected);
    QTRY_COMPARE(m_call->status(), QStringLiteral("На связи"));
    QCOMPARE(m_call->notice(), QStringLiteral("Микрофон недоступен."));
    m_call->finish();
    QTRY_COMPARE(posts(QStringLiteral("mobile/calls/41/end")).size(), 1);
}

void tst_CallController::closingDuringThePromptStopsBeforeAnyMedia()
{
    // The microphone permission request stays unanswered until answerMicrophone.
    m_stack->holdMicrophone = true;
    startOutgoing(true);
    QCOMPARE(m_stack->log, QStringList{"microphone"});
    m_call->finish();
    // finish ends the call at once, even with the permission request still pending.
    QVERIFY(m_call->ended());
    // The permission that arrives after the end starts no camera, no peer and no requests.
    m_stack->answerMicrophone(true);
    settle();
    QVERIFY(!m_stack->log.contains("activate video"));
    QVERIFY(m_stack->log.filter("peer").isEmpty());
    QVERIFY(!m_call->error());
    QVERIFY(m_fx->server.requests().isEmpty());
}

void tst_CallController::signingOutEndsTheCallQuietlyWithItsOwnToken()
{
    startOutgoing();
    waitForSleep();
    // Signing in as another user (token-b, user 8) stands in for signing out of this call's
    // account.
    m_store->setSession(AccountSession{QStringLiteral("token-b"), JSONValue::object({{"id", 8}})});
    const auto before = m_fx->server.requests().size();
    round();
    QTRY_VERIFY(m_call->ended());
    QVERIFY(!m_call->error());
    QTRY_COMPARE(posts(QStringLiteral("mobile/calls/41/end")).size(), 1);
    // The end goes out with the call's own token-a, not with the new session's token.
    QCOMPARE(posts(QStringLiteral("mobile/calls/41/end"))[0].header("Authorization"), QByteArray("Bearer token-a"));
    // The only request after the switch is the end.
    QCOMPARE(m_fx->server.requests().size(), before + 1); // nothing but the end
}

void tst_CallController::withoutASessionNothingIsSent_data()
{
    QTest::addColumn<bool>("answered");
    QTest::newRow("outgoing") << false;
    QTest::newRow("answered") << true;
}

void tst_CallController::withoutASessionNothingIsSent()
{
    QFETCH(bool, answered);
    // Without a session the call ends quietly, with no error and the status left at connecting,
    // and even an answered call sends nothing.
    m_store->setSession(std::nullopt);
    if (answered)
        startAnswered(41);
    else
        startOutgoing();
    QTRY_VERIFY(m_call->ended());
    QVERIFY(!m_call->error());
    QCOMPARE(m_call->status(), QStringLiteral("Подключаемся…"));
    settle();
    QVERIFY(m_fx->server.requests().isEmpty());
}

void tst_CallController::failedStateRequestBreaksTheCall()
{
    startOutgoing();
    waitForSleep();
    // The server's failure message becomes the call's error text.
    m_fx->server.route("GET", "/api/v1/mobile/calls/41", TestServer::json(500, failure(QStringLiteral("Звонок не найден."))));
    round();
    QTRY_VERIFY(m_call->ended());
    QCOMPARE(m_call->error(), std::optional(QStringLiteral("Звонок не найден.")));
    QCOMPARE(m_call->status(), QStringLiteral("Звонок прерван"));
    QTRY_COMPARE(posts(QStringLiteral("mobile/calls/41/end")).size(), 1);
}

void tst_CallController::stackFailureIsShown_data()
{
    QTest::addColumn<QString>("step");
    QTest::addColumn<bool>("answered");
    QTest::addColumn<bool>("endSent");
    // Outgoing failures happen before the start, so there is no call id to end; answered calls
    // already know call 41 and send the end.
    QTest::newRow("offer") << "offer" << false << false;
    QTest::newRow("own offer as local description") << "local" << false << false;
    QTest::newRow("the caller's offer") << "remote" << true << true;
    QTest::newRow("answer") << "answer" << true << true;
    QTest::newRow("own answer as local description") << "local" << true << true;
}

void tst_CallController::stackFailureIsShown()
{
    QFETCH(QString, step);
    QFETCH(bool, answered);
    QFETCH(bool, endSent);
    const QString text = QStringLiteral("Описание сеанса отклонено.");
    // Called for each peer created; it puts the failure text on the member of the scripted peer
    // that matches the step. step and text are captured by reference and outlive the call, which
    // ends within this function.
    m_stack->configurePeer = [&](ScriptedPeer &peer) {
        (step == "offer" ? peer.failOffer : step == "answer" ? peer.failAnswer : step == "local" ? peer.failLocal : peer.failRemote) = text;
    };
    // The offer serves the answered rows; outgoing rows never reach the call state.
    m_state = R"({"call":{"status":"ringing","offer_sdp":)" + kOfferJSON + "}}";
    if (answered)
        startAnswered(41);
    else
        startOutgoing();
    QTRY_VERIFY(m_call->ended());
    QCOMPARE(m_call->error(), std::optional(text));
    QCOMPARE(m_call->status(), QStringLiteral("Звонок прерван"));
    QVERIFY(posts(QStringLiteral("mobile/calls/start")).isEmpty());
    QVERIFY(posts(QStringLiteral("mobile/calls/41/accept")).isEmpty());
    if (endSent)
        QTRY_COMPARE(posts(QStringLiteral("mobile/calls/41/end")).size(), 1);
    // Counting again after settle also catches an end sent late.
    settle();
    QCOMPARE(posts(QStringLiteral("mobile/calls/41/end")).size(), endSent ? 1 : 0);
}

void tst_CallController::iceFailure()
{
    startOutgoing();
    waitForSleep();
    // Failed before any connection ends the call at once with a network error, and the status
    // stays at calling.
    m_stack->peer->emitState(IceConnectionState::Failed);
    QVERIFY(m_call->ended());
    QCOMPARE(m_call->error(), std::optional(QStringLiteral("Не удалось установить связь. Проверьте интернет.")));
    QCOMPARE(m_call->status(), QStringLiteral("Звоним…"));
    QTRY_COMPARE(posts(QStringLiteral("mobile/calls/41/end")).size(), 1);
    // Later rounds change nothing once the call has ended.
    m_clock->advance(5s);
    settle();
    QCOMPARE(m_call->status(), QStringLiteral("Звоним…"));
}

void tst_CallController::iceFailureOfAConnectedCall_data()
{
    QTest::addColumn<QByteArray>("status");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<bool>("error");
    // After a connection, a failure waits for the service: a final state ends the call normally,
    // while an active one ends it with the network error.
    QTest::newRow("the other side hung up") << QByteArray("ended") << QStringLiteral("Звонок завершён") << false;
    QTest::newRow("the network broke") << QByteArray("active") << QStringLiteral("На связи") << true;
}

void tst_CallController::iceFailureOfAConnectedCall()
{
    QFETCH(QByteArray, status);
    QFETCH(QString, shown);
    QFETCH(bool, error);
    startOutgoing();
    waitForSleep();
    m_stack->peer->emitState(IceConnectionState::Connected);
    m_stack->peer->emitState(IceConnectionState::Failed);
    QVERIFY(!m_call->ended()); // until the service has been asked
    m_state = R"({"call":{"status":")" + status + R"("}})";
    round();
    QTRY_VERIFY(m_call->ended());
    QCOMPARE(m_call->status(), shown);
    QCOMPARE(m_call->error().has_value(), error);
    if (error)
        QCOMPARE(*m_call->error(), QStringLiteral("Не удалось установить связь. Проверьте интернет."));
    QTRY_COMPARE(posts(QStringLiteral("mobile/calls/41/end")).size(), 1);
}

void tst_CallController::finishTwiceSendsOneEnd()
{
    startOutgoing();
    waitForSleep();
    QSignalSpy ended(m_call.get(), &CallController::endedChanged);
    m_call->finish();
    // Two calls of finish and the destructor still give one end request and one endedChanged.
    m_call->finish();
    m_call.reset(); // the screen goes: a third finish
    QTRY_COMPARE(posts(QStringLiteral("mobile/calls/41/end")).size(), 1);
    settle();
    QCOMPARE(posts(QStringLiteral("mobile/calls/41/end")).size(), 1);
    QCOMPARE(ended.count(), 1);
}

void tst_CallController::cameraChoice_data()
{
    QTest::addColumn<QList<CameraDevice>>("devices");
    QTest::addColumn<QString>("device");
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("fps");

    // A format's height is three quarters of its width; only the width is compared.
    const auto device = [](QString id, bool front, QList<CameraFormat> formats) { return CameraDevice{id, id, front, formats}; };
    const auto format = [](int width, QList<double> rates) { return CameraFormat{width, width * 3 / 4, rates}; };
    // The width nearest to 640 wins: 640 itself, or 1280 when 1280 is the nearest (640 away,
    // against 1280 for 1920).
    QTest::newRow("640 among three") << QList{device("a", true, {format(1920, {30}), format(1280, {30}), format(640, {30})})}
                                     << "a" << 640 << 24;
    QTest::newRow("nearest is 1280") << QList{device("a", true, {format(1920, {30}), format(1280, {30})})} << "a" << 1280 << 24;
    // 480 and 800 are both 160 from 640, and the first one listed wins.
    QTest::newRow("tie: the first listed") << QList{device("a", true, {format(480, {30}), format(800, {30})})} << "a" << 480 << 24;
    // The rate is 24 unless the format's highest rate is lower; then that rate is used, cut to an
    // integer: 15 gives 15, 20.5 gives 20, 29.97 gives 24, and a format with no rates gives 24.
    QTest::newRow("15 fps") << QList{device("a", true, {format(640, {10, 15})})} << "a" << 640 << 15;
    QTest::newRow("29.97 fps") << QList{device("a", true, {format(640, {29.97})})} << "a" << 640 << 24;
    QTest::newRow("20.5 fps") << QList{device("a", true, {format(640, {20.5})})} << "a" << 640 << 20;
    QTest::newRow("no ranges") << QList{device("a", true, {format(640, {})})} << "a" << 640 << 24;
    // A front camera is preferred; with none, the first device listed is used.
    QTest::newRow("front camera first") << QList{device("back", false, {format(640, {30})}), device("front", true, {format(320, {30})})}
                                        << "front" << 320 << 24;
    QTest::newRow("no front camera") << QList{device("one", false, {format(640, {30})}), device("two", false, {format(320, {30})})}
                                     << "one" << 640 << 24;
}

void tst_CallController::cameraChoice()
{
    QFETCH(QList<CameraDevice>, devices);
    QFETCH(QString, device);
    QFETCH(int, width);
    QFETCH(int, fps);
    m_stack->devices = devices;
    startOutgoing(true);
    waitForSleep();
    QCOMPARE(m_stack->peer->cameraDevice.id, device);
    QCOMPARE(m_stack->peer->cameraFormat.width, width);
    QCOMPARE(m_stack->peer->framesPerSecond, fps);
}

void tst_CallController::audioCallHasNoCamera()
{
    startOutgoing(false);
    waitForSleep();
    // An audio call never asks for the camera, adds no camera track and leaves the loudspeaker
    // off.
    QVERIFY(!m_stack->log.contains("camera"));
    QVERIFY(m_stack->peer->log.filter("addCameraTrack").isEmpty());
    QVERIFY(!m_call->localVideo());
    QVERIFY(!m_call->speaker());
    QVERIFY(!m_stack->log.contains("loudspeaker on"));

    // A video call turns the loudspeaker on while it prepares.
    auto stack = std::make_shared<ScriptedWebRTCStack>();
    // A second controller on a stack of its own, sharing the clock and store, makes a video call.
    CallController video(stack, *m_clock);
    video.begin(CallRoute(9, QStringLiteral("Лиса"), true), m_store.get());
    QTRY_VERIFY(video.localVideo());
    QVERIFY(video.speaker());
    // A video call asks for the camera after the microphone and activates video before creating
    // the peer.
    QCOMPARE(stack->log.mid(0, 4), (QStringList{"microphone", "camera", "activate video", "peer stun:stun.l.google.com:19302"}));
    QVERIFY(stack->log.contains("loudspeaker on"));
    // Two starts: one from each controller, the later one marked as video.
    QTRY_COMPARE(posts(QStringLiteral("mobile/calls/start")).size(), 2);
    QCOMPARE(json(posts(QStringLiteral("mobile/calls/start")).last().body)["call_type"].string(), QStringLiteral("video"));
}

void tst_CallController::switches()
{
    // Before the call is prepared the switches only flip their flags.
    m_call->toggleMute();
    QVERIFY(m_call->muted());
    m_call->toggleMute();
    // A failed loudspeaker switch still turns the flag on; both attempts reach the stack log even
    // before a call.
    m_stack->loudspeakerError = QStringLiteral("нет");
    m_call->toggleSpeaker();
    QVERIFY(m_call->speaker()); // a failed override keeps the flag
    m_stack->loudspeakerError.reset();
    m_call->toggleSpeaker();
    QVERIFY(!m_call->speaker());
    QCOMPARE(m_stack->log, (QStringList{"loudspeaker on", "loudspeaker off"}));

    startOutgoing(true);
    waitForSleep();
    auto audio = m_stack->peer->audio;
    auto camera = m_stack->peer->camera;
    QCOMPARE(m_call->localVideo(), camera);
    m_call->toggleMute();
    QVERIFY(m_call->muted());
    // Muting disables the audio track itself.
    QVERIFY(!audio->isEnabled());
    m_call->toggleMute();
    QVERIFY(audio->isEnabled());
    m_call->toggleCamera();
    QVERIFY(!m_call->cameraEnabled());
    QVERIFY(!camera->isEnabled());
    // Turning the camera off disables the track, but capture goes on.
    QVERIFY(m_stack->peer->capturing);
    m_call->toggleCamera();
    QVERIFY(camera->isEnabled());
    QCOMPARE(m_call->localVideo(), camera);
    m_call->toggleSpeaker();
    QVERIFY(!m_call->speaker());
    QCOMPARE(m_stack->log.last(), QStringLiteral("loudspeaker off"));

    m_call->finish();
    // After finish only the flag flips; the track no longer belongs to the call.
    m_call->toggleMute();
    QVERIFY(m_call->muted());
    QVERIFY(audio->isEnabled()); // the track left with the call
}

void tst_CallController::remoteVideoAndRelease()
{
    startOutgoing(true);
    waitForSleep();
    QSignalSpy remote(m_call.get(), &CallController::remoteVideoChanged);
    // Remote audio does not count as remote video.
    m_stack->peer->emitRemoteAudio();
    QVERIFY(!m_call->remoteVideo());
    auto first = m_stack->peer->emitRemoteVideo(QStringLiteral("v1"));
    QCOMPARE(m_call->remoteVideo(), first);
    auto second = m_stack->peer->emitRemoteVideo(QStringLiteral("v2"));
    QCOMPARE(m_call->remoteVideo(), second);
    // Each new remote video replaces the last one and emits one change.
    QCOMPARE(remote.count(), 2);

    QPointer<ScriptedPeer> peer = m_stack->peer;
    const int before = m_stack->log.size();
    const int peerBefore = m_stack->peerLog.size();
    m_call->finish();
    QVERIFY(!m_call->remoteVideo());
    QVERIFY(!m_call->localVideo());
    QVERIFY(peer.isNull()); // closed and let go
    // Finishing stops the capture, then closes the peer and releases it, then deactivates the
    // audio.
    QCOMPARE(m_stack->peerLog.mid(peerBefore), (QStringList{"stopCapture", "close"}));
    QCOMPARE(m_stack->log.mid(before), QStringList{"deactivate"});
    // Clearing the remote video on finish emits a third change.
    QCOMPARE(remote.count(), 3); // the clearing

}

QTEST_GUILESS_MAIN(tst_CallController)
#include "tst_CallController.moc"
