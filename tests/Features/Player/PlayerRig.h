#pragma once

// PlayerRig: what a player screen needs, for tests: a store on the HTTPS test server, settings
// in a temporary file, a scene phase, virtual time, a scripted engine per screen and a scripted
// download starter that refuses an episode it has already started. Header-only: it needs the
// screens' library, which only their tests link.
//
//   PlayerRig rig;
//   rig.serveStreams(1, {"720p", "360p"});  rig.serveEpisodes({1, 2, 5});
//   PlayerScreenModel model; model.setEnvironment(rig.environment.get());
//   model.setRoute(rig.route(1)); model.setAppears(true);
//   rig.readyNext();                         // the engine's next item opens

#include "Core/Service/APIError.h"
#include "Data/AppSettings.h"
#include "Data/PlayerRoute.h"
#include "UI/PlayerEnvironment.h"
#include "UI/Screens/ScenePhase.h"

#include "Support/EventLimit.h"
#include "Support/FakePlayerEngine.h"
#include "Support/ManualClock.h"
#include "Support/StoreFixture.h"

#include <QTemporaryDir>
#include <QTest>

#include <memory>

struct PlayerRig
{
    static constexpr qint64 animeID = 3;
    static inline const QString duplicateMessage = QStringLiteral("Эта серия уже есть в загрузках.");

    struct Download
    {
        qint64 animeID;
        qint64 episode;
        QString stream;
        friend bool operator==(const Download &, const Download &) = default;
    };

    // `session`: a keychain item to start signed in with (sessionItem()).
    explicit PlayerRig(bool testPlayback = false, std::optional<QByteArray> session = std::nullopt)
    {
        store = fx.makeStore(session);
        settings = std::make_unique<AppSettings>(settingsDir.filePath(QStringLiteral("settings.ini")));
        phase.setPhase(ScenePhase::Phase::Active);
        PlayerEnvironment::Services services;
        services.store = store.get();
        services.settings = settings.get();
        services.scenePhase = &phase;
        services.clock = &clock;
        services.testPlayback = testPlayback;
        services.makeEngine = [this]() -> std::unique_ptr<PlayerEngine> {
            auto engine = std::make_unique<FakePlayerEngine>();
            engines << engine.get();
            return engine;
        };
        services.startDownload = [this](const Anime &anime, qint64 episode, const Stream &stream) {
            const Download download{anime.id, episode, stream.id()};
            for (const Download &started : std::as_const(downloads)) {
                if (started.animeID == download.animeID && started.episode == download.episode)
                    throw APIError::server(0, duplicateMessage);
            }
            downloads << download;
        };
        environment = std::make_unique<PlayerEnvironment>(std::move(services));
    }

    static Anime anime()
    {
        Anime title;
        title.id = animeID;
        title.title = QStringLiteral("Тестовое аниме");
        return title;
    }
    static PlayerRoute route(qint64 episode) { return PlayerRoute(anime(), episode); }
    static QString streamURL(qint64 episode, const QString &quality)
    {
        return QStringLiteral("https://cdn.example/%1/%2/index.m3u8").arg(episode).arg(quality);
    }
    static QString streamsPath(qint64 episode)
    {
        return QStringLiteral("/api/v1/mobile/player/%1/%2/streams").arg(animeID).arg(episode);
    }

    // The house voice-over of `episode` in these qualities, best first; none: nothing playable.
    void serveStreams(qint64 episode, const QStringList &qualities = {QStringLiteral("720p"), QStringLiteral("360p")})
    {
        fx.server.route("GET", streamsPath(episode), TestServer::json(200, streamsReply(episode, qualities)));
    }
    // The first streams request of `episode` fails with the service's `message`, later ones play
    // 720p; the count of requests so far.
    std::shared_ptr<int> serveStreamsFailingOnce(qint64 episode, const QString &message)
    {
        auto calls = std::make_shared<int>(0);
        fx.server.route("GET", streamsPath(episode), [calls, episode, message](const std::shared_ptr<TestServer::Exchange> &exchange) {
            if (++*calls == 1)
                exchange->respond(500, failure(message), {{"Content-Type", "application/json"}});
            else
                exchange->respond(200, streamsReply(episode, {QStringLiteral("720p")}), {{"Content-Type", "application/json"}});
        });
        return calls;
    }
    static QByteArray streamsReply(qint64 episode, const QStringList &qualities)
    {
        JSONValue::Array sources;
        for (const QString &quality : qualities)
            sources << JSONValue::object(
                {{"url", streamURL(episode, quality)}, {"quality", quality}, {"translation", "Mivora"}});
        return envelope(*JSONValue::object({{"sources", JSONValue(sources)}}).encode());
    }
    void serveEpisodes(const QList<int> &numbers)
    {
        JSONValue::Array episodes;
        for (int number : numbers)
            episodes << JSONValue::object({{"number", number}});
        fx.server.route("GET", QStringLiteral("/api/v1/anime/%1/episodes").arg(animeID),
                        TestServer::json(200, envelope(*JSONValue::object({{"episodes", JSONValue(episodes)}}).encode())));
    }
    int streamRequests(qint64 episode) const
    {
        return int(fx.requestsTo(QStringLiteral("mobile/player/%1/%2/streams").arg(animeID).arg(episode)).size());
    }

    FakePlayerEngine &engine() const { return *engines.last(); }
    // Waits for the engine's load number `count` (1 = first) and lets it open.
    bool ready(int count, double length = 1440)
    {
        if (!QTest::qWaitFor([&] { return !engines.isEmpty() && engine().loads.size() >= count; }, TestTime::eventLimitMs()))
            return false;
        engine().makeReady(length);
        return true;
    }

    StoreFixture fx;
    QTemporaryDir settingsDir;
    std::unique_ptr<ExposedStore> store;
    std::unique_ptr<AppSettings> settings;
    ScenePhase phase;
    ManualClock clock;
    QList<FakePlayerEngine *> engines;
    QList<Download> downloads;
    std::unique_ptr<PlayerEnvironment> environment;
};
