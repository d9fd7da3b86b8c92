// Two real calls in one process: each side a CallController on GStreamer's webrtcbin with test
// sources, signalled through the stand-in service (in this process, over HTTPS on 127.0.0.1),
// media over loopback ICE. The call connects, audio and video arrive on both sides, and
// hanging up on one side ends the other.

#include "Calls/CallController.h"
#include "Calls/Gst/GstWebRTCStack.h"

#include "Support/Awaited.h"
#include "Support/MemoryKeychain.h"
#include "Support/StoreFixture.h"
#include "Support/TestPaths.h"

#include "InProcessStandin.h"

#include <QSslCertificate>
#include <QTemporaryDir>
#include <QDeadlineTimer>
#include <QTest>

using namespace std::chrono_literals;

class tst_GstCall : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void videoCallBothWays();
    void audioCallEndedByTheCallee();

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
    };

    Side side(const QString &login, const QString &pattern);
    // The callee's side of the incoming-call poll: the route that answers the waiting call.
    std::optional<CallRoute> incomingRoute(AppStore &store);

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

std::optional<CallRoute> tst_GstCall::incomingRoute(AppStore &store)
{
    QDeadlineTimer deadline(TestTime::eventLimit());
    while (!deadline.hasExpired()) {
        const JSONValue data = awaited(store.request(QStringLiteral("mobile/calls/incoming"), {}, "GET", std::nullopt, true));
        const JSONValue &call = data[QStringLiteral("call")];
        if (call.isObject() && call[QStringLiteral("id")].integer() >= 1)
            return CallRoute::answering(Record{call[QStringLiteral("id")].integer(), call});
        QTest::qWait(100);
    }
    return std::nullopt;
}

void tst_GstCall::videoCallBothWays()
{
    Side caller = side(QStringLiteral("demo"), QStringLiteral("smpte"));
    Side callee = side(QStringLiteral("lisenok"), QStringLiteral("ball"));
    const qint64 calleeID = callee.store->userID();
    caller.call->begin(CallRoute(calleeID, QStringLiteral("lisenok"), true), caller.store.get());
    QTRY_COMPARE_WITH_TIMEOUT(caller.call->status(), QStringLiteral("Звоним…"), 10000);

    const std::optional<CallRoute> route = incomingRoute(*callee.store);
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
    const std::optional<CallRoute> route = incomingRoute(*callee.store);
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

QTEST_MAIN(tst_GstCall)
#include "tst_GstCall.moc"
