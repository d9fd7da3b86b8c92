// Mivora's call stack against a browser's RTCPeerConnection: Mivora (webrtcbin, test sources)
// calls, headless Chromium (fake camera and microphone) answers, both signalled through the
// stand-in service. A page served here over plain http from 127.0.0.1 (a secure context for
// the browser) reaches the stand-in through this test, which adds the callee's token; the page
// reports what it receives on the browser's console.

#include "Calls/CallController.h"
#include "Calls/Gst/GstWebRTCStack.h"

#include "InProcessStandin.h"
#include "Support/Awaited.h"
#include "Support/ChildProcess.h"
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
#include <QTcpSocket>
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
const params = new URLSearchParams(location.search);
async function api(path, body) {
  const options = body ? {method: 'POST', headers: {'Content-Type': 'application/json'}, body: JSON.stringify(body)} : {};
  const reply = await fetch('/api/' + path, options);
  return (await reply.json()).data;
}
(async () => {
  const media = await navigator.mediaDevices.getUserMedia({audio: true, video: true});
  const peer = new RTCPeerConnection({iceServers: []});
  media.getTracks().forEach(track => peer.addTrack(track, media));
  let base = null;
  const own = [];
  const post = candidate => api(base + '/signal', {type: 'ice', payload: {candidate: candidate.candidate,
      sdp_mid: candidate.sdpMid, sdp_mline_index: candidate.sdpMLineIndex}});
  peer.onicecandidate = event => {
    if (!event.candidate || !event.candidate.candidate) return;
    if (base) post(event.candidate); else own.push(event.candidate);
  };
  peer.oniceconnectionstatechange = () => log('ice', peer.iceConnectionState);
  let described = false;
  if (params.get('role') === 'caller') {
    // The browser calls: its offer goes with the start request, the answer comes with the call state.
    await peer.setLocalDescription(await peer.createOffer());
    const started = await api('mobile/calls/start', {callee_id: Number(params.get('callee')),
        offer: peer.localDescription.sdp, call_type: 'video'});
    base = 'mobile/calls/' + started.call_id;
  } else {
    let call = null;
    while (!call) {
      const data = await api('mobile/calls/incoming');
      if (data && data.call && data.call.id) call = data.call; else await sleep(200);
    }
    base = 'mobile/calls/' + call.id;
    const state = await api(base);
    await peer.setRemoteDescription({type: 'offer', sdp: state.call.offer_sdp});
    described = true;
    await peer.setLocalDescription(await peer.createAnswer());
    await api(base + '/accept', {answer: peer.localDescription.sdp});
  }
  own.splice(0).forEach(post);
  let cursor = 0;
  const theirs = [];
  for (;;) {
    if (!described) {
      const state = await api(base);
      if (state.call.answer_sdp) {
        await peer.setRemoteDescription({type: 'answer', sdp: state.call.answer_sdp});
        described = true;
      }
    }
    const signals = await api(base + '/signals?after=' + cursor);
    for (const item of (signals && signals.items) || []) {
      cursor = Math.max(cursor, item.id);
      theirs.push({candidate: item.payload.candidate, sdpMLineIndex: item.payload.sdp_mline_index});
    }
    while (described && theirs.length) {
      try { await peer.addIceCandidate(theirs.shift()); } catch (error) { log('candidate-error', error); }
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
    void theBrowserCallsMivora();

private:
    // Opens the page in a fresh headless browser; its reports land in m_audioBytes, m_framesDecoded.
    void openBrowser(const QString &query);
    void closeBrowser();
    // Builds a store signed in as the given login, with a fresh in-memory keychain and a folder of
    // its own under m_home.
    std::unique_ptr<ExposedStore> store(const QString &login);
    std::shared_ptr<GstWebRTCStack> stack();
    void checkMedia(CallController &call, GstWebRTCStack &stack);

    void proxy(const QHttpServerRequest &request, QHttpServerResponder &&responder);

    // Left empty when no browser is found, and then the whole case is skipped.
    QString m_chromium;
    QTemporaryDir m_home;
    std::unique_ptr<InProcessStandin> m_standin;
    std::shared_ptr<ServiceSession> m_session;
    QHttpServer m_page;
    // Chosen by the system; 0 means the page server could not listen.
    quint16 m_pagePort = 0;
    // Every proxied request carries this token, whichever role the page plays, so the browser
    // always acts as the same user.
    QString m_calleeToken;
    QProcess m_browser;
    // One profile folder, reused by both browser runs.
    QTemporaryDir m_profile;
    // These hold the latest figures parsed from the page's stats line. They are cumulative counts
    // reported by the page and are not summed here; openBrowser resets them.
    qint64 m_audioBytes = 0;
    int m_framesDecoded = 0;
    // Every CALLPAGE line seen so far, printed when a wait fails.
    QString m_console;
};

void tst_BrowserCall::initTestCase()
{
    // findExecutable searches PATH; without the browser nothing in this case can run.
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
    // Port 0 asks for a free port on loopback; listen returns 0 on failure, which is checked next.
    m_pagePort = m_page.listen(QHostAddress::LocalHost, 0);
    QVERIFY(m_pagePort != 0);
}

void tst_BrowserCall::cleanupTestCase()
{
    // Kills the browser even when a test function failed before reaching its own closeBrowser.
    closeBrowser();
}

void tst_BrowserCall::closeBrowser()
{
    // The kill is followed by a wait of up to 5 s, so that the process is gone before openBrowser
    // starts another one on the same profile.
    if (m_browser.state() != QProcess::NotRunning) {
        m_browser.kill();
        m_browser.waitForFinished(5000);
    }
}

void tst_BrowserCall::proxy(const QHttpServerRequest &request, QHttpServerResponder &&responder)
{
    const APIClient client(APIConfiguration{m_standin->baseURL(), m_standin->apiKey()}, m_session);
    QMap<QString, QString> query;
    // Decoded query items become a map; for a repeated name QMap::insert keeps the last value.
    for (const auto &[name, value] : QUrlQuery(request.url()).queryItems(QUrl::FullyDecoded))
        query.insert(name, value);
    const bool post = request.method() == QHttpServerRequest::Method::Post;
    HTTPRequest forwarded = client.makeRequest(request.url().path().mid(5), query, post ? "POST" : "GET", m_calleeToken);
    if (post)
        forwarded.setBody(request.body(), "application/json; charset=utf-8");
    // Answered when the stand-in has answered, and only while the browser still listens: a
    // responder whose socket has gone must be neither written to nor destroyed, so it is left.
    const QPointer<QTcpSocket> socket = responder.socket();
    auto *held = new QHttpServerResponder(std::move(responder));
    // detach does not wait for the coroutine, so the handler returns at once and the page's other
    // polls are served meanwhile.
    detach([client, forwarded, held, socket]() -> QCoro::Task<void> {
        HTTPReply reply;
        bool answered = true;
        try {
            // A send that throws is answered with 502 below.
            reply = co_await client.session().send(forwarded);
        } catch (...) {
            answered = false;
        }
        if (!socket || socket->state() != QAbstractSocket::ConnectedState)
            co_return;
        if (answered)
            held->write(reply.body, "application/json", QHttpServerResponder::StatusCode(reply.response.statusCode.value_or(502)));
        else
            held->write(QHttpServerResponder::StatusCode::BadGateway);
        delete held;
    });
}

// Resets the figures and drops the previous run's stderr connection, so that only this process's
// lines update them.
void tst_BrowserCall::openBrowser(const QString &query)
{
    closeBrowser();
    m_audioBytes = 0;
    m_framesDecoded = 0;
    m_console.clear();
    m_browser.disconnect(this);
    // Captures the audio bytes and then the frame count from lines that the page logs as "CALLPAGE
    // stats <bytes> <frames>".
    static const QRegularExpression stats(QStringLiteral("CALLPAGE stats (\\d+) (\\d+)"));
    connect(&m_browser, &QProcess::readyReadStandardError, this, [this] {
        // With --enable-logging=stderr the browser writes console messages to stderr; only lines
        // containing CALLPAGE are kept.
        for (const QString &line : QString::fromUtf8(m_browser.readAllStandardError()).split(u'\n')) {
            if (!line.contains(QLatin1String("CALLPAGE")))
                continue;
            m_console += line + u'\n';
            const QRegularExpressionMatch match = stats.match(line);
            if (match.hasMatch()) {
                m_audioBytes = match.captured(1).toLongLong();
                m_framesDecoded = match.captured(2).toInt();
            }
        }
    });
    ChildProcess::endWithTest(m_browser);
    m_browser.start(m_chromium, {QStringLiteral("--headless=new"), QStringLiteral("--no-sandbox"),
                                 QStringLiteral("--user-data-dir=") + m_profile.path(),
                                 QStringLiteral("--use-fake-device-for-media-stream"), QStringLiteral("--use-fake-ui-for-media-stream"),
                                 QStringLiteral("--allow-loopback-in-peer-connection"),
                                 QStringLiteral("--autoplay-policy=no-user-gesture-required"),
                                 QStringLiteral("--enable-logging=stderr"), QStringLiteral("--v=0"), QStringLiteral("--log-level=0"),
                                 QStringLiteral("http://127.0.0.1:%1/?%2").arg(m_pagePort).arg(query)});
    // waitForStarted only shows that the process launched; the media checks wait for the page
    // itself.
    QVERIFY2(m_browser.waitForStarted(TestTime::eventLimitMs()), qPrintable(m_browser.errorString()));
}

std::unique_ptr<ExposedStore> tst_BrowserCall::store(const QString &login)
{
    auto made = std::make_unique<ExposedStore>(APIClient(APIConfiguration{m_standin->baseURL(), m_standin->apiKey()}, m_session),
                                               std::make_shared<MemoryKeychain>(), m_home.filePath(login));
    made->setSession(AccountSession{m_standin->token(login), m_standin->user(login)});
    return made;
}

std::shared_ptr<GstWebRTCStack> tst_BrowserCall::stack()
{
    // The stack uses test sources, loopback only, and plays audio into a fakesink with sync=true,
    // so buffers are consumed at the pace of the clock.
    GstWebRTCStack::Options options;
    options.testSources = true;
    options.loopbackOnly = true;
    options.audioSink = QStringLiteral("fakesink sync=true");
    return std::make_shared<GstWebRTCStack>(options);
}

void tst_BrowserCall::checkMedia(CallController &call, GstWebRTCStack &stack)
{
    // Allows up to 60 s for the connection; if it fails, the message joins the browser's console
    // lines, the status and any error.
    QTRY_VERIFY2_WITH_TIMEOUT(call.connected(), qPrintable(m_console + call.status() + call.error().value_or(QString())), 60000);
    // Both ways: the browser decodes our audio and video, we decode the browser's.
    QTRY_VERIFY2_WITH_TIMEOUT(m_audioBytes > 2000 && m_framesDecoded > 5, qPrintable(m_console), 30000);
    QTRY_VERIFY_WITH_TIMEOUT(call.remoteVideo() && call.remoteVideo()->framesShown() > 5, 30000);
    // Audio received by the app is counted on the newest peer of the stack.
    QTRY_VERIFY_WITH_TIMEOUT(!stack.peers().isEmpty() && stack.peers().last()->receivedAudioBuffers() > 10, 30000);
    QVERIFY(!call.error());
}

void tst_BrowserCall::mivoraCallsTheBrowser()
{
    openBrowser(QStringLiteral("role=callee"));
    auto caller = store(QStringLiteral("demo"));
    auto callStack = stack();
    CallController call(callStack);
    call.begin(CallRoute(m_standin->user(QStringLiteral("lisenok"))["id"].integer(), QStringLiteral("lisenok"), true), caller.get());
    checkMedia(call, *callStack);
    call.finish();
    closeBrowser();
}

void tst_BrowserCall::theBrowserCallsMivora()
{
    auto callee = store(QStringLiteral("demo"));
    // The browser starts only after the callee store exists, and its query names the callee's user
    // id so that the page can start the call to it.
    openBrowser(QStringLiteral("role=caller&callee=%1").arg(callee->userID()));
    std::optional<Record> incoming;
    // Polls for incoming calls through the callee's own store until a call with an id of 1 or more
    // appears; QTRY runs the lambda again on every attempt.
    QTRY_VERIFY_WITH_TIMEOUT(([&] {
        const JSONValue data = awaited(callee->request(QStringLiteral("mobile/calls/incoming"), {}, "GET", std::nullopt, true));
        const JSONValue &ringing = data[QStringLiteral("call")];
        if (ringing[QStringLiteral("id")].integer() >= 1)
            incoming = Record{ringing[QStringLiteral("id")].integer(), ringing};
        return incoming.has_value();
    }()), 30000);
    auto callStack = stack();
    CallController call(callStack);
    // The answering route is built from the ringing call's record.
    call.begin(CallRoute::answering(*incoming), callee.get());
    checkMedia(call, *callStack);
    call.finish();
    closeBrowser();
}

QTEST_MAIN(tst_BrowserCall)
#include "tst_BrowserCall.moc"
