// The watch-party room's engine over a real store on the HTTPS test server, a scripted player
// engine and virtual time: joining, the two-second poll, the host's events, the guest's
// following, the chat, the actions and leaving.

#include "Features/WatchParty/WatchPartyModel.h"

#include "Features/WatchParty/PartyRig.h"

#include "Core/Service/APIError.h"
#include "Core/Text.h"

#include "Support/Awaited.h"
#include "Support/ReplyReads.h"
#include "Support/Settled.h"

#include <QSignalSpy>
#include <QTest>
#include <QUrlQuery>

using namespace std::chrono_literals;

using Events = QMap<QString, JSONValue>;

namespace {

// A model of room 42 on the rig, appeared, with its episode opened and its first step done.
struct Room
{
    // opened is true only if the first episode loaded, the model initialized within the event
    // limit and the poll loop went to sleep; any part failing leaves it false for the test to
    // assert, instead of failing in the constructor.
    explicit Room(PartyRig &rig, bool waitForFirstStep = true) : rig(rig)
    {
        model.setEnvironment(rig.environment.get());
        model.setPartyID(kParty);
        model.setAppears(true);
        // Tests that expect opening to fail pass false and wait for the outcome themselves.
        if (!waitForFirstStep)
            return;
        opened = rig.ready(1) && QTest::qWaitFor([&] { return model.initialized(); }, TestTime::eventLimitMs()) && rig.loopSleeps();
    }
    // The player's position as the controller's clock reads it.
    void playAt(double seconds)
    {
        // The engine reports the position, and one controller clock interval then lets the
        // controller read it; without the advance, position() would not change.
        rig.engine().report(seconds);
        rig.clock.advance(PlaybackController::kClockInterval);
    }
    // The rig is held by reference, so it must outlive the Room.
    PartyRig &rig;
    WatchPartyModel model;
    bool opened = false;
};

// Builds a chat answer with one message per id, each message's text being its id; messages({3, 7})
// gives ids 3 and 7 with texts "3" and "7".
JSONValue messages(std::initializer_list<int> ids)
{
    JSONValue::Array list;
    for (int id : ids)
        list << JSONValue::object({{"id", id}, {"username", "lisenok"}, {"message", QString::number(id)}});
    return JSONValue::object({{"messages", JSONValue(list)}});
}

// Ids run from from to to inclusive: records(1, 3) gives ids 1, 2 and 3.
QList<Record> records(int from, int to)
{
    QList<Record> list;
    for (int id = from; id <= to; ++id)
        list << Record{id, JSONValue::object({{"id", id}})};
    return list;
}

} // namespace

// Each private slot is one test; a slot ending in _data feeds rows to the slot of the same name.
class TestWatchPartyModel : public QObject
{
    Q_OBJECT
private slots:
    void joining_data();
    void joining();
    void openingEpisode_data();
    void openingEpisode();
    void unreadableAnimeLeavesRoomUnjoinedUntilRetry();
    void syncBody_data();
    void syncBody();
    void syncTime_data();
    void syncTime();
    void guestFollowsPosition_data();
    void guestFollowsPosition();
    void guestFollowsEpisode_data();
    void guestFollowsEpisode();
    void statusDrivesEveryPlayer();
    void eventsAcknowledgedByValue();
    void failedSyncKeepsEvents();
    void hostControlsQueueEvents();
    void chatMerge_data();
    void chatMerge();
    void chatPollNamesLastHeldID();
    void endedRoomFetchesNothingMore();
    void endedRoomStillTakesReactionsAndInvitations();
    void backgroundPausesAndResumesWithoutJoining();
    void hiddenRoomPausesWithoutLeaving();
    void send_data();
    void send();
    void draftEditedWhileSendingIsKept();
    void failedSendGoesToAlert();
    void actions();
    void endForAll();
    void inviteSheet();
    void failedFriendsRequestGoesToAlert();
    void cancelledStepShowsNothing();
    void playerFailureShowsWhenTheRoomHasNone();
    void leave_data();
    void leave();
    void closingSavesNothingMore();
    void statusTexts_data();
    void statusTexts();
    void largeRepliesAreReadAndFreedOffTheGUIThread();
};

// The rows split membership values. "yes", true and "1" count as already a member, so no join is
// sent; absent, false and 0 do not, and the model joins. A host whose member flag is false joins
// too, and is still the host.
void TestWatchPartyModel::joining_data()
{
    QTest::addColumn<JSONValue>("member");
    QTest::addColumn<bool>("host");
    QTest::addColumn<bool>("joins");
    QTest::newRow("yes") << JSONValue("yes") << false << false;
    QTest::newRow("true") << JSONValue(true) << false << false;
    QTest::newRow("1") << JSONValue("1") << false << false;
    QTest::newRow("absent") << JSONValue() << false << true;
    QTest::newRow("false") << JSONValue(false) << false << true;
    QTest::newRow("0") << JSONValue(0) << false << true;
    QTest::newRow("host not yet member") << JSONValue(false) << true << true;
}

// Checks the order of the first requests: the room, then, if joining, the join and a second room
// fetch, then anime 3.
void TestWatchPartyModel::joining()
{
    QFETCH(JSONValue, member);
    QFETCH(bool, host);
    QFETCH(bool, joins);
    PartyRig rig;
    rig.room = PartyRig::roomAnswer(member, host, QStringLiteral("waiting"));
    Room room(rig);
    QVERIFY(room.opened);

    QStringList expected{QStringLiteral("GET /api/v1/watch-party/42")};
    if (joins)
        expected << QStringLiteral("POST /api/v1/watch-party/42/join") << QStringLiteral("GET /api/v1/watch-party/42");
    expected << QStringLiteral("GET /api/v1/anime/3");
    const QList<QString> paths = rig.apiPaths();
    // Only the leading requests are compared; the sync and chat requests that follow are ignored.
    QCOMPARE(paths.mid(0, expected.size()), expected);
    if (joins)
        QCOMPARE(decoded(rig.requests(QStringLiteral("join")).constFirst().body), JSONValue::object({}));
    QCOMPARE(room.model.isHost(), host);
    QVERIFY(room.model.error() == std::nullopt);
}

// An episode number under 1, or absent, opens episode 1; the text "5" is read as 5.
void TestWatchPartyModel::openingEpisode_data()
{
    QTest::addColumn<JSONValue>("episodeNumber");
    QTest::addColumn<qint64>("opened");
    QTest::newRow("0") << JSONValue(0) << qint64(1);
    QTest::newRow("negative") << JSONValue(-3) << qint64(1);
    QTest::newRow("absent") << JSONValue() << qint64(1);
    QTest::newRow("5") << JSONValue(5) << qint64(5);
    QTest::newRow("text 5") << JSONValue("5") << qint64(5);
}

void TestWatchPartyModel::openingEpisode()
{
    QFETCH(JSONValue, episodeNumber);
    QFETCH(qint64, opened);
    PartyRig rig;
    rig.serveStreams(5);
    // The member flag is true, so no join; the host flag is false, so this model is a guest.
    rig.room = PartyRig::roomAnswer(true, false, QStringLiteral("waiting"), episodeNumber);
    // The sync answer names the same episode, so the first step does not move the guest elsewhere.
    rig.syncAnswer = rig.syncAnswer.inserting("episode", opened);
    Room room(rig);
    QVERIFY(room.opened);

    QCOMPARE(room.model.controller()->episode(), opened);
    // Exactly one streams request, for the opened episode.
    QCOMPARE(rig.streamRequests(opened), 1);
    QCOMPARE(rig.engine().loads.size(), 1);
    // The first load starts at 0 s.
    QCOMPARE(rig.engine().loads.first().start, 0.0); // from the episode's start
    QVERIFY(!room.model.controller()->autoNext());
    // The room is waiting, so the player stays paused.
    QCOMPARE(rig.engine().timeControl(), PlayerEngine::TimeControl::Paused);
}

// An anime answer without an id is unreadable: the room shows the invalid-response error, stays
// uninitialized and starts no poll.
void TestWatchPartyModel::unreadableAnimeLeavesRoomUnjoinedUntilRetry()
{
    PartyRig rig;
    rig.animeAnswer = JSONValue::object({{"title_ru", "Без номера"}});
    Room room(rig, false);
    QTRY_VERIFY(room.model.error().has_value());
    QCOMPARE(*room.model.error(), APIError::invalidResponse().errorDescription());
    QVERIFY(!room.model.initialized());
    // Ten virtual seconds would cover several poll intervals, yet no sync is sent.
    rig.clock.advance(10s);
    QVERIFY(settled(rig.store->api().session()));
    QCOMPARE(rig.syncs(), 0);

    // The retry joins, and the loop starts at once, without waiting for a change of the scene.
    rig.animeAnswer = JSONValue::object({{"id", 3}, {"title_ru", "Тестовое аниме"}});
    // A readable answer now has an id.
    room.model.retry();
    QVERIFY(rig.ready(1));
    QTRY_VERIFY(room.model.initialized());
    QVERIFY(room.model.error() == std::nullopt);
    QVERIFY(rig.loopSleeps());
    QCOMPARE(rig.syncs(), 1);
    // The first step after the retry synced once and polled the chat once.
    QCOMPARE(rig.chatPolls(), 1);
    QVERIFY(rig.nextStep());
    // One more step adds one more sync.
    QCOMPARE(rig.syncs(), 2);
}

// The body always carries time, playing and buffering from the arguments, and queued events are
// merged over them: a queued playing true overrides the argument false.
void TestWatchPartyModel::syncBody_data()
{
    QTest::addColumn<Events>("events");
    QTest::addColumn<JSONValue>("body");
    QTest::newRow("guest") << Events()
                           << JSONValue::object({{"time", 12.5}, {"playing", false}, {"buffering", true}});
    QTest::newRow("queued playing wins")
        << Events{{"playing", true}, {"manual_pause", true}}
        << JSONValue::object({{"time", 12.5}, {"playing", true}, {"buffering", true}, {"manual_pause", true}});
    QTest::newRow("seek")
        << Events{{"seeked", true}, {"seek_time", 0}}
        << JSONValue::object({{"time", 12.5}, {"playing", false}, {"buffering", true}, {"seeked", true}, {"seek_time", 0}});
}

void TestWatchPartyModel::syncBody()
{
    QFETCH(Events, events);
    QFETCH(JSONValue, body);
    // Position 12.5, not playing, buffering, plus the row's events.
    QCOMPARE(WatchPartyModel::syncBody(12.5, false, true, events), body);
}

// A number, or text holding a number, gives those seconds; an absent or non-numeric value gives 0.
void TestWatchPartyModel::syncTime_data()
{
    QTest::addColumn<JSONValue>("value");
    QTest::addColumn<double>("seconds");
    QTest::newRow("number") << JSONValue(102.5) << 102.5;
    QTest::newRow("text") << JSONValue("97.5") << 97.5;
    QTest::newRow("absent") << JSONValue() << 0.0;
    QTest::newRow("not a number") << JSONValue("soon") << 0.0;
}

void TestWatchPartyModel::syncTime()
{
    QFETCH(JSONValue, value);
    QFETCH(double, seconds);
    QCOMPARE(WatchPartyModel::syncTime(value), seconds);
}

// The guest is at 100 s. A drift of exactly 2 s either way brings no seek. Beyond 2 s it seeks to
// the host's time: 102.5 is 2.5 s ahead. Absent time is read as 0, and -30 is clamped to 0, both
// far from 100, so both seek to 0.
void TestWatchPartyModel::guestFollowsPosition_data()
{
    QTest::addColumn<JSONValue>("time");
    QTest::addColumn<double>("seek"); // -1: no seek
    QTest::newRow("2 s ahead exactly") << JSONValue(102.0) << -1.0;
    QTest::newRow("2 s behind exactly") << JSONValue(98.0) << -1.0;
    QTest::newRow("2.5 s ahead") << JSONValue(102.5) << 102.5;
    QTest::newRow("text") << JSONValue("97.5") << 97.5;
    QTest::newRow("absent") << JSONValue() << 0.0;
    QTest::newRow("before the start") << JSONValue(-30) << 0.0;
}

void TestWatchPartyModel::guestFollowsPosition()
{
    QFETCH(JSONValue, time);
    QFETCH(double, seek);
    PartyRig rig;
    Room room(rig);
    QVERIFY(room.opened);
    // Puts the guest's player at 100 s as the controller sees it.
    room.playAt(100);
    QCOMPARE(room.model.controller()->position(), 100.0);
    // A null row value means the key is removed from the sync answer.
    rig.syncAnswer = time.isNull() ? rig.syncAnswer.removing("time") : rig.syncAnswer.inserting("time", time);
    // Seeks made while opening are counted, so only this step's seek is judged.
    const qsizetype seeksBefore = rig.engine().seeks.size();
    // One second of the period has gone with the clock tick.
    QVERIFY(rig.nextStep(1s));
    if (seek < 0) {
        QCOMPARE(rig.engine().seeks.size(), seeksBefore);
    } else {
        QCOMPARE(rig.engine().seeks.size(), seeksBefore + 1);
        QCOMPARE(rig.engine().seeks.last().seconds, seek);
    }
}

// An episode of 0, or none, keeps episode 3; the same episode changes nothing; 4 switches.
void TestWatchPartyModel::guestFollowsEpisode_data()
{
    QTest::addColumn<JSONValue>("episode");
    QTest::addColumn<qint64>("playing");
    QTest::newRow("0") << JSONValue(0) << qint64(3);
    QTest::newRow("absent") << JSONValue() << qint64(3);
    QTest::newRow("same") << JSONValue(3) << qint64(3);
    QTest::newRow("4") << JSONValue(4) << qint64(4);
}

void TestWatchPartyModel::guestFollowsEpisode()
{
    QFETCH(JSONValue, episode);
    QFETCH(qint64, playing);
    PartyRig rig;
    rig.serveStreams(3);
    rig.serveStreams(4);
    rig.room = PartyRig::roomAnswer(true, false, QStringLiteral("paused"), 3);
    // The sync answer matches the room, so the first step changes nothing.
    rig.syncAnswer = JSONValue::object({{"episode", 3}, {"time", 30}, {"status", "paused"}});
    Room room(rig);
    QVERIFY(room.opened);
    room.playAt(30);
    // Only the episode differs from the first answer.
    rig.syncAnswer = episode.isNull() ? rig.syncAnswer.removing("episode") : rig.syncAnswer.inserting("episode", episode);
    rig.clock.advance(1s);
    if (playing == 4) {
        // Switching waits for the second load, which starts at 0 s.
        QVERIFY(rig.ready(2));
        QCOMPARE(rig.engine().loads.last().start, 0.0);
    }
    // Waits until the step is done and the loop sleeps again, so no further switch follows.
    QVERIFY(rig.loopSleeps());
    QCOMPARE(room.model.controller()->episode(), playing);
    // A switch adds exactly one load; the other rows keep the one made while opening.
    QCOMPARE(rig.engine().loads.size(), playing == 4 ? 2 : 1);
    if (playing == 4) {
        // From the new episode's start (0) to the host's 30 s.
        QCOMPARE(rig.engine().seeks.last().seconds, 30.0);
    }
}

// The room's status, not the member's role, decides playback: even the host's player is paused
// until the status is "playing".
void TestWatchPartyModel::statusDrivesEveryPlayer()
{
    PartyRig rig;
    rig.room = PartyRig::roomAnswer(true, true, QStringLiteral("waiting"));
    Room room(rig);
    QVERIFY(room.opened);
    // The host too is paused while the room is not playing, before any start.
    QCOMPARE(rig.engine().timeControl(), PlayerEngine::TimeControl::Paused);
    // Playing by hand is undone by the next step while the room waits.
    rig.engine().play();
    QVERIFY(rig.nextStep());
    QCOMPARE(rig.engine().timeControl(), PlayerEngine::TimeControl::Paused);

    // Sets the status the next sync answer reports.
    rig.setStatus(QStringLiteral("playing"));
    const int plays = rig.engine().plays;
    QVERIFY(rig.nextStep());
    QCOMPARE(rig.engine().timeControl(), PlayerEngine::TimeControl::Playing);
    // play() was called once on the change to "playing".
    QCOMPARE(rig.engine().plays, plays + 1);
    // Already playing: not started again.
    QVERIFY(rig.nextStep());
    QCOMPARE(rig.engine().plays, plays + 1);

    // Only the exact text counts.
    rig.syncAnswer = rig.syncAnswer.inserting("status", "Playing");
    QVERIFY(rig.nextStep());
    QCOMPARE(rig.engine().timeControl(), PlayerEngine::TimeControl::Paused);
}

// Pending events are dropped only where the answered request carried the same value. Here seek 30
// is sent and held; meanwhile the seek moves to 50 and play is asked for. After the answer, seeked
// (true both times) is dropped, while seek_time 50 and the new playing stay.
void TestWatchPartyModel::eventsAcknowledgedByValue()
{
    PartyRig rig;
    rig.room = PartyRig::roomAnswer(true, true, QStringLiteral("paused"));
    Room room(rig);
    QVERIFY(room.opened);
    room.model.setSeekPosition(30);
    room.model.endSeek();
    // From now on the sync request stays open until answered by hand.
    rig.holdSync = true;
    // One poll interval brings the second sync, which carries seek 30.
    rig.clock.advance(WatchPartyModel::kPollInterval);
    QTRY_COMPARE(rig.syncs(), 2);
    QCOMPARE(rig.lastSyncBody()["seek_time"], JSONValue(30));

    // While that request is on its way: the seek target changes and a play is asked for.
    room.model.setSeekPosition(50);
    room.model.endSeek();
    room.model.togglePlay();
    rig.holdSync = false;
    // Answers the held sync with the usual answer.
    rig.fx.server.waiting().constFirst()->respond(200, envelope(rig.syncAnswer.encode().value()), {{"Content-Type", "application/json"}});
    // Waits for that step to finish, so pending reflects the acknowledgment.
    QVERIFY(rig.loopSleeps());
    const Events left{{"seek_time", 50}, {"playing", true}};
    // seek_time differs from the 30 that was sent, and playing is new; both stay.
    QCOMPARE(room.model.pending(), left);

    QVERIFY(rig.nextStep());
    const JSONValue body = rig.lastSyncBody();
    QCOMPARE(body["seek_time"], JSONValue(50));
    QCOMPARE(body["playing"], JSONValue(true));
    // seeked was acknowledged with the same value, so it is not sent again.
    QVERIFY(!body.contains("seeked"));
    QVERIFY(room.model.pending().isEmpty());
}

// The room is playing, so togglePlay queues manual_pause true and playing false.
void TestWatchPartyModel::failedSyncKeepsEvents()
{
    PartyRig rig;
    rig.room = PartyRig::roomAnswer(true, true, QStringLiteral("playing"));
    Room room(rig);
    QVERIFY(room.opened);
    room.model.togglePlay();
    rig.syncStatus = 500;
    // Counted before the failed step and compared after it.
    const int roomFetches = int(rig.requests().size());
    rig.clock.advance(WatchPartyModel::kPollInterval);
    QTRY_VERIFY(room.model.error().has_value());
    // The room's error takes the failure envelope's message.
    QCOMPARE(*room.model.error(), QStringLiteral("Синхронизация недоступна"));
    // The rest of the failed step is skipped.
    QCOMPARE(int(rig.requests().size()), roomFetches);
    // Both queued events survive the failed sync.
    QCOMPARE(room.model.pending().size(), 2);

    rig.syncStatus = 200;
    // The next successful step sends them and clears the error.
    QVERIFY(rig.nextStep());
    const JSONValue body = rig.lastSyncBody();
    QCOMPARE(body["manual_pause"], JSONValue(true));
    QCOMPARE(body["playing"], JSONValue(false));
    QVERIFY(room.model.error() == std::nullopt);
    QVERIFY(room.model.pending().isEmpty());
}

// Each host control acts on the player at once and queues its event for the next sync.
void TestWatchPartyModel::hostControlsQueueEvents()
{
    PartyRig rig;
    rig.room = PartyRig::roomAnswer(true, true, QStringLiteral("playing"));
    rig.serveStreams(2);
    Room room(rig);
    QVERIFY(room.opened);
    // Puts the player at 4 s before skipping back.
    room.playAt(4);

    room.model.skipBack();
    // Skipping back from 4 s lands at 0, never below it.
    QCOMPARE(rig.engine().seeks.last().seconds, 0.0);
    QCOMPARE(room.model.pending().value("seek_time"), JSONValue(0));
    QCOMPARE(room.model.pending().value("seeked"), JSONValue(true));

    room.model.togglePlay();
    QCOMPARE(rig.engine().timeControl(), PlayerEngine::TimeControl::Paused);
    QCOMPARE(room.model.pending().value("manual_pause"), JSONValue(true));
    QCOMPARE(room.model.pending().value("playing"), JSONValue(false));

    // The slider: nothing while dragging, the seek and its events when the drag ends; the poll
    // leaves the dragged value alone.
    room.model.beginSeek();
    room.model.setSeekPosition(600);
    // Dragging alone queues nothing; the earlier seek_time 0 is still pending.
    QCOMPARE(room.model.pending().value("seek_time"), JSONValue(0));
    QVERIFY(rig.nextStep());
    // The step left the dragged 600 in place.
    QCOMPARE(room.model.seekPosition(), 600.0);
    room.model.endSeek();
    // Ending the drag seeks and queues the 600.
    QCOMPARE(rig.engine().seeks.last().seconds, 600.0);
    QCOMPARE(room.model.pending().value("seek_time"), JSONValue(600));

    // The episode event waits for the episode to load.
    room.model.chooseEpisode(2);
    QVERIFY(rig.ready(2));
    // The episode event appears only once episode 2 has loaded.
    QTRY_COMPARE(room.model.pending().value("episode"), JSONValue(2));
    QCOMPARE(room.model.controller()->episode(), qint64(2));

    // A guest queues nothing.
    rig.room = PartyRig::roomAnswer(true, false, QStringLiteral("playing"));
    // The sync answer keeps episode 2, so the guest does not switch back.
    rig.syncAnswer = rig.syncAnswer.inserting("episode", 2);
    QVERIFY(rig.nextStep());
    // The host's queued events were sent by this step, leaving nothing pending.
    QVERIFY(room.model.pending().isEmpty());
    room.model.togglePlay();
    room.model.skipBack();
    // A guest's controls queue no events.
    QVERIFY(room.model.pending().isEmpty());
}

// Merging keeps held messages first, appends only ids not yet seen, and keeps the newest
// kMaxMessages. Held 1..195 plus 196..205 makes 205, and the expected ids 6..205 are 200, so the
// oldest five go. An id already held, or repeated in the same answer, is added once; the service's
// order is kept, not sorted.
void TestWatchPartyModel::chatMerge_data()
{
    QTest::addColumn<QList<Record>>("held");
    QTest::addColumn<QList<Record>>("incoming");
    QTest::addColumn<QList<qint64>>("ids");
    const auto ids = [](const QList<Record> &list) {
        QList<qint64> out;
        for (const Record &r : list)
            out << r.id;
        return out;
    };
    QTest::newRow("195 + 10") << records(1, 195) << records(196, 205) << ids(records(6, 205));
    QTest::newRow("repeat held id") << records(1, 3) << (records(3, 4)) << QList<qint64>{1, 2, 3, 4};
    QTest::newRow("repeat within answer") << records(1, 1) << (records(2, 2) + records(2, 2)) << QList<qint64>{1, 2};
    QTest::newRow("service order kept") << QList<Record>() << (records(5, 5) + records(2, 2)) << QList<qint64>{5, 2};
}

void TestWatchPartyModel::chatMerge()
{
    QFETCH(QList<Record>, held);
    QFETCH(QList<Record>, incoming);
    QFETCH(QList<qint64>, ids);
    // Merges with the model's own limit, the one the first row's 200 reflects.
    const QList<Record> merged = WatchPartyModel::mergedMessages(held, incoming, WatchPartyModel::kMaxMessages);
    QList<qint64> got;
    for (const Record &record : merged)
        got << record.id;
    QCOMPARE(got, ids);
}

// Each chat poll asks for messages after the last held id, starting from 0.
void TestWatchPartyModel::chatPollNamesLastHeldID()
{
    PartyRig rig;
    rig.chat = messages({3, 7});
    Room room(rig);
    QVERIFY(room.opened);
    // The first poll is made with nothing held, so it asks from 0.
    QCOMPARE(rig.requests(QStringLiteral("chat")).first().query, QStringLiteral("last_id=0"));
    QCOMPARE(room.model.messages().size(), 2);

    // A held message is never replaced by a later copy.
    rig.chat = JSONValue::object({{"messages", JSONValue::array({JSONValue::object({{"id", 7}, {"message", "другой"}}),
                                                                 JSONValue::object({{"id", 9}, {"message", "9"}})})}});
    QVERIFY(rig.nextStep());
    // 7 is the last held id, so the next poll asks from 7.
    QCOMPARE(rig.requests(QStringLiteral("chat")).last().query, QStringLiteral("last_id=7"));
    QCOMPARE(room.model.messages().size(), 3);
    // The held message 7 keeps its text "7"; the later copy's text is ignored.
    QCOMPARE(room.model.messages()[1]["message"].string(), QStringLiteral("7"));
    // Only id 9 is appended, giving three messages.
    QCOMPARE(room.model.messages().last().id, qint64(9));
}

// After the step that sees "ended", no request is sent. Each further poll interval still pauses
// the player: two intervals, two more pauses.
void TestWatchPartyModel::endedRoomFetchesNothingMore()
{
    PartyRig rig;
    rig.syncAnswer = rig.syncAnswer.inserting("status", "playing");
    rig.room = PartyRig::roomAnswer(true, false, QStringLiteral("playing"));
    Room room(rig);
    QVERIFY(room.opened);
    // The room is playing, so the guest's player plays after opening.
    QCOMPARE(rig.engine().timeControl(), PlayerEngine::TimeControl::Playing);

    rig.setStatus(QStringLiteral("ended"));
    QVERIFY(rig.nextStep()); // the step that sees "ended" still polls the chat
    QCOMPARE(room.model.statusLabel(), QStringLiteral("Комната завершена"));
    // Counted after the step that saw "ended", so any later request would show.
    const int requests = int(rig.fx.server.requests().size());
    const int pauses = rig.engine().pauses;
    rig.clock.advance(WatchPartyModel::kPollInterval);
    rig.clock.advance(WatchPartyModel::kPollInterval);
    QVERIFY(settled(rig.store->api().session()));
    QCOMPARE(int(rig.fx.server.requests().size()), requests);
    QCOMPARE(rig.engine().pauses, pauses + 2);
}

// What the room's own end leaves to its members: the composer is off, yet a reaction is sent,
// and the invitation sheet open when the room ended stays open and still invites.
void TestWatchPartyModel::endedRoomStillTakesReactionsAndInvitations()
{
    PartyRig rig;
    rig.room = PartyRig::roomAnswer(true, false, QStringLiteral("playing"));
    rig.friendsAnswer = JSONValue::object({{"friends", JSONValue::array({JSONValue::object({{"id", 5}, {"username", "лиса"}})})}});
    Room room(rig);
    QVERIFY(room.opened);
    // Opening the sheet fetches the friends, and the sheet shows once they arrive.
    room.model.openInvite();
    QTRY_VERIFY(room.model.showFriends());

    rig.setStatus(QStringLiteral("ended"));
    QVERIFY(rig.nextStep());
    // The room has ended, yet the sheet stays open.
    QVERIFY(room.model.ended());
    QVERIFY(room.model.showFriends());
    room.model.setDraft(QStringLiteral("ещё"));
    // The draft is not empty, yet sending is off because the room has ended.
    QVERIFY(!room.model.canSend());

    // Collects the bodies of chat POSTs only, skipping the chat polls.
    const auto posted = [&rig] {
        QList<JSONValue> bodies;
        for (const TestServer::Request &request : rig.requests(QStringLiteral("chat")))
            if (request.method == "POST")
                bodies << decoded(request.body);
        return bodies;
    };
    // A reaction posts its emoji as the message, despite the ended room.
    room.model.react(QStringLiteral("😂"));
    QTRY_COMPARE(posted().size(), 1);
    QCOMPARE(posted().first()["message"].string(), QStringLiteral("😂"));
    QTRY_VERIFY(!room.model.sending());
    room.model.invite(5);
    QTRY_COMPARE(rig.requests(QStringLiteral("invite")).size(), 1);
    // The invitation names the friend's id in a one-element array.
    QCOMPARE(decoded(rig.requests(QStringLiteral("invite")).first().body), JSONValue::object({{"friends", JSONValue::array({5})}}));
    // A successful invitation closes the sheet.
    QTRY_VERIFY(!room.model.showFriends());
}

// Not yet a member, so opening joins once. The background pauses the player and stops the poll;
// coming back syncs again without joining again.
void TestWatchPartyModel::backgroundPausesAndResumesWithoutJoining()
{
    PartyRig rig;
    rig.room = PartyRig::roomAnswer(false, false, QStringLiteral("playing"));
    rig.syncAnswer = rig.syncAnswer.inserting("status", "playing");
    Room room(rig);
    QVERIFY(room.opened);
    QCOMPARE(rig.requests(QStringLiteral("join")).size(), 1);
    rig.phase.setPhase(ScenePhase::Phase::Background);
    QCOMPARE(rig.engine().timeControl(), PlayerEngine::TimeControl::Paused);
    const int syncs = rig.syncs();
    // Ten virtual seconds in the background bring no sync.
    rig.clock.advance(10s);
    QVERIFY(settled(rig.store->api().session()));
    QCOMPARE(rig.syncs(), syncs);

    rig.phase.setPhase(ScenePhase::Phase::Active);
    // Returning starts one sync at once.
    QTRY_COMPARE(rig.syncs(), syncs + 1);
    QCOMPARE(rig.requests(QStringLiteral("join")).size(), 1);
}

// Hiding the room behaves like the background: it pauses and stops polling, yet it is not a leave.
void TestWatchPartyModel::hiddenRoomPausesWithoutLeaving()
{
    PartyRig rig;
    rig.room = PartyRig::roomAnswer(false, false, QStringLiteral("playing"));
    rig.syncAnswer = rig.syncAnswer.inserting("status", "playing");
    Room room(rig);
    QVERIFY(room.opened);
    QCOMPARE(rig.requests(QStringLiteral("join")).size(), 1);
    room.model.setAppears(false);
    QCOMPARE(rig.engine().timeControl(), PlayerEngine::TimeControl::Paused);
    const int syncs = rig.syncs();
    rig.clock.advance(10s);
    QVERIFY(settled(rig.store->api().session()));
    QCOMPARE(rig.syncs(), syncs);
    // No leave is sent while the room is only hidden.
    QCOMPARE(rig.requests(QStringLiteral("leave")).size(), 0);

    room.model.setAppears(true);
    QTRY_COMPARE(rig.syncs(), syncs + 1);
    // Showing it again syncs once more without a second join.
    QCOMPARE(rig.requests(QStringLiteral("join")).size(), 1);
}

// Text of only spaces, tabs or line breaks is not sent and stays in the draft. Any other text is
// sent as typed, surrounding spaces included, cut to 500 characters: 600 becomes 500.
void TestWatchPartyModel::send_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("sent"); // empty: nothing sent
    QTest::newRow("three spaces") << QStringLiteral("   ") << QString();
    QTest::newRow("line breaks") << QStringLiteral("\n \t\n") << QString();
    QTest::newRow("word with spaces") << QStringLiteral("  слово  ") << QStringLiteral("  слово  ");
    QTest::newRow("600 characters") << QString(600, u'я') << QString(500, u'я');
    // A flag is one character of two code points each of two UTF-16 units.
    const QString flag = QStringLiteral("\U0001F1F7\U0001F1FA");
    // 600 flags are cut to 500 whole flags, 2000 UTF-16 units, never inside a flag.
    QTest::newRow("600 flags") << flag.repeated(600) << flag.repeated(500);
}

void TestWatchPartyModel::send()
{
    QFETCH(QString, text);
    QFETCH(QString, sent);
    PartyRig rig;
    Room room(rig);
    QVERIFY(room.opened);
    room.playAt(12);
    room.model.setDraft(text);
    // The button is enabled even for blank drafts; the check happens when sending.
    QVERIFY(room.model.canSend()); // a draft of spaces enables the button
    room.model.sendDraft();
    // Counts chat POSTs only, skipping the chat polls.
    const auto posts = [&] {
        int count = 0;
        for (const TestServer::Request &request : rig.requests(QStringLiteral("chat")))
            count += request.method == "POST";
        return count;
    };
    if (sent.isEmpty()) {
        // Waits until the session is idle, so a post sent anyway would be counted.
        QVERIFY(settled(rig.store->api().session()));
        QCOMPARE(posts(), 0);
        QVERIFY(!room.model.sending());
        QCOMPARE(room.model.draft(), text);
        return;
    }
    // The draft is cleared once the post succeeds.
    QTRY_COMPARE(room.model.draft(), QString());
    QCOMPARE(posts(), 1);
    const JSONValue body = decoded(rig.requests(QStringLiteral("chat")).last().body);
    QCOMPARE(body["message"].string(), sent);
    // The character count matching shows the cut fell on character boundaries.
    QCOMPARE(characterCount(body["message"].string()), characterCount(sent));
    // The message carries the player's time, 12 s from playAt.
    QCOMPARE(body["player_time"], JSONValue(12));
    QVERIFY(!room.model.sending());
    // The sent message is not added by hand: it comes with the next poll.
    QCOMPARE(room.model.messages().size(), 0);
}

// The chat action is held, so the send stays open until answered by hand.
void TestWatchPartyModel::draftEditedWhileSendingIsKept()
{
    PartyRig rig;
    Room room(rig);
    QVERIFY(room.opened);
    rig.heldActions << QStringLiteral("chat");
    room.model.setDraft(QStringLiteral("привет"));
    room.model.sendDraft();
    QTRY_VERIFY(room.model.sending());
    // Sending is off while a send is in flight.
    QVERIFY(!room.model.canSend());
    QTRY_COMPARE(rig.fx.server.waiting().size(), 1);
    // The draft changes while the first text is still on its way.
    room.model.setDraft(QStringLiteral("привет всем"));
    rig.fx.server.waiting().constFirst()->respond(200, envelope("{}"), {{"Content-Type", "application/json"}});
    QTRY_VERIFY(!room.model.sending());
    // Only a draft unchanged since sending is cleared, so the edit survives.
    QCOMPARE(room.model.draft(), QStringLiteral("привет всем"));
}

// A failed send shows the service's message as the store's alert, keeps the draft and leaves the
// room's error unset.
void TestWatchPartyModel::failedSendGoesToAlert()
{
    PartyRig rig;
    Room room(rig);
    QVERIFY(room.opened);
    rig.actionStatus.insert(QStringLiteral("chat"), 500);
    room.model.setDraft(QStringLiteral("привет"));
    room.model.sendDraft();
    QTRY_VERIFY(rig.store->alert().has_value());
    QCOMPARE(*rig.store->alert(), QStringLiteral("Действие отклонено"));
    QTRY_VERIFY(!room.model.sending());
    QCOMPARE(room.model.draft(), QStringLiteral("привет"));
    QVERIFY(room.model.error() == std::nullopt);
}

// Each action shows a failure as the room's error and changes nothing else; a later success clears
// the error.
void TestWatchPartyModel::actions()
{
    PartyRig rig;
    Room room(rig);
    QVERIFY(room.opened);

    rig.actionStatus.insert(QStringLiteral("ready"), 500);
    room.model.markReady();
    QTRY_VERIFY(room.model.error().has_value());
    QCOMPARE(*room.model.error(), QStringLiteral("Действие отклонено"));
    // A refused ready leaves the member not ready.
    QVERIFY(!room.model.ready());

    rig.actionStatus.remove(QStringLiteral("ready"));
    room.model.markReady();
    QTRY_VERIFY(room.model.ready());
    QVERIFY(room.model.error() == std::nullopt);
    // The ready action carries an empty object.
    QCOMPARE(decoded(rig.requests(QStringLiteral("ready")).last().body), JSONValue::object({}));

    rig.actionStatus.insert(QStringLiteral("start"), 500);
    room.model.startParty();
    QTRY_VERIFY(room.model.error().has_value());
    // A refused start leaves the player paused.
    QCOMPARE(rig.engine().timeControl(), PlayerEngine::TimeControl::Paused);
    rig.actionStatus.remove(QStringLiteral("start"));
    room.model.startParty();
    // An accepted start plays.
    QTRY_COMPARE(rig.engine().timeControl(), PlayerEngine::TimeControl::Playing);
}

// Ending for everyone closes the room only once the service accepts it.
void TestWatchPartyModel::endForAll()
{
    PartyRig rig;
    rig.room = PartyRig::roomAnswer(true, true, QStringLiteral("playing"));
    Room room(rig);
    QVERIFY(room.opened);
    QSignalSpy closing(&room.model, &WatchPartyModel::closeRequested);
    room.model.setConfirmEnd(true);
    rig.actionStatus.insert(QStringLiteral("end"), 403);
    room.model.endForAll();
    // The confirmation is dismissed as soon as the end is asked for, before the answer.
    QVERIFY(!room.model.confirmEnd());
    QTRY_VERIFY(room.model.error().has_value());
    // A refused end asks for no close.
    QCOMPARE(closing.size(), 0);

    rig.actionStatus.remove(QStringLiteral("end"));
    room.model.endForAll();
    QTRY_COMPARE(closing.size(), 1);
    // The successful end cleared the earlier error.
    QVERIFY(room.model.error() == std::nullopt);
}

// The sheet opens even with no friends; a friend without an id is dropped; a failed invitation
// keeps the sheet open with the room's error, and a successful one closes it.
void TestWatchPartyModel::inviteSheet()
{
    PartyRig rig;
    Room room(rig);
    QVERIFY(room.opened);
    room.model.openInvite();
    QTRY_VERIFY(room.model.showFriends());
    QVERIFY(room.model.friends().isEmpty());
    room.model.setShowFriends(false);

    rig.friendsAnswer = JSONValue::object({{"friends", JSONValue::array({JSONValue::object({{"id", 5}, {"username", "lisenok"}}),
                                                                         JSONValue::object({{"username", "без номера"}})})}});
    room.model.openInvite();
    QTRY_VERIFY(room.model.showFriends());
    // Only the friend with an id is listed.
    QCOMPARE(room.model.friends().size(), 1);

    rig.actionStatus.insert(QStringLiteral("invite"), 500);
    room.model.invite(5);
    QTRY_VERIFY(room.model.error().has_value());
    QVERIFY(room.model.showFriends());
    rig.actionStatus.remove(QStringLiteral("invite"));
    room.model.invite(5);
    QTRY_VERIFY(!room.model.showFriends());
    QCOMPARE(decoded(rig.requests(QStringLiteral("invite")).last().body),
             JSONValue::object({{"friends", JSONValue::array({5})}}));
}

// A failed friends request shows the service's message as the store's alert, never opens the sheet
// and leaves the room's error unset.
void TestWatchPartyModel::failedFriendsRequestGoesToAlert()
{
    PartyRig rig;
    Room room(rig);
    QVERIFY(room.opened);
    rig.fx.server.route("GET", QStringLiteral("/api/v1/friends"), TestServer::json(500, failure(QStringLiteral("Друзья недоступны"))));
    room.model.openInvite();
    QTRY_VERIFY(rig.store->alert().has_value());
    QCOMPARE(*rig.store->alert(), QStringLiteral("Друзья недоступны"));
    QVERIFY(!room.model.showFriends());
    QVERIFY(room.model.error() == std::nullopt);
}

// The paused host queues playing true. The step is cancelled when the scene leaves the foreground,
// which shows no error and keeps the event; on return, a new sync sends it.
void TestWatchPartyModel::cancelledStepShowsNothing()
{
    PartyRig rig;
    rig.room = PartyRig::roomAnswer(true, true, QStringLiteral("paused"));
    Room room(rig);
    QVERIFY(room.opened);
    room.model.togglePlay();
    rig.holdSync = true;
    rig.clock.advance(WatchPartyModel::kPollInterval);
    // The second sync is held on its way.
    QTRY_COMPARE(rig.syncs(), 2);
    // The scene leaves the foreground while the step waits for its answer.
    rig.phase.setPhase(ScenePhase::Phase::Inactive);
    QVERIFY(settled(rig.store->api().session()));
    QVERIFY(room.model.error() == std::nullopt);
    // The event survived the cancelled step.
    QCOMPARE(room.model.pending().value(QStringLiteral("playing")), JSONValue(true));
    rig.holdSync = false;
    rig.phase.setPhase(ScenePhase::Phase::Active);
    // Coming back to the front starts the third sync.
    QTRY_COMPARE(rig.syncs(), 3);
    QVERIFY(rig.loopSleeps());
    QCOMPARE(rig.lastSyncBody()["playing"], JSONValue(true));
    QVERIFY(room.model.pending().isEmpty());
}

// Streams with no qualities fail only the player: joining still succeeds, and the shown error is
// the player's until the room has its own.
void TestWatchPartyModel::playerFailureShowsWhenTheRoomHasNone()
{
    PartyRig rig;
    rig.serveStreams(1, {});
    Room room(rig, false);
    QTRY_VERIFY(room.model.initialized()); // joining succeeds without a stream
    QVERIFY(room.model.error() == std::nullopt);
    QVERIFY(room.model.controller()->error().has_value());
    QTRY_COMPARE(room.model.property("shownError").toString(), *room.model.controller()->error());
    // The room's own failure comes first.
    rig.syncStatus = 500;
    QVERIFY(rig.nextStep());
    // The room's sync failure takes precedence over the player's error.
    QCOMPARE(room.model.property("shownError").toString(), QStringLiteral("Синхронизация недоступна"));
}

// A leave is sent only if a join was accepted and the user is still signed in when the room goes
// away.
void TestWatchPartyModel::leave_data()
{
    QTest::addColumn<QString>("moment");
    QTest::addColumn<bool>("leaves");
    QTest::newRow("after joining") << QStringLiteral("joined") << true;
    QTest::newRow("before joining") << QStringLiteral("room fails") << false;
    QTest::newRow("join accepted, anime fails") << QStringLiteral("anime fails") << true;
    QTest::newRow("after sign-out") << QStringLiteral("signed out") << false;
}

// The room is destroyed at the end of the inner scope, which is when a leave would be sent.
void TestWatchPartyModel::leave()
{
    QFETCH(QString, moment);
    QFETCH(bool, leaves);
    PartyRig rig;
    rig.room = PartyRig::roomAnswer(false, false, QStringLiteral("waiting"));
    if (moment == QLatin1String("room fails"))
        rig.fx.server.route("GET", kRoom, TestServer::json(404, failure(QStringLiteral("Комната не найдена"))));
    if (moment == QLatin1String("anime fails"))
        rig.animeAnswer = JSONValue::array({});
    {
        // Only the rows that open fully wait for the first step.
        Room room(rig, moment == QLatin1String("joined") || moment == QLatin1String("signed out"));
        if (moment == QLatin1String("room fails") || moment == QLatin1String("anime fails")) {
            QTRY_VERIFY(room.model.error().has_value());
            QVERIFY(!room.model.initialized());
        } else {
            QVERIFY(room.opened);
        }
        if (moment == QLatin1String("signed out"))
            awaited(rig.store->logout());
    }
    if (!leaves) {
        // Waits until the session is idle, so a leave sent anyway would be counted.
        QVERIFY(settled(rig.store->api().session()));
        QCOMPARE(rig.requests(QStringLiteral("leave")).size(), 0);
        return;
    }
    QTRY_COMPARE(rig.requests(QStringLiteral("leave")).size(), 1);
    const TestServer::Request request = rig.requests(QStringLiteral("leave")).constFirst();
    QCOMPARE(decoded(request.body), JSONValue::object({}));
    // The leave goes with the signed-in token and a JSON body with UTF-8 charset.
    QCOMPARE(request.header("Authorization"), QByteArray("Bearer token-a"));
    QCOMPARE(request.header("Content-Type"), QByteArray("application/json; charset=utf-8"));
}

// The room's progress is what its periodic saves wrote: closing it stops playback and saves nothing more.
void TestWatchPartyModel::closingSavesNothingMore()
{
    PartyRig rig;
    Room room(rig);
    QVERIFY(room.opened);
    // Playing to 20 s saves a bookmark at 20 and sends one history request.
    room.playAt(20);
    QCOMPARE(rig.store->bookmarks().size(), 1);
    QCOMPARE(rig.store->bookmarks().constFirst().position, 20.0);
    QTRY_COMPARE(rig.fx.requestsTo(QStringLiteral("mobile/history")).size(), 1);

    // Played on, short of the next periodic save, then closed.
    room.playAt(25);
    room.model.close();
    QVERIFY(settled(rig.store->api().session()));
    QCOMPARE(rig.store->bookmarks().size(), 1);
    // The bookmark still holds 20, not 25.
    QCOMPARE(rig.store->bookmarks().constFirst().position, 20.0);
    QCOMPARE(rig.fx.requestsTo(QStringLiteral("mobile/history")).size(), 1);
    // Closing still leaves the room.
    QTRY_COMPARE(rig.requests(QStringLiteral("leave")).size(), 1);
}

// Only "playing" has its own symbol; "waiting" and "ready" are the only statuses awaiting a start;
// any unknown status gets the fallback label.
void TestWatchPartyModel::statusTexts_data()
{
    QTest::addColumn<QString>("status");
    QTest::addColumn<QString>("label");
    QTest::addColumn<QString>("symbol");
    QTest::addColumn<bool>("awaitingStart");
    QTest::newRow("playing") << "playing" << "Смотрим вместе" << "person.2.wave.2" << false;
    QTest::newRow("paused") << "paused" << "Ведущий поставил на паузу" << "pause.circle" << false;
    QTest::newRow("waiting") << "waiting" << "Ожидаем участников" << "pause.circle" << true;
    QTest::newRow("ready") << "ready" << "Готовы к просмотру" << "pause.circle" << true;
    QTest::newRow("ended") << "ended" << "Комната завершена" << "pause.circle" << false;
    QTest::newRow("other") << "lobby" << "Подключаемся…" << "pause.circle" << false;
}

void TestWatchPartyModel::statusTexts()
{
    QFETCH(QString, status);
    QFETCH(QString, label);
    QFETCH(QString, symbol);
    QFETCH(bool, awaitingStart);
    PartyRig rig;
    rig.room = PartyRig::roomAnswer(true, false, status);
    // The member without a user_id is dropped, and "yes" counts as ready.
    rig.room = rig.room.inserting("members", JSONValue::array({JSONValue::object({{"user_id", 2}, {"username", "lisenok"}, {"is_ready", "yes"}}),
                                                               JSONValue::object({{"username", "без номера"}})}));
    rig.syncAnswer = rig.syncAnswer.inserting("status", status);
    // A room that has ended is shown as it is, without joining it or opening its player.
    const bool ended = status == QLatin1String("ended");
    // An ended room is not waited on, since it never initializes.
    Room room(rig, !ended);
    if (ended) {
        QTRY_COMPARE(room.model.status(), status);
        QVERIFY(!room.model.initialized());
        QVERIFY(room.model.ended());
        // Either no player engine was made, or the one made loaded nothing.
        QVERIFY(rig.engines.isEmpty() || rig.engine().loads.isEmpty());
    } else {
        QVERIFY(room.opened);
    }
    // The title and the share link are built from party 42.
    QCOMPARE(room.model.roomTitle(), QStringLiteral("Комната №42"));
    QCOMPARE(room.model.shareLink(), QStringLiteral("mivora://party/42"));
    QCOMPARE(room.model.statusLabel(), label);
    QCOMPARE(room.model.statusSymbol(), symbol);
    QCOMPARE(room.model.awaitingStart(), awaitingStart);
    const QVariantList members = room.model.members();
    QCOMPARE(members.size(), 1);
    QCOMPARE(members[0].toMap().value("ready").toBool(), true);
    // Sending needs a non-empty draft and a room that has not ended.
    QCOMPARE(room.model.canSend(), false); // an empty draft
    room.model.setDraft(QStringLiteral("x"));
    QCOMPARE(room.model.canSend(), !ended);
}

namespace {

// Every read of the replies that came in meanwhile was made, and its tree freed, off the GUI
// thread, and none handed the whole data over.
void verifyReadOffTheGUIThread(const ReplyReads &reads, const LargeTreeFrees &frees)
{
    // Waits for all pool work, so reads and frees finishing after the reply are counted before the
    // checks.
    workerPool().waitForDone();
    QVERIFY(reads.count() > 0);
    QVERIFY(!reads.anyWholeData());
    QVERIFY(!reads.anyOnGUIThread());
    QVERIFY(frees.count() > 0);
    QVERIFY(!frees.anyOnGUIThread());
}

} // namespace

void TestWatchPartyModel::largeRepliesAreReadAndFreedOffTheGUIThread()
{
    // A room of many members, its title, its chat and every answer of the poll are each a
    // reply of megabytes.
    PartyRig rig;
    const QByteArray items = LargeReplyReading::items(3000);
    QVERIFY(items.size() > APIClient::kOneAtATimeUnwrapBytes);
    const JSONValue more = decoded("[" + items + "]");
    QByteArray members = items;
    // The generated items key their ids as "id"; members need "user_id" or they are dropped, so
    // this makes each one a member.
    members.replace(R"({"id":)", R"({"user_id":)");
    rig.room = rig.room.inserting("members", decoded("[" + members + "]"));
    rig.animeAnswer = rig.animeAnswer.inserting("related", more);
    rig.syncAnswer = rig.syncAnswer.inserting("more", more);
    rig.chat = decoded(R"({"messages":[)" + items + "]}");
    JSONValue streams = decoded(PartyRig::streamsReply(1, {QStringLiteral("720p")}));
    // The padding goes inside the streams reply's data object.
    streams = streams.inserting("data", streams["data"].inserting("more", more));
    rig.fx.server.route("GET", PartyRig::streamsPath(1), TestServer::json(200, streams.encode().value()));
    rig.fx.server.route("GET", QStringLiteral("/api/v1/anime/3/episodes"),
                        TestServer::json(200, envelope(R"({"episodes":[{"number":1},{"number":2}],"more":[)" + items + "]}")));

    // The room is built inside the counting scope below but must outlive it.
    std::optional<Room> room;
    {
        // Opening: the room, the title, the player's episodes and streams, the first step.
        ReplyReads reads;
        LargeTreeFrees frees;
        room.emplace(rig);
        QVERIFY(room->opened);
        // The 3000-message chat is cut to kMaxMessages.
        QTRY_COMPARE(room->model.messages().size(), WatchPartyModel::kMaxMessages);
        verifyReadOffTheGUIThread(reads, frees);
    }
    QCOMPARE(room->model.members().size(), 3000);
    // The last member's id comes from its user_id, 3000.
    QCOMPARE(room->model.members().last().toMap().value("id").toLongLong(), qint64(3000));
    QCOMPARE(room->model.messages().last().id, qint64(3000));
    QCOMPARE(room->model.messageList().size(), WatchPartyModel::kMaxMessages);

    {
        // A step that brings nothing new: read where it is decoded, and nothing changes.
        ReplyReads reads;
        LargeTreeFrees frees;
        const QVariantList members = room->model.members();
        // No new messages, but the answer is still padded to be large.
        rig.chat = JSONValue::object({{"messages", JSONValue(JSONValue::Array())}, {"more", more}});
        QSignalSpy roomChanged(&room->model, &WatchPartyModel::stateChanged);
        QSignalSpy messagesChanged(&room->model, &WatchPartyModel::messagesChanged);
        const int chats = rig.chatPolls();
        QVERIFY(rig.nextStep());
        QCOMPARE(rig.chatPolls(), chats + 1);
        verifyReadOffTheGUIThread(reads, frees);
        QCOMPARE(roomChanged.size(), 0);
        // Nothing changed, so neither signal fired.
        QCOMPARE(messagesChanged.size(), 0);
        // The room read as unchanged is the one held.
        QVERIFY(room->model.members().isSharedWith(members));
    }
    {
        // New messages: merged where the reply is read.
        ReplyReads reads;
        LargeTreeFrees frees;
        // The new ids run up to 6000, past the held 3000.
        rig.chat = decoded(R"({"messages":[)" + LargeReplyReading::items(3000, 3001) + "]}");
        QSignalSpy messagesChanged(&room->model, &WatchPartyModel::messagesChanged);
        QVERIFY(rig.nextStep());
        verifyReadOffTheGUIThread(reads, frees);
        QCOMPARE(messagesChanged.size(), 1);
        // The merge still keeps only the newest kMaxMessages.
        QCOMPARE(room->model.messages().size(), WatchPartyModel::kMaxMessages);
        QCOMPARE(room->model.messages().last().id, qint64(6000));
        QCOMPARE(room->model.messageList().last().toMap().value("id").toLongLong(), qint64(6000));
    }
}

// Defines main with a full application object, needed by the player parts this test drives.
QTEST_MAIN(TestWatchPartyModel)
#include "tst_WatchPartyModel.moc"
