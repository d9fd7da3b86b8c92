// Two real calls in one process: each side a CallController on GStreamer's webrtcbin with test
// sources, signalled through the stand-in service (in this process, over HTTPS on 127.0.0.1),
// media over loopback ICE. The call connects, audio and video arrive on both sides, a muted
// microphone sends silence, a partner's TCP candidate is never dialled, and hanging up on one
// side ends the other.

// GLib's headers come before Qt's: they use "signals" as a name, which Qt defines away.
#include <gst/gst.h>

#include "Calls/CallController.h"
#include "Calls/Gst/GstWebRTCStack.h"

#include "Support/Awaited.h"
#include "Support/MemoryKeychain.h"
#include "Support/StoreFixture.h"
#include "Support/TestPaths.h"
#include "Support/TrapListener.h"

#include "InProcessStandin.h"

#include <QSslCertificate>
#include <QTemporaryDir>
#include <QUdpSocket>
#include <QScopeGuard>
#include <QTest>

using namespace std::chrono_literals;

class tst_GstCall : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void videoCallBothWays();
    void audioCallEndedByTheCallee();
    void mutedMicrophoneSendsSilence();
    void remoteTcpCandidateIsNeverDialled_data();
    void remoteTcpCandidateIsNeverDialled();
    void desktopWithoutMicrophone();

private:
    struct Side
    {
        std::shared_ptr<GstWebRTCStack> stack;
        std::unique_ptr<ExposedStore> store;
        std::unique_ptr<CallController> call;
        qint64 receivedAudio() const
        {
            const auto peers = stack->peers();
            return peers.isEmpty() ? 0 : peers.last()->receivedAudioBuffers();
        }
        // The loudest sample of the next `buffers` decoded buffers of the other side's audio.
        double peakOfNext(int buffers) const
        {
            GstPeerConnection *peer = stack->peers().value(0);
            if (!peer)
                return -1;
            const qint64 start = peer->receivedAudioBuffers();
            peer->resetReceivedAudioPeak();
            if (!QTest::qWaitFor([&] { return peer->receivedAudioBuffers() >= start + buffers; }, TestTime::eventLimitMs()))
                return -1;
            return peer->receivedAudioPeak();
        }
    };
    // Caller and callee in an audio call that has connected, with audio arriving both ways.
    bool connectAudioCall(Side &caller, Side &callee);

    Side side(const QString &login, const QString &pattern);
    // The callee's look for the incoming call once the caller rings: the route that answers it.
    std::optional<CallRoute> incomingRoute(const CallController &caller, AppStore &store);

    QTemporaryDir m_home;
    std::unique_ptr<InProcessStandin> m_standin;
    std::shared_ptr<ServiceSession> m_session;
};

void tst_GstCall::initTestCase()
{
    m_standin = std::make_unique<InProcessStandin>(TestPaths::build(QStringLiteral("calls/standin-data")));
    QVERIFY2(m_standin->error().isEmpty(), qPrintable(m_standin->error()));
    m_session = std::make_shared<ServiceSession>();
    QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
    ssl.addCaCertificates(QSslCertificate::fromPath(m_standin->certificateFile()));
    m_session->setSslConfiguration(ssl);
}

tst_GstCall::Side tst_GstCall::side(const QString &login, const QString &pattern)
{
    GstWebRTCStack::Options options;
    options.testSources = true;
    options.loopbackOnly = true;
    options.audioSink = QStringLiteral("fakesink sync=true");
    options.testPattern = pattern;
    Side side;
    side.stack = std::make_shared<GstWebRTCStack>(options);
    side.store = std::make_unique<ExposedStore>(APIClient(APIConfiguration{m_standin->baseURL(), m_standin->apiKey()}, m_session),
                                                std::make_shared<MemoryKeychain>(), m_home.filePath(login));
    side.store->setSession(AccountSession{m_standin->token(login), m_standin->user(login)});
    side.call = std::make_unique<CallController>(side.stack);
    return side;
}

std::optional<CallRoute> tst_GstCall::incomingRoute(const CallController &caller, AppStore &store)
{
    // The service holds the call once it has answered the caller's start (the caller rings):
    // from then on the callee's first look finds it.
    const bool ringing = QTest::qWaitFor([&] { return caller.status() == QStringLiteral("Звоним…") || caller.ended(); },
                                         TestTime::eventLimitMs());
    if (!ringing || caller.ended())
        return std::nullopt;
    const JSONValue data = awaited(store.request(QStringLiteral("mobile/calls/incoming"), {}, "GET", std::nullopt, true));
    const JSONValue &call = data[QStringLiteral("call")];
    if (call.isObject() && call[QStringLiteral("id")].integer() >= 1)
        return CallRoute::answering(Record{call[QStringLiteral("id")].integer(), call});
    return std::nullopt;
}

bool tst_GstCall::connectAudioCall(Side &caller, Side &callee)
{
    caller.call->begin(CallRoute(callee.store->userID(), QStringLiteral("callee"), false), caller.store.get());
    const std::optional<CallRoute> route = incomingRoute(*caller.call, *callee.store);
    if (!route)
        return false;
    callee.call->begin(*route, callee.store.get());
    return QTest::qWaitFor([&] { return caller.call->connected() && callee.call->connected(); }, TestTime::eventLimitMs())
        && QTest::qWaitFor([&] { return caller.receivedAudio() > 10 && callee.receivedAudio() > 10; }, TestTime::eventLimitMs());
}

void tst_GstCall::videoCallBothWays()
{
    Side caller = side(QStringLiteral("demo"), QStringLiteral("smpte"));
    Side callee = side(QStringLiteral("lisenok"), QStringLiteral("ball"));
    const qint64 calleeID = callee.store->userID();
    caller.call->begin(CallRoute(calleeID, QStringLiteral("lisenok"), true), caller.store.get());
    QTRY_COMPARE_WITH_TIMEOUT(caller.call->status(), QStringLiteral("Звоним…"), 10000);

    const std::optional<CallRoute> route = incomingRoute(*caller.call, *callee.store);
    QVERIFY(route);
    QVERIFY(route->video);
    QCOMPARE(route->userID, caller.store->userID());
    callee.call->begin(*route, callee.store.get());

    QTRY_VERIFY_WITH_TIMEOUT(caller.call->connected() && callee.call->connected(), 30000);
    QCOMPARE(caller.call->status(), QStringLiteral("На связи"));
    QCOMPARE(callee.call->status(), QStringLiteral("На связи"));
    // Frames of the other side's camera, decoded, on both sides; the own previews run too.
    QTRY_VERIFY_WITH_TIMEOUT(caller.call->remoteVideo() && caller.call->remoteVideo()->framesShown() > 5, 20000);
    QTRY_VERIFY_WITH_TIMEOUT(callee.call->remoteVideo() && callee.call->remoteVideo()->framesShown() > 5, 20000);
    QVERIFY(caller.call->localVideo()->framesShown() > 0);
    QCOMPARE(caller.call->remoteVideo()->frame().width(), 640);
    QTRY_VERIFY_WITH_TIMEOUT(caller.receivedAudio() > 10 && callee.receivedAudio() > 10, 20000);
    QVERIFY(!caller.call->error());
    QVERIFY(!callee.call->error());

    // The caller's camera off: the callee sees black frames, the caller's capture goes on.
    const QPoint middle(320, 240);
    QVERIFY(qGray(callee.call->remoteVideo()->frame().pixel(middle)) > 40);
    caller.call->toggleCamera();
    QTRY_VERIFY_WITH_TIMEOUT(qGray(callee.call->remoteVideo()->frame().pixel(middle)) < 30, 10000);
    const int previewFrames = caller.call->localVideo()->framesShown();
    QTRY_VERIFY(caller.call->localVideo()->framesShown() > previewFrames + 3);
    caller.call->toggleCamera();
    QTRY_VERIFY_WITH_TIMEOUT(qGray(callee.call->remoteVideo()->frame().pixel(middle)) > 40, 10000);

    // The caller hangs up: the callee hears it from the service within a round.
    caller.call->finish();
    QTRY_VERIFY_WITH_TIMEOUT(callee.call->ended(), 10000);
    QVERIFY2(!callee.call->error(), qPrintable(callee.call->error().value_or(QString())));
    QCOMPARE(callee.call->status(), QStringLiteral("Звонок завершён"));
    QVERIFY(!callee.call->remoteVideo());
}

void tst_GstCall::audioCallEndedByTheCallee()
{
    Side caller = side(QStringLiteral("kapitan_volna"), QStringLiteral("smpte"));
    Side callee = side(QStringLiteral("demo"), QStringLiteral("ball"));
    caller.call->begin(CallRoute(callee.store->userID(), QStringLiteral("demo"), false), caller.store.get());
    const std::optional<CallRoute> route = incomingRoute(*caller.call, *callee.store);
    QVERIFY(route);
    QVERIFY(!route->video);
    callee.call->begin(*route, callee.store.get());
    QTRY_VERIFY_WITH_TIMEOUT(caller.call->connected() && callee.call->connected(), 30000);
    QTRY_VERIFY_WITH_TIMEOUT(caller.receivedAudio() > 10 && callee.receivedAudio() > 10, 20000);
    QVERIFY(!caller.call->remoteVideo());
    QVERIFY(!caller.call->localVideo());

    callee.call.reset(); // the call screen closes
    QTRY_VERIFY_WITH_TIMEOUT(caller.call->ended(), 10000);
    QVERIFY2(!caller.call->error(), qPrintable(caller.call->error().value_or(QString())));
    QCOMPARE(caller.call->status(), QStringLiteral("Звонок завершён"));
}

void tst_GstCall::mutedMicrophoneSendsSilence()
{
    Side caller = side(QStringLiteral("demo"), QStringLiteral("smpte"));
    Side callee = side(QStringLiteral("kapitan_volna"), QStringLiteral("ball"));
    QVERIFY(connectAudioCall(caller, callee));
    // The caller's test tone, as the callee decodes it (a sine at a fifth of full scale).
    QTRY_VERIFY_WITH_TIMEOUT(callee.peakOfNext(25) > 0.05, 20000);

    // Muted: what reaches the callee is silence, while audio keeps arriving.
    caller.call->toggleMute();
    QTRY_VERIFY_WITH_TIMEOUT(callee.peakOfNext(5) < 0.01, 20000);
    const double muted = callee.peakOfNext(50);
    QVERIFY2(muted >= 0 && muted < 0.01, qPrintable(QString::number(muted)));
    // The other way round the call is not muted.
    QVERIFY(caller.peakOfNext(25) > 0.05);

    caller.call->toggleMute();
    QTRY_VERIFY_WITH_TIMEOUT(callee.peakOfNext(25) > 0.05, 20000);
    caller.call->finish();
    QTRY_VERIFY_WITH_TIMEOUT(callee.call->ended(), 10000);
}

void tst_GstCall::remoteTcpCandidateIsNeverDialled_data()
{
    QTest::addColumn<bool>("inTheAnswer");
    QTest::newRow("trickled") << false;
    QTest::newRow("in the answer") << true;
}

void tst_GstCall::remoteTcpCandidateIsNeverDialled()
{
    QFETCH(bool, inTheAnswer);
    // The other side names a local listener as a TCP candidate of the highest priority, and a
    // socket of the test's own as a UDP one of the lowest: the agent checks pairs in priority
    // order, so once that socket hears a check, the TCP pair's turn has come and gone.
    TrapListener trap;
    QUdpSocket sentinel;
    QVERIFY(sentinel.bind(QHostAddress::LocalHost, 0));
    const QList<IceCandidate> hostile{
        {QStringLiteral("candidate:9 1 TCP 2130706431 127.0.0.1 %1 typ host tcptype passive").arg(trap.port()), 0, std::nullopt},
        {QStringLiteral("candidate:8 1 UDP 1 127.0.0.1 %1 typ host").arg(sentinel.localPort()), 0, std::nullopt}};

    GstWebRTCStack::Options options;
    options.testSources = true;
    options.loopbackOnly = true;
    options.audioSink = QStringLiteral("fakesink sync=true");
    GstWebRTCStack stack(options);
    std::unique_ptr<PeerConnection> ours = stack.createPeerConnection({});
    std::unique_ptr<PeerConnection> theirs = stack.createPeerConnection({});
    QVERIFY(ours && theirs);
    QVERIFY(ours->addAudioTrack(QStringLiteral("mivora-audio"), QStringLiteral("mivora-stream")));
    QVERIFY(theirs->addAudioTrack(QStringLiteral("mivora-audio"), QStringLiteral("mivora-stream")));
    const SessionDescription offer = awaited(ours->createOffer());
    awaited(ours->setLocalDescription(offer));
    awaited(theirs->setRemoteDescription(offer));
    SessionDescription answer = awaited(theirs->createAnswer());
    awaited(theirs->setLocalDescription(answer));
    // Only the hostile candidates reach our side; its own real ones go nowhere.
    if (inTheAnswer) {
        for (const IceCandidate &candidate : hostile)
            answer.sdp += QStringLiteral("a=") + candidate.sdp + QStringLiteral("\r\n");
    }
    awaited(ours->setRemoteDescription(answer));
    if (!inTheAnswer) {
        for (const IceCandidate &candidate : hostile)
            ours->addIceCandidate(candidate);
    }
    QTRY_VERIFY_WITH_TIMEOUT(sentinel.hasPendingDatagrams(), 20000);
    QCoreApplication::processEvents();
    QCOMPARE(trap.connections(), 0);
    ours->close();
    theirs->close();
}

void tst_GstCall::desktopWithoutMicrophone()
{
    GstWebRTCStack::Options options;
    options.audioSink = QStringLiteral("fakesink sync=true");
    auto stack = std::make_shared<GstWebRTCStack>(options);
    // No device provider is used: the system lists no audio input at all.
    GList *providers = gst_registry_get_feature_list(gst_registry_get(), GST_TYPE_DEVICE_PROVIDER_FACTORY);
    QList<QPair<GstPluginFeature *, guint>> ranks;
    for (GList *item = providers; item; item = item->next) {
        auto *feature = GST_PLUGIN_FEATURE(item->data);
        ranks.append({feature, gst_plugin_feature_get_rank(feature)});
        gst_plugin_feature_set_rank(feature, GST_RANK_NONE);
    }
    const auto restore = qScopeGuard([&] {
        for (const auto &[feature, rank] : ranks)
            gst_plugin_feature_set_rank(feature, rank);
        gst_plugin_feature_list_free(providers);
    });

    // Nothing was refused, so no setting is named.
    Side caller = side(QStringLiteral("demo"), QStringLiteral("smpte"));
    CallController call(stack);
    call.begin(CallRoute(m_standin->user(QStringLiteral("lisenok"))["id"].integer(), QStringLiteral("lisenok"), false),
               caller.store.get());
    QTRY_VERIFY_WITH_TIMEOUT(call.ended(), 10000);
    QCOMPARE(call.error(), std::optional(QStringLiteral("Микрофон недоступен.")));
    QCOMPARE(call.status(), QStringLiteral("Звонок прерван"));
    QVERIFY(stack->peers().isEmpty());
}

QTEST_MAIN(tst_GstCall)
#include "tst_GstCall.moc"
