// The watch-party room as the root view presents it, over a real store on the HTTPS test server
// with scripted engines and virtual time: what the room shows for a host and a guest, and what
// its controls send.

#include "App/RootViewHarness.h"
#include "Features/WatchParty/PartyRig.h"
#include "UI/ItemSearch.h"
#include "Support/SceneRest.h"
#include "Support/Settled.h"
#include "Support/TabWalk.h"

#include <QImage>
#include <QQmlComponent>
#include <QSignalSpy>

#include <QPointer>
#include <QTest>
#include <QtQml/QQmlExtensionPlugin>

// Drives the watch-party room through the real root view. Each test builds a PartyRig, sets what
// its server, chat or friends list answers, and then opens the room through Cover or pushes a
// party screen itself. Cover starts a RootViewHarness over the rig's store, routes it to room 42
// and waits for the screen and its model, so a test must check `opened` before touching any item.
// Controls are found by object name and pressed by emitting their clicked signal. Effects are read
// back as POST counts per path tail, as model state, or as pixels of a grabbed frame, and later
// steps come from rig.nextStep() or the rig's virtual clock.
Q_IMPORT_QML_PLUGIN(Mivora_UIPlugin)
Q_IMPORT_QML_PLUGIN(Mivora_FeaturesPlugin)
Q_IMPORT_QML_PLUGIN(Mivora_AppPlugin)

using namespace std::chrono_literals;

namespace {

// The root view over the rig with room 42 presented, joined and its first step done (or, when
// `join` is false, only presented).
struct Cover
{
    // The waits are chained with &&, so a failed start, a screen that never appears or a step that
    // never comes stops the chain and leaves `opened` false instead of failing here. With `join`
    // false, only the screen's appearance is awaited: the rig's first step and the model's
    // initialization are not.
    explicit Cover(PartyRig &rig, bool join = true) : rig(rig)
    {
        // The view gets the rig's store and environment, so it shares the rig's server, engines
        // and clock.
        started = view.start(*rig.store, rig.environment.get());
        // Setting the route is what presents the room; the screen is then looked up by its object
        // name until it exists.
        rig.store->setPartyRoute(PartyRoute{kParty});
        // Each wait is bounded by TestTime::eventLimitMs(). When joining, the rig must report one
        // step ready, then the model must report initialized(), then loopSleeps() must hold, in
        // that order.
        opened = started && QTest::qWaitFor([&] { return view.item("party-screen") != nullptr; }, TestTime::eventLimitMs())
                 && (!join
                     || (rig.ready(1) && QTest::qWaitFor([&] { return model() && model()->initialized(); }, TestTime::eventLimitMs())
                         && rig.loopSleeps()));
    }
    // Stops the harness when a test's Cover leaves scope, so the room is torn down while the rig
    // it refers to still exists.
    ~Cover() { view.stop(); }
    // Read from the screen's "model" property each time it is called, so it follows whatever
    // screen is current.
    WatchPartyModel *model() const
    {
        QQuickItem *screen = view.item("party-screen");
        // Gives nullptr once the screen is gone, for example after leaving, rather than a stale
        // model.
        return screen ? screen->property("model").value<WatchPartyModel *>() : nullptr;
    }
    QQuickItem *item(const char *name) const { return view.item(QString::fromLatin1(name)); }
    // A missing item counts as not shown instead of failing, so absent and hidden controls are
    // treated alike.
    bool shows(const char *name) const { return item(name) && item(name)->isVisible(); }
    void click(const char *name)
    {
        QQuickItem *target = item(name);
        QVERIFY2(target, name);
        // Emits the item's clicked signal directly, with no pointer event, so its handlers run
        // without the item being hit-tested.
        QMetaObject::invokeMethod(target, "clicked");
    }
    // Counts only the POSTs among the rig's requests matching `tail`. For example, two GETs and
    // one POST to a path ending in "ready" give 1.
    int posts(const QString &tail) const
    {
        int count = 0;
        for (const TestServer::Request &request : rig.requests(tail))
            count += request.method == "POST";
        return count;
    }

    // Held by reference, so the rig must outlive the Cover; each test declares the rig first.
    PartyRig &rig;
    RootViewHarness view;
    bool started = false;
    // Set only by the constructor's chain; every test asserts it before doing anything else.
    bool opened = false;
};

// Pixels of `item` as the window shows it that are of a strong colour: an emoji drawn in colour
// has many, one drawn in the text's own grey or white none.
int colourPixels(const QImage &frame, QQuickItem *item)
{
    // The item's bounds are mapped to scene coordinates, rounded out to whole pixels, and clipped
    // to the frame. Any part outside the window is skipped, and an item fully outside it gives 0.
    const QRect area = item->mapRectToScene(QRectF(0, 0, item->width(), item->height())).toAlignedRect() & frame.rect();
    int count = 0;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            const QColor pixel = frame.pixelColor(x, y);
            // Spread is the gap between the strongest and weakest channel. A grey (128,128,128)
            // has 0 and a red (230,40,40) has 190, so only the red passes the threshold of 80.
            const int spread = std::max({pixel.red(), pixel.green(), pixel.blue()}) - std::min({pixel.red(), pixel.green(), pixel.blue()});
            count += spread > 80 ? 1 : 0;
        }
    }
    return count;
}

} // namespace

class TestPartyCover : public QObject
{
    Q_OBJECT
private slots:
    // Each test builds its own rig and Cover, so no state is shared between slots.
    void guestRoom();
    void hostRoom();
    void composer();
    void emojiShowInColour();
    void chatKeepsItsRowsAsMessagesCome();
    void endForAllAsksFirst();
    // Supplies endedRoom with one row per case, each setting the `host` and `joined` columns.
    void endedRoom_data();
    void endedRoom();
    void guestSentAwayDuringAnEpisodeChangeStaysPaused();
    // Supplies leavingClosesTheCover with the way each row leaves the room.
    void leavingClosesTheCover_data();
    void leavingClosesTheCover();
    void enterSendsFromTheComposer();
    void invitationsOpenTheirRoom();
    void creationOpensTheRoomLater();
};

void TestPartyCover::guestRoom()
{
    PartyRig rig;
    // Two members, one whose username holds markup and one marked ready, so the member list must
    // count 2.
    rig.room = rig.room.inserting("members", JSONValue::array({JSONValue::object({{"user_id", 2}, {"username", "<b>lisenok</b>"}, {"is_ready", "yes"}}),
                                                               JSONValue::object({{"user_id", 7}, {"username", "я"}})}));
    Cover cover(rig);
    QVERIFY(cover.opened);
    // The title carries the room number 42 that Cover routes to.
    QCOMPARE(cover.item("party-room-title")->property("text").toString(), QStringLiteral("Комната №42"));
    QCOMPARE(cover.item("party-title")->property("text").toString(), QStringLiteral("Тестовое аниме"));
    QVERIFY(!cover.shows("party-progress"));
    QCOMPARE(cover.item("party-status-text")->property("text").toString(), QStringLiteral("Ожидаем участников"));
    QVERIFY(!cover.shows("party-end"));
    QVERIFY(!cover.shows("party-host-controls"));
    QVERIFY(!cover.shows("party-guest-note"));
    // The share link is built from the same room number.
    QCOMPARE(cover.item("party-share")->property("link").toUrl(), QUrl(QStringLiteral("mivora://party/42")));
    QCOMPARE(cover.item("party-members")->property("count").toInt(), 2);

    // "Я готов", then "Вы готовы" and no longer usable.
    QVERIFY(cover.shows("party-ready"));
    QCOMPARE(cover.item("party-ready")->property("title").toString(), QStringLiteral("Я готов"));
    // One press posts "ready" once. The button then reads as done and is disabled, so a second
    // press cannot post again.
    cover.click("party-ready");
    QTRY_COMPARE(cover.item("party-ready")->property("title").toString(), QStringLiteral("Вы готовы"));
    QTRY_VERIFY(!cover.item("party-ready")->isEnabled());
    QCOMPARE(cover.posts(QStringLiteral("ready")), 1);

    // Once the room plays, the guest reads who drives it.
    rig.setStatus(QStringLiteral("playing"));
    // Applies the new "playing" status on the next step; the assertions after it read the room as
    // that step leaves it.
    QVERIFY(rig.nextStep());
    QVERIFY(!cover.shows("party-ready"));
    QVERIFY(cover.shows("party-guest-note"));
    QCOMPARE(cover.item("party-status-text")->property("text").toString(), QStringLiteral("Смотрим вместе"));
}

void TestPartyCover::hostRoom()
{
    PartyRig rig;
    // The arguments are joined, host and status, as endedRoom also uses them: a joined host whose
    // room is still waiting to start.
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
    // Before this tick the slider spans 0 to 1 and is disabled. One virtual second later it spans
    // the media's 1440 and is enabled.
    rig.clock.advance(1s);
    QCOMPARE(cover.item("party-slider")->property("to").toReal(), 1440.0);
    QVERIFY(cover.item("party-slider")->isEnabled());
    cover.click("party-start");
    QTRY_COMPARE(cover.posts(QStringLiteral("start")), 1);
    // Starting posts "start" and also sets the host's own engine playing.
    QTRY_COMPARE(rig.engine().timeControl(), PlayerEngine::TimeControl::Playing);

    rig.setStatus(QStringLiteral("playing"));
    QVERIFY(rig.nextStep());
    QVERIFY(!cover.shows("party-start"));
    QVERIFY(cover.shows("party-transport"));
    QCOMPARE(cover.item("party-play")->property("title").toString(), QStringLiteral("Пауза"));
    cover.click("party-play");
    // Pausing is marked at once as a manual pause in the model's pending state, and the engine
    // pauses before any server answer arrives.
    QCOMPARE(cover.model()->pending().value(QStringLiteral("manual_pause")), JSONValue(true));
    QCOMPARE(rig.engine().timeControl(), PlayerEngine::TimeControl::Paused);

    rig.setStatus(QStringLiteral("paused"));
    QVERIFY(rig.nextStep());
    // Once the server reports "paused", the button offers to resume and the status names the host
    // as the one who paused.
    QCOMPARE(cover.item("party-play")->property("title").toString(), QStringLiteral("Смотреть"));
    QCOMPARE(cover.item("party-status-text")->property("text").toString(), QStringLiteral("Ведущий поставил на паузу"));
}

void TestPartyCover::composer()
{
    PartyRig rig;
    // The message text holds an image tag aimed at a local port; this test checks only the
    // composer, not how that message is drawn.
    rig.chat = JSONValue::object({{"messages", JSONValue::array({JSONValue::object(
                                       {{"id", 1}, {"username", "lisenok"}, {"message", "<img src=\"http://127.0.0.1:1/x.png\">привет"}})})}});
    Cover cover(rig);
    QVERIFY(cover.opened);
    QVERIFY(!cover.item("party-send")->isEnabled());
    // A whitespace-only draft is copied into the model unchanged and already enables sending.
    cover.item("party-draft")->setProperty("text", QStringLiteral("   "));
    QCOMPARE(cover.model()->draft(), QStringLiteral("   "));
    QVERIFY(cover.item("party-send")->isEnabled());
    cover.item("party-draft")->setProperty("text", QStringLiteral("всем привет"));
    cover.click("party-send");
    // The field empties only after the send goes out, so this waits for it before counting the
    // chat POST.
    QTRY_COMPARE(cover.item("party-draft")->property("text").toString(), QString());
    QCOMPARE(cover.posts(QStringLiteral("chat")), 1);

    // A reaction sends its emoji.
    cover.click("party-reaction-1");
    QTRY_COMPARE(cover.posts(QStringLiteral("chat")), 2);
    // Reaction 1 posts the fire emoji as an ordinary chat message.
    QCOMPARE(decoded(rig.requests(QStringLiteral("chat")).last().body)["message"].string(), QStringLiteral("🔥"));

    // An ended room: the composer stays with its button off, the reactions still send.
    rig.setStatus(QStringLiteral("ended"));
    QVERIFY(rig.nextStep());
    QVERIFY(cover.shows("party-composer"));
    cover.item("party-draft")->setProperty("text", QStringLiteral("ещё"));
    // In an ended room the send button stays off even with text in the draft.
    QVERIFY(!cover.item("party-send")->isEnabled());
    QVERIFY(cover.shows("party-reactions"));
    QVERIFY(cover.item("party-reaction-0")->isEnabled());
    cover.click("party-reaction-0");
    // Reactions keep posting after the room ends: this makes three chat POSTs in all.
    QTRY_COMPARE(cover.posts(QStringLiteral("chat")), 3);
    QCOMPARE(decoded(rig.requests(QStringLiteral("chat")).last().body)["message"].string(), QStringLiteral("❤️"));
}

void TestPartyCover::emojiShowInColour()
{
    // Every emoji in colour, whichever font would have drawn it: the reactions, and the same
    // emoji inside a chat message.
    PartyRig rig;
    // One message that is only an emoji and one with an emoji after text, each of which must draw
    // in colour.
    rig.chat = JSONValue::object({{"messages", JSONValue::array({JSONValue::object(
                                       {{"id", 1}, {"username", "lisenok"}, {"message", "❤️"}}),
                                                                 JSONValue::object(
                                       {{"id", 2}, {"username", "lisenok"}, {"message", "смешно 😂"}})})}});
    Cover cover(rig);
    QVERIFY(cover.opened);
    QTRY_COMPARE(cover.model()->messages().size(), 2);
    // Tall enough for the whole room, chat included.
    cover.view.window->resize(390, 1600);
    // The grab is taken only once the root has followed the new height and the window is at rest,
    // so every row is laid out.
    QTRY_COMPARE(cover.view.root->height(), 1600.0); // the root view follows the window's new size
    QTRY_VERIFY(atRest(cover.view.window.get()));
    const QImage frame = cover.view.window->grabWindow();
    // All five reactions must each have more than 40 strong-coloured pixels; a reaction drawn in a
    // plain text colour would have none.
    for (int index = 0; index < 5; ++index) {
        const QByteArray name = "party-reaction-" + QByteArray::number(index);
        QVERIFY2(cover.shows(name.constData()), name.constData());
        const int colour = colourPixels(frame, cover.item(name.constData()));
        QVERIFY2(colour > 40, qPrintable(QStringLiteral("%1: %2 coloured pixels").arg(QString::fromLatin1(name)).arg(colour)));
    }
    // Chat rows have a lower threshold of 20, since their emoji share the row with text.
    for (const char *name : {"party-message-1", "party-message-2"}) {
        QVERIFY2(cover.shows(name), name);
        const int colour = colourPixels(frame, cover.item(name));
        QVERIFY2(colour > 20, qPrintable(QStringLiteral("%1: %2 coloured pixels").arg(QString::fromLatin1(name)).arg(colour)));
    }
}

void TestPartyCover::chatKeepsItsRowsAsMessagesCome()
{
    // A step that brings a new message adds its row and leaves the others as they were.
    PartyRig rig;
    const auto message = [](int id, const char *text) {
        return JSONValue::object({{"id", id}, {"username", "lisenok"}, {"message", text}});
    };
    rig.chat = JSONValue::object({{"messages", JSONValue::array({message(1, "привет"), message(2, "смотрим")})}});
    Cover cover(rig);
    QVERIFY(cover.opened);
    QTRY_COMPARE(cover.model()->messages().size(), 2);
    // A QPointer becomes null if the row it points at is deleted, which shows whether the list
    // rebuilt its rows.
    const QPointer<QQuickItem> first = cover.item("party-message-1");
    QVERIFY(first);

    rig.chat = JSONValue::object({{"messages", JSONValue::array({message(1, "привет"), message(2, "смотрим"), message(3, "ура")})}});
    QVERIFY(rig.nextStep());
    QTRY_COMPARE(cover.model()->messages().size(), 3);
    QTRY_VERIFY(cover.item("party-message-3"));
    QVERIFY(first);
    // The first row must be the same object, not a new one with the same name.
    QCOMPARE(cover.item("party-message-1"), first.data());
}

// The house confirmation of a destructive step, as every other one of the app: the question
// centred over "Завершить", with "Отмена" under it.
void TestPartyCover::endForAllAsksFirst()
{
    PartyRig rig;
    rig.room = PartyRig::roomAnswer(true, true, QStringLiteral("playing"));
    Cover cover(rig);
    QVERIFY(cover.opened);
    QObject *dialog = cover.view.popup(QStringLiteral("party-end-dialog"));
    QVERIFY(dialog);
    // QML types often show a generated class name that starts with the type's name, so only the
    // prefix is compared.
    QVERIFY2(QString::fromLatin1(dialog->metaObject()->className()).startsWith(QLatin1String("ConfirmDialog")),
             dialog->metaObject()->className());
    cover.click("party-end");
    // Clicking "party-end" only opens the dialog; nothing is posted yet.
    QTRY_VERIFY(dialog->property("opened").toBool());
    QTRY_VERIFY(atRest(cover.view.window.get()));

    QQuickItem *title = cover.item("party-end-dialog-title");
    QVERIFY(title);
    QCOMPARE(title->property("text").toString(), QStringLiteral("Завершить просмотр для всех?"));
    QCOMPARE(title->property("horizontalAlignment").toInt(), int(Qt::AlignHCenter));
    const auto scene = [](QQuickItem *item) { return item->mapRectToScene(QRectF(0, 0, item->width(), item->height())); };
    const QRectF surface = scene(dialog->property("background").value<QQuickItem *>());
    const QRectF heading = scene(title);
    const QRectF confirm = scene(cover.item("party-end-confirm"));
    const QRectF cancel = scene(cover.item("party-end-cancel"));
    // The title's centre may be at most 1 pixel off the dialog surface's centre.
    QVERIFY2(std::abs(heading.center().x() - surface.center().x()) < 1, qPrintable(QStringLiteral("%1 against %2").arg(heading.center().x()).arg(surface.center().x())));
    QVERIFY(heading.bottom() <= confirm.top());
    QCOMPARE(cancel.left(), confirm.left());
    QCOMPARE(cancel.width(), confirm.width());
    QCOMPARE(confirm.width(), surface.width());
    QVERIFY(cancel.top() >= confirm.bottom());
    // Cancel must sit at the bottom of the surface, within 1 pixel.
    QVERIFY(surface.bottom() - cancel.bottom() < 1);
    QCOMPARE(cover.item("party-end-confirm")->property("text").toString(), QStringLiteral("Завершить"));
    QCOMPARE(cover.item("party-end-cancel")->property("text").toString(), QStringLiteral("Отмена"));

    cover.click("party-end-cancel");
    QTRY_VERIFY(!dialog->property("visible").toBool());
    // Cancelling leaves the model's confirmation flag off and posts no "end".
    QVERIFY(!cover.model()->confirmEnd());
    QCOMPARE(cover.posts(QStringLiteral("end")), 0);

    cover.click("party-end");
    QTRY_VERIFY(dialog->property("opened").toBool());
    cover.click("party-end-confirm");
    // Confirming clears the route at once. The "end" POST is then counted, the screen goes, and a
    // "leave" POST follows.
    QTRY_VERIFY(!rig.store->partyRoute());
    QCOMPARE(cover.posts(QStringLiteral("end")), 1);
    QTRY_VERIFY(!cover.item("party-screen"));
    QTRY_COMPARE(cover.posts(QStringLiteral("leave")), 1);
}

void TestPartyCover::endedRoom_data()
{
    QTest::addColumn<bool>("host");
    // Whether the room had been joined before it ended; otherwise an old invitation opens it.
    QTest::addColumn<bool>("joined");
    QTest::newRow("a guest's room ends") << false << true;
    QTest::newRow("the host's room ends elsewhere") << true << true;
    QTest::newRow("an old invitation opens an ended room") << false << false;
}

void TestPartyCover::endedRoom()
{
    QFETCH(bool, host);
    QFETCH(bool, joined);
    PartyRig rig;
    // A joined room starts as "playing" and is ended by a step. The unjoined case answers "ended"
    // from the start, and Cover does not wait for a first step.
    rig.room = PartyRig::roomAnswer(joined, host, joined ? QStringLiteral("playing") : QStringLiteral("ended"));
    Cover cover(rig, joined);
    QVERIFY(cover.opened);
    if (joined) {
        rig.setStatus(QStringLiteral("ended"));
        QVERIFY(rig.nextStep());
    }
    QTRY_VERIFY(cover.shows("party-status-text"));
    QCOMPARE(cover.item("party-status-text")->property("text").toString(), QStringLiteral("Комната завершена"));
    // Both ways of reaching an ended room leave the model reporting ended().
    QVERIFY(cover.model()->ended());
    // Nothing to wait for and nothing to retry: the service refuses joining an ended room.
    QVERIFY(!cover.shows("party-progress"));
    QVERIFY(!cover.shows("party-error"));
    // No "join" POST in any row, including the joined ones, whose join comes with the rig's
    // answer.
    QCOMPARE(cover.posts(QStringLiteral("join")), 0);

    // The room as before, but for what an ended room no longer does: the host's row of controls
    // stays without acting (nothing would carry it to the others), a guest reads who drives the
    // room, the composer's button is off and the reactions, invitations and link stay.
    for (const char *name : {"party-invite", "party-share", "party-reactions", "party-composer"})
        QVERIFY2(cover.shows(name), name);
    QVERIFY(!cover.shows("party-end"));
    QVERIFY(!cover.shows("party-ready"));
    QCOMPARE(cover.shows("party-guest-note"), !host);
    QCOMPARE(cover.shows("party-host-controls"), host);
    if (host) {
        QVERIFY(cover.shows("party-transport"));
        for (const char *name : {"party-play", "party-back", "party-slider"})
            QVERIFY2(!cover.item(name)->isEnabled(), name);
        // togglePlay and skipBack are called on the model directly, past the disabled buttons, and
        // must leave the pending state untouched.
        const auto pending = cover.model()->pending();
        cover.model()->togglePlay();
        cover.model()->skipBack();
        QCOMPARE(cover.model()->pending(), pending);
    }
    cover.item("party-draft")->setProperty("text", QStringLiteral("ещё"));
    QVERIFY(!cover.item("party-send")->isEnabled());
    QVERIFY(!cover.model()->canSend());
    const int chats = cover.posts(QStringLiteral("chat"));
    // Called directly past the disabled button; the chat count below then rises only by the
    // reaction's POST.
    cover.model()->sendDraft();
    QVERIFY(cover.item("party-reaction-1")->isEnabled());
    cover.click("party-reaction-1");
    QTRY_COMPARE(cover.posts(QStringLiteral("chat")), chats + 1);
    QCOMPARE(decoded(rig.requests(QStringLiteral("chat")).last().body)["message"].string(), QStringLiteral("🔥"));
    // The friends list the invitation sheet loads, with one friend whose id is 5.
    rig.friendsAnswer = JSONValue::object({{"friends", JSONValue::array({JSONValue::object({{"id", 5}, {"username", "лиса"}})})}});
    cover.click("party-invite");
    QTRY_VERIFY(cover.model()->showFriends());
    cover.model()->invite(5);
    // Inviting id 5 posts "invite" once and closes the friends sheet.
    QTRY_COMPARE(cover.posts(QStringLiteral("invite")), 1);
    QTRY_VERIFY(!cover.model()->showFriends());

    // Leaving is offered in the room itself.
    QVERIFY(cover.shows("party-ended-leave"));
    const QPointer<QQuickItem> screen = cover.item("party-screen");
    // Leaving clears the route synchronously, before the screen is destroyed.
    cover.click("party-ended-leave");
    QVERIFY(!rig.store->partyRoute());
    QTRY_VERIFY(!screen);
    // A "leave" POST is expected only for a room that was joined.
    if (joined)
        QTRY_COMPARE(cover.posts(QStringLiteral("leave")), 1);
}

void TestPartyCover::guestSentAwayDuringAnEpisodeChangeStaysPaused()
{
    PartyRig rig;
    rig.room = PartyRig::roomAnswer(true, false, QStringLiteral("playing"));
    // Episode 4's streams request is held open by the server until the test answers it.
    rig.fx.server.route("GET", PlayerRig::streamsPath(4), TestServer::hold());
    Cover cover(rig);
    QVERIFY(cover.opened);

    // The host has moved on to episode 4: the guest's step loads it, and the window goes to the
    // background while its streams are requested.
    rig.setStatus(QStringLiteral("playing"));
    // The next sync names episode 4 at 30 seconds, so the guest's step must load that episode.
    rig.syncAnswer = rig.syncAnswer.inserting("episode", 4).inserting("time", 30);
    // One poll interval of virtual time starts the step that requests the held streams.
    rig.clock.advance(WatchPartyModel::kPollInterval);
    QTRY_COMPARE(rig.fx.server.waiting().size(), 1);
    // The window goes to the background while the request is still open, before it is answered.
    rig.phase.setPhase(ScenePhase::Phase::Background);
    rig.fx.server.waiting()[0]->respond(200, PlayerRig::streamsReply(4, {QStringLiteral("720p")}),
                                        {{"Content-Type", "application/json"}});
    // After the answer the engine loads episode 4's 720p stream as the rig's second ready step.
    QVERIFY(rig.ready(2));
    QCOMPARE(rig.engine().loads.last().url.toString(), PlayerRig::streamURL(4, QStringLiteral("720p")));

    // The episode opened playing, and the step that loaded it, now cancelled, pauses it and stops:
    // no seek to the host's time, no play, no further step.
    QTRY_COMPARE(rig.engine().timeControl(), PlayerEngine::TimeControl::Paused);
    // No seek to the host's 30 seconds was made.
    QVERIFY(rig.engine().seeks.isEmpty());
    const int syncs = rig.syncs();
    const int plays = rig.engine().plays;
    // Ten more virtual seconds bring no play and no further sync.
    rig.clock.advance(10s);
    QCOMPARE(rig.engine().timeControl(), PlayerEngine::TimeControl::Paused);
    QCOMPARE(rig.engine().plays, plays);
    QCOMPARE(rig.syncs(), syncs);
}

void TestPartyCover::leavingClosesTheCover_data()
{
    QTest::addColumn<QString>("way");
    QTest::newRow("close button") << "button";
    QTest::newRow("Escape") << "escape";
    QTest::newRow("Escape from the composer") << "escape-in-field";
}

void TestPartyCover::leavingClosesTheCover()
{
    QFETCH(QString, way);
    PartyRig rig;
    Cover cover(rig);
    QVERIFY(cover.opened);
    const QPointer<QQuickItem> screen = cover.item("party-screen");
    // A QPointer to the engine shows whether leaving also deletes the room's player.
    const QPointer<PlayerEngine> engine = &rig.engine();
    if (way == "button") {
        cover.click("party-leave");
    } else {
        QQuickWindow *window = cover.view.window.get();
        // Key events need an active window, so the window is activated and awaited first.
        window->requestActivate();
        QVERIFY(QTest::qWaitForWindowActive(window));
        if (way == "escape-in-field") {
            // With the draft focused, Escape must still reach the room and close it rather than
            // stay in the field.
            cover.item("party-draft")->forceActiveFocus();
            QVERIFY(cover.item("party-draft")->hasActiveFocus());
        }
        QTest::keyClick(window, Qt::Key_Escape);
    }
    // Whichever way was used, the route is cleared at once and exactly one "leave" is posted.
    QVERIFY(!rig.store->partyRoute());
    QTRY_VERIFY(!screen);
    QTRY_COMPARE(cover.posts(QStringLiteral("leave")), 1);
    // The room's player goes with it.
    QVERIFY(!engine);
}

void TestPartyCover::enterSendsFromTheComposer()
{
    PartyRig rig;
    Cover cover(rig);
    QVERIFY(cover.opened);
    QQuickWindow *window = cover.view.window.get();
    window->requestActivate();
    QVERIFY(QTest::qWaitForWindowActive(window));
    QQuickItem *draft = cover.item("party-draft");
    draft->forceActiveFocus();
    QTest::keyClick(window, Qt::Key_A);
    // Shift+Return inserts a newline into the draft and sends nothing, giving "a\nb".
    QTest::keyClick(window, Qt::Key_Return, Qt::ShiftModifier);
    QTest::keyClick(window, Qt::Key_B);
    QCOMPARE(cover.model()->draft(), QStringLiteral("a\nb"));
    QCOMPARE(cover.posts(QStringLiteral("chat")), 0);
    // Enter without Shift sends the whole draft, newline included, and then the field empties.
    QTest::keyClick(window, Qt::Key_Enter);
    QTRY_COMPARE(cover.posts(QStringLiteral("chat")), 1);
    QCOMPARE(decoded(rig.requests(QStringLiteral("chat")).last().body)["message"].string(), QStringLiteral("a\nb"));
    QTRY_COMPARE(draft->property("text").toString(), QString());
}

void TestPartyCover::invitationsOpenTheirRoom()
{
    PartyRig rig;
    // Two invitations: the first names room 42, the second has no party_id and cannot open a room.
    rig.fx.server.route("GET", "/api/v1/watch-party/invites", TestServer::json(200, envelope(R"({"invites": [
        {"id": 1, "party_id": 42, "title_ru": "<b>Тестовое</b> аниме", "host_name": "lisenok", "episode_number": 2},
        {"id": 2, "title_ru": "Без комнаты", "host_name": "kapitan_volna"}]})")));
    RootViewHarness view;
    QVERIFY2(view.start(*rig.store, rig.environment.get()), qPrintable(view.error));
    // The home tab's own first load has ended before another screen covers it.
    QTRY_VERIFY(view.item("home-root")->property("settled").toBool());
    QQmlComponent screen(view.engine.get());
    screen.setData("import QtQuick\nimport Mivora.Features\nPartyInvitesView {}", QUrl(QStringLiteral("qrc:/PartyInvitesTest.qml")));
    QVERIFY2(screen.isReady(), qPrintable(screen.errorString()));
    // Pushes the invitations screen onto the first stack, the way the app opens a screen, with no
    // properties.
    QMetaObject::invokeMethod(view.item("stack-0"), "pushScreen", Q_ARG(QVariant, QVariant::fromValue(&screen)),
                              Q_ARG(QVariant, QVariantMap()));
    QTRY_VERIFY(view.item("party-invitation-1"));
    QCOMPARE(rig.fx.requestsTo("watch-party/invites").size(), 1);
    QVERIFY(view.item("party-invitation-0")->isEnabled());
    QVERIFY(!view.item("party-invitation-1")->isEnabled()); // no room to open
    QVERIFY(!view.item("party-no-invitations")->isVisible());

    // Tab reaches the invitation that opens a room.
    view.window->requestActivate();
    QVERIFY(QTest::qWaitForWindowActive(view.window.get()));
    // Presses Tab up to 40 times until the invitation with a room has focus; the focus path is
    // printed on failure.
    const QStringList reached = tabUntil(view.window.get(), QStringLiteral("party-invitation-0"), 40);
    QVERIFY2(reached.contains(QStringLiteral("party-invitation-0")), qPrintable(reached.join(u',')));

    // The room number: the button follows the field.
    QQuickItem *code = view.item("party-room-code");
    QVERIFY(!view.item("party-join")->isEnabled());
    // "12a" keeps the join button disabled while "012" enables it, so only digits count and a
    // leading zero is kept.
    code->setProperty("text", QStringLiteral("12a"));
    QVERIFY(!view.item("party-join")->isEnabled());
    code->setProperty("text", QStringLiteral("012"));
    QVERIFY(view.item("party-join")->isEnabled());

    QMetaObject::invokeMethod(view.item("party-invitation-0"), "clicked");
    // Clicking the invitation routes straight to its room 42, and the room's first step follows.
    QCOMPARE(rig.store->partyRoute(), std::optional(PartyRoute{kParty}));
    QTRY_VERIFY(view.item("party-screen"));
    QVERIFY(rig.ready(1));
    view.stop();
}

void TestPartyCover::creationOpensTheRoomLater()
{
    PartyRig rig;
    rig.fx.server.route("POST", "/api/v1/watch-party/create", TestServer::json(200, envelope(R"({"party_id": 42})")));
    RootViewHarness view;
    QVERIFY2(view.start(*rig.store, rig.environment.get()), qPrintable(view.error));
    // The view's clock is the rig's virtual clock, so the delay below runs only when the test
    // advances it.
    view.environment->setClock(rig.clock);
    Anime anime = PartyRig::anime();
    // Three aired episodes bound the episode picker to the range 1 to 3.
    anime.aired = 3;
    QQmlComponent component(view.engine.get());
    component.setData("import QtQuick\nimport Mivora.Features\nCreatePartyView { width: 390; height: 420 }",
                      QUrl(QStringLiteral("qrc:/CreatePartyTest.qml")));
    // The sheet is owned by the unique_ptr, not by the view, and is released before the view
    // stops.
    std::unique_ptr<QObject> sheet(component.createWithInitialProperties({{QStringLiteral("anime"), QVariant::fromValue(anime)}}));
    QVERIFY2(sheet, qPrintable(component.errorString()));
    auto *item = qobject_cast<QQuickItem *>(sheet.get());
    // Parented into the window's content so it lays out and draws in the scene.
    item->setParentItem(view.window->contentItem());
    const auto child = [&](const char *name) { return findItem(item, QString::fromLatin1(name)); };
    QCOMPARE(child("create-party-title")->property("text").toString(), anime.title);
    QCOMPARE(child("create-party-episode")->property("text").toString(), QStringLiteral("Серия 1"));
    QVERIFY(!child("create-party-previous")->isEnabled());
    QMetaObject::invokeMethod(child("create-party-next"), "clicked");
    // Two presses of next move from episode 1 to 3, where next is disabled.
    QMetaObject::invokeMethod(child("create-party-next"), "clicked");
    QCOMPARE(child("create-party-episode")->property("text").toString(), QStringLiteral("Серия 3"));
    QVERIFY(!child("create-party-next")->isEnabled());

    QSignalSpy closing(sheet.get(), SIGNAL(closeRequested()));
    QMetaObject::invokeMethod(child("create-party-create"), "clicked");
    QTRY_COMPARE(closing.size(), 1);
    // The create request carries the anime id and the chosen episode 3.
    QCOMPARE(decoded(rig.fx.requestsTo("watch-party/create").first().body), JSONValue::object({{"anime_id", 3}, {"episode", 3}}));
    // The room opens 0.4 seconds after the sheet has closed.
    QVERIFY(!rig.store->partyRoute());
    // At 399 ms the room is still not routed; 1 ms more reaches the 400 ms delay, and the route
    // and screen follow.
    rig.clock.advance(399ms);
    QVERIFY(!rig.store->partyRoute());
    rig.clock.advance(1ms);
    QTRY_COMPARE(rig.store->partyRoute(), std::optional(PartyRoute{kParty}));
    QTRY_VERIFY(view.item("party-screen"));
    // The sheet is deleted before the view stops, while its scene still exists.
    sheet.reset();
    view.stop();
}

QTEST_MAIN(TestPartyCover)
#include "tst_PartyCover.moc"
