// The watch-party room as the root view presents it, over a real store on the HTTPS test server
// with scripted engines and virtual time: what the room shows for a host and a guest, and what
// its controls send.

#include "App/RootViewHarness.h"
#include "Features/PartyRig.h"
#include "UI/ItemSearch.h"

#include <QPointer>
#include <QTest>
#include <QtQml/QQmlExtensionPlugin>

Q_IMPORT_QML_PLUGIN(Mivora_UIPlugin)
Q_IMPORT_QML_PLUGIN(Mivora_FeaturesPlugin)
Q_IMPORT_QML_PLUGIN(Mivora_AppPlugin)

using namespace std::chrono_literals;

namespace {

// The root view over the rig with room 42 presented, joined and its first step done.
struct Cover
{
    explicit Cover(PartyRig &rig) : rig(rig)
    {
        started = view.start(*rig.store, rig.environment.get());
        rig.store->setPartyRoute(PartyRoute{kParty});
        opened = started && QTest::qWaitFor([&] { return view.item("party-screen") != nullptr; }, 10000) && rig.ready(1)
                 && QTest::qWaitFor([&] { return model() && model()->initialized(); }, 10000) && rig.loopSleeps();
    }
    ~Cover() { view.stop(); }
    WatchPartyModel *model() const
    {
        QQuickItem *screen = view.item("party-screen");
        return screen ? screen->property("model").value<WatchPartyModel *>() : nullptr;
    }
    QQuickItem *item(const char *name) const { return view.item(QString::fromLatin1(name)); }
    bool shows(const char *name) const { return item(name) && item(name)->isVisible(); }
    void click(const char *name)
    {
        QQuickItem *target = item(name);
        QVERIFY2(target, name);
        QMetaObject::invokeMethod(target, "clicked");
    }
    int posts(const QString &tail) const
    {
        int count = 0;
        for (const TestServer::Request &request : rig.requests(tail))
            count += request.method == "POST";
        return count;
    }

    PartyRig &rig;
    RootViewHarness view;
    bool started = false;
    bool opened = false;
};

} // namespace

class TestPartyCover : public QObject
{
    Q_OBJECT
private slots:
    void guestRoom();
    void hostRoom();
    void composer();
    void endForAllAsksFirst();
    void leavingClosesTheCover();
};

void TestPartyCover::guestRoom()
{
    PartyRig rig;
    rig.room = rig.room.inserting("members", JSONValue::array({JSONValue::object({{"user_id", 2}, {"username", "<b>lisenok</b>"}, {"is_ready", "yes"}}),
                                                               JSONValue::object({{"user_id", 7}, {"username", "я"}})}));
    Cover cover(rig);
    QVERIFY(cover.opened);
    QCOMPARE(cover.item("party-room-title")->property("text").toString(), QStringLiteral("Комната №42"));
    QCOMPARE(cover.item("party-title")->property("text").toString(), QStringLiteral("Тестовое аниме"));
    QVERIFY(!cover.shows("party-progress"));
    QCOMPARE(cover.item("party-status-text")->property("text").toString(), QStringLiteral("Ожидаем участников"));
    QVERIFY(!cover.shows("party-end"));
    QVERIFY(!cover.shows("party-host-controls"));
    QVERIFY(!cover.shows("party-guest-note"));
    QCOMPARE(cover.item("party-share")->property("link").toUrl(), QUrl(QStringLiteral("mivora://party/42")));
    QCOMPARE(cover.item("party-members")->property("count").toInt(), 2);

    // "Я готов", then "Вы готовы" and no longer usable.
    QVERIFY(cover.shows("party-ready"));
    QCOMPARE(cover.item("party-ready")->property("title").toString(), QStringLiteral("Я готов"));
    cover.click("party-ready");
    QTRY_COMPARE(cover.item("party-ready")->property("title").toString(), QStringLiteral("Вы готовы"));
    QTRY_VERIFY(!cover.item("party-ready")->isEnabled());
    QCOMPARE(cover.posts(QStringLiteral("ready")), 1);

    // Once the room plays, the guest reads who drives it.
    rig.setStatus(QStringLiteral("playing"));
    QVERIFY(rig.nextStep());
    QVERIFY(!cover.shows("party-ready"));
    QVERIFY(cover.shows("party-guest-note"));
    QCOMPARE(cover.item("party-status-text")->property("text").toString(), QStringLiteral("Смотрим вместе"));
}

void TestPartyCover::hostRoom()
{
    PartyRig rig;
    rig.room = PartyRig::roomAnswer(true, true, QStringLiteral("waiting"));
    Cover cover(rig);
    QVERIFY(cover.opened);
    QVERIFY(cover.shows("party-end"));
    QVERIFY(cover.shows("party-start"));
    QVERIFY(!cover.shows("party-transport"));
    QVERIFY(!cover.shows("party-ready"));
    // Without a known length the slider is off, over 0 to 1; the clock's tick brings the length.
    QCOMPARE(cover.item("party-slider")->property("to").toReal(), 1.0);
    QVERIFY(!cover.item("party-slider")->isEnabled());
    rig.clock.advance(1s);
    QCOMPARE(cover.item("party-slider")->property("to").toReal(), 1440.0);
    QVERIFY(cover.item("party-slider")->isEnabled());
    cover.click("party-start");
    QTRY_COMPARE(cover.posts(QStringLiteral("start")), 1);
    QTRY_COMPARE(rig.engine().timeControl(), PlayerEngine::TimeControl::Playing);

    rig.setStatus(QStringLiteral("playing"));
    QVERIFY(rig.nextStep());
    QVERIFY(!cover.shows("party-start"));
    QVERIFY(cover.shows("party-transport"));
    QCOMPARE(cover.item("party-play")->property("title").toString(), QStringLiteral("Пауза"));
    cover.click("party-play");
    QCOMPARE(cover.model()->pending().value(QStringLiteral("manual_pause")), JSONValue(true));
    QCOMPARE(rig.engine().timeControl(), PlayerEngine::TimeControl::Paused);

    rig.setStatus(QStringLiteral("paused"));
    QVERIFY(rig.nextStep());
    QCOMPARE(cover.item("party-play")->property("title").toString(), QStringLiteral("Смотреть"));
    QCOMPARE(cover.item("party-status-text")->property("text").toString(), QStringLiteral("Ведущий поставил на паузу"));
}

void TestPartyCover::composer()
{
    PartyRig rig;
    rig.chat = JSONValue::object({{"messages", JSONValue::array({JSONValue::object(
                                       {{"id", 1}, {"username", "lisenok"}, {"message", "<img src=\"http://127.0.0.1:1/x.png\">привет"}})})}});
    Cover cover(rig);
    QVERIFY(cover.opened);
    QVERIFY(!cover.item("party-send")->isEnabled());
    cover.item("party-draft")->setProperty("text", QStringLiteral("   "));
    QCOMPARE(cover.model()->draft(), QStringLiteral("   "));
    QVERIFY(cover.item("party-send")->isEnabled());
    cover.item("party-draft")->setProperty("text", QStringLiteral("всем привет"));
    cover.click("party-send");
    QTRY_COMPARE(cover.item("party-draft")->property("text").toString(), QString());
    QCOMPARE(cover.posts(QStringLiteral("chat")), 1);

    // A reaction sends its emoji.
    cover.click("party-reaction-1");
    QTRY_COMPARE(cover.posts(QStringLiteral("chat")), 2);
    QCOMPARE(decoded(rig.requests(QStringLiteral("chat")).last().body)["message"].string(), QStringLiteral("🔥"));

    // An ended room: the composer is off, the reactions still send.
    rig.setStatus(QStringLiteral("ended"));
    QVERIFY(rig.nextStep());
    cover.item("party-draft")->setProperty("text", QStringLiteral("ещё"));
    QVERIFY(!cover.item("party-send")->isEnabled());
    QVERIFY(cover.item("party-reaction-0")->isEnabled());
}

void TestPartyCover::endForAllAsksFirst()
{
    PartyRig rig;
    rig.room = PartyRig::roomAnswer(true, true, QStringLiteral("playing"));
    Cover cover(rig);
    QVERIFY(cover.opened);
    QObject *dialog = cover.view.popup(QStringLiteral("party-end-dialog"));
    QVERIFY(dialog);
    cover.click("party-end");
    QTRY_VERIFY(dialog->property("opened").toBool());
    QMetaObject::invokeMethod(dialog, "reject");
    QTRY_VERIFY(!dialog->property("visible").toBool());
    QVERIFY(!cover.model()->confirmEnd());
    QCOMPARE(cover.posts(QStringLiteral("end")), 0);

    cover.click("party-end");
    QTRY_VERIFY(dialog->property("opened").toBool());
    cover.click("party-end-confirm");
    QTRY_VERIFY(!rig.store->partyRoute());
    QCOMPARE(cover.posts(QStringLiteral("end")), 1);
    QTRY_VERIFY(!cover.item("party-screen"));
    QTRY_COMPARE(cover.posts(QStringLiteral("leave")), 1);
}

void TestPartyCover::leavingClosesTheCover()
{
    PartyRig rig;
    Cover cover(rig);
    QVERIFY(cover.opened);
    const QPointer<QQuickItem> screen = cover.item("party-screen");
    const QPointer<PlayerEngine> engine = &rig.engine();
    cover.click("party-leave");
    QVERIFY(!rig.store->partyRoute());
    QTRY_VERIFY(!screen);
    QTRY_COMPARE(cover.posts(QStringLiteral("leave")), 1);
    // The room's player goes with it.
    QVERIFY(!engine);
}

QTEST_MAIN(TestPartyCover)
#include "tst_PartyCover.moc"
