#pragma once

// PartyRig: a watch-party room 42 on the HTTPS test server for tests, with a signed-in viewer
// (user 7) and the player rig's scripted engines and virtual time. The test edits the room's
// answers between poll steps; sync and actions can be held or refused. Header-only, like
// PlayerRig.
//
//   PartyRig rig;
//   rig.room = PartyRig::roomAnswer(true, true, "waiting");   // member, host, status
//   model.setAppears(true); rig.ready(1); rig.loopSleeps();    // joined, first step done
//   rig.setStatus("playing"); rig.nextStep();                  // the next step has run

#include "Features/Player/PlayerRig.h"

#include "Features/WatchParty/WatchPartyModel.h"

#include <QMap>
#include <QSet>

constexpr qint64 kParty = 42;
inline const QString kRoom = QStringLiteral("/api/v1/watch-party/42");

inline JSONValue decoded(const QByteArray &json)
{
    return JSONValue::decode(json).value_or(JSONValue());
}

// A rig with a signed-in viewer and a room 42 whose answers the test edits between steps.
struct PartyRig : PlayerRig
{
    PartyRig() : PlayerRig(false, sessionItem(QStringLiteral("token-a"), 7))
    {
        serveStreams(1);
        serveEpisodes({1, 2, 3, 4, 5});
        room = roomAnswer(true, false, QStringLiteral("waiting"));
        animeAnswer = JSONValue::object({{"id", 3}, {"title_ru", "Тестовое аниме"}, {"released_episodes", 5}});
        syncAnswer = JSONValue::object({{"episode", 1}, {"time", 0}, {"status", "waiting"}});
        chat = JSONValue::object({{"messages", JSONValue(JSONValue::Array())}});
        const auto serve = [](const JSONValue *value) {
            return [value](const std::shared_ptr<TestServer::Exchange> &exchange) {
                exchange->respond(200, envelope(value->encode().value_or("null")), {{"Content-Type", "application/json"}});
            };
        };
        fx.server.route("GET", kRoom, serve(&room));
        fx.server.route("GET", QStringLiteral("/api/v1/anime/3"), serve(&animeAnswer));
        fx.server.route("GET", kRoom + QStringLiteral("/chat"), serve(&chat));
        fx.server.route("GET", QStringLiteral("/api/v1/friends"), serve(&friendsAnswer));
        fx.server.route("POST", kRoom + QStringLiteral("/sync"), [this](const std::shared_ptr<TestServer::Exchange> &exchange) {
            if (holdSync)
                return;
            if (syncStatus != 200)
                exchange->respond(syncStatus, failure(QStringLiteral("Синхронизация недоступна")), {{"Content-Type", "application/json"}});
            else
                exchange->respond(200, envelope(syncAnswer.encode().value_or("null")), {{"Content-Type", "application/json"}});
        });
        for (const char *name : {"join", "chat", "ready", "start", "end", "invite", "leave"}) {
            const QString action = QString::fromLatin1(name);
            fx.server.route("POST", kRoom + u'/' + action, [this, action](const std::shared_ptr<TestServer::Exchange> &exchange) {
                if (heldActions.contains(action))
                    return;
                const int status = actionStatus.value(action, 200);
                if (status != 200)
                    exchange->respond(status, failure(QStringLiteral("Действие отклонено")), {{"Content-Type", "application/json"}});
                else
                    exchange->respond(200, envelope("{}"), {{"Content-Type", "application/json"}});
            });
        }
    }

    static JSONValue roomAnswer(const JSONValue &member, const JSONValue &host, const QString &status,
                                const JSONValue &episode = 1)
    {
        JSONValue party = JSONValue::object({{"anime_id", 3}, {"status", status}, {"title_ru", "Тестовое аниме"}});
        if (!episode.isNull())
            party = party.inserting("episode_number", episode);
        JSONValue answer = JSONValue::object({{"is_host", host}, {"party", party}});
        if (!member.isNull())
            answer = answer.inserting("is_member", member);
        return answer;
    }
    void setStatus(const QString &status)
    {
        room = room.inserting("party", room["party"].inserting("status", status));
        syncAnswer = syncAnswer.inserting("status", status);
    }

    QList<TestServer::Request> requests(const QString &tail = QString()) const
    {
        return fx.requestsTo(QStringLiteral("watch-party/42") + (tail.isEmpty() ? QString() : u'/' + tail));
    }
    int syncs() const { return int(requests(QStringLiteral("sync")).size()); }
    int chatPolls() const
    {
        int count = 0;
        for (const TestServer::Request &request : requests(QStringLiteral("chat")))
            count += request.method == "GET";
        return count;
    }
    JSONValue lastSyncBody() const { return decoded(requests(QStringLiteral("sync")).last().body); }
    QList<QString> apiPaths() const
    {
        QList<QString> paths;
        for (const TestServer::Request &request : fx.server.requests())
            paths << request.method + u' ' + request.path;
        return paths;
    }
    // The poll loop sleeps between steps: its alarm beside the controller's one-second tick.
    bool loopSleeps()
    {
        return QTest::qWaitFor([&] { return clock.pendingAlarms() >= 2; }, TestTime::eventLimitMs());
    }
    // `wait` passes (the rest of the poll period by default), then the next step has run to its end.
    bool nextStep(Clock::Duration wait = WatchPartyModel::kPollInterval)
    {
        if (!loopSleeps())
            return false;
        clock.advance(wait);
        return loopSleeps();
    }

    JSONValue room;
    JSONValue animeAnswer;
    JSONValue syncAnswer;
    JSONValue chat;
    JSONValue friendsAnswer = JSONValue::object({{"friends", JSONValue(JSONValue::Array())}});
    bool holdSync = false;
    int syncStatus = 200;
    QMap<QString, int> actionStatus;
    QSet<QString> heldActions;
};

