// The stand-in's call signalling as the service: who may start, read, accept and signal a call,
// what each side reads of the other, and what it refuses.

#include "Core/Service/APIError.h"
#include "Data/AppStore.h"

#include "InProcessStandin.h"
#include "Support/Awaited.h"
#include "Support/MemoryKeychain.h"
#include "Support/StoreFixture.h"
#include "Support/TestPaths.h"

#include <QSslCertificate>
#include <QTemporaryDir>
#include <QTest>

class tst_CallRelay : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void relaysBetweenTheTwoSidesOnly();
    void refusesBadStarts_data();
    void refusesBadStarts();

private:
    // Builds a store already signed in as the given login, so a test can act as that user without
    // going through sign-in.
    std::unique_ptr<ExposedStore> store(const QString &login);
    // The reply's data, or the service's status for a refusal.
    std::pair<int, JSONValue> call(AppStore &store, const QString &path, std::optional<RequestBody> body = std::nullopt,
                                   QMap<QString, QString> query = {});

    // Each login gets its own directory in here. The directory and everything in it go away when
    // the test object is destroyed.
    QTemporaryDir m_home;
    std::unique_ptr<InProcessStandin> m_standin;
    // Shared by every store, so the certificate trust set up in initTestCase applies to all of
    // their requests.
    std::shared_ptr<ServiceSession> m_session;
};

void tst_CallRelay::initTestCase()
{
    m_standin = std::make_unique<InProcessStandin>(TestPaths::build(QStringLiteral("calls/standin-data")));
    QVERIFY2(m_standin->error().isEmpty(), qPrintable(m_standin->error()));
    m_session = std::make_shared<ServiceSession>();
    QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
    ssl.addCaCertificates(QSslCertificate::fromPath(m_standin->certificateFile()));
    m_session->setSslConfiguration(ssl);
}

std::unique_ptr<ExposedStore> tst_CallRelay::store(const QString &login)
{
    // Every store gets a fresh in-memory keychain and its own path under m_home, so stored data
    // never crosses from one login to another.
    auto made = std::make_unique<ExposedStore>(APIClient(APIConfiguration{m_standin->baseURL(), m_standin->apiKey()}, m_session),
                                               std::make_shared<MemoryKeychain>(), m_home.filePath(login));
    made->setSession(AccountSession{m_standin->token(login), m_standin->user(login)});
    return made;
}

std::pair<int, JSONValue> tst_CallRelay::call(AppStore &store, const QString &path, std::optional<RequestBody> body,
                                              QMap<QString, QString> query)
{
    // A body makes the request a POST and no body makes it a GET. 200 stands for any success,
    // because the real code is not read. A refusal arrives as APIError and is turned into its
    // status and message, so tests compare codes instead of catching.
    try {
        return {200, awaited(store.request(path, query, body ? "POST" : "GET", body, true))};
    } catch (const APIError &error) {
        return {error.statusCode(), JSONValue(QString::fromUtf8(error.what()))};
    }
}

void tst_CallRelay::relaysBetweenTheTwoSidesOnly()
{
    auto demo = store(QStringLiteral("demo"));
    auto fox = store(QStringLiteral("lisenok"));
    auto stranger = store(QStringLiteral("kapitan_volna"));

    // The callee is given by user id, read from fox's signed-in session.
    const auto [started, start] = call(*demo, QStringLiteral("mobile/calls/start"),
                                       RequestBody{{"callee_id", fox->userID()}, {"offer", "v=0 offer"}, {"call_type", "video"}});
    QCOMPARE(started, 200);
    const qint64 id = start["call_id"].integer();
    QVERIFY(id >= 1);
    // For example, id 3 gives "mobile/calls/3"; the routes below that take an action append to
    // this path.
    const QString base = QStringLiteral("mobile/calls/%1").arg(id);

    const auto [ringing, incoming] = call(*fox, QStringLiteral("mobile/calls/incoming"));
    QCOMPARE(incoming["call"]["id"].integer(), id);
    QCOMPARE(incoming["call"]["call_type"].string(), QStringLiteral("video"));
    const auto [seen, state] = call(*fox, base);
    QCOMPARE(state["call"]["status"].string(), QStringLiteral("ringing"));
    QCOMPARE(state["call"]["offer_sdp"].string(), QStringLiteral("v=0 offer"));
    // The answer SDP stays null until the callee accepts.
    QVERIFY(state["call"]["answer_sdp"].isNull());

    // Somebody else's call is not there for a third user.
    QCOMPARE(call(*stranger, base).first, 404);
    // A third user gets 404 on every route, for reads and writes alike, the same as for a call
    // that does not exist.
    QCOMPARE(call(*stranger, base + "/signals", std::nullopt, {{"after", "0"}}).first, 404);
    QCOMPARE(call(*stranger, base + "/signal", RequestBody{{"type", "ice"}, {"payload", JSONValue::object({{"candidate", "candidate:x"}})}}).first, 404);
    QCOMPARE(call(*stranger, base + "/accept", RequestBody{{"answer", "v=0"}}).first, 404);
    QCOMPARE(call(*stranger, base + "/end", RequestBody{}).first, 404);
    // Only the callee accepts.
    QCOMPARE(call(*demo, base + "/accept", RequestBody{{"answer", "v=0 answer"}}).first, 404);

    // Each side reads what the other sent, only the three members of a candidate.
    const RequestBody candidate{{"type", "ice"},
                                {"payload", JSONValue::object({{"candidate", "candidate:1 1 udp 1 127.0.0.1 5000 typ host"},
                                                               {"sdp_mline_index", 0}, {"sdp_mid", JSONValue()},
                                                               {"extra", "<script>"}})}};
    // The candidate carries an unknown member "extra" and a null sdp_mid, and the service still
    // accepts it with 200.
    QCOMPARE(call(*demo, base + "/signal", candidate).first, 200);
    // The sender's own signal list stays empty: a side only reads what the other side sent.
    QVERIFY(call(*demo, base + "/signals", std::nullopt, {{"after", "0"}}).second["items"].items().isEmpty());
    const JSONValue items = call(*fox, base + "/signals", std::nullopt, {{"after", "0"}}).second["items"];
    QCOMPARE(items.items().size(), 1);
    const JSONValue &signal = items.items().first();
    QCOMPARE(signal["call_id"].integer(), id);
    QCOMPARE(signal["signal_type"].string(), QStringLiteral("ice"));
    // The relayed payload keeps only candidate, sdp_mid (still null) and sdp_mline_index; "extra"
    // has been dropped.
    QCOMPARE(signal["payload"], JSONValue::object({{"candidate", "candidate:1 1 udp 1 127.0.0.1 5000 typ host"},
                                                   {"sdp_mid", JSONValue()}, {"sdp_mline_index", 0}}));
    // "after" takes the id of the last signal read, so passing the newest one returns nothing.
    QVERIFY(call(*fox, base + "/signals", std::nullopt, {{"after", signal["id"].string()}}).second["items"].items().isEmpty());
    // A candidate of only whitespace is refused with 422, and so is a type other than "ice" on
    // this route.
    QCOMPARE(call(*fox, base + "/signal", RequestBody{{"type", "ice"}, {"payload", JSONValue::object({{"candidate", " "}})}}).first, 422);
    QCOMPARE(call(*fox, base + "/signal", RequestBody{{"type", "offer"}, {"payload", JSONValue::object({{"candidate", "c"}})}}).first, 422);

    // The answer: both sides see the call active; it no longer rings.
    QCOMPARE(call(*fox, base + "/accept", RequestBody{{"answer", "v=0 answer"}}).first, 200);
    // A second accept gets 409 because the call is no longer ringing; this differs from the 404 an
    // outsider gets.
    QCOMPARE(call(*fox, base + "/accept", RequestBody{{"answer", "v=0 again"}}).first, 409);
    const JSONValue active = call(*demo, base).second["call"];
    QCOMPARE(active["status"].string(), QStringLiteral("active"));
    QCOMPARE(active["answer_sdp"].string(), QStringLiteral("v=0 answer"));
    // Once accepted, the call no longer appears as incoming for the callee.
    QVERIFY(call(*fox, QStringLiteral("mobile/calls/incoming")).second["call"].isNull());

    // Ended: nothing more is relayed.
    QCOMPARE(call(*demo, base + "/end", RequestBody{}).first, 200);
    QCOMPARE(call(*fox, base).second["call"]["status"].string(), QStringLiteral("ended"));
    // After the end a participant gets 409 for a signal, whereas an outsider still gets 404.
    QCOMPARE(call(*fox, base + "/signal", candidate).first, 409);
}

void tst_CallRelay::refusesBadStarts_data()
{
    QTest::addColumn<QString>("callee");
    QTest::addColumn<QString>("offer");
    QTest::addColumn<QString>("type");
    QTest::addColumn<int>("status");
    // Calling oneself and calling an unknown id are both 404. Bad content (an unknown call type, a
    // blank offer or a 70000-character offer) is 422.
    QTest::newRow("oneself") << "demo" << "v=0" << "audio" << 404;
    QTest::newRow("nobody") << "" << "v=0" << "audio" << 404;
    QTest::newRow("unknown type") << "lisenok" << "v=0" << "screen" << 422;
    QTest::newRow("blank offer") << "lisenok" << " \n" << "audio" << 422;
    QTest::newRow("huge offer") << "lisenok" << QString(70000, u'a') << "audio" << 422;
}

void tst_CallRelay::refusesBadStarts()
{
    QFETCH(QString, callee);
    QFETCH(QString, offer);
    QFETCH(QString, type);
    QFETCH(int, status);
    // Each row builds a new store for demo over the same directory in m_home.
    auto demo = store(QStringLiteral("demo"));
    const qint64 calleeID = callee.isEmpty() ? 999 : m_standin->user(callee)["id"].integer();
    const auto [code, data] = call(*demo, QStringLiteral("mobile/calls/start"),
                                   RequestBody{{"callee_id", calleeID}, {"offer", offer}, {"call_type", type}});
    QCOMPARE(code, status);
}

QTEST_MAIN(tst_CallRelay)
#include "tst_CallRelay.moc"
