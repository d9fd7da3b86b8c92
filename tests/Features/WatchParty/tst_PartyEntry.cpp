// The ways into a watch party: the creation sheet and the invitations screen, over a real store
// on the HTTPS test server and virtual time.

#include "Features/WatchParty/CreatePartyModel.h"
#include "Features/WatchParty/PartyInvitesModel.h"

#include "Core/Service/APIClient.h"
#include "Core/Service/APIError.h"
#include "UI/Screens/ScenePhase.h"

#include "Support/ManualClock.h"
#include "Support/ReplyReads.h"
#include "Support/Settled.h"
#include "Support/StoreFixture.h"

#include <QSignalSpy>
#include <QTest>

using namespace std::chrono_literals;

namespace {

// Builds the title every test here uses: id 8, which the create request must carry as anime_id,
// and an aired count set per row, which bounds the episodes the sheet offers.
Anime title(qint64 aired)
{
    Anime anime;
    anime.id = 8;
    anime.title = QStringLiteral("Звёздный почтальон");
    anime.aired = aired;
    return anime;
}

// An unreadable body becomes a default JSONValue instead of an empty optional, so a comparison
// against it fails as an ordinary mismatch rather than reading a missing value.
JSONValue decoded(const QByteArray &json)
{
    return JSONValue::decode(json).value_or(JSONValue());
}

// A fresh fixture per test: the HTTPS test server, a store signed in with the session token
// "token-a", and a clock that moves only when a test advances it. The fixture is declared before
// the store, so it is built first and destroyed last, after the store that was made from it.
struct Entry
{
    Entry() { store = fx.makeStore(sessionItem(QStringLiteral("token-a"), 7)); }
    StoreFixture fx;
    std::unique_ptr<ExposedStore> store;
    ManualClock clock;
};

} // namespace

// Each private slot is one test; a slot ending in _data feeds rows to the slot of the same name,
// and QTest runs that slot once per row.
class TestPartyEntry : public QObject
{
    Q_OBJECT
private slots:
    void episodeRange_data();
    void episodeRange();
    void createOpensTheRoomLater_data();
    void createOpensTheRoomLater();
    void createFailures_data();
    void createFailures();
    void roomNumber_data();
    void roomNumber();
    void invitations();
    void largeInvitationsAreReadAndFreedOffTheGUIThread();
    void invitationWithoutRoomOpensNothing();
    void failedRefreshKeepsTheList();
    void invitationsLoadAtEachAppearance();
    void leavingCancelsTheLoad();
    void theBackgroundKeepsTheLoad();
};

// Rows of aired count, asked episode and the episode the sheet keeps. The asked value is clamped
// into 1..max(aired, 1): with 12 aired, 13 becomes 12, 0 becomes 1 and 7 stays 7, while 0 aired
// still allows episode 1.
void TestPartyEntry::episodeRange_data()
{
    QTest::addColumn<qint64>("aired");
    QTest::addColumn<int>("asked");
    QTest::addColumn<int>("episode");
    QTest::newRow("none aired") << qint64(0) << 5 << 1;
    QTest::newRow("one aired") << qint64(1) << 2 << 1;
    QTest::newRow("12: above") << qint64(12) << 13 << 12;
    QTest::newRow("12: below") << qint64(12) << 0 << 1;
    QTest::newRow("12: inside") << qint64(12) << 7 << 7;
}

// Checks the clamp through the model's getters and again in the body of the create request, so
// what the sheet shows is what the service receives.
void TestPartyEntry::episodeRange()
{
    QFETCH(qint64, aired);
    QFETCH(int, asked);
    QFETCH(int, episode);
    Entry entry;
    // A valid answer lets create finish; this test only inspects what was sent.
    entry.fx.server.route("POST", "/api/v1/watch-party/create", TestServer::json(200, envelope(R"({"party_id": 5})")));
    CreatePartyModel model;
    model.setStore(entry.store.get());
    model.setClock(entry.clock);
    model.setAnime(title(aired));
    QCOMPARE(model.episode(), 1); // every sheet starts at episode 1
    // With aired 0 the last episode is still 1, so the range is never empty.
    QCOMPARE(model.lastEpisode(), int(std::max<qint64>(aired, 1)));
    model.setEpisode(asked);
    QCOMPARE(model.episode(), episode);
    model.create();
    // create is asynchronous; the request count is polled until the server has recorded it.
    QTRY_COMPARE(entry.fx.requestsTo("watch-party/create").size(), 1);
    // The body must equal exactly these two keys; any extra key fails the comparison.
    QCOMPARE(decoded(entry.fx.requestsTo("watch-party/create").first().body),
             JSONValue::object({{"anime_id", 8}, {"episode", episode}}));
}

// The second row pads the answer with 3000 generated items so the reply is large enough to take
// the path for big replies.
void TestPartyEntry::createOpensTheRoomLater_data()
{
    QTest::addColumn<bool>("large");
    QTest::newRow("an answer") << false;
    QTest::newRow("an answer of megabytes, read where it is decoded") << true;
}

// On success the sheet asks to close at once, and the room route is set only 400 ms later on the
// virtual clock.
void TestPartyEntry::createOpensTheRoomLater()
{
    QFETCH(bool, large);
    Entry entry;
    // A party id sent as a text of digits is that number.
    const QByteArray more = large ? R"(,"more":[)" + LargeReplyReading::items(3000) + "]" : QByteArray();
    entry.fx.server.route("POST", "/api/v1/watch-party/create",
                          TestServer::json(200, envelope(R"({"party_id": "17")" + more + "}")));
    CreatePartyModel model;
    model.setStore(entry.store.get());
    model.setClock(entry.clock);
    model.setAnime(title(3));
    // The spy counts closeRequested emissions from the moment it is made.
    QSignalSpy closing(&model, &CreatePartyModel::closeRequested);
    std::optional<LargeReplyReading> reading;
    // The connection below is tied to this object. Declared last, it is destroyed first, which
    // removes the lambda before the locals it captures go away.
    QObject context;
    if (large) {
        reading.emplace();
        // shown() marks the moment the answer's result reached the model; the close is that moment
        // here.
        connect(&model, &CreatePartyModel::closeRequested, &context, [&] { reading->shown(); });
    }
    model.create();
    QTRY_COMPARE(closing.size(), 1);
    // Runs the reading's checks only for the large row, after the close has been seen.
    if (reading)
        reading->verify();
    // Closing comes first, with no route yet.
    QVERIFY(!entry.store->partyRoute());
    // At 399 ms the delay has not elapsed, so the route is still absent.
    entry.clock.advance(399ms);
    QVERIFY(!entry.store->partyRoute());
    // The last millisecond reaches exactly 400 ms, and the route appears.
    entry.clock.advance(1ms);
    QTRY_VERIFY(entry.store->partyRoute().has_value());
    // The id arrived as the text "17" and is read as the number 17.
    QCOMPARE(entry.store->partyRoute()->id, qint64(17));
}

// Each row gives a status, a reply and the alert it must produce. Every unusable party id (0,
// negative, absent, non-numeric) and a reply that is not an object give the generic
// invalid-response text; a 422 refusal shows the service's own message.
void TestPartyEntry::createFailures_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QString>("alert");
    const QString invalid = APIError::invalidResponse().errorDescription();
    QTest::newRow("party_id 0") << 200 << envelope(R"({"party_id": 0})") << invalid;
    QTest::newRow("negative") << 200 << envelope(R"({"party_id": -4})") << invalid;
    QTest::newRow("absent") << 200 << envelope(R"({})") << invalid;
    QTest::newRow("not numeric") << 200 << envelope(R"({"party_id": "abc"})") << invalid;
    QTest::newRow("not an object") << 200 << QByteArray("[1]") << invalid;
    QTest::newRow("refused") << 422 << failure(QStringLiteral("Комнат слишком много")) << QStringLiteral("Комнат слишком много");
}

// A failed create puts the text in the store's alert, never closes the sheet and never opens a
// room.
void TestPartyEntry::createFailures()
{
    QFETCH(int, status);
    QFETCH(QByteArray, reply);
    QFETCH(QString, alert);
    Entry entry;
    entry.fx.server.route("POST", "/api/v1/watch-party/create", TestServer::json(status, reply));
    CreatePartyModel model;
    model.setStore(entry.store.get());
    model.setClock(entry.clock);
    model.setAnime(title(3));
    QSignalSpy closing(&model, &CreatePartyModel::closeRequested);
    model.create();
    QTRY_VERIFY(entry.store->alert().has_value());
    QCOMPARE(*entry.store->alert(), alert);
    // One second passes the 400 ms delay seen above, so a route scheduled despite the failure
    // would show here.
    entry.clock.advance(1s);
    QVERIFY(!entry.store->partyRoute());
    QCOMPARE(closing.size(), 0);
}

// Only plain decimal digits, with an optional leading '+' and leading zeros allowed, that give a
// value of at least 1 enable joining. Spaces, letters, a minus sign and 0 do not. Twenty nines
// exceed the largest qint64 (about 9.2e18) and are refused as well.
void TestPartyEntry::roomNumber_data()
{
    QTest::addColumn<QString>("code");
    QTest::addColumn<qint64>("room"); // 0: the button stays disabled
    QTest::newRow("12") << "12" << qint64(12);
    QTest::newRow("+12") << "+12" << qint64(12);
    QTest::newRow("012") << "012" << qint64(12);
    QTest::newRow("empty") << "" << qint64(0);
    QTest::newRow("0") << "0" << qint64(0);
    QTest::newRow("negative") << "-3" << qint64(0);
    QTest::newRow("letter after") << "12a" << qint64(0);
    QTest::newRow("space before") << " 12" << qint64(0);
    QTest::newRow("space after") << "12 " << qint64(0);
    QTest::newRow("twenty nines") << "99999999999999999999" << qint64(0);
}

// Joining by code is local: it sets the route or does nothing, keeps the typed text and sends no
// request.
void TestPartyEntry::roomNumber()
{
    QFETCH(QString, code);
    QFETCH(qint64, room);
    Entry entry;
    PartyInvitesModel model;
    model.setStore(entry.store.get());
    model.setRoomCode(code);
    QCOMPARE(model.canJoin(), room >= 1);
    // Called even while disabled, to show that join then opens nothing.
    model.join();
    QCOMPARE(entry.store->partyRoute().has_value(), room >= 1);
    if (room >= 1)
        QCOMPARE(entry.store->partyRoute()->id, room);
    QCOMPARE(model.roomCode(), code);
    QVERIFY(entry.fx.server.requests().isEmpty()); // nothing is confirmed with the service
}

// One model loads three times: an empty list, a reply without the "invites" key, and a list with
// bad rows.
void TestPartyEntry::invitations()
{
    Entry entry;
    entry.fx.server.route("GET", "/api/v1/watch-party/invites", TestServer::json(200, envelope(R"({"invites": []})")));
    PartyInvitesModel model;
    model.setStore(entry.store.get());
    model.load();
    QTRY_VERIFY(model.content()->hasValue());
    QVERIFY(model.invites().isEmpty());

    // A missing "invites" key is read as an empty list, not as an error.
    entry.fx.server.route("GET", "/api/v1/watch-party/invites", TestServer::json(200, envelope(R"({})")));
    model.load();
    // Waits for the second request first, so the loading check below belongs to this load and not
    // to the previous one.
    QTRY_COMPARE(entry.fx.requestsTo("watch-party/invites").size(), 2);
    QTRY_VERIFY(!model.content()->loading());
    QVERIFY(model.invites().isEmpty());

    // Only the first row survives: the repeat of id 4 and the row with no id are dropped.
    entry.fx.server.route("GET", "/api/v1/watch-party/invites", TestServer::json(200, envelope(R"({"invites": [
        {"id": 4, "party_id": 101, "title_ru": "Звёздный почтальон", "host_name": "lisenok", "episode_number": 2},
        {"id": 4, "party_id": 102},
        {"party_id": 103}]})")));
    model.load();
    QTRY_COMPARE(model.invites().size(), 1);
    const QVariantMap row = model.invites().first().toMap();
    QCOMPARE(row.value("title").toString(), QStringLiteral("Звёздный почтальон"));
    // The detail joins the host name and the episode label with a middle dot.
    QCOMPARE(row.value("detail").toString(), QStringLiteral("lisenok · Серия 2"));
    // Opening passes the row's party value, 101 here, which becomes the room route.
    model.open(row.value("party").toLongLong());
    QCOMPARE(entry.store->partyRoute()->id, qint64(101));
}

// Rows without a usable party id (absent, or "abc") are still listed, with party 0, and opening 0
// sets no route.
void TestPartyEntry::invitationWithoutRoomOpensNothing()
{
    Entry entry;
    entry.fx.server.route("GET", "/api/v1/watch-party/invites", TestServer::json(200, envelope(R"({"invites": [
        {"id": 1, "title_ru": "Без комнаты"}, {"id": 2, "party_id": "abc"}]})")));
    PartyInvitesModel model;
    model.setStore(entry.store.get());
    model.load();
    QTRY_COMPARE(model.invites().size(), 2);
    for (const QVariant &row : model.invites()) {
        QCOMPARE(row.toMap().value("party").toLongLong(), qint64(0));
        model.open(row.toMap().value("party").toLongLong());
    }
    QVERIFY(!entry.store->partyRoute());
}

// A failed refresh shows the service's error while the earlier list stays in place.
void TestPartyEntry::failedRefreshKeepsTheList()
{
    Entry entry;
    entry.fx.server.route("GET", "/api/v1/watch-party/invites", TestServer::json(200, envelope(R"({"invites": [{"id": 1, "party_id": 7}]})")));
    PartyInvitesModel model;
    model.setStore(entry.store.get());
    model.load();
    QTRY_COMPARE(model.invites().size(), 1);
    entry.fx.server.route("GET", "/api/v1/watch-party/invites", TestServer::json(500, failure(QStringLiteral("Сервис недоступен"))));
    model.load();
    // The error comes from the failure envelope's message, not from a generic text.
    QTRY_VERIFY(model.content()->error().has_value());
    QCOMPARE(*model.content()->error(), QStringLiteral("Сервис недоступен"));
    QCOMPARE(model.invites().size(), 1);
}

// Each appearance starts a load and a disappearance starts none; the second load replaces the list
// with the same single row.
void TestPartyEntry::invitationsLoadAtEachAppearance()
{
    Entry entry;
    entry.fx.server.route("GET", "/api/v1/watch-party/invites", TestServer::json(200, envelope(R"({"invites": [{"id": 1, "party_id": 7}]})")));
    PartyInvitesModel model;
    model.setStore(entry.store.get());
    // Setting the store alone starts no load.
    QVERIFY(entry.fx.requestsTo("watch-party/invites").isEmpty()); // a store alone loads nothing
    model.setAppears(true);
    QTRY_COMPARE(model.invites().size(), 1);
    QTRY_VERIFY(!model.content()->loading());
    model.setAppears(false);
    // Hiding sent no request; the count is still 1.
    QCOMPARE(entry.fx.requestsTo("watch-party/invites").size(), 1);
    model.setAppears(true);
    QTRY_COMPARE(entry.fx.requestsTo("watch-party/invites").size(), 2);
    QTRY_VERIFY(!model.content()->loading());
    QCOMPARE(model.invites().size(), 1);
}

// The held route never answers, so only hiding ends this load.
void TestPartyEntry::leavingCancelsTheLoad()
{
    Entry entry;
    entry.fx.server.route("GET", "/api/v1/watch-party/invites", TestServer::hold());
    PartyInvitesModel model;
    model.setStore(entry.store.get());
    model.setAppears(true);
    QTRY_COMPARE(entry.fx.requestsTo("watch-party/invites").size(), 1);
    // The request has reached the server and the load is still running.
    QVERIFY(model.content()->loading());
    model.setAppears(false);
    // Hiding cancels the load, and loading ends without any answer.
    QTRY_VERIFY(!model.content()->loading());
    QVERIFY(!model.content()->error().has_value()); // a cancellation is never shown
    // A cancelled load leaves neither an error nor a value behind.
    QVERIFY(!model.content()->hasValue());
}

// The window going to the background is no disappearance: the load goes on, and coming back
// to the front loads nothing new.
void TestPartyEntry::theBackgroundKeepsTheLoad()
{
    // The held route keeps the load open until the test answers it by hand.
    Entry entry;
    entry.fx.server.route("GET", "/api/v1/watch-party/invites", TestServer::hold());
    ScenePhase phase;
    phase.setPhase(ScenePhase::Phase::Active);
    PartyInvitesModel model;
    model.setStore(entry.store.get());
    // The model follows this scene phase from here on.
    model.setScenePhase(&phase);
    model.setAppears(true);
    QTRY_COMPARE(entry.fx.requestsTo("watch-party/invites").size(), 1);
    QVERIFY(model.content()->loading());
    phase.setPhase(ScenePhase::Phase::Background);
    // Going to the background leaves the model shown and the load running.
    QVERIFY(model.shown());
    QVERIFY(model.content()->loading());
    QTRY_COMPARE(entry.fx.server.waiting().size(), 1);
    // Answers the one held request with a single invitation.
    entry.fx.server.waiting()[0]->respond(200, envelope(R"({"invites": [{"id": 1, "party_id": 7}]})"),
                                          {{"Content-Type", "application/json"}});
    QTRY_COMPARE(model.invites().size(), 1);

    phase.setPhase(ScenePhase::Phase::Active);
    // Waits until the session is idle, so a new load started on return would already be counted.
    QVERIFY(settled(entry.store->api().session()));
    // Still one request: returning to the front loaded nothing new.
    QCOMPARE(entry.fx.requestsTo("watch-party/invites").size(), 1);
    QCOMPARE(model.invites().size(), 1);
}

// Defines main without a GUI application. The slots are found through the class declaration, so
// the test defined after this macro still runs.
QTEST_GUILESS_MAIN(TestPartyEntry)
void TestPartyEntry::largeInvitationsAreReadAndFreedOffTheGUIThread()
{
    // The reply carries 3000 generated invitations in one envelope.
    Entry entry;
    const QByteArray many = envelope(R"({"invites":[)" + LargeReplyReading::items(3000) + "]}");
    // Guards that the reply is larger than the client's threshold for unwrapping one reply at a
    // time, so the large-reply path is the one exercised.
    QVERIFY(many.size() > APIClient::kOneAtATimeUnwrapBytes);
    entry.fx.server.route("GET", "/api/v1/watch-party/invites", TestServer::json(200, many));
    PartyInvitesModel model;
    model.setStore(entry.store.get());

    LargeReplyReading reading;
    QObject context;
    // shown() marks when the rows reached the model, which is signalled through invitesChanged.
    connect(&model, &PartyInvitesModel::invitesChanged, &context, [&] { reading.shown(); });
    model.load();
    QTRY_VERIFY(model.content()->hasValue() && !model.content()->loading());
    // Nothing is dropped: all 3000 generated rows have distinct ids.
    QCOMPARE(model.invites().size(), 3000);
    const QVariantMap last = model.invites().last().toMap();
    QCOMPARE(last.value("title").toString(), QStringLiteral("Хроники ветра"));
    // The generated items give party 0, so they are listed but open nothing.
    QCOMPARE(last.value("party").toLongLong(), qint64(0));
    // The rows were made where the reply was read; each read hands out the same rows.
    QVERIFY(model.invites().isSharedWith(model.content()->value()->rows));
    // The property seen from the UI also hands out the same shared list, not a copy.
    QVERIFY(model.content()->property("value").toList().isSharedWith(model.invites()));
    // Checks the reading after the rows were shown.
    reading.verify();
}

#include "tst_PartyEntry.moc"
