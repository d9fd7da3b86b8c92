// Two real calls in one process: each side a CallController on GStreamer's webrtcbin with test
// sources, signalled through the stand-in service (in this process, over HTTPS on 127.0.0.1),
// media over loopback ICE. The call connects, audio and video arrive on both sides, a muted
// microphone sends silence, a side without a microphone still calls and answers (sending
// silence), a partner's TCP candidate is never taken, and hanging up on one side ends the other.

// GLib's headers come before Qt's: they use "signals" as a name, which Qt defines away.
#include <gst/gst.h>

#include "Calls/CallController.h"
#include "Calls/Gst/GstWebRTCStack.h"

#include "Core/SoundOutputs.h"
#include "Support/Awaited.h"
#include "Support/LibraryOutput.h"
#include "Support/MemoryKeychain.h"
#include "Support/StoreFixture.h"
#include "Support/TestPaths.h"
#include "Support/TrapListener.h"

#include "InProcessStandin.h"

#include <QSslCertificate>
#include <QTemporaryDir>
#include <QRegularExpression>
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
    void remoteTcpCandidateIsNeverTaken_data();
    void remoteTcpCandidateIsNeverTaken();
    void callWithoutMicrophone_data();
    void callWithoutMicrophone();
    void desktopWithoutDevices_data();
    void desktopWithoutDevices();
    void callIsQuietWithoutSoundOutput();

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

    // A side on test sources; without `microphone` the system lists no audio input.
    Side side(const QString &login, const QString &pattern, bool microphone = true);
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

tst_GstCall::Side tst_GstCall::side(const QString &login, const QString &pattern, bool microphone)
{
    GstWebRTCStack::Options options;
    options.testSources = true;
    options.noAudioInput = !microphone;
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

void tst_GstCall::remoteTcpCandidateIsNeverTaken_data()
{
    QTest::addColumn<QString>("where");
    QTest::addColumn<QString>("lead");
    // What may stand before a line: the description's parser skips spaces and tabs there.
    const QList<std::pair<const char *, QString>> leads{
        {"", QString()}, {"space-led", QStringLiteral(" ")}, {"tab-led", QStringLiteral("\t")}, {"spaces and a tab", QStringLiteral("  \t")}};
    for (const char *where : {"trickled", "answer", "offer"})
        for (const auto &[name, lead] : leads)
            QTest::newRow(QByteArray(where).append(' ').append(name).constData()) << QString::fromLatin1(where) << lead;
}

void tst_GstCall::remoteTcpCandidateIsNeverTaken()
{
    QFETCH(QString, where);
    QFETCH(QString, lead);
    // The other side names a local listener as a TCP candidate of the highest priority, and a
    // socket of the test's own as a UDP one of the lowest: the agent checks pairs in priority
    // order, so once that socket hears a check, the TCP pair's turn has come and gone.
    TrapListener trap;
    QUdpSocket sentinel;
    QVERIFY(sentinel.bind(QHostAddress::LocalHost, 0));
    const QString tcp = QStringLiteral("candidate:9 1 TCP 2130706431 127.0.0.1 %1 typ host tcptype passive").arg(trap.port());
    const QString udp = QStringLiteral("candidate:8 1 UDP 1 127.0.0.1 %1 typ host").arg(sentinel.localPort());
    // Only these reach our side; the other side's own candidates go nowhere.
    const QString lines = lead + QStringLiteral("a=") + tcp + QStringLiteral("\r\n") + QStringLiteral("a=") + udp + QStringLiteral("\r\n");

    GstWebRTCStack::Options options;
    options.testSources = true;
    options.loopbackOnly = true;
    options.audioSink = QStringLiteral("fakesink sync=true");
    GstWebRTCStack stack(options);
    std::unique_ptr<PeerConnection> ours = stack.createPeerConnection({});
    std::unique_ptr<PeerConnection> theirs = stack.createPeerConnection({});
    QVERIFY(ours && theirs);
    // The candidates webrtcbin itself is handed, by whichever side
    // (its type is there once a connection has made one).
    QStringList handed;
    const guint addCandidate = g_signal_lookup("add-ice-candidate", g_type_from_name("GstWebRTCBin"));
    QVERIFY(addCandidate != 0);
    const gulong hook = g_signal_add_emission_hook(
        addCandidate, 0,
        [](GSignalInvocationHint *, guint count, const GValue *values, gpointer data) -> gboolean {
            if (count > 2)
                static_cast<QStringList *>(data)->append(QString::fromUtf8(g_value_get_string(&values[2])));
            return TRUE;
        },
        &handed, nullptr);
    const auto unhook = qScopeGuard([&] { g_signal_remove_emission_hook(addCandidate, hook); });
    QVERIFY(ours->addAudioTrack(QStringLiteral("mivora-audio"), QStringLiteral("mivora-stream")));
    QVERIFY(theirs->addAudioTrack(QStringLiteral("mivora-audio"), QStringLiteral("mivora-stream")));
    if (where == QLatin1String("offer")) {
        SessionDescription offer = awaited(theirs->createOffer());
        awaited(theirs->setLocalDescription(offer));
        offer.sdp += lines;
        awaited(ours->setRemoteDescription(offer));
        const SessionDescription answer = awaited(ours->createAnswer());
        awaited(ours->setLocalDescription(answer));
    } else {
        const SessionDescription offer = awaited(ours->createOffer());
        awaited(ours->setLocalDescription(offer));
        awaited(theirs->setRemoteDescription(offer));
        SessionDescription answer = awaited(theirs->createAnswer());
        awaited(theirs->setLocalDescription(answer));
        if (where == QLatin1String("answer"))
            answer.sdp += lines;
        awaited(ours->setRemoteDescription(answer));
        if (where == QLatin1String("trickled")) {
            ours->addIceCandidate({lead + tcp, 0, std::nullopt});
            ours->addIceCandidate({lead + QStringLiteral("a=") + tcp, 0, std::nullopt});
            ours->addIceCandidate({udp, 0, std::nullopt});
        }
    }
    QTRY_VERIFY_WITH_TIMEOUT(sentinel.hasPendingDatagrams(), 20000);
    QCoreApplication::processEvents();
    QCOMPARE(trap.connections(), 0);
    // What the stack holds of the other side's description has the UDP candidate and no other.
    const QString held = static_cast<GstPeerConnection *>(ours.get())->remoteDescription();
    const QRegularExpression tcpValue(QStringLiteral("candidate:\\S+ +\\S+ +tcp"), QRegularExpression::CaseInsensitiveOption);
    QVERIFY2(!held.contains(tcpValue), qPrintable(held));
    if (where != QLatin1String("trickled"))
        QVERIFY2(held.contains(QStringLiteral("a=") + udp), qPrintable(held));
    // Trickled ones reach webrtcbin as they are handed over: none of another transport gets there.
    for (const QString &candidate : handed)
        QVERIFY2(!candidate.contains(tcpValue), qPrintable(candidate));
    if (where == QLatin1String("trickled"))
        QVERIFY2(handed.contains(QStringLiteral("a=") + udp), qPrintable(handed.join(u'\n')));
    ours->close();
    theirs->close();
}

void tst_GstCall::callWithoutMicrophone_data()
{
    QTest::addColumn<bool>("answering");
    QTest::addColumn<bool>("video");
    QTest::newRow("placing an audio call") << false << false;
    QTest::newRow("placing a video call") << false << true;
    QTest::newRow("answering a video call") << true << true;
}

void tst_GstCall::callWithoutMicrophone()
{
    QFETCH(bool, answering);
    QFETCH(bool, video);
    Side caller = side(QStringLiteral("demo"), QStringLiteral("smpte"), answering);
    Side callee = side(QStringLiteral("lisenok"), QStringLiteral("ball"), !answering);
    Side &quiet = answering ? callee : caller;
    Side &other = answering ? caller : callee;
    caller.call->begin(CallRoute(callee.store->userID(), QStringLiteral("lisenok"), video), caller.store.get());
    const std::optional<CallRoute> route = incomingRoute(*caller.call, *callee.store);
    QVERIFY2(route, qPrintable(caller.call->error().value_or(QString())));
    callee.call->begin(*route, callee.store.get());
    QTRY_VERIFY_WITH_TIMEOUT(caller.call->connected() && callee.call->connected(), 30000);
    QVERIFY2(!quiet.call->error(), qPrintable(quiet.call->error().value_or(QString())));
    QCOMPARE(quiet.call->notice(), QStringLiteral("Микрофон недоступен."));
    QVERIFY(!quiet.call->microphoneAvailable());
    QVERIFY(!quiet.call->muted());
    QVERIFY(other.call->notice().isEmpty());

    // The other side gets the audio track all the same, and it is silence; the side without a
    // microphone hears the other's tone.
    QTRY_VERIFY_WITH_TIMEOUT(other.receivedAudio() > 10 && quiet.receivedAudio() > 10, 20000);
    const double silence = other.peakOfNext(50);
    QVERIFY2(silence >= 0 && silence < 0.01, qPrintable(QString::number(silence)));
    QTRY_VERIFY_WITH_TIMEOUT(quiet.peakOfNext(25) > 0.05, 20000);
    if (video) {
        QTRY_VERIFY_WITH_TIMEOUT(other.call->remoteVideo() && other.call->remoteVideo()->framesShown() > 5, 20000);
        QTRY_VERIFY_WITH_TIMEOUT(quiet.call->remoteVideo() && quiet.call->remoteVideo()->framesShown() > 5, 20000);
    }

    quiet.call->finish();
    QTRY_VERIFY_WITH_TIMEOUT(other.call->ended(), 10000);
    QVERIFY2(!other.call->error(), qPrintable(other.call->error().value_or(QString())));
}

// A call as the app makes it (its own audio sink) on a machine that may lack any sound output: the
// sound and network libraries print nothing of their own; the app says once what is missing.
void tst_GstCall::callIsQuietWithoutSoundOutput()
{
    LibraryOutput output("mivora.media");
    Side caller = side(QStringLiteral("demo"), QStringLiteral("smpte"));
    Side callee = side(QStringLiteral("lisenok"), QStringLiteral("ball"));
    for (Side *each : {&caller, &callee}) {
        GstWebRTCStack::Options options;
        options.testSources = true;
        options.loopbackOnly = true;
        each->stack = std::make_shared<GstWebRTCStack>(options);
        each->call = std::make_unique<CallController>(each->stack);
    }
    QVERIFY(connectAudioCall(caller, callee));
    // What libnice says at every call where the STUN server's name does not resolve.
    for (int i = 0; i < 2; ++i)
        g_log("libnice", G_LOG_LEVEL_WARNING, "Agent: 0x1: s:1: Can't resolve STUN server: Error resolving “stun.invalid”");
    caller.call->finish();
    QTRY_VERIFY_WITH_TIMEOUT(callee.call->ended(), 10000);

    const QByteArray printed = output.stderrText();
    for (const char *noise : {"ALSA lib", "AL lib", "libnice", "STUN"})
        QVERIFY2(!printed.contains(noise), printed.constData());
    const QStringList told = output.messages(QtInfoMsg);
    QCOMPARE(told.filter(QStringLiteral("STUN")).size(), 1);
    QCOMPARE(told.filter(QStringLiteral("no sound output")).size(), SoundOutputs::probe().any() ? 0 : 1);
}

void tst_GstCall::desktopWithoutDevices_data()
{
    QTest::addColumn<bool>("video");
    QTest::newRow("audio call") << false;
    QTest::newRow("video call") << true;
}

void tst_GstCall::desktopWithoutDevices()
{
    QFETCH(bool, video);
    // No device provider is used: the system lists no audio input and no camera at all.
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

    // The real sources, as the app uses them.
    GstWebRTCStack::Options options;
    options.loopbackOnly = true;
    options.audioSink = QStringLiteral("fakesink sync=true");
    Side caller = side(QStringLiteral("demo"), QStringLiteral("smpte"));
    caller.stack = std::make_shared<GstWebRTCStack>(options);
    caller.call = std::make_unique<CallController>(caller.stack);
    Side callee = side(QStringLiteral("lisenok"), QStringLiteral("ball"));
    caller.call->begin(CallRoute(callee.store->userID(), QStringLiteral("lisenok"), video), caller.store.get());

    if (video) {
        // A missing camera still fails a video call, before the service hears of it.
        QTRY_VERIFY_WITH_TIMEOUT(caller.call->ended(), 10000);
        QCOMPARE(caller.call->error(), std::optional(QStringLiteral("Камера недоступна.")));
        QCOMPARE(caller.call->status(), QStringLiteral("Звонок прерван"));
        QCOMPARE(caller.call->callID(), 0);
        QVERIFY(caller.stack->peers().isEmpty());
        return;
    }
    // A missing microphone is no refusal: the call is made, and the callee hears silence.
    const std::optional<CallRoute> route = incomingRoute(*caller.call, *callee.store);
    QVERIFY2(route, qPrintable(caller.call->error().value_or(QString())));
    callee.call->begin(*route, callee.store.get());
    QTRY_VERIFY_WITH_TIMEOUT(caller.call->connected() && callee.call->connected(), 30000);
    QCOMPARE(caller.call->notice(), QStringLiteral("Микрофон недоступен."));
    QVERIFY(!caller.call->error());
    QTRY_VERIFY_WITH_TIMEOUT(callee.receivedAudio() > 10, 20000);
    const double silence = callee.peakOfNext(50);
    QVERIFY2(silence >= 0 && silence < 0.01, qPrintable(QString::number(silence)));
    caller.call->finish();
    QTRY_VERIFY_WITH_TIMEOUT(callee.call->ended(), 10000);
}

QTEST_MAIN(tst_GstCall)
#include "tst_GstCall.moc"
