// The keyboard in the root view, as a desktop user drives it: a row reached by Tab stays
// readable in both modes, Escape in a text field keeps what was typed, nothing a cover or a
// screen transition hides can be reached by Tab or pressed with Space, a cover that closes
// gives the keyboard back to where it was, and a draft left behind by Escape is there again.

#include "App/RootViewHarness.h"
#include "Data/CallRoute.h"
#include "Features/Chats/ChatModel.h"
#include "Features/Comments/CommentsModel.h"
#include "Features/Community/CommunityModel.h"
#include "Features/Friends/FriendsModel.h"
#include "Features/WatchParty/PartyRig.h"
#include "Support/OraPalette.h"
#include "Support/StoreFixture.h"
#include "Support/TabWalk.h"

#include <QAnimationDriver>
#include <QImage>
#include <QPointer>
#include <QQuickStyle>
#include <QTemporaryDir>
#include <QTest>
#include <QtQml/QQmlExtensionPlugin>

Q_IMPORT_QML_PLUGIN(Mivora_UIPlugin)
Q_IMPORT_QML_PLUGIN(Mivora_FeaturesPlugin)
Q_IMPORT_QML_PLUGIN(Mivora_AppPlugin)

namespace {

// Holds every animation of the thread where it starts until release(): a transition stays
// midway for as long as the test looks at it.
class HeldAnimations : public QAnimationDriver
{
public:
    HeldAnimations() { install(); }
    ~HeldAnimations() override { release(); uninstall(); }
    qint64 elapsed() const override { return m_time; }
    void release()
    {
        m_time += 60'000;
        advance();
    }

private:
    qint64 m_time = 0;
};

// Types `text` into the focused item as a keyboard would, letter by letter.
void type(QWindow *window, const QString &text)
{
    for (const QChar letter : text)
        QTest::sendKeyEvent(QTest::Click, window, Qt::Key(letter.toUpper().unicode()), QString(letter), Qt::NoModifier);
}

bool activate(QQuickWindow *window)
{
    window->requestActivate();
    return QTest::qWaitForWindowActive(window);
}

// Presses Tab until the focus comes back to where the walk first went (a whole cycle), or
// `steps` times; gives the items reached, in order.
QList<QQuickItem *> tabCycle(QQuickWindow *window, int steps)
{
    QList<QQuickItem *> reached;
    for (int step = 0; step < steps; ++step) {
        QTest::keyClick(window, Qt::Key_Tab);
        QQuickItem *focused = window->activeFocusItem();
        if (!reached.isEmpty() && focused == reached.first())
            break;
        reached.append(focused);
    }
    return reached;
}

QString names(const QList<QQuickItem *> &items)
{
    QStringList list;
    for (QQuickItem *item : items)
        list.append(item ? item->objectName() : QStringLiteral("(none)"));
    return list.join(u',');
}

QVariant anime()
{
    Anime anime;
    anime.id = 7;
    anime.title = QStringLiteral("Звёздный почтальон");
    return QVariant::fromValue(anime);
}

} // namespace

class tst_RootKeyboard : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { QQuickStyle::setStyle(QStringLiteral("Basic")); }
    void init();
    void cleanup() { m_fx.reset(); }

    void focusedRowStaysReadable_data();
    void focusedRowStaysReadable();
    void escapeInACommentField();
    void escapeInTheComposerKeepsTheDraft_data();
    void escapeInTheComposerKeepsTheDraft();
    void draftOutlivesEscape_data();
    void draftOutlivesEscape();
    void coverTakesTheKeyboard_data();
    void coverTakesTheKeyboard();
    void coverGivesTheKeyboardBack_data();
    void coverGivesTheKeyboardBack();
    void leavingScreenTakesNoKeyboard();

private:
    // Pushes `screen`, a file of the features, on the home tab's stack, and waits for its transition.
    bool pushed(RootViewHarness &view, const char *screen, const QVariantMap &properties)
    {
        QQuickItem *stack = view.item(QStringLiteral("stack-0"));
        if (!stack)
            return false;
        const QString source = QStringLiteral("qrc:/Mivora/Features/") + QLatin1String(screen);
        QMetaObject::invokeMethod(stack, "pushScreen", Q_ARG(QVariant, source), Q_ARG(QVariant, properties));
        return QTest::qWaitFor([stack] { return stack->property("depth").toInt() == 2 && !stack->property("busy").toBool(); },
                               TestTime::eventLimitMs());
    }

    std::unique_ptr<StoreFixture> m_fx;
};

void tst_RootKeyboard::init()
{
    m_fx = std::make_unique<StoreFixture>();
    m_fx->server.route("GET", "/api/v1/mobile/notifications",
                       TestServer::json(200, envelope(R"({"items":[{"id":1,"title":"Новая серия","body":"Вышла 5 серия","read_at":"2025-05-01"}]})")));
    m_fx->server.route("GET", "/api/v1/mobile/messages",
                       TestServer::json(200, envelope(R"({"items":[{"id":3,"partner_username":"lis","last_message":"привет"}]})")));
    m_fx->server.route("GET", "/api/v1/comments/anime/7",
                       TestServer::json(200, envelope(R"({"items":[{"id":2,"user_id":8,"username":"lisenok","content":"тайна"}],"pagination":{"total_pages":1}})")));
}

void tst_RootKeyboard::focusedRowStaysReadable_data()
{
    QTest::addColumn<bool>("dark");
    QTest::addColumn<QString>("row");
    for (const bool dark : {true, false}) {
        const char *mode = dark ? "dark" : "light";
        QTest::addRow("%s notification", mode) << dark << QStringLiteral("notification.1");
        QTest::addRow("%s new conversation", mode) << dark << QStringLiteral("conversations-new");
        QTest::addRow("%s conversation", mode) << dark << QStringLiteral("conversation-3");
    }
}

void tst_RootKeyboard::focusedRowStaysReadable()
{
    // A row reached by Tab keeps the window's own shade under its texts and shows the mint ring
    // around it.
    QFETCH(bool, dark);
    QFETCH(QString, row);
    auto store = m_fx->makeStore(sessionItem(QStringLiteral("token-a"), 7));
    RootViewHarness view;
    QVERIFY2(view.start(*store), qPrintable(view.error));
    QVERIFY(setDark(view.engine.get(), dark));
    if (row.startsWith(u"notification")) {
        QTRY_VERIFY(view.item(QStringLiteral("home.notifications")));
        QVERIFY(view.click(view.item(QStringLiteral("home.notifications"))));
        QTRY_COMPARE(view.item(QStringLiteral("stack-0"))->property("depth").toInt(), 2);
        QTRY_VERIFY(!view.item(QStringLiteral("stack-0"))->property("busy").toBool());
    } else {
        view.controller->setSelection(2);
        QTRY_VERIFY(view.item(QStringLiteral("community-root")) && view.item(QStringLiteral("community-root"))->isVisible());
        view.item(QStringLiteral("community-root"))->property("model").value<CommunityModel *>()->setSelection(CommunityModel::Chats);
    }
    QTRY_VERIFY(view.item(row) && view.item(row)->isVisible());
    QVERIFY(activate(view.window.get()));
    const QStringList reached = tabUntil(view.window.get(), row, 40);
    QQuickItem *target = view.window->activeFocusItem();
    QVERIFY2(target && target->objectName() == row, qPrintable(reached.join(u',')));

    const QImage frame = view.window->grabWindow();
    const qreal scale = frame.width() / qreal(view.window->width());
    const QRectF area = target->mapRectToScene(QRectF(0, 0, target->width(), target->height()));
    // Inside the row's own padding, below its texts: what the texts are drawn on.
    const QColor fill = frame.pixelColor((QPointF(area.right() - 6, area.bottom() - 3) * scale).toPoint());
    const QColor label = dark ? QColor(Qt::white) : QColor(Qt::black);
    QVERIFY2(contrast(label, fill) >= 7, qPrintable(fill.name()));
    QVERIFY2(dark ? fill.lightnessF() < 0.2 : fill.lightnessF() > 0.8, qPrintable(fill.name()));
    // The ring, just outside the row's edge.
    QQuickItem *ring = view.item(QStringLiteral("focus-ring"));
    QVERIFY(ring && ring->isVisible());
    const QColor edge = frame.pixelColor((QPointF(area.center().x(), area.top() - 2) * scale).toPoint());
    QVERIFY2(edge.green() > 150 && edge.red() < 80, qPrintable(edge.name()));
    view.stop();
}

void tst_RootKeyboard::escapeInACommentField()
{
    // "Ответить", then "ответ", then Escape: the reply is cancelled, the text and the screen
    // stay. Escape again leaves the field, still with its text. With the field emptied and no
    // reply there is nothing to lose: Escape goes back.
    auto store = m_fx->makeStore(sessionItem(QStringLiteral("token-a"), 7));
    RootViewHarness view;
    QVERIFY2(view.start(*store), qPrintable(view.error));
    QVERIFY(pushed(view, "Comments/CommentsView.qml", {{QStringLiteral("anime"), anime()}}));
    QTRY_VERIFY(view.item(QStringLiteral("comment.2")));
    QVERIFY(activate(view.window.get()));
    QQuickItem *stack = view.item(QStringLiteral("stack-0"));
    QQuickItem *field = view.item(QStringLiteral("comments-field"));
    auto *model = stack->property("currentItem").value<QQuickItem *>()->property("model").value<CommentsModel *>();
    QVERIFY(model);
    QVERIFY(view.click(findItem(view.item(QStringLiteral("comment.2")), QStringLiteral("comment-answer"))));
    QTRY_VERIFY(model->replying().has_value());
    QVERIFY(field->hasActiveFocus());
    type(view.window.get(), QStringLiteral("ответ"));
    QCOMPARE(model->draft(), QStringLiteral("ответ"));

    QTest::keyClick(view.window.get(), Qt::Key_Escape);
    QVERIFY(!model->replying().has_value());
    QVERIFY(!view.item(QStringLiteral("comments-replying"))->isVisible());
    QCOMPARE(model->draft(), QStringLiteral("ответ"));
    QCOMPARE(stack->property("depth").toInt(), 2);
    QVERIFY(field->hasActiveFocus());

    QTest::keyClick(view.window.get(), Qt::Key_Escape);
    QVERIFY(!field->hasActiveFocus());
    QCOMPARE(field->property("text").toString(), QStringLiteral("ответ"));
    QCOMPARE(model->draft(), QStringLiteral("ответ"));
    QCOMPARE(stack->property("depth").toInt(), 2);

    model->setDraft(QString());
    field->forceActiveFocus(Qt::TabFocusReason);
    QTest::keyClick(view.window.get(), Qt::Key_Escape);
    QTRY_COMPARE(stack->property("depth").toInt(), 1);
    view.stop();
}

void tst_RootKeyboard::escapeInTheComposerKeepsTheDraft_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("attached");
    QTest::newRow("text typed") << QStringLiteral("привет") << false;
    QTest::newRow("attachment held") << QString() << true;
}

void tst_RootKeyboard::escapeInTheComposerKeepsTheDraft()
{
    // In the chat's composer, text typed or a file attached keeps Escape in the screen: it
    // leaves the field, and the draft and the attachment stay.
    QFETCH(QString, typed);
    QFETCH(bool, attached);
    m_fx->server.route("GET", "/api/v1/mobile/messages/3", TestServer::json(200, envelope(R"({"items":[]})")));
    m_fx->server.route("POST", "/api/v1/mobile/messages/3/read", TestServer::json(200, envelope("{}")));
    auto store = m_fx->makeStore(sessionItem(QStringLiteral("token-a"), 7));
    RootViewHarness view;
    QVERIFY2(view.start(*store), qPrintable(view.error));
    QVERIFY(pushed(view, "Chats/ChatView.qml", {{QStringLiteral("route"), QVariant::fromValue(ChatRoute{3, QStringLiteral("lis")})}}));
    QQuickItem *stack = view.item(QStringLiteral("stack-0"));
    auto *chat = stack->property("currentItem").value<QQuickItem *>()->property("model").value<ChatModel *>();
    QVERIFY(chat);
    QTemporaryDir folder;
    if (attached) {
        QFile file(folder.filePath(QStringLiteral("note.txt")));
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write("note") == 4);
        file.close();
        chat->attachFile(file.fileName());
        QTRY_VERIFY(chat->attachment().has_value());
    }
    QVERIFY(activate(view.window.get()));
    QQuickItem *field = view.item(QStringLiteral("chat-field"));
    field->forceActiveFocus(Qt::TabFocusReason);
    type(view.window.get(), typed);
    QCOMPARE(chat->draft(), typed);

    QTest::keyClick(view.window.get(), Qt::Key_Escape);
    QVERIFY(!field->hasActiveFocus());
    QCOMPARE(chat->draft(), typed);
    QCOMPARE(chat->attachment().has_value(), attached);
    QCOMPARE(stack->property("depth").toInt(), 2);
    view.stop();
}

void tst_RootKeyboard::draftOutlivesEscape_data()
{
    QTest::addColumn<QString>("screen");
    QTest::addColumn<QString>("field");
    QTest::newRow("comments") << QStringLiteral("Comments/CommentsView.qml") << QStringLiteral("comments-field");
    QTest::newRow("chat") << QStringLiteral("Chats/ChatView.qml") << QStringLiteral("chat-field");
}

void tst_RootKeyboard::draftOutlivesEscape()
{
    // Text typed, then Escape twice: the first leaves the field, the second goes back. The
    // same title or conversation opened again shows the text where it was left.
    QFETCH(QString, screen);
    QFETCH(QString, field);
    m_fx->server.route("GET", "/api/v1/mobile/messages/3", TestServer::json(200, envelope(R"({"items":[]})")));
    m_fx->server.route("POST", "/api/v1/mobile/messages/3/read", TestServer::json(200, envelope("{}")));
    auto store = m_fx->makeStore(sessionItem(QStringLiteral("token-a"), 7));
    RootViewHarness view;
    QVERIFY2(view.start(*store), qPrintable(view.error));
    QVariantMap properties;
    if (screen.startsWith(u"Chats/"))
        properties.insert(QStringLiteral("route"), QVariant::fromValue(ChatRoute{3, QStringLiteral("lis")}));
    else
        properties.insert(QStringLiteral("anime"), anime());
    QVERIFY(pushed(view, qPrintable(screen), properties));
    QVERIFY(activate(view.window.get()));
    QQuickItem *stack = view.item(QStringLiteral("stack-0"));
    view.item(field)->forceActiveFocus(Qt::TabFocusReason);
    type(view.window.get(), QStringLiteral("на потом"));

    QTest::keyClick(view.window.get(), Qt::Key_Escape);
    QCOMPARE(stack->property("depth").toInt(), 2);
    QTest::keyClick(view.window.get(), Qt::Key_Escape);
    QTRY_COMPARE(stack->property("depth").toInt(), 1);
    QTRY_VERIFY(!stack->property("busy").toBool());
    QTRY_VERIFY(!view.item(field));

    QVERIFY(pushed(view, qPrintable(screen), properties));
    QCOMPARE(view.item(field)->property("text").toString(), QStringLiteral("на потом"));
    view.stop();
}

void tst_RootKeyboard::coverTakesTheKeyboard_data()
{
    QTest::addColumn<QString>("cover");
    QTest::newRow("party") << QStringLiteral("party-screen");
    QTest::newRow("player") << QStringLiteral("player-screen");
    QTest::newRow("call") << QStringLiteral("call-screen");
}

void tst_RootKeyboard::coverTakesTheKeyboard()
{
    // A cover takes the keyboard from the tab-bar button that held it: its ring goes, Space
    // switches nothing, and a whole Tab cycle stays in the cover.
    QFETCH(QString, cover);
    PartyRig rig;
    RootViewHarness view;
    QVERIFY2(view.start(*rig.store, rig.environment.get()), qPrintable(view.error));
    QTRY_VERIFY(view.item(QStringLiteral("home.notifications")));
    QVERIFY(activate(view.window.get()));
    view.item(QStringLiteral("tab-1"))->forceActiveFocus(Qt::TabFocusReason);
    if (cover == u"party-screen")
        rig.store->setPartyRoute(PartyRoute{kParty});
    else if (cover == u"player-screen")
        rig.store->setPlayerRoute(PlayerRig::route(1));
    else
        rig.store->setCallRoute(CallRoute(9, QStringLiteral("lis"), false));
    QTRY_VERIFY(view.item(cover) && view.item(cover)->isVisible());
    QQuickItem *screen = view.item(cover);
    // No ring is left around the button beneath.
    QVERIFY(!view.item(QStringLiteral("focus-ring"))->isVisible());

    QTest::keyClick(view.window.get(), Qt::Key_Space);
    QCOMPARE(view.controller->selection(), 0);
    QCOMPARE(view.item(QStringLiteral("stack-0"))->property("depth").toInt(), 1);

    const QList<QQuickItem *> reached = tabCycle(view.window.get(), 80);
    QVERIFY(!reached.isEmpty());
    for (QQuickItem *item : reached)
        QVERIFY2(item && screen->isAncestorOf(item), qPrintable(names(reached)));
    // Space where the cycle ended is the cover's own.
    QCOMPARE(view.controller->selection(), 0);
    view.stop();
}

void tst_RootKeyboard::coverGivesTheKeyboardBack_data()
{
    // The screen pushed on the home tab, the control Tab brings the keyboard to, the keys that
    // open the cover from it, and the control that closes it (Escape when empty).
    QTest::addColumn<QString>("screen");
    QTest::addColumn<QString>("control");
    QTest::addColumn<QList<int>>("keys");
    QTest::addColumn<QString>("cover");
    QTest::addColumn<QString>("close");
    QTest::addColumn<QString>("meanwhile"); // while the cover shows: the pushed screen is popped, or another tab selected
    const QList<int> space{Qt::Key_Space};
    QTest::newRow("player, Escape") << "Anime/AnimeDetailView.qml" << "anime.episode.2" << space << "player-screen" << ""
                                    << "";
    QTest::newRow("player, close button") << "Anime/AnimeDetailView.qml" << "anime.episode.2" << space << "player-screen"
                                          << "cover-close" << "";
    QTest::newRow("party, Escape") << "WatchParty/PartyInvitesView.qml" << "party-invitation-0" << space << "party-screen" << ""
                                   << "";
    // Through the row's menu: the keyboard comes back to the control that opened the menu.
    QTest::newRow("call, hang-up button") << "Friends/FriendsView.qml" << "friend-call" << QList<int>{Qt::Key_Space, Qt::Key_Down, Qt::Key_Space}
                                          << "call-screen" << "call-hang-up" << "";
    QTest::newRow("player, its row gone meanwhile") << "Anime/AnimeDetailView.qml" << "anime.episode.2" << space << "player-screen"
                                                    << "" << "popped";
    QTest::newRow("party, another tab meanwhile") << "WatchParty/PartyInvitesView.qml" << "party-invitation-0" << space
                                                  << "party-screen" << "" << "tab";
}

void tst_RootKeyboard::coverGivesTheKeyboardBack()
{
    // A cover opened by keyboard from a control gives the keyboard back to that control when it
    // closes, its ring included, as a desktop dialog does; if the control went meanwhile, the
    // keyboard stays with the screen on top of the selected tab.
    QFETCH(QString, screen);
    QFETCH(QString, control);
    QFETCH(QList<int>, keys);
    QFETCH(QString, cover);
    QFETCH(QString, close);
    QFETCH(QString, meanwhile);
    const int limit = TestTime::eventLimitMs();
    PartyRig rig;
    rig.serveStreams(2);
    rig.fx.server.route("GET", "/api/v1/watch-party/invites", TestServer::json(200, envelope(R"({"invites": [
        {"id": 1, "party_id": 42, "title_ru": "Тестовое аниме", "host_name": "lisenok", "episode_number": 1}]})")));
    rig.fx.server.route("GET", "/api/v1/friends/requests", TestServer::json(200, envelope("{}")));
    rig.friendsAnswer = JSONValue::object(
        {{"friends", JSONValue::array({JSONValue::object({{"id", 9}, {"username", "lis"}, {"friendship_status", "accepted"}})})}});
    RootViewHarness view;
    QVERIFY2(view.start(*rig.store, rig.environment.get()), qPrintable(view.error));
    view.environment->setClock(rig.clock);
    QTRY_VERIFY_WITH_TIMEOUT(view.item(QStringLiteral("home-root"))->property("settled").toBool(), limit);
    QVariantMap properties;
    if (screen.startsWith(u"Anime/"))
        properties.insert(QStringLiteral("anime"), QVariant::fromValue(PlayerRig::anime()));
    QVERIFY(pushed(view, qPrintable(screen), properties));
    rig.clock.advance(FriendsModel::kSearchDelay); // the friends screen loads after a pause in typing
    QTRY_VERIFY_WITH_TIMEOUT(view.item(control) && view.item(control)->isVisible(), limit);
    QVERIFY(activate(view.window.get()));
    const QStringList reached = tabUntil(view.window.get(), control, 60);
    const QPointer<QQuickItem> opener = view.window->activeFocusItem();
    QVERIFY2(opener && opener->objectName() == control, qPrintable(reached.join(u',')));

    for (const int key : keys)
        QTest::keyClick(view.window.get(), Qt::Key(key));
    QTRY_VERIFY_WITH_TIMEOUT(view.item(cover) && view.item(cover)->isVisible(), limit);
    QQuickItem *shown = view.item(cover);
    // The cover holds the keyboard meanwhile.
    QQuickItem *holder = shown->parentItem();
    QVERIFY(view.window->activeFocusItem() == holder || holder->isAncestorOf(view.window->activeFocusItem()));
    if (meanwhile == u"popped") {
        QQuickItem *stack = view.item(QStringLiteral("stack-0"));
        QMetaObject::invokeMethod(stack, "goBack");
        QTRY_VERIFY_WITH_TIMEOUT(!opener, limit);
        QTRY_VERIFY_WITH_TIMEOUT(!stack->property("busy").toBool(), limit);
    } else if (meanwhile == u"tab") {
        view.controller->setSelection(3);
        QTRY_VERIFY_WITH_TIMEOUT(view.item(QStringLiteral("library-root")), limit);
    }

    const QPointer<QQuickItem> closing = shown;
    QTRY_COMPARE_WITH_TIMEOUT(holder->y(), 0.0, limit); // slid in
    if (close.isEmpty())
        QTest::keyClick(view.window.get(), Qt::Key_Escape);
    else
        QVERIFY(view.click(view.item(close)));
    QTRY_VERIFY_WITH_TIMEOUT(!closing, limit);
    QQuickItem *focused = view.window->activeFocusItem();
    if (!meanwhile.isEmpty()) {
        QQuickItem *stack = view.item(QStringLiteral("stack-%1").arg(view.controller->selection()));
        QQuickItem *top = stack->property("currentItem").value<QQuickItem *>();
        QVERIFY(top && top->objectName() == (meanwhile == u"tab" ? u"library-root" : u"home-root"));
        QVERIFY2(focused && (focused == top || top->isAncestorOf(focused)), focused ? qPrintable(focused->objectName()) : "(none)");
    } else {
        QVERIFY2(focused == opener.data(), focused ? qPrintable(focused->objectName()) : "(none)");
        QTRY_VERIFY_WITH_TIMEOUT(view.item(QStringLiteral("focus-ring"))->isVisible(), limit);
    }
    view.stop();
}

void tst_RootKeyboard::leavingScreenTakesNoKeyboard()
{
    // While a push slides the new screen in, Tab goes through the new screen and the tab bar
    // only, never the screen it covers.
    auto store = m_fx->makeStore(sessionItem(QStringLiteral("token-a"), 7));
    RootViewHarness view;
    QVERIFY2(view.start(*store), qPrintable(view.error));
    QTRY_VERIFY(view.item(QStringLiteral("home.notifications")));
    QVERIFY(activate(view.window.get()));
    QQuickItem *home = view.item(QStringLiteral("home-root"));
    QQuickItem *stack = view.item(QStringLiteral("stack-0"));
    QVERIFY(home && stack);
    {
        HeldAnimations held;
        QVERIFY(view.click(view.item(QStringLiteral("home.notifications"))));
        QTRY_COMPARE(stack->property("depth").toInt(), 2);
        QTRY_VERIFY(view.item(QStringLiteral("notification.1")));
        QVERIFY(stack->property("busy").toBool());
        QVERIFY(home->isVisible());
        const QList<QQuickItem *> reached = tabCycle(view.window.get(), 80);
        QVERIFY2(std::any_of(reached.cbegin(), reached.cend(), [](QQuickItem *item) { return item && item->objectName() == u"notification.1"; }),
                 qPrintable(names(reached)));
        for (QQuickItem *item : reached)
            QVERIFY2(!home->isAncestorOf(item), qPrintable(names(reached)));
    }
    QTRY_VERIFY(!stack->property("busy").toBool());
    {
        // The same on the way back: the screen going takes no keyboard.
        HeldAnimations held;
        QQuickItem *notifications = stack->property("currentItem").value<QQuickItem *>();
        QMetaObject::invokeMethod(stack, "goBack");
        QVERIFY(stack->property("busy").toBool());
        QVERIFY(notifications->isVisible());
        const QList<QQuickItem *> back = tabCycle(view.window.get(), 80);
        QVERIFY(std::any_of(back.cbegin(), back.cend(), [home](QQuickItem *item) { return home->isAncestorOf(item); }));
        for (QQuickItem *item : back)
            QVERIFY2(!notifications->isAncestorOf(item), qPrintable(names(back)));
    }
    QTRY_VERIFY(!stack->property("busy").toBool());
    view.stop();
}

QTEST_MAIN(tst_RootKeyboard)
#include "tst_RootKeyboard.moc"
