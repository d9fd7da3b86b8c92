// Mivora's call stack against a browser's RTCPeerConnection: Mivora (webrtcbin, test sources)
// calls, headless Chromium (fake camera and microphone) answers, both signalled through the
// stand-in service. A page served here over plain http from 127.0.0.1 (a secure context for
// the browser) reaches the stand-in through this test, which adds the callee's token; the page
// reports what it receives on the browser's console.

#include "Calls/CallController.h"
#include "Calls/Gst/GstWebRTCStack.h"

#include "InProcessStandin.h"
#include "Support/MemoryKeychain.h"
#include "Support/StoreFixture.h"
#include "Support/TestPaths.h"

#include <QHttpServer>
#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QProcess>
#include <QRegularExpression>
#include <QSslCertificate>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QUrlQuery>

namespace {

// The callee's side in the browser: waits for the call, answers it, trades candidates and
// reports the bytes of audio and the video frames it decoded.
const char kPage[] = R"HTML(<!DOCTYPE html>
<html><body><script>
const log = (...parts) => console.log('CALLPAGE ' + parts.join(' '));
const sleep = ms => new Promise(done => setTimeout(done, ms));
async function api(path, body) {
  const options = body ? {method: 'POST', headers: {'Content-Type': 'application/json'}, body: JSON.stringify(body)} : {};
  const reply = await fetch('/api/' + path, options);
  return (await reply.json()).data;
}
(async () => {
  let call = null;
  while (!call) {
    const data = await api('mobile/calls/incoming');
    if (data && data.call && data.call.id) call = data.call; else await sleep(200);
  }
  const base = 'mobile/calls/' + call.id;
  const state = await api(base);
  const media = await navigator.mediaDevices.getUserMedia({audio: true, video: true});
  const peer = new RTCPeerConnection({iceServers: []});
  media.getTracks().forEach(track => peer.addTrack(track, media));
  peer.onicecandidate = event => {
    if (event.candidate && event.candidate.candidate)
      api(base + '/signal', {type: 'ice', payload: {candidate: event.candidate.candidate,
          sdp_mid: event.candidate.sdpMid, sdp_mline_index: event.candidate.sdpMLineIndex}});
  };
  peer.oniceconnectionstatechange = () => log('ice', peer.iceConnectionState);
  await peer.setRemoteDescription({type: 'offer', sdp: state.call.offer_sdp});
  await peer.setLocalDescription(await peer.createAnswer());
  await api(base + '/accept', {answer: peer.localDescription.sdp});
  let cursor = 0;
  for (;;) {
    const signals = await api(base + '/signals?after=' + cursor);
    for (const item of (signals && signals.items) || []) {
      cursor = Math.max(cursor, item.id);
      try { await peer.addIceCandidate({candidate: item.payload.candidate, sdpMLineIndex: item.payload.sdp_mline_index}); }
      catch (error) { log('candidate-error', error); }
    }
    let audio = 0, frames = 0;
    (await peer.getStats()).forEach(report => {
      if (report.type === 'inbound-rtp' && report.kind === 'audio') audio = report.bytesReceived || 0;
      if (report.type === 'inbound-rtp' && report.kind === 'video') frames = report.framesDecoded || 0;
    });
    log('stats', audio, frames);
    await sleep(300);
  }
})().catch(error => log('error', error));
</script></body></html>
)HTML";

} // namespace

class tst_BrowserCall : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void mivoraCallsTheBrowser();

private:
    void proxy(const QHttpServerRequest &request, QHttpServerResponder &&responder);

    QString m_chromium;
    QTemporaryDir m_home;
    std::unique_ptr<InProcessStandin> m_standin;
    std::shared_ptr<ServiceSession> m_session;
    QHttpServer m_page;
    quint16 m_pagePort = 0;
    QString m_calleeToken;
    QProcess m_browser;
};

void tst_BrowserCall::initTestCase()
{
    m_chromium = QStandardPaths::findExecutable(QStringLiteral("chromium"));
    if (m_chromium.isEmpty())
        QSKIP("Debian's chromium is not installed (apt-get install chromium)");
    m_standin = std::make_unique<InProcessStandin>(TestPaths::build(QStringLiteral("calls/standin-data")));
    QVERIFY2(m_standin->error().isEmpty(), qPrintable(m_standin->error()));
    m_session = std::make_shared<ServiceSession>();
    QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
    ssl.addCaCertificates(QSslCertificate::fromPath(m_standin->certificateFile()));
    m_session->setSslConfiguration(ssl);
    m_calleeToken = m_standin->token(QStringLiteral("lisenok"));

    m_page.setMissingHandler([this](const QHttpServerRequest &request, QHttpServerResponder &&responder) {
        if (request.url().path().startsWith(QLatin1String("/api/")))
            proxy(request, std::move(responder));
        else
            responder.write(QByteArray(kPage), "text/html; charset=utf-8");
    });
    m_pagePort = m_page.listen(QHostAddress::LocalHost, 0);
    QVERIFY(m_pagePort != 0);
}

void tst_BrowserCall::cleanupTestCase()
{
    if (m_browser.state() != QProcess::NotRunning) {
        m_browser.kill();
        m_browser.waitForFinished(5000);
    }
}

void tst_BrowserCall::proxy(const QHttpServerRequest &request, QHttpServerResponder &&responder)
{
    const APIClient client(APIConfiguration{m_standin->baseURL(), m_standin->apiKey()}, m_session);
    QMap<QString, QString> query;
    for (const auto &[name, value] : QUrlQuery(request.url()).queryItems(QUrl::FullyDecoded))
        query.insert(name, value);
    const bool post = request.method() == QHttpServerRequest::Method::Post;
    HTTPRequest forwarded = client.makeRequest(request.url().path().mid(5), query, post ? "POST" : "GET", m_calleeToken);
    if (post)
        forwarded.setBody(request.body(), "application/json; charset=utf-8");
    // Answered when the stand-in has answered.
    auto held = std::make_shared<QHttpServerResponder>(std::move(responder));
    detach([client, forwarded, held]() -> QCoro::Task<void> {
        try {
            const HTTPReply reply = co_await client.session().send(forwarded);
            held->write(reply.body, "application/json",
                        QHttpServerResponder::StatusCode(reply.response.statusCode.value_or(502)));
        } catch (...) {
            held->write(QHttpServerResponder::StatusCode::BadGateway);
        }
    });
}

void tst_BrowserCall::mivoraCallsTheBrowser()
{
    QTemporaryDir profile;
    m_browser.setProcessChannelMode(QProcess::SeparateChannels);
    m_browser.start(m_chromium, {QStringLiteral("--headless=new"), QStringLiteral("--no-sandbox"),
                                 QStringLiteral("--user-data-dir=") + profile.path(),
                                 QStringLiteral("--use-fake-device-for-media-stream"), QStringLiteral("--use-fake-ui-for-media-stream"),
                                 QStringLiteral("--allow-loopback-in-peer-connection"),
                                 QStringLiteral("--autoplay-policy=no-user-gesture-required"),
                                 QStringLiteral("--enable-logging=stderr"), QStringLiteral("--v=0"), QStringLiteral("--log-level=0"),
                                 QStringLiteral("http://127.0.0.1:%1/").arg(m_pagePort)});
    QVERIFY2(m_browser.waitForStarted(10000), qPrintable(m_browser.errorString()));

    GstWebRTCStack::Options options;
    options.testSources = true;
    options.loopbackOnly = true;
    options.audioSink = QStringLiteral("fakesink sync=true");
    auto stack = std::make_shared<GstWebRTCStack>(options);
    ExposedStore caller(APIClient(APIConfiguration{m_standin->baseURL(), m_standin->apiKey()}, m_session),
                        std::make_shared<MemoryKeychain>(), m_home.filePath(QStringLiteral("demo")));
    caller.setSession(AccountSession{m_standin->token(QStringLiteral("demo")), m_standin->user(QStringLiteral("demo"))});
    CallController call(stack);
    call.begin(CallRoute(m_standin->user(QStringLiteral("lisenok"))["id"].integer(), QStringLiteral("lisenok"), true), &caller);

    // What the page reports, from the browser's log.
    qint64 audioBytes = 0;
    int framesDecoded = 0;
    QString console;
    const QRegularExpression stats(QStringLiteral("CALLPAGE stats (\\d+) (\\d+)"));
    connect(&m_browser, &QProcess::readyReadStandardError, this, [&] {
        const QString text = QString::fromUtf8(m_browser.readAllStandardError());
        for (const QString &line : text.split(u'\n')) {
            if (!line.contains(QLatin1String("CALLPAGE")))
                continue;
            console += line + u'\n';
            const QRegularExpressionMatch match = stats.match(line);
            if (match.hasMatch()) {
                audioBytes = match.captured(1).toLongLong();
                framesDecoded = match.captured(2).toInt();
            }
        }
    });

    QTRY_VERIFY2_WITH_TIMEOUT(call.connected(), qPrintable(console + call.status() + call.error().value_or(QString())), 60000);
    QTRY_VERIFY2_WITH_TIMEOUT(audioBytes > 2000 && framesDecoded > 5, qPrintable(console), 30000);
    QTRY_VERIFY_WITH_TIMEOUT(call.remoteVideo() && call.remoteVideo()->framesShown() > 5, 30000);
    QTRY_VERIFY_WITH_TIMEOUT(!stack->peers().isEmpty() && stack->peers().last()->receivedAudioBuffers() > 10, 30000);
    QVERIFY(!call.error());
    call.finish();
}

QTEST_MAIN(tst_BrowserCall)
#include "tst_BrowserCall.moc"
