// The player screen in QML over a real store on the HTTPS test server, with a scripted engine:
// what shows, in which order, and what the buttons do.

#include "Features/Player/PlayerScreenModel.h"

#include "Features/Player/PlayerRig.h"

#include "Support/ImageLoadingProbe.h"
#include "Support/ShownText.h"
#include "Support/TrapListener.h"
#include "UI/Artwork/SymbolImageProvider.h"
#include "UI/ItemSearch.h"
#include "UI/Screens/AppEnvironment.h"

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTest>
#include <QtQml/QQmlExtensionPlugin>

// Imports the statically linked QML modules, so the inline component's `import Mivora.Features`
// resolves.
Q_IMPORT_QML_PLUGIN(Mivora_UIPlugin)
Q_IMPORT_QML_PLUGIN(Mivora_FeaturesPlugin)

using namespace std::chrono_literals;

namespace {

// The screen in a window of its own.
struct ScreenView
{
    // Outlives the engine and its screen.
    AppEnvironment environment;
    // Held by pointer so the destructor can end the screen and the window first. Members are
    // destroyed in reverse order, so the engine goes before `environment`.
    std::unique_ptr<QQmlEngine> engine = std::make_unique<QQmlEngine>();
    std::unique_ptr<QQuickWindow> window = std::make_unique<QQuickWindow>();
    QQuickItem *screen = nullptr;
    QString error;

    // Returns false with the component's errors in `error` when the screen cannot be created.
    // Otherwise it is true once the window is exposed.
    bool start(PlayerRig &rig, qint64 episode, QSize size = {390, 844})
    {
        engine->addImportPath(QStringLiteral("qrc:/"));
        engine->addImageProvider(QStringLiteral("symbol"), new SymbolImageProvider);
        environment.setStore(rig.environment->store());
        environment.setPlayer(rig.environment.get());
        // Installed into the engine before the component is created, so the screen finds the store
        // and player services as it is built.
        AppEnvironment::install(*engine, environment);
        QQmlComponent component(engine.get());
        // The URL only names the inline source. No file is read from it.
        component.setData("import QtQuick\nimport Mivora.Features\nPlayerScreen { anchors.fill: parent }",
                          QUrl(QStringLiteral("qrc:/PlayerScreenTest.qml")));
        // The route is an initial property, so the screen starts out on that episode.
        QObject *object = component.createWithInitialProperties({{QStringLiteral("route"), QVariant::fromValue(PlayerRig::route(episode))}});
        screen = qobject_cast<QQuickItem *>(object);
        if (!screen) {
            error = component.errorString();
            return false;
        }
        window->resize(size);
        screen->setParentItem(window->contentItem());
        window->show();
        return QTest::qWaitForWindowExposed(window.get());
    }
    // The screen has only a visual parent and no QObject owner, so it is deleted by hand, before
    // the window whose content item holds it.
    ~ScreenView()
    {
        delete screen;
        window.reset();
    }

    QQuickItem *item(const QString &name) const { return findItem(window->contentItem(), name); }
    PlayerScreenModel *model() const { return screen->property("model").value<PlayerScreenModel *>(); }
    // Scene coordinates, so items under different parents can be ordered by height on the page.
    qreal top(const QString &name) const { return item(name)->mapToScene(QPointF()).y(); }
    // False both when no item has the name and when it exists but is hidden.
    bool shows(const QString &name) const
    {
        QQuickItem *found = item(name);
        return found && found->isVisible();
    }
    void click(const QString &name) const
    {
        // Lays out what changed since the last frame, so the target is where it shows.
        window->grabWindow();
        QQuickItem *target = item(name);
        // A missing target records a failure that names it, and the click is skipped.
        QVERIFY2(target, qPrintable(name));
        QTest::mouseClick(window.get(), Qt::LeftButton, {},
                          target->mapToScene(QPointF(target->width() / 2, target->height() / 2)).toPoint());
    }
};

} // namespace

class TestPlayerScreen : public QObject
{
    Q_OBJECT
private slots:
    // A Russian locale, so rates are written with a decimal comma, as in "0,5×" and "1,25×".
    void initTestCase() { QLocale::setDefault(QLocale(QLocale::Russian, QLocale::Russia)); }
    void elementsInOrder();
    void emptyStreamListKeepsSwitchHeadingAndGrid();
    void rotationHidesAndRestoresTheContent();
    void buttons();
    void rateMenu();
    void errorCardRetries();
    void errorCardShowsBelowThePicture();
    void testPlaybackLabel();
    void closeButton();
    void qualitiesShowAsWritten();
};

void TestPlayerScreen::elementsInOrder()
{
    PlayerRig rig;
    rig.serveStreams(1, {"720p", "360p"});
    rig.serveEpisodes({1, 2, 3});
    ScreenView view;
    QVERIFY2(view.start(rig, 1), qPrintable(view.error));
    // The first engine load opens, so playback controls and qualities are in place.
    QVERIFY(rig.ready(1));
    QTRY_VERIFY(view.item("episode-3"));
    QTRY_VERIFY(!view.model()->loading());

    QCOMPARE(view.item("player-episode-title")->property("text").toString(), QStringLiteral("Серия 1"));
    QCOMPARE(view.model()->rateLabel(), QStringLiteral("1×"));
    QCOMPARE(view.item("player-title")->property("text").toString(), QStringLiteral("Тестовое аниме"));
    // The picture keeps 16:9 at the 390-wide portrait window: 390 × 9 / 16 = 219.375.
    QCOMPARE(view.item("player-frame")->height(), 390.0 * 9 / 16);
    QVERIFY(!view.shows("player-error"));
    QVERIFY(!view.shows("player.waiting")); // only with -testPlayback
    QCOMPARE(view.item("player-auto-next")->property("text").toString(), QStringLiteral("Следующая серия автоматически"));
    QVERIFY(view.item("player-auto-next")->property("checked").toBool());
    QCOMPARE(view.item("quality-0")->property("text").toString(), QStringLiteral("720p"));
    QCOMPARE(view.item("quality-1")->property("text").toString(), QStringLiteral("360p"));
    QCOMPARE(view.item("player-download")->property("text").toString(), QStringLiteral("Скачать серию"));
    QCOMPARE(view.item("player-episodes-heading")->property("text").toString(), QStringLiteral("Серии"));

    const QStringList order = {"player-top-bar", "player-frame", "player-title", "player-controls-row",
                               "player-auto-next", "player-quality", "player-download",
                               "player-episodes-heading", "episode-1"};
    // Each element's top must lie strictly below the previous one. A failure names the element out
    // of place.
    for (qsizetype i = 1; i < order.size(); ++i)
        QVERIFY2(view.top(order[i - 1]) < view.top(order[i]), qPrintable(order[i]));
    // The current episode is the mint cell; the grid shares the width in columns of at least 60.
    QCOMPARE(view.item("episode-1")->property("current").toBool(), true);
    QCOMPARE(view.item("episode-2")->property("current").toBool(), false);
    QVERIFY(view.item("episode-1")->width() >= 60);
    // Three episodes share one row: columns of at least 60 fit three times in a width of 390.
    QCOMPARE(view.top("episode-1"), view.top("episode-3"));
    // "Next" is enabled because episode 2 exists.
    QVERIFY(view.item("player-next")->isEnabled());
}

// An empty source list shows the error card. Quality and download go away, while the auto-next
// switch, the heading and the grid stay.
void TestPlayerScreen::emptyStreamListKeepsSwitchHeadingAndGrid()
{
    PlayerRig rig;
    rig.serveStreams(1, {});
    rig.serveEpisodes({1, 2});
    ScreenView view;
    QVERIFY2(view.start(rig, 1), qPrintable(view.error));
    QTRY_VERIFY(view.shows("player-error"));
    QTRY_VERIFY(view.item("episode-2"));
    QVERIFY(!view.shows("player-quality"));
    QVERIFY(!view.shows("player-download"));
    QVERIFY(view.shows("player-auto-next"));
    QVERIFY(view.shows("player-episodes-heading"));
    QVERIFY(view.shows("episode-1"));
    QVERIFY(view.shows("episode-2"));
}

void TestPlayerScreen::rotationHidesAndRestoresTheContent()
{
    PlayerRig rig;
    rig.serveStreams(1);
    rig.serveEpisodes({1, 2});
    ScreenView view;
    QVERIFY2(view.start(rig, 1), qPrintable(view.error));
    QVERIFY(rig.ready(1));
    QTRY_VERIFY(view.item("episode-2"));

    // A landscape window hides the content below the picture. The picture then takes the height
    // less 64: 390 − 64 = 326.
    view.window->resize(844, 390);
    QTRY_VERIFY(!view.shows("player-content"));
    QCOMPARE(view.item("player-frame")->height(), 390.0 - 64);
    // At a height of 150, the picture is 100 high.
    view.window->resize(400, 150);
    QTRY_COMPARE(view.item("player-frame")->height(), 100.0);

    view.window->resize(390, 844);
    QTRY_VERIFY(view.shows("player-content"));
    QVERIFY(view.shows("episode-2"));
    // Turning the device fetched and loaded nothing again: one streams request, one engine load
    // and one episode list.
    QCOMPARE(rig.streamRequests(1), 1);
    QCOMPARE(rig.engine().loads.size(), 1);
    QCOMPARE(rig.fx.requestsTo(QStringLiteral("anime/3/episodes")).size(), 1);
}

void TestPlayerScreen::buttons()
{
    PlayerRig rig;
    rig.serveStreams(1);
    rig.serveStreams(2);
    rig.serveStreams(5);
    rig.serveEpisodes({1, 2, 5});
    ScreenView view;
    QVERIFY2(view.start(rig, 1), qPrintable(view.error));
    QVERIFY(rig.ready(1));
    QTRY_VERIFY(view.item("episode-5"));
    QTRY_VERIFY(!view.model()->loading());

    // "Скачать серию" twice: the second time the download store's refusal shows in the alert.
    view.click("player-download");
    QCOMPARE(rig.downloads.size(), 1);
    QVERIFY(!rig.store->alert());
    view.click("player-download");
    QCOMPARE(rig.store->alert(), std::optional<QString>(PlayerRig::duplicateMessage));

    // Skips go to the controller, 10 seconds each way.
    rig.engine().report(30);
    rig.clock.advance(1s);
    view.click("player-back");
    QCOMPARE(rig.engine().seeks.last().seconds, 20.0);
    view.click("player-forward");
    QCOMPARE(rig.engine().seeks.last().seconds, 40.0);

    // Another quality from the picker.
    view.click("quality-1");
    QTRY_COMPARE(rig.engine().loads.size(), 2);
    QCOMPARE(rig.engine().loads.last().url, QUrl(PlayerRig::streamURL(1, "360p")));
    rig.engine().makeReady(1440);
    QTRY_VERIFY(!view.model()->loading());

    // A cell of the grid: that episode; the cells are disabled while it loads.
    rig.fx.server.route("GET", PlayerRig::streamsPath(2), TestServer::hold());
    view.click("episode-2");
    QTRY_COMPARE(view.model()->episode(), 2);
    QTRY_VERIFY(!view.item("episode-5")->isEnabled());
    QVERIFY(view.item("episode-2")->property("current").toBool());
    QCOMPARE(view.item("player-episode-title")->property("text").toString(), QStringLiteral("Серия 2"));

    // The switch writes the shared setting.
    view.click("player-auto-next");
    QVERIFY(!rig.settings->autoNext());
    QVERIFY(!view.model()->controller()->autoNext());
    // And shows a change made elsewhere (the profile's switch).
    rig.settings->setAutoNext(true);
    QVERIFY(view.item("player-auto-next")->property("checked").toBool());
    QVERIFY(view.model()->controller()->autoNext());
}

void TestPlayerScreen::rateMenu()
{
    PlayerRig rig;
    rig.serveStreams(1);
    rig.serveEpisodes({1});
    ScreenView view;
    QVERIFY2(view.start(rig, 1), qPrintable(view.error));
    QVERIFY(rig.ready(1));
    view.click("player-rate");
    QObject *menu = view.screen->findChild<QObject *>(QStringLiteral("player-rate-menu"));
    QVERIFY(menu);
    QTRY_VERIFY(menu->property("opened").toBool());
    QStringList labels;
    // Every offered rate has its own entry, and all six are read before any is chosen.
    for (const char *rate : {"0.5", "0.75", "1", "1.25", "1.5", "2"}) {
        QQuickItem *entry = view.item(QStringLiteral("rate-") + rate);
        QVERIFY2(entry, rate);
        labels << entry->property("text").toString();
    }
    QCOMPARE(labels, (QStringList{"0,5×", "0,75×", "1×", "1,25×", "1,5×", "2×"}));
    view.click("rate-1.25");
    // The controller holds the rate as a float and the engine as a double, so each is compared in
    // its own type.
    QCOMPARE(view.model()->controller()->rate(), 1.25f);
    QCOMPARE(rig.engine().rate(), 1.25);
    QTRY_COMPARE(view.item("player-rate")->property("contentItem").value<QQuickItem *>()->property("text").toString(),
                 QStringLiteral("1,25×"));
}

void TestPlayerScreen::errorCardRetries()
{
    PlayerRig rig;
    // The returned counter lets the test see each streams request as it arrives.
    const std::shared_ptr<int> calls = rig.serveStreamsFailingOnce(1, QStringLiteral("Сервис отдыхает."));
    rig.serveEpisodes({1});
    ScreenView view;
    QVERIFY2(view.start(rig, 1), qPrintable(view.error));
    QTRY_VERIFY(view.shows("player-error"));
    QCOMPARE(view.item("player-error")->property("message").toString(), QStringLiteral("Сервис отдыхает."));
    view.click("retry");
    // The retry button makes the second request, which serves 720p.
    QTRY_COMPARE(*calls, 2);
    QVERIFY(rig.ready(1));
    QTRY_VERIFY(!view.shows("player-error"));
    QTRY_VERIFY(view.shows("player-download"));
    // Still two: dismissing the card caused no further request.
    QCOMPARE(*calls, 2);
}

void TestPlayerScreen::errorCardShowsBelowThePicture()
{
    PlayerRig rig;
    // The streams request is parked, so the page can be laid out before any failure arrives.
    rig.fx.server.route("GET", PlayerRig::streamsPath(1), TestServer::hold());
    rig.serveEpisodes({1, 2, 3});
    ScreenView view;
    QVERIFY2(view.start(rig, 1), qPrintable(view.error));
    QTRY_VERIFY(view.item("episode-3"));
    // One parked request means the screen has asked for the streams.
    QTRY_COMPARE(rig.fx.server.waiting().size(), 1);
    view.window->grabWindow();
    // The page is laid out without the card; then the failure arrives, with a text that wraps.
    rig.fx.server.waiting()[0]->respond(
        500, failure(QStringLiteral("Сервис отдыхает. Попробуйте открыть серию чуть позже, пожалуйста: мы уже чиним.")),
        {{"Content-Type", "application/json"}});
    QTRY_VERIFY(view.shows("player-error"));
    QTRY_VERIFY(!view.model()->loading());
    view.window->grabWindow();
    QQuickItem *frame = view.item("player-frame");
    const qreal pictureBottom = frame->mapToScene(QPointF(0, frame->height())).y();
    // The whole card, and the title above it, lie below the picture without any scrolling.
    QVERIFY2(view.top("player-title") >= pictureBottom, qPrintable(QString::number(view.top("player-title"))));
    QVERIFY(view.top("player-error") >= view.top("player-title"));
    QVERIFY(view.item("player-error")->height() > 0);
    // The controls row starts below the card's bottom edge, with one pixel allowed for rounding.
    QVERIFY(view.top("player-controls-row") > view.top("player-error") + view.item("player-error")->height() - 1);
}

void TestPlayerScreen::testPlaybackLabel()
{
    // A rig built for test playback, whose extra labels report the video's state.
    PlayerRig rig(true);
    rig.serveStreams(1);
    rig.serveEpisodes({1});
    ScreenView view;
    QVERIFY2(view.start(rig, 1), qPrintable(view.error));
    QVERIFY(rig.ready(1));
    QTRY_VERIFY(view.shows("player.waiting"));
    QCOMPARE(view.item("player.waiting")->property("text").toString(), QStringLiteral("Ожидание видео"));
    // A reported position of 2, then a second of virtual time, turns "waiting" into "progressing".
    rig.engine().report(2);
    rig.clock.advance(1s);
    QTRY_VERIFY(view.shows("player.progressing"));
    QCOMPARE(view.item("player.progressing")->property("text").toString(), QStringLiteral("Видео воспроизводится"));
}

void TestPlayerScreen::closeButton()
{
    PlayerRig rig;
    rig.serveStreams(1);
    rig.serveEpisodes({1});
    ScreenView view;
    QVERIFY2(view.start(rig, 1), qPrintable(view.error));
    // The screen is a QML type, so its signal is named by string.
    QSignalSpy closed(view.screen, SIGNAL(closeRequested()));
    view.click("cover-close");
    QCOMPARE(closed.size(), 1);
}

void TestPlayerScreen::qualitiesShowAsWritten()
{
    // Qualities are the service's text: markup neither restyles the picker nor fetches.
    TrapListener trap;
    // One quality carries font markup, and the other an image tag whose source is the trap
    // listener's URL.
    const QString styled = QStringLiteral("<font size=7 color=red>1080p</font>");
    const QString image = QStringLiteral("<img src=\"%1\">720p").arg(trap.url(QStringLiteral("pixel.png?viewer=1")));
    PlayerRig rig;
    JSONValue::Array sources;
    // The streams reply is built here so the quality text goes through unchanged.
    for (const auto &[path, quality] : {std::pair{"1080", styled}, std::pair{"720", image}})
        sources << JSONValue::object({{"url", QStringLiteral("https://cdn.example/1/%1.m3u8").arg(path)},
                                      {"quality", quality},
                                      {"translation", "Mivora"}});
    rig.fx.server.route("GET", PlayerRig::streamsPath(1),
                        TestServer::json(200, envelope(*JSONValue::object({{"sources", JSONValue(sources)}}).encode())));
    rig.serveEpisodes({1});
    ScreenView view;
    QVERIFY2(view.start(rig, 1), qPrintable(view.error));
    QVERIFY(rig.ready(1));
    QTRY_VERIFY(view.item("quality-1"));
    QTRY_VERIFY(!view.model()->loading());
    const QStringList shown{view.item("quality-0")->property("text").toString(),
                            view.item("quality-1")->property("text").toString()};
    // The order of the two qualities is not assumed. Both must show exactly as served, tags
    // included.
    QVERIFY2(shown.contains(styled) && shown.contains(image), qPrintable(shown.join(u'|')));
    view.window->grabWindow();
    // No item on the page renders markup.
    QCOMPARE(markupShown(view.window->contentItem()), QStringList());
    // Plain text keeps the picker's own height; styled text would have grown it.
    QCOMPARE(view.item("quality-0")->height(), view.item("quality-1")->height());

    // The rate menu is opened so its items are checked for markup too.
    view.click("player-rate");
    QTRY_VERIFY(view.item("rate-1"));
    view.window->grabWindow();
    QCOMPARE(markupShown(view.window->contentItem()), QStringList());
    // Waits until image loading has had its chance, then expects no connection to the trap URL.
    QVERIFY(probeImageLoading(*view.engine));
    QCOMPARE(trap.connections(), 0);
}

QTEST_MAIN(TestPlayerScreen)
#include "tst_PlayerScreen.moc"
