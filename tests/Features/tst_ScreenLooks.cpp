// How shared parts look in the screens that show them, read from the window's pixels over a
// real store on the HTTPS test server: the mark inside a filled symbol, the confirmations of a
// destructive step, the switch and the title of a pushed screen's bar.

#include "Features/Chats/ChatModel.h"
#include "Features/Chats/ChatRoute.h"
#include "Features/Comments/CommentsModel.h"
#include "Features/Friends/FriendsModel.h"

#include "Support/SceneRest.h"
#include "Support/ScreenView.h"
#include "Support/StoreFixture.h"

#include <QFile>
#include <QImage>
#include <QQuickStyle>
#include <QTemporaryDir>
#include <QTest>
#include <QtQml/QQmlExtensionPlugin>

// Links the statically built QML plugins into the test, so types such as CommentsView and ChatView
// can be created by name.
Q_IMPORT_QML_PLUGIN(Mivora_UIPlugin)
Q_IMPORT_QML_PLUGIN(Mivora_FeaturesPlugin)

using namespace std::chrono_literals;

namespace {

// The colour an on switch track must match, within a tolerance of 20 per channel.
const QColor kMint = QColor::fromRgbF(0.02f, 0.78f, 0.73f);
// The colour the confirmation dialog's surface, and the bare edge of its action button, are
// compared against.
const QColor kElevated = QColor(0x2c, 0x2c, 0x2e); // Ora.elevated of the dark mode

// Compares red, green and blue each within the tolerance and ignores alpha. For example, #2c2c2e
// against #322a2e differs by 6, 2 and 0, so it is near at the default of 12.
bool near(const QColor &a, const QColor &b, int tolerance = 12)
{
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance
           && std::abs(a.blue() - b.blue()) <= tolerance;
}

QString described(const QColor &colour)
{
    // A "#rrggbb" name, used only in the failure messages.
    return colour.name();
}

// The window's pixel at `point` of `item`.
QColor pixelOf(const QImage &frame, QQuickItem *item, QPointF point)
{
    // Maps the item-local point to scene coordinates and rounds it to whole units. That position
    // is then read directly as the pixel of the grabbed frame.
    return frame.pixelColor(item->mapToScene(point).toPoint());
}

QByteArray comments()
{
    // Two comments on one page: comment 1 by user 7, the number given to sessionItem in init, and
    // comment 2 by user 8. total_pages 1 leaves no further page to load.
    return envelope(R"({"items":[)"
                    R"({"id":1,"user_id":7,"username":"demo","content":"мой"},)"
                    R"({"id":2,"user_id":8,"username":"lisenok","content":"чужой"}],"pagination":{"total_pages":1}})");
}

} // namespace

class tst_ScreenLooks : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { QQuickStyle::setStyle(QStringLiteral("Basic")); }
    void init();
    void cleanup();

    void markInsideAFilledCircleShows_data();
    void markInsideAFilledCircleShows();
    void confirmationsInTheHouseLook_data();
    void confirmationsInTheHouseLook();
    void spoilerSwitchReadsAsTheAppsSwitch();
    void barTitleStandsInTheMiddle_data();
    void barTitleStandsInTheMiddle();

private:
    bool startComments(ScreenView &view)
    {
        Anime anime;
        // Id 7 matches the "/comments/anime/7" route in init, so the screen's load is answered.
        anime.id = 7;
        anime.title = QStringLiteral("Звёздный почтальон");
        view.environment.setStore(m_store.get());
        // The result is handed back so the caller can report view.error when the screen fails to
        // start.
        return view.start("CommentsView { width: 390; height: 844 }", {{"anime", QVariant::fromValue(anime)}});
    }

    // m_store is made by m_fx, and cleanup resets it before the fixture.
    std::unique_ptr<StoreFixture> m_fx;
    std::unique_ptr<ExposedStore> m_store;
};

void tst_ScreenLooks::init()
{
    m_fx = std::make_unique<StoreFixture>();
    // The same session for every test. Its user number, 7, is the user_id of comment 1.
    m_store = m_fx->makeStore(sessionItem(QStringLiteral("token-a"), 7));
    m_fx->server.route("GET", "/api/v1/comments/anime/7", TestServer::json(200, comments()));
    // Chat 5 is the ChatRoute id used below. Its one message becomes the "message-1" item that the
    // chat test waits for.
    m_fx->server.route("GET", "/api/v1/mobile/messages/5",
                       TestServer::json(200, envelope(R"({"items":[{"id":1,"sender_id":9,"content":"привет"}]})")));
    m_fx->server.route("POST", "/api/v1/mobile/messages/5/read", TestServer::json(200, envelope("{}")));
    // Friend id 2 becomes the "friend-2" item that the removal confirmation is asked about.
    m_fx->server.route("GET", "/api/v1/friends",
                       TestServer::json(200, envelope(R"({"friends":[{"id":2,"username":"lis","is_online":"yes"}]})")));
    m_fx->server.route("GET", "/api/v1/friends/requests", TestServer::json(200, envelope(R"({"incoming":[],"outgoing":[]})")));
}

void tst_ScreenLooks::cleanup()
{
    m_store.reset();
    m_fx.reset();
}

void tst_ScreenLooks::markInsideAFilledCircleShows_data()
{
    QTest::addColumn<QString>("place");
    QTest::addColumn<QString>("button");
    // Each row names the screen to open and the object name of the button whose "×" symbol is
    // checked.
    QTest::newRow("chat attachment") << "chat" << "chat-attachment-remove";
    QTest::newRow("comment reply banner") << "comments" << "comments-reply-cancel";
}

// The "×" of a filled circle: the circle in the symbol's colour, the cross through it showing
// what lies behind, as the space beside the symbol does.
void tst_ScreenLooks::markInsideAFilledCircleShows()
{
    QFETCH(QString, place);
    QFETCH(QString, button);
    ScreenView view;
    QTemporaryDir files;
    if (place == QLatin1String("chat")) {
        view.environment.setStore(m_store.get());
        QVERIFY2(view.start("ChatView { width: 390; height: 844 }",
                            {{"route", QVariant::fromValue(ChatRoute{5, QStringLiteral("lisenok")})}}),
                 qPrintable(view.error));
        // The attachment is added only after the routed message shows, so the screen has finished
        // its first load.
        QTRY_VERIFY(view.shows(QStringLiteral("message-1")));
        QFile file(files.filePath(QStringLiteral("kadr.txt")));
        // The file gets a few non-empty bytes so attachFile has a real file to attach. It lives in
        // a temporary folder removed at the end of the row.
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write("кадр") > 0);
        file.close();
        view.screen->property("model").value<ChatModel *>()->attachFile(file.fileName());
    } else {
        QVERIFY2(startComments(view), qPrintable(view.error));
        QTRY_VERIFY(view.item(QStringLiteral("comment.2")));
        // Pressing "answer" on comment 2 opens the reply banner, which carries the cancel button.
        QMetaObject::invokeMethod(findItem(view.item(QStringLiteral("comment.2")), QStringLiteral("comment-answer")), "clicked");
    }
    QTRY_VERIFY(view.shows(button));
    // The frame is grabbed only once nothing moves, so the sampled pixels show the settled look.
    QTRY_VERIFY(atRest(view.window.get()));
    auto *symbol = view.item(button)->property("contentItem").value<QQuickItem *>();
    QVERIFY(symbol);
    const QImage frame = view.window->grabWindow();
    const qreal side = symbol->width();
    const QPointF middle(side / 2, side / 2);
    // The circle between the cross's arms, and the panel just beside the symbol.
    const QColor circle = pixelOf(frame, symbol, middle + QPointF(0, -side * 0.3));
    // Three units left of the symbol's left edge, where the panel behind shows.
    const QColor beside = pixelOf(frame, symbol, QPointF(-3, side / 2));
    // Circle and panel must differ by more than 50 in lightness, so the circle is really filled.
    QVERIFY2(std::abs(circle.lightness() - beside.lightness()) > 50, qPrintable(described(circle) + u' ' + described(beside)));
    // Where the arms cross, a pixel as the panel beside.
    bool crossShows = false;
    QString seen;
    // Checks the 3×3 block around the centre. The cross passes when any pixel there is within 25
    // lightness of the panel beside it, meaning the arms let the background through.
    for (int dy = -1; dy <= 1; ++dy) {
        for (int dx = -1; dx <= 1; ++dx) {
            const QColor pixel = pixelOf(frame, symbol, middle + QPointF(dx, dy));
            seen += described(pixel) + u' ';
            crossShows |= std::abs(pixel.lightness() - beside.lightness()) < 25;
        }
    }
    QVERIFY2(crossShows, qPrintable(QStringLiteral("circle %1, beside %2, middle %3").arg(described(circle), described(beside), seen)));
}

void tst_ScreenLooks::confirmationsInTheHouseLook_data()
{
    QTest::addColumn<QString>("place");
    QTest::addColumn<QString>("dialog");
    QTest::addColumn<QString>("action");
    QTest::addColumn<QString>("title");
    // Each row gives the screen, the popup's object name, its action button's name and the exact
    // title expected.
    QTest::newRow("comment deletion") << "comments" << "comments-confirm" << "comments-confirm-delete" << "Удалить комментарий?";
    QTest::newRow("friend removal") << "friends" << "friends-confirm" << "friends-confirm-remove"
                                    << "Удалить из друзей или отменить заявку?";
}

// The question on the raised surface, its action in the destructive colour on that surface (no
// button face of its own) and "Отмена" beside it; the action goes ahead, dismissing does not.
void tst_ScreenLooks::confirmationsInTheHouseLook()
{
    QFETCH(QString, place);
    QFETCH(QString, dialog);
    QFETCH(QString, action);
    QFETCH(QString, title);
    ScreenView view;
    if (place == QLatin1String("comments")) {
        QVERIFY2(startComments(view), qPrintable(view.error));
        QTRY_VERIFY(view.item(QStringLiteral("comment.1")));
        // Comment 1 is the one the delete control is pressed on, which opens the comments
        // confirmation.
        QMetaObject::invokeMethod(findItem(view.item(QStringLiteral("comment.1")), QStringLiteral("comment-delete")), "clicked");
    } else {
        view.environment.setStore(m_store.get());
        QVERIFY2(view.start("FriendsView { width: 390; height: 844 }"), qPrintable(view.error));
        // The friends screen's clock is moved 350 ms on before the test waits for "friend-2" to
        // appear.
        view.clock.advance(350ms);
        QTRY_VERIFY(view.shows(QStringLiteral("friend-2")));
        // Removal is asked for with the delegate's own modelData, the value the screen would pass.
        view.screen->property("model").value<FriendsModel *>()->askRemoval(view.item(QStringLiteral("friend-2"))->property("modelData"));
    }
    QQuickItem *button = nullptr;
    // The assignment inside the condition keeps the found button for the pixel checks below, once
    // it exists and is visible.
    QTRY_VERIFY((button = view.item(action)) && button->isVisible());
    QTRY_VERIFY(atRest(view.window.get()));
    // The popup is looked up by object name among the screen's children.
    auto *popup = view.screen->findChild<QObject *>(dialog);
    QVERIFY(popup);
    QCOMPARE(popup->property("title").toString(), title);
    auto *surface = popup->property("background").value<QQuickItem *>();
    QVERIFY(surface);
    const QImage frame = view.window->grabWindow();
    // Sixteen units in from the surface's left edge at mid height, clear of the text.
    const QColor face = pixelOf(frame, surface, QPointF(16, surface->height() / 2));
    QVERIFY2(near(face, kElevated), qPrintable(described(face)));
    // Six units into the action button still shows the raised surface, so the button draws no face
    // of its own.
    const QColor beside = pixelOf(frame, button, QPointF(6, button->height() / 2));
    QVERIFY2(near(beside, kElevated), qPrintable(described(beside)));
    // The action's word is drawn in the destructive red.
    bool red = false;
    // Scans the button's middle row from the left and stops at the first strongly red pixel (red
    // above 180, green and blue below 110).
    for (int x = 0; x < int(button->width()) && !red; ++x) {
        const QColor pixel = pixelOf(frame, button, QPointF(x, button->height() / 2));
        red = pixel.red() > 180 && pixel.green() < 110 && pixel.blue() < 110;
    }
    QVERIFY(red);
    // Dismissed, it asks nothing more of the model.
    QMetaObject::invokeMethod(popup, "close");
    QTRY_VERIFY(!popup->property("visible").toBool());
    // After dismissal, the model's "deleting" or "removing" property must read as an invalid
    // QVariant, with no pending step left behind.
    QVERIFY(!view.screen->property("model").value<QObject *>()->property(place == QLatin1String("comments") ? "deleting" : "removing").isValid());
}

// Off: a plain track with the knob at the left; on: the mint track with the knob at the right.
void tst_ScreenLooks::spoilerSwitchReadsAsTheAppsSwitch()
{
    ScreenView view;
    QVERIFY2(startComments(view), qPrintable(view.error));
    QTRY_VERIFY(view.shows(QStringLiteral("comments-spoiler")));
    QQuickItem *control = view.item(QStringLiteral("comments-spoiler"));
    auto *track = control->property("indicator").value<QQuickItem *>();
    QVERIFY(track);
    QTRY_VERIFY(atRest(view.window.get()));
    // Samples the track at 20% and 80% of its width. The knob side must be near white and not
    // mint, and the other side must be mint exactly when the switch is on.
    const auto look = [&](bool on) {
        const QImage frame = view.window->grabWindow();
        const qreal w = track->width();
        const qreal h = track->height();
        const QColor left = pixelOf(frame, track, QPointF(w * 0.2, h / 2));
        const QColor right = pixelOf(frame, track, QPointF(w * 0.8, h / 2));
        const QColor knob = on ? right : left;
        const QColor bare = on ? left : right;
        const bool white = knob.red() > 230 && knob.green() > 230 && knob.blue() > 230;
        return white && near(bare, kMint, 20) == on && !near(knob, kMint, 20);
    };
    QVERIFY(!control->property("checked").toBool());
    QVERIFY(look(false));
    // toggle() flips "checked" but does not emit toggled, which only user interaction emits. The
    // signal is invoked separately so the screen's handler passes the change to the model.
    QMetaObject::invokeMethod(control, "toggle");
    QMetaObject::invokeMethod(control, "toggled");
    QVERIFY(view.screen->property("model").value<CommentsModel *>()->spoiler());
    QTRY_VERIFY(atRest(view.window.get()));
    QVERIFY(look(true));
}

void tst_ScreenLooks::barTitleStandsInTheMiddle_data()
{
    QTest::addColumn<QByteArray>("qml");
    // Three bars with different contents: one with nothing at its right end, one with a control
    // there, and one with a field below it.
    QTest::newRow("nothing at the right end") << QByteArray("CommentsView { width: 390; height: 844 }");
    QTest::newRow("a control at the right end") << QByteArray("NotificationsView { width: 390; height: 844 }");
    QTest::newRow("a field under the bar") << QByteArray("FriendsView { width: 390; height: 844 }");
}

// The title's letters stand as far from the bar's left edge as from its right one.
void tst_ScreenLooks::barTitleStandsInTheMiddle()
{
    QFETCH(QByteArray, qml);
    Anime anime;
    anime.id = 7;
    ScreenView view;
    view.environment.setStore(m_store.get());
    QVariantMap properties;
    // Only CommentsView needs an anime. The other two start without initial properties.
    if (qml.startsWith("CommentsView"))
        properties.insert(QStringLiteral("anime"), QVariant::fromValue(anime));
    QVERIFY2(view.start(qml, properties), qPrintable(view.error));
    auto *bar = view.screen->property("header").value<QQuickItem *>();
    QVERIFY(bar);
    // The title must be non-empty, so there are letters to find in the bar.
    QVERIFY(!bar->property("title").toString().isEmpty());
    QTRY_VERIFY(atRest(view.window.get()));
    const QImage frame = view.window->grabWindow();
    // The bar's top 44 units, mapped to whole scene pixels and clipped to the frame, so the scan
    // never reads outside the image.
    const QRect band = bar->mapRectToScene(QRectF(0, 0, bar->width(), 44)).toAlignedRect() & frame.rect();
    int first = -1;
    int last = -1;
    // For each column, the first light grey pixel marks the column as holding letters. first keeps
    // the leftmost such column and last the rightmost.
    for (int x = band.left(); x <= band.right(); ++x) {
        for (int y = band.top(); y <= band.bottom(); ++y) {
            const QColor pixel = frame.pixelColor(x, y);
            const int spread = std::max({pixel.red(), pixel.green(), pixel.blue()}) - std::min({pixel.red(), pixel.green(), pixel.blue()});
            // The title's light letters; the bar's controls are mint.
            if (pixel.lightness() > 150 && spread < 24) {
                first = first < 0 ? x : first;
                last = x;
                break;
            }
        }
    }
    QVERIFY(first >= 0);
    // Adding one counts the last column's full width. For example, first 150 and last 239 give
    // (150 + 239 + 1) / 2 = 195, the middle of a band from 0 to 389 (390 wide), so the title
    // passes.
    const qreal letters = (first + last + 1) / 2.0;
    const qreal middle = band.left() + band.width() / 2.0;
    QVERIFY2(std::abs(letters - middle) <= 1.5, qPrintable(QStringLiteral("letters %1 to %2, the bar's middle %3").arg(first).arg(last).arg(middle)));
}

// Creates the application object and runs every private slot as a test.
QTEST_MAIN(tst_ScreenLooks)
#include "tst_ScreenLooks.moc"
