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
    void layerTakesTheKeyboard_data();
    void layerTakesTheKeyboard();
    void sheetHoldsTheKeyboard_data();
    void sheetHoldsTheKeyboard();
    void ringShowsInEveryLayer_data();
    void ringShowsInEveryLayer();
    void ringFitsItsControl_data();
    void ringFitsItsControl();
    void layerTextIsCentred_data();
    void layerTextIsCentred();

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

    // The dialog or sheet `name`: the root view's own, or one of the screen on top of the selected tab.
    static QObject *layer(RootViewHarness &view, const QString &name)
    {
        if (QObject *own = view.root->findChild<QObject *>(name))
            return own;
        QQuickItem *stack = view.item(QStringLiteral("stack-%1").arg(view.controller->selection()));
        QQuickItem *screen = stack ? stack->property("currentItem").value<QQuickItem *>() : nullptr;
        return screen ? screen->findChild<QObject *>(name) : nullptr;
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

void tst_RootKeyboard::layerTakesTheKeyboard_data()
{
    // The layer, the control that has the keyboard when it opens, and every control Tab reaches in it.
    QTest::addColumn<QString>("layer");
    QTest::addColumn<QString>("first");
    QTest::addColumn<QStringList>("controls");
    QTest::newRow("alert") << "alert" << "alert-ok" << QStringList{QStringLiteral("alert-ok")};
    QTest::newRow("incoming call") << "incoming-call" << "incoming-cancel"
                                   << QStringList{QStringLiteral("answer"), QStringLiteral("decline"), QStringLiteral("incoming-cancel")};
    QTest::newRow("resume") << "resume-dialog" << "resume-continue"
                            << QStringList{QStringLiteral("resume-continue"), QStringLiteral("resume-start-over"), QStringLiteral("resume-cancel")};
}

void tst_RootKeyboard::layerTakesTheKeyboard()
{
    // A dialog or a sheet holds the keyboard while it is open: its first choice has it with its
    // ring, Tab goes round its own controls only, Escape does what its cancel does and Enter
    // presses the focused choice. Closed, it gives the keyboard back to the control it came from,
    // unless what it opened (a cover) took it.
    QFETCH(QString, layer);
    QFETCH(QString, first);
    QFETCH(QStringList, controls);
    const int limit = TestTime::eventLimitMs();
    PartyRig rig;
    rig.serveStreams(2);
    RootViewHarness view;
    QVERIFY2(view.start(*rig.store, rig.environment.get()), qPrintable(view.error));
    view.environment->setClock(rig.clock);
    QTRY_VERIFY_WITH_TIMEOUT(view.item(QStringLiteral("home-root"))->property("settled").toBool(), limit);
    rig.store->saveProgress(PlayerRig::anime(), 2, 60, 1440, false);
    QVERIFY(pushed(view, "Anime/AnimeDetailView.qml", {{QStringLiteral("anime"), QVariant::fromValue(PlayerRig::anime())}}));
    QTRY_VERIFY_WITH_TIMEOUT(view.item(QStringLiteral("anime.watch")) && view.item(QStringLiteral("anime.watch"))->isEnabled(), limit);
    QVERIFY(activate(view.window.get()));
    const QStringList walked = tabUntil(view.window.get(), QStringLiteral("anime.watch"), 60);
    const QPointer<QQuickItem> opener = view.window->activeFocusItem();
    QVERIFY2(opener && opener->objectName() == u"anime.watch", qPrintable(walked.join(u',')));
    QQuickItem *stack = view.item(QStringLiteral("stack-0"));
    QObject *popup = tst_RootKeyboard::layer(view, layer);
    QVERIFY(popup);
    const auto open = [&] {
        if (layer == u"alert")
            rig.store->setAlert(QStringLiteral("Нет соединения с сервером."));
        else if (layer == u"incoming-call")
            rig.store->setIncomingCall(Record{17, JSONValue::object({{"id", 17}, {"caller_id", 9}, {"username", "lis"}})});
        else
            QTest::keyClick(view.window.get(), Qt::Key_Space);
        return QTest::qWaitFor([popup] { return popup->property("opened").toBool(); }, limit);
    };
    const auto focusedName = [&] {
        QQuickItem *focused = view.window->activeFocusItem();
        return focused ? focused->objectName() : QStringLiteral("(none)");
    };

    QVERIFY(open());
    QCOMPARE(focusedName(), first);
    QTRY_VERIFY_WITH_TIMEOUT(view.item(QStringLiteral("focus-ring"))->isVisible(), limit);
    const QList<QQuickItem *> reached = tabCycle(view.window.get(), 20);
    QStringList reachedNames;
    for (QQuickItem *item : reached)
        reachedNames.append(item ? item->objectName() : QStringLiteral("(none)"));
    reachedNames.sort();
    QStringList expected = controls;
    expected.sort();
    QCOMPARE(reachedNames, expected);
    QCOMPARE(view.controller->selection(), 0);
    QCOMPARE(stack->property("depth").toInt(), 2);

    // Escape: as its cancel.
    QTest::keyClick(view.window.get(), Qt::Key_Escape);
    QTRY_VERIFY_WITH_TIMEOUT(!popup->property("visible").toBool(), limit);
    QVERIFY(!rig.store->alert());
    QVERIFY(!rig.store->incomingCall());
    QVERIFY(!rig.store->callRoute());
    QVERIFY(!rig.store->playerRoute());
    QCOMPARE(focusedName(), QStringLiteral("anime.watch"));
    QTRY_VERIFY_WITH_TIMEOUT(view.item(QStringLiteral("focus-ring"))->isVisible(), limit);

    // Enter: the first choice.
    QVERIFY(open());
    QCOMPARE(focusedName(), first);
    QTest::keyClick(view.window.get(), Qt::Key_Return);
    QTRY_VERIFY_WITH_TIMEOUT(!popup->property("visible").toBool(), limit);
    QVERIFY(!rig.store->alert());
    QVERIFY(!rig.store->incomingCall());
    QVERIFY(!rig.store->callRoute());
    if (layer == u"resume-dialog") {
        // The episode plays: the player's cover keeps the keyboard it took.
        QVERIFY(rig.store->playerRoute());
        QCOMPARE(rig.store->playerRoute()->episode, 2);
        QVERIFY(!rig.store->playerRoute()->startOver);
        QQuickItem *player = view.item(QStringLiteral("player-screen"));
        QVERIFY(player);
        QQuickItem *focused = view.window->activeFocusItem();
        QVERIFY2(focused && (focused == player->parentItem() || player->parentItem()->isAncestorOf(focused)), qPrintable(focusedName()));
    } else {
        QCOMPARE(focusedName(), QStringLiteral("anime.watch"));
    }

    if (layer == u"incoming-call") {
        // The answer is one Tab away, and the call's cover keeps the keyboard.
        QVERIFY(open());
        const QStringList toAnswer = tabUntil(view.window.get(), QStringLiteral("answer"), 5);
        QCOMPARE(focusedName(), QStringLiteral("answer"));
        QTest::keyClick(view.window.get(), Qt::Key_Space);
        QVERIFY(rig.store->callRoute());
        QTRY_VERIFY_WITH_TIMEOUT(!popup->property("visible").toBool(), limit);
        QQuickItem *call = view.item(QStringLiteral("call-screen"));
        QVERIFY(call);
        QQuickItem *focused = view.window->activeFocusItem();
        QVERIFY2(focused && (focused == call->parentItem() || call->parentItem()->isAncestorOf(focused)), qPrintable(focusedName()));
    }
    view.stop();
}

void tst_RootKeyboard::sheetHoldsTheKeyboard_data()
{
    // The sheet, and the control whose Space opens it.
    QTest::addColumn<QString>("sheet");
    QTest::addColumn<QString>("opener");
    QTest::newRow("party sheet") << "party-sheet" << "anime.party";
    QTest::newRow("sign-in sheet") << "sign-in-sheet" << "sign-in";
}

void tst_RootKeyboard::sheetHoldsTheKeyboard()
{
    // A sheet opened by keyboard holds it as a dialog does: Tab goes round the sheet's own
    // controls only, and Escape closes it and gives the keyboard back to its opener, ring and all.
    QFETCH(QString, sheet);
    QFETCH(QString, opener);
    const int limit = TestTime::eventLimitMs();
    PartyRig rig;
    std::unique_ptr<AppStore> guest;
    if (opener == u"sign-in")
        guest = m_fx->makeStore(std::nullopt);
    AppStore &store = guest ? *guest : *rig.store;
    RootViewHarness view;
    QVERIFY2(view.start(store, rig.environment.get()), qPrintable(view.error));
    view.environment->setClock(rig.clock);
    if (guest)
        view.controller->setSelection(4);
    else
        QVERIFY(pushed(view, "Anime/AnimeDetailView.qml", {{QStringLiteral("anime"), QVariant::fromValue(PlayerRig::anime())}}));
    QTRY_VERIFY_WITH_TIMEOUT(view.item(opener) && view.item(opener)->isVisible() && view.item(opener)->isEnabled(), limit);
    QVERIFY(activate(view.window.get()));
    const QStringList walked = tabUntil(view.window.get(), opener, 80);
    const QPointer<QQuickItem> from = view.window->activeFocusItem();
    QVERIFY2(from && from->objectName() == opener, qPrintable(walked.join(u',')));
    QTest::keyClick(view.window.get(), Qt::Key_Space);
    QObject *popup = layer(view, sheet);
    QVERIFY(popup);
    QTRY_VERIFY_WITH_TIMEOUT(popup->property("opened").toBool(), limit);
    QQuickItem *layer = popup->property("contentItem").value<QQuickItem *>()->parentItem();
    QQuickItem *held = view.window->activeFocusItem();
    QVERIFY(held == layer || layer->isAncestorOf(held));

    const QList<QQuickItem *> reached = tabCycle(view.window.get(), 80);
    QVERIFY(reached.size() > 1);
    for (QQuickItem *item : reached)
        QVERIFY2(item && layer->isAncestorOf(item), qPrintable(names(reached)));

    QTest::keyClick(view.window.get(), Qt::Key_Escape);
    QTRY_VERIFY_WITH_TIMEOUT(!popup->property("visible").toBool(), limit);
    QCOMPARE(view.window->activeFocusItem(), from.data());
    QTRY_VERIFY_WITH_TIMEOUT(view.item(QStringLiteral("focus-ring"))->isVisible(), limit);
    view.stop();
}

void tst_RootKeyboard::ringShowsInEveryLayer_data()
{
    // The layer, the control whose key opens it (none: the store opens it), the Tabs pressed in
    // it, and the control that then has the keyboard.
    QTest::addColumn<bool>("dark");
    QTest::addColumn<QString>("layer");
    QTest::addColumn<QString>("opener");
    QTest::addColumn<int>("tabs");
    QTest::addColumn<QString>("focused");
    for (const bool dark : {true, false}) {
        const char *mode = dark ? "dark" : "light";
        QTest::addRow("%s alert", mode) << dark << "alert" << "" << 0 << "alert-ok";
        QTest::addRow("%s incoming call, one Tab on", mode) << dark << "incoming-call" << "" << 1 << "answer";
        QTest::addRow("%s party sheet, one Tab in", mode) << dark << "party-sheet" << "anime.party" << 1 << "party-cancel";
        QTest::addRow("%s sign-out confirmation", mode) << dark << "profile-logout-dialog" << "profile-logout" << 0
                                                        << "profile-logout-cancel";
    }
}

void tst_RootKeyboard::ringShowsInEveryLayer()
{
    // The ring is drawn above the sheets and dialogs of the window's overlay, around the control
    // that has the keyboard inside them, and follows it there.
    QFETCH(bool, dark);
    QFETCH(QString, layer);
    QFETCH(QString, opener);
    QFETCH(int, tabs);
    QFETCH(QString, focused);
    const int limit = TestTime::eventLimitMs();
    PartyRig rig;
    RootViewHarness view;
    QVERIFY2(view.start(*rig.store, rig.environment.get()), qPrintable(view.error));
    QVERIFY(setDark(view.engine.get(), dark));
    view.environment->setClock(rig.clock);
    QTRY_VERIFY_WITH_TIMEOUT(view.item(QStringLiteral("home-root"))->property("settled").toBool(), limit);
    if (opener == u"profile-logout") {
        view.controller->setSelection(4);
    } else {
        QVERIFY(pushed(view, "Anime/AnimeDetailView.qml", {{QStringLiteral("anime"), QVariant::fromValue(PlayerRig::anime())}}));
    }
    QVERIFY(activate(view.window.get()));
    if (opener.isEmpty()) {
        view.item(QStringLiteral("tab-1"))->forceActiveFocus(Qt::TabFocusReason);
        if (layer == u"alert")
            rig.store->setAlert(QStringLiteral("Нет соединения с сервером."));
        else
            rig.store->setIncomingCall(Record{17, JSONValue::object({{"id", 17}, {"caller_id", 9}, {"username", "lis"}})});
    } else {
        QTRY_VERIFY_WITH_TIMEOUT(view.item(opener) && view.item(opener)->isVisible() && view.item(opener)->isEnabled(), limit);
        const QStringList walked = tabUntil(view.window.get(), opener, 80);
        QVERIFY2(view.window->activeFocusItem() && view.window->activeFocusItem()->objectName() == opener, qPrintable(walked.join(u',')));
        QTest::keyClick(view.window.get(), Qt::Key_Space);
    }
    QObject *popup = tst_RootKeyboard::layer(view, layer);
    QVERIFY(popup);
    QTRY_VERIFY_WITH_TIMEOUT(popup->property("opened").toBool(), limit);
    for (int tab = 0; tab < tabs; ++tab)
        QTest::keyClick(view.window.get(), Qt::Key_Tab);
    QQuickItem *target = view.window->activeFocusItem();
    QVERIFY2(target && target->objectName() == focused, target ? qPrintable(target->objectName()) : "(none)");

    QQuickItem *ring = view.item(QStringLiteral("focus-ring"));
    QTRY_VERIFY_WITH_TIMEOUT(ring->isVisible(), limit);
    const QImage frame = view.window->grabWindow();
    const qreal scale = frame.width() / qreal(view.window->width());
    const QRectF area = target->mapRectToScene(QRectF(0, 0, target->width(), target->height()));
    const QRectF drawn = ring->mapRectToScene(QRectF(0, 0, ring->width(), ring->height()));
    QVERIFY(drawn.contains(area.center()));
    // Its border (2 px), above and below the control.
    for (const QPointF &edge : {QPointF(area.center().x(), drawn.top() + 1), QPointF(area.center().x(), drawn.bottom() - 1)}) {
        const QColor shade = frame.pixelColor((edge * scale).toPoint());
        QVERIFY2(shade.green() > 150 && shade.red() < 80, qPrintable(shade.name()));
    }
    view.stop();
}

void tst_RootKeyboard::ringFitsItsControl_data()
{
    QTest::addColumn<QString>("screen");
    QTest::addColumn<QString>("control");
    QTest::addColumn<bool>("flat"); // a flat button: what it shows is its content
    QTest::newRow("mark all read") << "Notifications/NotificationsView.qml" << "notifications-read-all" << true;
    QTest::newRow("like") << "Comments/CommentsView.qml" << "comment-like" << true;
    QTest::newRow("row as wide as the window") << "Notifications/NotificationsView.qml" << "notification.1" << false;
}

void tst_RootKeyboard::ringFitsItsControl()
{
    // The ring fits what a control shows (a flat button's icon and count, with a little room)
    // and keeps clear of the window's sides, so all four sides of it show.
    QFETCH(QString, screen);
    QFETCH(QString, control);
    QFETCH(bool, flat);
    auto store = m_fx->makeStore(sessionItem(QStringLiteral("token-a"), 7));
    RootViewHarness view;
    QVERIFY2(view.start(*store), qPrintable(view.error));
    QVariantMap properties;
    if (screen.startsWith(u"Comments/"))
        properties.insert(QStringLiteral("anime"), anime());
    QVERIFY(pushed(view, qPrintable(screen), properties));
    QTRY_VERIFY(view.item(control) && view.item(control)->isVisible());
    QVERIFY(activate(view.window.get()));
    const QStringList reached = tabUntil(view.window.get(), control, 40);
    QQuickItem *target = view.window->activeFocusItem();
    QVERIFY2(target && target->objectName() == control, qPrintable(reached.join(u',')));
    QQuickItem *ring = view.item(QStringLiteral("focus-ring"));
    QTRY_VERIFY(ring->isVisible());
    const QRectF drawn = ring->mapRectToScene(QRectF(0, 0, ring->width(), ring->height()));
    QVERIFY2(drawn.left() >= 2 && drawn.right() <= view.window->width() - 2, qPrintable(QStringLiteral("%1..%2").arg(drawn.left()).arg(drawn.right())));

    // What the control shows: the visible parts of a flat button's content, or the control itself.
    QRectF shown;
    if (flat) {
        auto *content = target->property("contentItem").value<QQuickItem *>();
        QVERIFY(content);
        for (QQuickItem *part : content->childItems()) {
            if (part->isVisible() && part->width() > 0)
                shown |= part->mapRectToScene(QRectF(0, 0, part->width(), part->height()));
        }
    } else {
        shown = target->mapRectToScene(QRectF(0, 0, target->width(), target->height()));
        shown &= QRectF(0, 0, view.window->width(), view.window->height()).adjusted(6, 0, -6, 0);
    }
    QVERIFY(!shown.isEmpty());
    QVERIFY2(drawn.contains(shown), qPrintable(QStringLiteral("%1 %2 %3 %4").arg(drawn.x()).arg(drawn.y()).arg(drawn.width()).arg(drawn.height())));
    QVERIFY2(drawn.width() <= shown.width() + 24 && drawn.height() <= shown.height() + 24,
             qPrintable(QStringLiteral("ring %1×%2 around %3×%4").arg(drawn.width()).arg(drawn.height()).arg(shown.width()).arg(shown.height())));
    view.stop();
}

void tst_RootKeyboard::layerTextIsCentred_data()
{
    QTest::addColumn<QString>("sheet");
    QTest::addColumn<QString>("title");
    QTest::newRow("party sheet") << "party-sheet" << "Смотреть вместе";
    QTest::newRow("invite sheet") << "party-invite-sheet" << "Пригласить друга";
    QTest::newRow("edit sheet") << "profile-edit-sheet" << "Редактирование";
    QTest::newRow("sign-out action") << "profile-logout-dialog" << "Выйти";
    QTest::newRow("sign-out cancel") << "profile-logout-dialog" << "Отмена";
}

void tst_RootKeyboard::layerTextIsCentred()
{
    // A sheet's title stands in the middle of the window, whatever the buttons beside it; so do
    // a dialog's choices, as in every house dialog.
    QFETCH(QString, sheet);
    QFETCH(QString, title);
    const int limit = TestTime::eventLimitMs();
    PartyRig rig;
    RootViewHarness view;
    QVERIFY2(view.start(*rig.store, rig.environment.get()), qPrintable(view.error));
    view.environment->setClock(rig.clock);
    QTRY_VERIFY_WITH_TIMEOUT(view.item(QStringLiteral("home-root"))->property("settled").toBool(), limit);
    QObject *popup = nullptr;
    if (sheet == u"party-sheet") {
        QVERIFY(pushed(view, "Anime/AnimeDetailView.qml", {{QStringLiteral("anime"), QVariant::fromValue(PlayerRig::anime())}}));
        QTRY_VERIFY_WITH_TIMEOUT(view.item(QStringLiteral("anime.party")) && view.item(QStringLiteral("anime.party"))->isEnabled(), limit);
        QVERIFY(view.click(view.item(QStringLiteral("anime.party"))));
        popup = layer(view, sheet);
    } else if (sheet == u"party-invite-sheet") {
        rig.store->setPartyRoute(PartyRoute{kParty});
        QTRY_VERIFY_WITH_TIMEOUT(view.item(QStringLiteral("party-screen")), limit);
        QQuickItem *party = view.item(QStringLiteral("party-screen"));
        QVERIFY(party->property("model").value<QObject *>()->setProperty("showFriends", true));
        popup = party->findChild<QObject *>(sheet);
    } else {
        view.controller->setSelection(4);
        QTRY_VERIFY_WITH_TIMEOUT(view.item(QStringLiteral("profile-edit")) && view.item(QStringLiteral("profile-edit"))->isVisible(), limit);
        popup = layer(view, sheet);
        QVERIFY(popup);
        QMetaObject::invokeMethod(popup, "open");
    }
    QVERIFY(popup);
    QTRY_VERIFY_WITH_TIMEOUT(popup->property("opened").toBool(), limit);
    QList<QQuickItem *> items{popup->property("contentItem").value<QQuickItem *>()};
    QQuickItem *label = nullptr;
    while (!items.isEmpty() && !label) {
        QQuickItem *item = items.takeFirst();
        if (item->inherits("QQuickText") && item->property("text").toString() == title)
            label = item;
        items.append(item->childItems());
    }
    QVERIFY(label && label->isVisible());
    view.window->grabWindow();
    // Where the text itself is drawn: its painted width, placed by its alignment.
    const QRectF box = label->mapRectToScene(QRectF(0, 0, label->width(), label->height()));
    const qreal painted = label->property("contentWidth").toReal();
    const int alignment = label->property("horizontalAlignment").toInt();
    const qreal left = box.left() + (alignment == Qt::AlignHCenter ? (box.width() - painted) / 2 : alignment == Qt::AlignRight ? box.width() - painted : 0);
    const qreal middle = left + painted / 2;
    QVERIFY2(qAbs(middle - view.window->width() / 2.0) <= 1, qPrintable(QString::number(middle)));
    view.stop();
}

QTEST_MAIN(tst_RootKeyboard)
#include "tst_RootKeyboard.moc"
