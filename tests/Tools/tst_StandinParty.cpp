// The stand-in's watch-party rooms over the sample catalog and accounts, with their own clock:
// how the host's reports drive a room and what guests read back.

#include "Accounts.h"
#include "Catalog.h"
#include "Party.h"

#include <QFile>
#include <QTest>

namespace {

// Parties reads the time through a lambda that captures this, so a copied Service would still read
// the original's now; each test builds its own Service and never copies it, so no room, account or
// clock value carries over between tests.
struct Service
{
    Service()
    {
        // loaded ends true only when the sample opens and load hands back an empty result; if the
        // file can't be read it stays false, and createsARoomForAnAiredEpisode fails on it.
        QFile sample(QStringLiteral(MIVORA_STANDIN_SAMPLE));
        if (sample.open(QIODevice::ReadOnly))
            loaded = catalog.load(sample.readAll()).isEmpty();
        // Host and guest come from the seeded accounts; the stranger is added after seeding, and
        // invitationsGoToFriendsOnly relies on it not being one of the host's friends.
        accounts.seed(QStringLiteral("demo-password"));
        host = accounts.user(1);
        guest = accounts.user(2);
        stranger = &accounts.addUser(QStringLiteral("chuzhoy"), QStringLiteral("chuzhoy@mivora.local"), QStringLiteral("password-1"));
    }
    int create(int episode = 2)
    {
        // Creates a room as the host for anime 8 and returns its party_id. Every test uses the
        // default episode 2, and the first test checks that it comes back as episode_number.
        return int(parties.create(*host, JSONValue::object({{"anime_id", 8}, {"episode", episode}})).data["party_id"].integer());
    }
    // Reads the status through the host's view of the room, which hostLeavingEndsTheRoom shows
    // still answers once the room has ended.
    QString status(int id) { return parties.room(id, *host).data["party"]["status"].string(); }

    Catalog catalog;
    Accounts accounts{catalog, QByteArray("secret")};
    // In milliseconds: in the sync test, adding 1500 to now moves a playing room on by 1.5
    // seconds. It starts at 0, and only tests move it.
    qint64 now = 0;
    // Declared after catalog, accounts and now, so all three exist when parties is built.
    Parties parties{catalog, accounts, [this] { return now; }};
    bool loaded = false;
    User *host = nullptr;
    User *guest = nullptr;
    User *stranger = nullptr;
};

} // namespace

class TestStandinParty : public QObject
{
    Q_OBJECT
private slots:
    void createsARoomForAnAiredEpisode();
    void readinessAndStart();
    void hostReportsDriveTheGuests();
    void chat();
    void invitationsGoToFriendsOnly();
    void hostLeavingEndsTheRoom();
};

void TestStandinParty::createsARoomForAnAiredEpisode()
{
    Service service;
    QVERIFY(service.loaded);
    // Episode 0 is refused as unprocessable (422), while an unknown anime id gives 404.
    QCOMPARE(service.parties.create(*service.host, JSONValue::object({{"anime_id", 8}, {"episode", 0}})).status, 422);
    QCOMPARE(service.parties.create(*service.host, JSONValue::object({{"anime_id", 999999}, {"episode", 1}})).status, 404);
    const int id = service.create();
    QVERIFY(id >= 1);
    const JSONValue room = service.parties.room(id, *service.host).data;
    QCOMPARE(room["is_host"], JSONValue(true));
    QCOMPARE(room["is_member"], JSONValue(true));
    QCOMPARE(room["party"]["anime_id"].integer(), qint64(8));
    QCOMPARE(room["party"]["episode_number"].integer(), qint64(2));
    QCOMPARE(room["party"]["status"].string(), QStringLiteral("waiting"));
    QVERIFY(!room["party"]["title_ru"].string().isEmpty());
    // Right after creation, the host is the only member.
    QCOMPARE(room["members"].size(), 1);
    // The guest can read a room it hasn't joined, and is told it is neither member nor host.
    const JSONValue seen = service.parties.room(id, *service.guest).data;
    QCOMPARE(seen["is_member"], JSONValue(false));
    QCOMPARE(seen["is_host"], JSONValue(false));
    QCOMPARE(service.parties.room(123456, *service.host).status, 404);
}

void TestStandinParty::readinessAndStart()
{
    Service service;
    const int id = service.create();
    // The guest may not sync before joining (403).
    QCOMPARE(service.parties.sync(id, *service.guest, JSONValue::object({})).status, 403);
    QCOMPARE(service.parties.join(id, *service.guest).status, 200);
    QCOMPARE(service.status(id), QStringLiteral("waiting"));
    // One ready member moves the room from waiting to ready.
    QCOMPARE(service.parties.ready(id, *service.guest).status, 200);
    QCOMPARE(service.status(id), QStringLiteral("ready"));
    // Start and end belong to the host alone: the guest gets 403 even once the room is ready.
    QCOMPARE(service.parties.start(id, *service.guest).status, 403);
    QCOMPARE(service.parties.end(id, *service.guest).status, 403);
    QCOMPARE(service.parties.start(id, *service.host).status, 200);
    QCOMPARE(service.status(id), QStringLiteral("playing"));
}

void TestStandinParty::hostReportsDriveTheGuests()
{
    Service service;
    const int id = service.create();
    service.parties.join(id, *service.guest);
    service.parties.start(id, *service.host);
    // Only the host's report moves the room. guestSync always sends time 1, paused, so whatever a
    // guest reads back comes from the host.
    const auto hostSync = [&](const JSONValue &body) { return service.parties.sync(id, *service.host, body).data; };
    const auto guestSync = [&] {
        return service.parties.sync(id, *service.guest, JSONValue::object({{"time", 1}, {"playing", false}, {"buffering", false}})).data;
    };

    hostSync(JSONValue::object({{"time", 10}, {"playing", true}, {"buffering", false}}));
    service.now += 1500;
    // Worked: the host reported 10 s while playing, and 1500 ms later the guest reads 10 + 1.5 =
    // 11.5.
    QCOMPARE(guestSync()["time"].asNumber(), std::optional(11.5)); // moved on while playing
    QCOMPARE(guestSync()["status"].string(), QStringLiteral("playing"));
    QCOMPARE(guestSync()["episode"].integer(), qint64(2));
    // A guest's report moves nothing.
    QCOMPARE(service.status(id), QStringLiteral("playing"));

    // Buffering is no pause.
    hostSync(JSONValue::object({{"time", 12}, {"playing", false}, {"buffering", true}}));
    QCOMPARE(service.status(id), QStringLiteral("playing"));

    // With seeked set, seek_time (50) wins over the reported time (12).
    hostSync(JSONValue::object({{"time", 12}, {"playing", true}, {"buffering", false}, {"seeked", true}, {"seek_time", 50}}));
    QCOMPARE(guestSync()["time"].asNumber(), std::optional(50.0));

    // A manual pause moves the room to paused, while the buffering report above did not.
    hostSync(JSONValue::object({{"time", 51}, {"playing", false}, {"buffering", false}, {"manual_pause", true}}));
    QCOMPARE(service.status(id), QStringLiteral("paused"));
    service.now += 5000;
    // Paused at 51, the time is still 51 after 5000 ms: the clock only moves the time while the
    // room plays.
    QCOMPARE(guestSync()["time"].asNumber(), std::optional(51.0)); // frozen while paused

    // Switching to episode 3 with playing set leaves the room playing, even while the host
    // buffers.
    hostSync(JSONValue::object({{"time", 0}, {"playing", true}, {"buffering", true}, {"episode", 3}}));
    QCOMPARE(guestSync()["episode"].integer(), qint64(3));
    QCOMPARE(service.status(id), QStringLiteral("playing"));
}

void TestStandinParty::chat()
{
    Service service;
    const int id = service.create();
    // Posting needs membership: 403 before joining.
    QCOMPARE(service.parties.post(id, *service.guest, JSONValue::object({{"message", "привет"}})).status, 403);
    service.parties.join(id, *service.guest);
    // A message of spaces only, or one of 501 characters, is refused with 422; exactly 500
    // characters is accepted.
    QCOMPARE(service.parties.post(id, *service.guest, JSONValue::object({{"message", "   "}})).status, 422);
    QCOMPARE(service.parties.post(id, *service.guest, JSONValue::object({{"message", QString(501, u'я')}})).status, 422);
    QCOMPARE(service.parties.post(id, *service.guest, JSONValue::object({{"message", QString(500, u'я')}})).status, 200);
    // Markup is stored as written, not stripped, and player_time may come with the message.
    QCOMPARE(service.parties.post(id, *service.host, JSONValue::object({{"message", "<b>смотрим</b>"}, {"player_time", 4.5}})).status, 200);
    // The argument is a message id, and only later messages come back; "0" returns both here, in
    // posting order.
    const JSONValue all = service.parties.chat(id, *service.host, QStringLiteral("0")).data["messages"];
    QCOMPARE(all.size(), 2);
    QCOMPARE(all.items()[1]["username"].string(), service.host->username);
    QCOMPARE(all.items()[1]["message"].string(), QStringLiteral("<b>смотрим</b>"));
    const qint64 first = all.items()[0]["id"].integer();
    // Passing the first message's id returns only what came after it: 1 of the 2.
    const JSONValue later = service.parties.chat(id, *service.host, QString::number(first)).data["messages"];
    QCOMPARE(later.size(), 1);
    // Someone who isn't a member can't read the chat.
    QCOMPARE(service.parties.chat(id, *service.stranger, QStringLiteral("0")).status, 403);
}

void TestStandinParty::invitationsGoToFriendsOnly()
{
    Service service;
    const int id = service.create();
    // The seeded host has two friends; user 3 is one of them, and the stranger is not.
    QCOMPARE(service.host->friends.size(), 2);
    // Inviting someone who isn't a friend fails with 403, and no invite is stored for them.
    QCOMPARE(service.parties.invite(id, *service.host, JSONValue::object({{"friends", JSONValue::array({service.stranger->id})}})).status, 403);
    QVERIFY(service.accounts.invites(service.stranger->id).isEmpty());
    QCOMPARE(service.parties.invite(id, *service.host, JSONValue::object({{"friends", JSONValue::array({3})}})).status, 200);
    // An invite lands on the invitee's account, carrying the party id, the host's name and the
    // episode.
    const QList<JSONValue> invites = service.accounts.invites(3);
    QCOMPARE(invites.size(), 1);
    QCOMPARE(invites.first()["party_id"].integer(), qint64(id));
    QCOMPARE(invites.first()["host_name"].string(), service.host->username);
    QCOMPARE(invites.first()["episode_number"].integer(), qint64(2));
}

void TestStandinParty::hostLeavingEndsTheRoom()
{
    Service service;
    const int id = service.create();
    service.parties.join(id, *service.guest);
    // A guest that leaves is no longer a member, and it can join again.
    QCOMPARE(service.parties.leave(id, *service.guest).status, 200);
    QCOMPARE(service.parties.room(id, *service.guest).data["is_member"], JSONValue(false));
    service.parties.join(id, *service.guest);
    // When the host leaves, the room ends even with a guest still in it.
    QCOMPARE(service.parties.leave(id, *service.host).status, 200);
    QCOMPARE(service.status(id), QStringLiteral("ended"));
    // A member's sync on an ended room reports status ended.
    QCOMPARE(service.parties.sync(id, *service.guest, JSONValue::object({})).data["status"].string(), QStringLiteral("ended"));
    // Joining an ended room gives 410.
    QCOMPARE(service.parties.join(id, *service.stranger).status, 410);
}

QTEST_GUILESS_MAIN(TestStandinParty)
#include "tst_StandinParty.moc"
