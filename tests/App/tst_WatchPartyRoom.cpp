// End to end: a host and a guest in one watch party on the real stand-in, each in a root view
// of its own (in this process) with the real libmpv engine. Their polls and clocks share one
// virtual clock, so "within two poll periods" is counted in periods, not in luck: the guest
// follows the host's start, episode change, pause and position jump; the room is saved as a
// picture from both sides.

#include "App/DevelopmentTrust.h"
#include "Core/Anime.h"
#include "Data/AppStore.h"
#include "Features/WatchParty/WatchPartyModel.h"
#include "Playback/MpvEngine.h"
#include "UI/PlayerEnvironment.h"
#include "UI/Screens/ScenePhase.h"

#include "RootViewHarness.h"
#include "Support/Awaited.h"
#include "Support/ChildProcess.h"
#include "Support/EventLimit.h"
#include "Support/ManualClock.h"
#include "Support/MemoryKeychain.h"
#include "Support/SceneRest.h"
#include "Support/TestPaths.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QQmlComponent>
#include <QProcess>
#include <QUuid>
#include <QQuickStyle>
#include <QTemporaryDir>
#include <QTest>
#include <QtQml/QQmlExtensionPlugin>

#include <cmath>

Q_IMPORT_QML_PLUGIN(Mivora_UIPlugin)
Q_IMPORT_QML_PLUGIN(Mivora_FeaturesPlugin)
Q_IMPORT_QML_PLUGIN(Mivora_AppPlugin)

namespace {

const int kFollow = TestTime::eventLimitMs(); // real players and two-second polls on a busy machine

// One member: a signed-in store, its player services and its root view.
struct Member
{
    QTemporaryDir folder;
    std::unique_ptr<AppStore> store;
    ScenePhase phase;
    std::unique_ptr<PlayerEnvironment> environment;
    RootViewHarness view;

    bool start(const QUrl &base, const QString &apiKey, const QString &caFile, const QString &login, const QString &password,
               Clock &clock = Clock::system())
    {
        store = std::make_unique<AppStore>(APIClient(APIConfiguration{base, apiKey}), std::make_shared<MemoryKeychain>(),
                                           folder.path());
        awaited(store->login(login, password));
        phase.setPhase(ScenePhase::Phase::Active);
        PlayerEnvironment::Services services;
        services.store = store.get();
        services.scenePhase = &phase;
        services.makeEngine = [caFile]() -> std::unique_ptr<PlayerEngine> {
            MpvEngine::Options options;
            options.headless = true;
            options.reportIntervalMs = 200;
            options.tlsCaFile = caFile;
            return std::make_unique<MpvEngine>(options);
        };
        services.startDownload = [](const Anime &, int, const Stream &) {};
        services.clock = &clock;
        environment = std::make_unique<PlayerEnvironment>(std::move(services));
        return view.start(*store, environment.get());
    }
    WatchPartyModel *room() const
    {
        QQuickItem *screen = view.item(QStringLiteral("party-screen"));
        return screen ? screen->property("model").value<WatchPartyModel *>() : nullptr;
    }
    PlaybackController *controller() const { return room() ? room()->controller() : nullptr; }
    PlayerEngine *engine() const { return controller() ? controller()->player() : nullptr; }
    bool plays() const { return engine() && engine()->timeControl() != PlayerEngine::TimeControl::Paused; }
    bool save(const QString &name) const
    {
        return view.window->grabWindow().save(TestPaths::build(QStringLiteral("smoke/") + name), "PNG");
    }
};

// Every open room's loop sleeps: one poll alarm and one controller tick per room.
bool settled(const ManualClock &clock, int rooms)
{
    return QTest::qWaitFor([&] { return clock.pendingAlarms() == 2 * rooms; }, kFollow);
}

// One poll period for every room: the clock moves on 2 seconds and every step runs to its end.
bool period(ManualClock &clock, int rooms)
{
    if (!settled(clock, rooms))
        return false;
    clock.advance(WatchPartyModel::kPollInterval);
    return settled(clock, rooms);
}

} // namespace

class tst_WatchPartyRoom : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void guestFollowsTheHost();
    void entryScreensOverTheStandin();

    void cleanupTestCase();

private:
    QTemporaryDir m_temp;
    QProcess m_standin;
    JSONValue m_info;
    QString m_guest;
};

void tst_WatchPartyRoom::initTestCase()
{
    QQuickStyle::setStyle(QStringLiteral("Basic"));
    QVERIFY(m_temp.isValid());
    QDir().mkpath(TestPaths::build(QStringLiteral("smoke")));
    // The smoke test's data folder: certificate, artwork and clip are made once per build tree.
    const QString info = m_temp.filePath(QStringLiteral("standin.json"));
    m_standin.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    ChildProcess::endWithTest(m_standin);
    m_standin.start(QStringLiteral(MIVORA_STANDIN_EXECUTABLE),
                    {QStringLiteral("--data"), TestPaths::build(QStringLiteral("smoke/standin-data")), QStringLiteral("--port"),
                     QStringLiteral("0"), QStringLiteral("--info-file"), info});
    QVERIFY(m_standin.waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(info).size() > 0, 120000);
    QFile file(info);
    QVERIFY(file.open(QIODevice::ReadOnly));
    m_info = JSONValue::decode(file.readAll()).value_or(JSONValue());
    QVERIFY(trustDevelopmentCA(m_info["ca_file"].string()));

    // The guest registers through the site's form, as a new viewer would.
    m_guest = QStringLiteral("gost") + QUuid::createUuid().toString(QUuid::Id128).left(8);
    const APIClient client(APIConfiguration{QUrl(m_info["base_url"].string()), m_info["api_key"].string()});
    awaited(client.registerAccount(m_guest, m_guest + QStringLiteral("@mivora.local"), QStringLiteral("gost-password-1")));
}

void tst_WatchPartyRoom::cleanupTestCase()
{
    m_standin.terminate();
    m_standin.waitForFinished(10000);
}

void tst_WatchPartyRoom::guestFollowsTheHost()
{
    const QUrl base(m_info["base_url"].string());
    const QString key = m_info["api_key"].string();
    const QString ca = m_info["ca_file"].string();
    ManualClock clock;
    Member host;
    QVERIFY2(host.start(base, key, ca, m_info["login"].string(), m_info["password"].string(), clock), qPrintable(host.view.error));
    Member guest;
    QVERIFY2(guest.start(base, key, ca, m_guest, QStringLiteral("gost-password-1"), clock), qPrintable(guest.view.error));

    // A title with at least two aired episodes; the host creates the room for its first.
    const JSONValue page = awaited(host.store->request(QStringLiteral("anime"), {{QStringLiteral("limit"), QStringLiteral("50")}}));
    std::optional<Anime> anime;
    for (const JSONValue &item : page["items"].items()) {
        anime = Anime::from(item);
        if (anime && anime->aired >= 2)
            break;
        anime.reset();
    }
    QVERIFY(anime);
    const RequestBody body{{QStringLiteral("anime_id"), JSONValue(anime->id)}, {QStringLiteral("episode"), JSONValue(1)}};
    const qint64 party = awaited(host.store->request(QStringLiteral("watch-party/create"), {}, "POST", body, true))["party_id"].integer();
    QVERIFY(party >= 1);

    host.store->setPartyRoute(PartyRoute{party});
    QTRY_VERIFY(host.room());
    QTRY_VERIFY_WITH_TIMEOUT(host.room()->initialized(), kFollow);
    QVERIFY(host.room()->isHost());
    QVERIFY(settled(clock, 1));
    guest.store->setPartyRoute(PartyRoute{party});
    QTRY_VERIFY(guest.room());
    QTRY_VERIFY_WITH_TIMEOUT(guest.room()->initialized(), kFollow);
    QVERIFY(!guest.room()->isHost());
    QVERIFY(settled(clock, 2));
    QCOMPARE(guest.room()->partyTitle(), anime->title);
    QCOMPARE(guest.view.item(QStringLiteral("party-room-title"))->property("text").toString(), QStringLiteral("Комната №%1").arg(party));

    // Readiness, then the start: the guest plays with the host.
    guest.room()->markReady();
    QTRY_VERIFY_WITH_TIMEOUT(guest.room()->ready(), kFollow);
    QVERIFY(period(clock, 2));
    QCOMPARE(host.room()->status(), QStringLiteral("ready"));
    QCOMPARE(host.room()->members().size(), 2);
    host.room()->startParty();
    QTRY_VERIFY_WITH_TIMEOUT(host.plays(), kFollow);
    QVERIFY(period(clock, 2));
    QVERIFY(period(clock, 2));
    QCOMPARE(guest.room()->status(), QStringLiteral("playing"));
    QVERIFY(guest.plays());

    // Another episode: within two periods the guest has switched to it from its start.
    host.room()->chooseEpisode(2);
    QTRY_VERIFY_WITH_TIMEOUT(host.room()->pending().contains(QStringLiteral("episode")), kFollow);
    QCOMPARE(host.controller()->episode(), qint64(2));
    QVERIFY(period(clock, 2));
    QVERIFY(period(clock, 2));
    QCOMPARE(guest.controller()->episode(), qint64(2));

    // A pause, then a jump while paused: within two periods each, the guest stops, then lands
    // on the host's target.
    QTRY_VERIFY_WITH_TIMEOUT(host.controller()->duration() > 16, kFollow);
    host.room()->togglePlay();
    QVERIFY(period(clock, 2));
    QVERIFY(period(clock, 2));
    QCOMPARE(guest.room()->status(), QStringLiteral("paused"));
    QVERIFY(!guest.plays());
    host.room()->beginSeek();
    host.room()->setSeekPosition(15);
    host.room()->endSeek();
    QVERIFY(period(clock, 2));
    QVERIFY(period(clock, 2));
    QTRY_VERIFY_WITH_TIMEOUT(std::abs(guest.engine()->position() - 15) <= WatchPartyModel::kSeekThreshold, kFollow);
    QVERIFY(!guest.plays());

    // Chat from both sides; a message with markup is shown as it was written.
    const QString markup = QStringLiteral("<img src=\"http://127.0.0.1:1/x.png\"><b>смотрим</b>");
    host.room()->setDraft(markup);
    host.room()->sendDraft();
    QTRY_VERIFY_WITH_TIMEOUT(host.room()->draft().isEmpty(), kFollow);
    guest.room()->react(QStringLiteral("🔥"));
    QTRY_VERIFY_WITH_TIMEOUT(!guest.room()->sending(), kFollow);
    QVERIFY(period(clock, 2));
    QCOMPARE(guest.room()->messages().size(), 2);
    QCOMPARE(host.room()->messages().size(), 2);
    QCOMPARE(guest.room()->messages().first()["message"].string(), markup);

    // The room from both sides.
    QTRY_COMPARE(host.view.item(QStringLiteral("party-status-text"))->property("text").toString(),
                 QStringLiteral("Ведущий поставил на паузу"));
    QVERIFY(host.view.item(QStringLiteral("party-transport"))->isVisible());
    QVERIFY(guest.view.item(QStringLiteral("party-guest-note"))->isVisible());
    QVERIFY(!guest.view.item(QStringLiteral("party-end"))->isVisible());
    QTRY_VERIFY(atRest(host.view.window.get()) && atRest(guest.view.window.get()));
    QVERIFY(host.save(QStringLiteral("party-host.png")));
    QVERIFY(guest.save(QStringLiteral("party-guest.png")));

    // The host ends the room for all: the guest's room shows it has ended, keeps its reactions,
    // invitations and composer (whose button is off) and offers leaving.
    host.room()->endForAll();
    QTRY_VERIFY_WITH_TIMEOUT(!host.store->partyRoute(), kFollow);
    QVERIFY(period(clock, 1));
    QCOMPARE(guest.room()->status(), QStringLiteral("ended"));
    QVERIFY(!guest.room()->canSend());
    for (const char *name : {"party-invite-row", "party-reactions", "party-composer", "party-guest-note", "party-ended-leave"})
        QVERIFY2(guest.view.item(QString::fromLatin1(name))->isVisible(), name);
    QVERIFY(!guest.view.item(QStringLiteral("party-send"))->isEnabled());
    guest.view.stop();
    host.view.stop();
}

void tst_WatchPartyRoom::entryScreensOverTheStandin()
{
    Member viewer;
    QVERIFY2(viewer.start(QUrl(m_info["base_url"].string()), m_info["api_key"].string(), m_info["ca_file"].string(),
                          m_info["login"].string(), m_info["password"].string()),
             qPrintable(viewer.view.error));

    // The invitations of the sample data, on the first tab's stack.
    QQmlComponent invites(viewer.view.engine.get());
    invites.setData("import QtQuick\nimport Mivora.Features\nPartyInvitesView {}", QUrl(QStringLiteral("qrc:/PartyInvitesSmoke.qml")));
    QVERIFY2(invites.isReady(), qPrintable(invites.errorString()));
    QMetaObject::invokeMethod(viewer.view.item(QStringLiteral("stack-0")), "pushScreen",
                              Q_ARG(QVariant, QVariant::fromValue(&invites)), Q_ARG(QVariant, QVariantMap()));
    QTRY_VERIFY_WITH_TIMEOUT(viewer.view.item(QStringLiteral("party-invitation-0")), kFollow);
    QVERIFY(viewer.view.item(QStringLiteral("party-invitation-0"))->isEnabled());
    QTRY_VERIFY(atRest(viewer.view.window.get())); // the push has slid in
    QVERIFY(viewer.save(QStringLiteral("party-invites.png")));

    // The creation sheet for a title of the stand-in.
    const JSONValue page = awaited(viewer.store->request(QStringLiteral("anime"), {{QStringLiteral("limit"), QStringLiteral("1")}}));
    const std::optional<Anime> anime = Anime::from(page["items"].items().value(0));
    QVERIFY(anime);
    QQmlComponent sheet(viewer.view.engine.get());
    sheet.setData("import QtQuick\nimport Mivora.UI\nimport Mivora.Features\nRectangle { color: Ora.background; width: 390; height: 422; "
                  "property alias anime: view.anime; CreatePartyView { id: view; anchors.fill: parent } }",
                  QUrl(QStringLiteral("qrc:/CreatePartySmoke.qml")));
    std::unique_ptr<QObject> created(sheet.createWithInitialProperties({{QStringLiteral("anime"), QVariant::fromValue(*anime)}}));
    QVERIFY2(created, qPrintable(sheet.errorString()));
    auto *item = qobject_cast<QQuickItem *>(created.get());
    item->setParentItem(viewer.view.window->contentItem());
    item->setY(422);
    QCOMPARE(findItem(item, QStringLiteral("create-party-title"))->property("text").toString(), anime->title);
    QTRY_VERIFY(atRest(viewer.view.window.get()));
    QVERIFY(viewer.save(QStringLiteral("party-create.png")));
    created.reset();
    viewer.view.stop();
}

QTEST_MAIN(tst_WatchPartyRoom)
#include "tst_WatchPartyRoom.moc"
