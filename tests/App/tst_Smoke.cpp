// End to end over the real stand-in. First the real mivora binary, offscreen: it must come up
// with the home tab showing, save its window as a PNG in the build tree and quit cleanly. Then
// the real app in this process, signing in through the sheet (screenshots of both modes).

#include "StandinApp.h"

#include "Data/PlayerRoute.h"
#include "Features/Chats/ChatModel.h"
#include "Features/Player/PlayerScreenModel.h"
#include "Playback/DownloadStore.h"
#include "Playback/PlaybackController.h"
#include "Support/Awaited.h"
#include "Support/ChildProcess.h"
#include "Support/SceneRest.h"
#include "Support/TestPaths.h"
#include "UI/Artwork/ArtworkItem.h"
#include "UI/ItemSearch.h"

#include <QDateTime>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QPointer>
#include <QProcess>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <QtQml/QQmlExtensionPlugin>

Q_IMPORT_QML_PLUGIN(Mivora_UIPlugin)
Q_IMPORT_QML_PLUGIN(Mivora_FeaturesPlugin)
Q_IMPORT_QML_PLUGIN(Mivora_AppPlugin)

// Stands in for the system browser.
class LinkCatcher : public QObject
{
    Q_OBJECT
public:
    QList<QUrl> opened;
public slots:
    void open(const QUrl &url) { opened.append(url); }
};

class tst_Smoke : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void homeTabShows();
    void catalogTabShows();
    void signInThroughTheSheet();
    void playerPlaysAnEpisode();
    void animePageFromTheHomeTab();
    void libraryTabAndOfflinePlayback();
    void newsArticleAndScheduleFromTheHomeTab();
    void chatsAndFriendsBetweenTwoAccounts();
    void answeredCallOpensTheCallScreen();
    void profileEditingAndConnectionChecks();
    void communityTabInItsThreeModes();
    void commentsWithASpoilerAndAReply();
    void notificationsFromTheHomeBell();

private:
    QTemporaryDir m_bundle;
    StandinProcess m_standin;
    JSONValue m_info;
};

void tst_Smoke::initTestCase()
{
    QVERIFY(m_bundle.isValid());
    QQuickStyle::setStyle(QStringLiteral("Basic")); // before the in-process app loads any QML
    QDir().mkpath(TestPaths::build(QStringLiteral("smoke")));
    QVERIFY(m_standin.start(TestPaths::build(QStringLiteral("smoke/standin-data"))));
    m_info = m_standin.info;
}

void tst_Smoke::cleanupTestCase()
{
    m_standin.stop();
}

void tst_Smoke::homeTabShows()
{
    // A bundle of its own: the binary with an info file pointing at this stand-in.
    const QString app = m_bundle.filePath(QStringLiteral("mivora"));
    QVERIFY(QFile::copy(QStringLiteral(MIVORA_APP_EXECUTABLE), app));
    const JSONValue bundleInfo = JSONValue::object({
        {"CFBundleShortVersionString", "1.0"},
        {"MivoraBaseURL", m_info["base_url"]},
        {"MivoraAPIKey", m_info["api_key"]},
        {"MivoraDevelopmentCA", m_info["ca_file"]},
    });
    QFile bundleFile(m_bundle.filePath(QStringLiteral("Info.json")));
    QVERIFY(bundleFile.open(QIODevice::WriteOnly));
    bundleFile.write(bundleInfo.encode().value_or(QByteArray()));
    bundleFile.close();

    const QString screenshot = TestPaths::build(QStringLiteral("smoke/home.png"));
    QFile::remove(screenshot);
    QProcess mivora;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // A 1280 × 800 display, too low for the phone size: the window opens in its proportions.
    const QString screens = m_bundle.filePath(QStringLiteral("screens.json"));
    QFile screensFile(screens);
    QVERIFY(screensFile.open(QIODevice::WriteOnly));
    screensFile.write(R"({"screens":[{"name":"laptop","x":0,"y":0,"width":1280,"height":800}]})");
    screensFile.close();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen:configfile=") + screens);
    // No keychain of the user's own: the app starts as the guest.
    environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("unix:path=/nonexistent"));
    mivora.setProcessEnvironment(environment);
    mivora.setProcessChannelMode(QProcess::ForwardedChannels);
    ChildProcess::endWithTest(mivora);
    mivora.start(app, {QStringLiteral("--smoke-screenshot"), screenshot});
    QVERIFY(mivora.waitForStarted());
    const bool finished = mivora.waitForFinished(TestTime::eventLimitMs());
    if (!finished)
        mivora.kill();
    QVERIFY(finished);
    QCOMPARE(mivora.exitStatus(), QProcess::NormalExit);
    QCOMPARE(mivora.exitCode(), 0);

    const QImage image(screenshot);
    QVERIFY(!image.isNull());
    QCOMPARE(image.size(), QSize(347, 752));
    // Dark by default: the top left corner is the black background.
    QCOMPARE(image.pixelColor(2, 2), QColor(Qt::black));
    // The first tab of the bar, the selected one, is drawn in mint.
    bool mint = false;
    for (int y = image.height() - 80; y < image.height() && !mint; ++y)
        for (int x = 0; x < image.width() / 5 && !mint; ++x) {
            const QColor pixel = image.pixelColor(x, y);
            mint = pixel.red() < 90 && pixel.green() > 150 && pixel.blue() > 140;
        }
    QVERIFY(mint);
    // The home tab's featured card shows a banner from the stand-in, not the grey placeholder:
    // the painted pictures are strongly coloured.
    int coloured = 0;
    for (int y = 140; y < 320; y += 4)
        for (int x = 30; x < 160; x += 4)
            coloured += image.pixelColor(x, y).hsvSaturation() > 80 ? 1 : 0;
    QVERIFY2(coloured > 200, qPrintable(QString::number(coloured)));
}

namespace {

// Saturated pixels of a region: the stand-in's painted pictures are strongly coloured, the
// placeholders grey.
int colouredPixels(const QImage &image, const QRect &region)
{
    int coloured = 0;
    for (int y = region.top(); y < region.bottom(); y += 4)
        for (int x = region.left(); x < region.right(); x += 4)
            coloured += image.pixelColor(x, y).hsvSaturation() > 80 ? 1 : 0;
    return coloured;
}

} // namespace

void tst_Smoke::catalogTabShows()
{
    // The guest on the catalog tab, over the stand-in's data.
    InProcessApp running;
    QVERIFY(running.start(m_info));
    QQuickWindow *window = running.window();
    const auto item = [&running](const QString &name) { return running.item(name); };

    QTest::mouseClick(window, Qt::LeftButton, {}, centre(item(QStringLiteral("tab-1"))));
    QQuickItem *catalog = item(QStringLiteral("catalog-root"));
    QVERIFY(catalog);
    QObject *model = catalog->property("model").value<QObject *>();
    QVERIFY(model);
    // The reload after the first display's pause has shown the first page of titles.
    QTRY_VERIFY_WITH_TIMEOUT(model->property("settled").toBool(), 20000);
    QCOMPARE(model->property("page").toInt(), 1);
    // The grid makes its cards in a frame's polish, and each card starts its poster then: until a
    // frame has run, there is nothing loading yet.
    window->grabWindow();
    QTRY_VERIFY_WITH_TIMEOUT(!ArtworkItem::loadingBelow(catalog), 20000);
    QVERIFY(model->property("error").isNull());
    QVERIFY(model->property("canLoadMore").toBool()); // the stand-in has a second page
    QTRY_VERIFY(atRest(window)); // the cards' fade-in ends
    const QImage image = window->grabWindow();
    QVERIFY(image.save(TestPaths::build(QStringLiteral("smoke/catalog.png")), "PNG"));
    // Posters from the stand-in fill the grid's first row.
    int coloured = 0;
    for (int y = 200; y < 400; y += 4)
        for (int x = 30; x < 180; x += 4)
            coloured += image.pixelColor(x, y).hsvSaturation() > 80 ? 1 : 0;
    QVERIFY2(coloured > 200, qPrintable(QString::number(coloured)));

    // The filter sheet over it, with the stand-in's genres.
    QTest::mouseClick(window, Qt::LeftButton, {}, centre(item(QStringLiteral("catalog-filters-button"))));
    QObject *sheet = catalog->findChild<QObject *>(QStringLiteral("catalog-filter-sheet"));
    QVERIFY(sheet);
    QTRY_COMPARE(sheet->property("position").toReal(), 1.0);
    QTRY_VERIFY(item(QStringLiteral("filter-genre"))->property("options").toList().size() > 1);
    QVERIFY(window->grabWindow().save(TestPaths::build(QStringLiteral("smoke/catalog-filters.png")), "PNG"));
}

void tst_Smoke::signInThroughTheSheet()
{
    const QUrl base(m_info["base_url"].string());
    LinkCatcher browser;
    QDesktopServices::setUrlHandler(QStringLiteral("https"), &browser, "open");
    const auto unset = qScopeGuard([] { QDesktopServices::unsetUrlHandler(QStringLiteral("https")); });

    InProcessApp running;
    QVERIFY(running.start(m_info));
    AppStore *store = running.store;
    const std::shared_ptr<MemoryKeychain> keychain = running.keychain;
    QQuickWindow *window = running.window();
    const auto item = [&running](const QString &name) { return running.item(name); };
    QObject *sheet = window->contentItem()->findChild<QObject *>(QStringLiteral("sign-in-sheet"));
    if (!sheet)
        sheet = running.engine.rootObjects().first()->findChild<QObject *>(QStringLiteral("sign-in-sheet"));
    QVERIFY(sheet);

    // Whoever needs an account raises the sheet.
    store->setShowAuthentication(true);
    QTRY_VERIFY(item(QStringLiteral("auth-view")));
    QTRY_COMPARE(sheet->property("position").toReal(), 1.0);
    const QPointer<QQuickItem> view = item(QStringLiteral("auth-view"));
    QVERIFY(!item(QStringLiteral("field-username"))->isVisible());
    QVERIFY(!item(QStringLiteral("auth-submit"))->isEnabled());
    QVERIFY(window->grabWindow().save(TestPaths::build(QStringLiteral("smoke/sign-in.png")), "PNG"));

    // Registration mode: four rows, the hint, the other headline.
    QTest::mouseClick(window, Qt::LeftButton, {}, centre(item(QStringLiteral("mode-register"))));
    QTRY_VERIFY(item(QStringLiteral("field-username"))->isVisible());
    QVERIFY(item(QStringLiteral("field-confirmation"))->isVisible());
    QVERIFY(item(QStringLiteral("password-hint"))->isVisible());
    QCOMPARE(item(QStringLiteral("auth-headline"))->property("text").toString(), QStringLiteral("Начни свою\nисторию."));
    QTRY_VERIFY(atRest(window)); // the row's fade-in and the picker's slide end
    QVERIFY(window->grabWindow().save(TestPaths::build(QStringLiteral("smoke/register.png")), "PNG"));
    QTest::mouseClick(window, Qt::LeftButton, {}, centre(item(QStringLiteral("mode-sign-in"))));
    QTRY_VERIFY(!item(QStringLiteral("field-username"))->isVisible());

    // A wrong password: the return key of the password row submits, the service's text shows.
    QTest::mouseClick(window, Qt::LeftButton, {}, centre(item(QStringLiteral("field-login"))));
    type(window, m_info["login"].string());
    QTest::mouseClick(window, Qt::LeftButton, {}, centre(item(QStringLiteral("field-password"))));
    type(window, QStringLiteral("not-the-password"));
    QVERIFY(item(QStringLiteral("auth-submit"))->isEnabled());
    QTest::keyClick(window, Qt::Key_Return);
    QTRY_VERIFY(item(QStringLiteral("auth-error"))->isVisible());
    QCOMPARE(item(QStringLiteral("auth-error-text"))->property("text").toString(),
             QStringLiteral("Неверный логин или пароль."));
    QVERIFY(!store->session());
    QVERIFY(!store->alert());
    QVERIFY(sheet->property("visible").toBool());
    QVERIFY(window->grabWindow().save(TestPaths::build(QStringLiteral("smoke/sign-in-error.png")), "PNG"));

    // The footer link goes to the site, in the browser.
    reveal(item(QStringLiteral("auth-scroll")), item(QStringLiteral("auth-site-link")));
    QTest::mouseClick(window, Qt::LeftButton, {}, centre(item(QStringLiteral("auth-site-link"))));
    QCOMPARE(browser.opened, QList<QUrl>{base});

    // The demo password, through the button: the sheet goes away signed in.
    QQuickItem *password = item(QStringLiteral("field-password"));
    reveal(item(QStringLiteral("auth-scroll")), password);
    QTest::mouseClick(window, Qt::LeftButton, {}, centre(password));
    QTest::keySequence(window, QKeySequence::SelectAll);
    type(window, m_info["password"].string());
    reveal(item(QStringLiteral("auth-scroll")), item(QStringLiteral("auth-submit")));
    QTest::mouseClick(window, Qt::LeftButton, {}, centre(item(QStringLiteral("auth-submit"))));
    QTRY_VERIFY_WITH_TIMEOUT(store->session().has_value(), 20000);
    QVERIFY(store->userID() > 0);
    QCOMPARE(keychain->session()->token, store->session()->token);
    QTRY_VERIFY(!sheet->property("visible").toBool());
    QVERIFY(!store->showAuthentication());
    QTRY_VERIFY(!view); // the screen and its state are gone with the sheet

    // A new presentation starts afresh.
    store->setShowAuthentication(true);
    QTRY_VERIFY(item(QStringLiteral("auth-view")));
    QTRY_COMPARE(sheet->property("position").toReal(), 1.0);
    QObject *model = item(QStringLiteral("auth-view"))->property("model").value<QObject *>();
    QVERIFY(model);
    QVERIFY(!model->property("registerMode").toBool());
    QVERIFY(model->property("login").toString().isEmpty());
    QVERIFY(model->property("password").toString().isEmpty());
    QVERIFY(model->property("error").isNull());
}

void tst_Smoke::playerPlaysAnEpisode()
{
    // The real app in this process with the real engine: the player over the stand-in's clip.
    InProcessApp running;
    QVERIFY(running.start(m_info, {QStringLiteral("-testPlayback")}));
    AppStore *store = running.store;
    QQuickWindow *window = running.window();
    const auto item = [&running](const QString &name) { return running.item(name); };

    const JSONValue catalog = awaited(store->request(QStringLiteral("anime"), {{QStringLiteral("limit"), QStringLiteral("1")}}));
    const std::optional<Anime> anime = Anime::from(catalog["items"].items().value(0));
    QVERIFY(anime);
    store->setPlayerRoute(PlayerRoute(*anime, 1));
    QTRY_VERIFY(item(QStringLiteral("player-screen")));
    auto *model = item(QStringLiteral("player-screen"))->property("model").value<PlayerScreenModel *>();
    QVERIFY(model);
    QTRY_VERIFY_WITH_TIMEOUT(model->hasStreams() && !model->loading(), 20000);
    QVERIFY(!model->error().isValid());
    QTRY_VERIFY_WITH_TIMEOUT(model->episodeNumbers().size() > 1, 20000);
    // Playing for real: the label of "-testPlayback" turns once two seconds have played.
    QTRY_VERIFY_WITH_TIMEOUT(item(QStringLiteral("player.progressing")), 30000);
    QTRY_VERIFY(item(QStringLiteral("cover-close"))->mapToScene(QPointF()).y() < 100); // slid in
    QCOMPARE(item(QStringLiteral("player-title"))->property("text").toString(), anime->title);
    const QImage image = window->grabWindow();
    QVERIFY(image.save(TestPaths::build(QStringLiteral("smoke/player.png")), "PNG"));
    // The current episode's cell is mint.
    QQuickItem *cell = item(QStringLiteral("episode-1"));
    QVERIFY(cell);
    const QPoint inside = cell->mapToScene(QPointF(6, cell->height() / 2)).toPoint();
    const QColor mint = image.pixelColor(inside);
    QVERIFY2(mint.green() > 150 && mint.red() < 90, qPrintable(mint.name()));

    // Closing saves where it stopped and clears the route.
    QTest::mouseClick(window, Qt::LeftButton, {}, item(QStringLiteral("cover-close"))->mapToScene(QPointF(19, 19)).toPoint());
    QVERIFY(!store->playerRoute());
    QTRY_VERIFY(!item(QStringLiteral("player-screen")));
    QCOMPARE(store->bookmarks().size(), 1);
    QVERIFY(store->bookmarks().first().position >= 2);
}

void tst_Smoke::animePageFromTheHomeTab()
{
    // The real app in this process as the guest: a card of the home tab opens the anime page
    // over the stand-in, which fills it with details, episodes and similar titles.
    InProcessApp running;
    QVERIFY(running.start(m_info));
    QQuickWindow *window = running.window();
    const auto item = [&running](const QString &name) { return running.item(name); };

    QQuickItem *home = nullptr;
    QTRY_VERIFY_WITH_TIMEOUT((home = item(QStringLiteral("home-root"))) && home->property("settled").toBool(), 20000);
    QQuickItem *card = item(QStringLiteral("home.featured"));
    QVERIFY(card && card->isVisible());
    window->grabWindow(); // a frame: the card has its place in the layout
    QTest::mouseClick(window, Qt::LeftButton, {}, centre(card));
    QTRY_VERIFY(item(QStringLiteral("anime-detail")));
    QQuickItem *stack = item(QStringLiteral("stack-0"));
    QTRY_VERIFY(!stack->property("busy").toBool());
    QTRY_VERIFY_WITH_TIMEOUT(item(QStringLiteral("anime.episode.1")), 20000);
    QTRY_VERIFY_WITH_TIMEOUT(item(QStringLiteral("anime-similar"))->isVisible(), 20000);
    QQuickItem *poster = item(QStringLiteral("anime-poster"));
    QQuickItem *banner = item(QStringLiteral("anime-banner"));
    QTRY_VERIFY_WITH_TIMEOUT(poster->property("loaded").toBool() && banner->property("loaded").toBool(), 20000);
    QVERIFY(item(QStringLiteral("anime.watch"))->isEnabled());

    const QImage image = window->grabWindow();
    QVERIFY(image.save(TestPaths::build(QStringLiteral("smoke/anime.png")), "PNG"));
    const QRect posterArea = poster->mapRectToScene(QRectF(0, 0, poster->width(), poster->height())).toRect();
    QVERIFY2(colouredPixels(image, posterArea) > 200, qPrintable(QString::number(colouredPixels(image, posterArea))));
}

void tst_Smoke::libraryTabAndOfflinePlayback()
{
    // The demo account's library tab and history over the stand-in; then an episode downloaded
    // from the player plays from the downloads screen with the stand-in stopped, and goes away.
    InProcessApp running;
    QVERIFY(running.start(m_info));
    AppStore *store = running.store;
    DownloadStore *downloads = running.app->downloads();
    QQuickWindow *window = running.window();
    const auto item = [&running](const QString &name) { return running.item(name); };
    const auto click = [window, &item](const QString &name) {
        window->grabWindow(); // lays out what changed since the last frame
        QQuickItem *target = item(name);
        QVERIFY2(target && target->isVisible(), qPrintable(name));
        QTest::mouseClick(window, Qt::LeftButton, {}, centre(target));
    };

    awaited(store->login(m_info["login"].string(), m_info["password"].string()));
    QTRY_VERIFY_WITH_TIMEOUT(store->favoriteIDs().contains(999), 20000);

    // The library tab: the favorites the catalog still has, by title; the one it lost is left out.
    QTest::mouseClick(window, Qt::LeftButton, {}, centre(item(QStringLiteral("tab-3"))));
    QQuickItem *library = item(QStringLiteral("library-root"));
    QVERIFY(library);
    QObject *content = library->property("model").value<QObject *>()->property("content").value<QObject *>();
    QVERIFY(content);
    QTRY_VERIFY_WITH_TIMEOUT(content->property("hasValue").toBool() && !content->property("loading").toBool(), 20000);
    QVERIFY(content->property("error").isNull());
    QCOMPARE(content->property("value").toList().size(), 3);
    QTRY_VERIFY(item(QStringLiteral("anime-3")) && item(QStringLiteral("anime-8")) && item(QStringLiteral("anime-21")));
    QVERIFY(!item(QStringLiteral("anime-999")));
    QVERIFY(!item(QStringLiteral("library-guest-note"))->isVisible());
    QTRY_VERIFY_WITH_TIMEOUT(!ArtworkItem::loadingBelow(library), 20000);
    QImage image = window->grabWindow();
    QVERIFY(image.save(TestPaths::build(QStringLiteral("smoke/library.png")), "PNG"));
    // The posters of the first row are the stand-in's painted ones, not placeholders.
    // The row starts at the first card: the top one, of those the left one.
    QQuickItem *card = item(QStringLiteral("anime-21"));
    const auto place = [](QQuickItem *item) {
        const QPointF at = item->mapToScene(QPointF(0, 0));
        return std::pair(at.y(), at.x());
    };
    for (const char *name : {"anime-3", "anime-8"}) {
        QQuickItem *other = item(QLatin1String(name));
        if (place(other) < place(card))
            card = other;
    }
    const QRect rowArea = card->mapRectToScene(QRectF(0, 0, library->width() - 40, card->width() * 1.5)).toRect() & image.rect();
    QVERIFY2(colouredPixels(image, rowArea) > 300, qPrintable(QString::number(colouredPixels(image, rowArea))));

    // The history: the titles watched elsewhere.
    QQuickItem *stack = item(QStringLiteral("stack-3"));
    click(QStringLiteral("library-history-link"));
    QTRY_VERIFY(item(QStringLiteral("history-view")));
    QTRY_VERIFY(!stack->property("busy").toBool());
    QTRY_VERIFY(item(QStringLiteral("history-remote-14")) && item(QStringLiteral("history-remote-33")));
    QVERIFY(item(QStringLiteral("history-remote-title"))->isVisible());
    QVERIFY(window->grabWindow().save(TestPaths::build(QStringLiteral("smoke/history.png")), "PNG"));
    click(QStringLiteral("nav-back"));
    QTRY_COMPARE(stack->property("depth").toInt(), 1);
    QTRY_VERIFY(!stack->property("busy").toBool());

    // A download from the player (an earlier run's entry of that episode goes first).
    const QString id = OfflineEpisode::makeID(3, 1);
    for (const OfflineEpisode &entry : downloads->items()) {
        if (entry.id == id)
            downloads->remove(entry);
    }
    const std::optional<Anime> anime = Anime::from(awaited(store->request(QStringLiteral("anime/3"))));
    QVERIFY(anime);
    store->setPlayerRoute(PlayerRoute(*anime, 1));
    QTRY_VERIFY(item(QStringLiteral("player-screen")));
    auto *player = item(QStringLiteral("player-screen"))->property("model").value<PlayerScreenModel *>();
    QVERIFY(player);
    QTRY_VERIFY_WITH_TIMEOUT(player->hasStreams() && !player->loading(), 20000);
    QTRY_VERIFY(item(QStringLiteral("cover-close"))->mapToScene(QPointF()).y() < 100); // slid in
    QTRY_VERIFY(atRest(window));
    click(QStringLiteral("player-download"));
    QTRY_VERIFY(std::any_of(downloads->items().begin(), downloads->items().end(),
                            [&id](const OfflineEpisode &entry) { return entry.id == id; }));
    QVERIFY(!store->alert());
    QTest::mouseClick(window, Qt::LeftButton, {}, item(QStringLiteral("cover-close"))->mapToScene(QPointF(19, 19)).toPoint());
    QTRY_VERIFY(!item(QStringLiteral("player-screen")));
    const double watchedOnline = store->bookmarks().isEmpty() ? 0 : store->bookmarks().first().position;

    // "Загрузки": the row reaches "Доступно без интернета".
    click(QStringLiteral("library-downloads-link"));
    QTRY_VERIFY(item(QStringLiteral("downloads-view")));
    QTRY_VERIFY(!stack->property("busy").toBool());
    const QString rowName = QStringLiteral("download-") + id;
    QTRY_VERIFY(item(rowName));
    QTRY_VERIFY_WITH_TIMEOUT(findItem(item(rowName), QStringLiteral("download-available"))->isVisible(), 60000);
    QVERIFY(!findItem(item(rowName), QStringLiteral("download-error"))->isVisible());
    QTRY_VERIFY_WITH_TIMEOUT(!ArtworkItem::loadingBelow(item(QStringLiteral("downloads-view"))), 20000);
    QVERIFY(window->grabWindow().save(TestPaths::build(QStringLiteral("smoke/downloads.png")), "PNG"));
    const QString file = [&] {
        for (const OfflineEpisode &entry : downloads->items()) {
            if (entry.id == id)
                return entry.filePath().value_or(QString());
        }
        return QString();
    }();
    QVERIFY(QFileInfo(file).isFile());

    // Offline: the stand-in is stopped, the episode plays from its file.
    const QUrl base(m_info["base_url"].string());
    m_standin.stop();
    QCOMPARE(m_standin.process.state(), QProcess::NotRunning);
    click(rowName);
    QTRY_VERIFY(item(QStringLiteral("offline-player-screen")));
    QObject *offline = item(QStringLiteral("offline-player-screen"))->property("model").value<QObject *>();
    auto *controller = offline->property("controller").value<PlaybackController *>();
    QVERIFY(controller);
    // It resumes where the online player stopped and plays on.
    QTRY_VERIFY_WITH_TIMEOUT(controller->position() >= watchedOnline + 1.5, 30000);
    QVERIFY(!controller->error());
    QCOMPARE(item(QStringLiteral("offline-player-title"))->property("text").toString(), QStringLiteral("Серия 1"));
    QVERIFY(window->grabWindow().save(TestPaths::build(QStringLiteral("smoke/offline-player.png")), "PNG"));
    QTRY_VERIFY(atRest(window)); // the cover's opening ends
    click(QStringLiteral("offline-player-close"));
    QTRY_VERIFY(!item(QStringLiteral("offline-player-screen")));
    // Closing saved where it stopped.
    QCOMPARE(store->bookmarks().first().anime.id, qint64(3));
    QVERIFY(store->bookmarks().first().position >= watchedOnline + 1.5);

    // Deleted through the row's context menu and the confirmation: the entry and its file go.
    QTest::mouseClick(window, Qt::RightButton, {}, centre(item(rowName)));
    QTRY_VERIFY(item(QStringLiteral("download-menu-delete")) && item(QStringLiteral("download-menu-delete"))->isVisible());
    click(QStringLiteral("download-menu-delete"));
    QTRY_VERIFY(item(QStringLiteral("delete-confirm")) && item(QStringLiteral("delete-confirm"))->isVisible());
    click(QStringLiteral("delete-confirm"));
    QTRY_VERIFY(!item(rowName));
    QVERIFY(std::none_of(downloads->items().begin(), downloads->items().end(),
                         [&id](const OfflineEpisode &entry) { return entry.id == id; }));
    QVERIFY(!QFileInfo::exists(file));

    // The stand-in again, on the same address, for whatever runs next.
    QVERIFY(m_standin.start(TestPaths::build(QStringLiteral("smoke/standin-data")), {}, base.port()));
}

void tst_Smoke::newsArticleAndScheduleFromTheHomeTab()
{
    // The real app in this process as the guest: the home tab's news over the stand-in open
    // their article, its link opens the week's schedule, and a schedule entry its anime page.
    InProcessApp running;
    QVERIFY(running.start(m_info));
    QQuickWindow *window = running.window();
    const auto item = [&running](const QString &name) { return running.item(name); };
    QQuickItem *stack = item(QStringLiteral("stack-0"));
    const auto settle = [stack](int depth) {
        return QTest::qWaitFor([&] { return stack->property("depth").toInt() == depth && !stack->property("busy").toBool(); }, TestTime::eventLimitMs());
    };

    QQuickItem *home = nullptr;
    QTRY_VERIFY_WITH_TIMEOUT((home = item(QStringLiteral("home-root"))) && home->property("settled").toBool(), 20000);
    QTRY_VERIFY(item(QStringLiteral("home-news"))->isVisible());
    QQuickItem *scroll = item(QStringLiteral("home-scroll"));
    window->grabWindow(); // a frame: the news have their place in the layout
    reveal(scroll, item(QStringLiteral("home-news")));
    QTRY_VERIFY(!scroll->property("moving").toBool());
    // The stand-in's news: with markup, entities and pictures, and some without a picture.
    QTRY_VERIFY(item(QStringLiteral("home.news.1")) && item(QStringLiteral("home.news.2")));
    QQuickItem *first = item(QStringLiteral("home.news.1"));
    QQuickItem *second = item(QStringLiteral("home.news.2"));
    QVERIFY(!findItem(second, QStringLiteral("news-image"))->isVisible());
    QVERIFY(!findItem(first, QStringLiteral("news-text"))->property("text").toString().contains(u'<'));
    QTRY_VERIFY_WITH_TIMEOUT(!ArtworkItem::loadingBelow(home), 20000);
    QTRY_VERIFY(atRest(window)); // the reveal and the pictures have settled
    QVERIFY(window->grabWindow().save(TestPaths::build(QStringLiteral("smoke/home-news.png")), "PNG"));

    // An article with markup and entities, as plain text under its picture.
    window->grabWindow();
    QTest::mouseClick(window, Qt::LeftButton, {}, centre(first));
    QVERIFY(settle(2));
    QTRY_VERIFY_WITH_TIMEOUT(item(QStringLiteral("news-headline")) &&
                                 item(QStringLiteral("news-headline"))->property("text").toString() == QStringLiteral("Mivora обновилась"),
                             20000);
    const QString body = item(QStringLiteral("news-body"))->property("text").toString();
    QVERIFY2(!body.contains(u'<') && !body.contains(QStringLiteral("&amp;")) && body.contains(u'\u2014'), qPrintable(body));
    QQuickItem *picture = item(QStringLiteral("news-picture"));
    QTRY_VERIFY_WITH_TIMEOUT(picture->property("loaded").toBool(), 20000);
    QTRY_VERIFY(atRest(window));
    const QImage article = window->grabWindow();
    QVERIFY(article.save(TestPaths::build(QStringLiteral("smoke/news-article.png")), "PNG"));
    const QRect pictureArea = picture->mapRectToScene(QRectF(0, 0, picture->width(), picture->height())).toRect();
    QVERIFY2(colouredPixels(article, pictureArea) > 200, qPrintable(QString::number(colouredPixels(article, pictureArea))));
    QMetaObject::invokeMethod(stack, "popScreen");
    QVERIFY(settle(1));

    // The week's schedule, Monday first.
    QQuickItem *link = item(QStringLiteral("home.schedule"));
    reveal(scroll, link);
    QTRY_VERIFY(!scroll->property("moving").toBool());
    window->grabWindow();
    QTest::mouseClick(window, Qt::LeftButton, {}, centre(link));
    QVERIFY(settle(2));
    QTRY_VERIFY_WITH_TIMEOUT(item(QStringLiteral("schedule-day-monday")), 20000);
    // The list makes its rows in the frames that follow.
    QTRY_VERIFY(item(QStringLiteral("schedule-day-sunday")));
    QVERIFY(!item(QStringLiteral("schedule-empty"))->isVisible());
    QVERIFY(!item(QStringLiteral("schedule-error"))->isVisible());
    window->grabWindow();
    QVERIFY(window->grabWindow().save(TestPaths::build(QStringLiteral("smoke/schedule.png")), "PNG"));

    // An entry opens its title's page.
    QQuickItem *entry = item(QStringLiteral("schedule-entry-monday-1"));
    QVERIFY(entry);
    QTest::mouseClick(window, Qt::LeftButton, {}, centre(entry));
    QVERIFY(settle(3));
    QCOMPARE(stack->property("currentItem").value<QQuickItem *>()->property("anime").value<Anime>().id, qint64(1));
}

void tst_Smoke::chatsAndFriendsBetweenTwoAccounts()
{
    // The demo account in the real app, the second demo account in a chat model of its own: they
    // write to each other over the stand-in, the second one sends a picture.
    InProcessApp running;
    QVERIFY(running.start(m_info));
    AppStore *store = running.store;
    QQuickWindow *window = running.window();
    const auto item = [&running](const QString &name) { return running.item(name); };
    awaited(store->login(m_info["login"].string(), m_info["password"].string()));
    QVERIFY(store->session());

    AppStore partner(APIClient(APIConfiguration{QUrl(m_info["base_url"].string()), m_info["api_key"].string()}),
                     std::make_shared<MemoryKeychain>(), running.folder.filePath(QStringLiteral("partner")));
    awaited(partner.login(QStringLiteral("lisenok"), m_info["password"].string()));
    QVERIFY(partner.userID() != store->userID());

    // The community tab's chats segment lists the conversation with the partner.
    running.app->root()->setSelection(2);
    QTRY_VERIFY_WITH_TIMEOUT(item(QStringLiteral("community-segment-2")) && item(QStringLiteral("community-segment-2"))->isVisible(), 20000);
    QTest::mouseClick(window, Qt::LeftButton, {}, centre(item(QStringLiteral("community-segment-2"))));
    QQuickItem *list = nullptr;
    QTRY_VERIFY_WITH_TIMEOUT((list = item(QStringLiteral("conversations-view"))) && list->isVisible(), 20000);
    QObject *conversations = list->property("model").value<QObject *>();
    QVERIFY(conversations);
    QTRY_VERIFY_WITH_TIMEOUT(!conversations->property("rows").toList().isEmpty(), 20000);
    const QVariantMap row = conversations->property("rows").toList().first().toMap();
    QCOMPARE(row.value("title").toString(), QStringLiteral("lisenok"));
    const qint64 conversationID = row.value("id").toLongLong();
    QTRY_VERIFY_WITH_TIMEOUT(!ArtworkItem::loadingBelow(list), 20000);
    QVERIFY(window->grabWindow().save(TestPaths::build(QStringLiteral("smoke/conversations.png")), "PNG"));

    // The row opens the chat; the markup a user sent shows as typed.
    QQuickItem *conversationRow = item(QStringLiteral("conversation-%1").arg(conversationID));
    QVERIFY(conversationRow);
    QTest::mouseClick(window, Qt::LeftButton, {}, centre(conversationRow));
    QQuickItem *chatView = nullptr;
    QTRY_VERIFY((chatView = item(QStringLiteral("chat-view"))));
    auto *chat = chatView->property("model").value<ChatModel *>();
    QVERIFY(chat);
    QTRY_VERIFY_WITH_TIMEOUT(chat->messages()->count() >= 4, 20000);
    bool markupAsText = false;
    for (const Record &message : chat->messages()->list())
        markupAsText = markupAsText || message["content"].string().startsWith(QStringLiteral("<b>"));
    QVERIFY(markupAsText);
    QTRY_VERIFY(!item(QStringLiteral("stack-2"))->property("busy").toBool());

    // The demo account writes through the composer.
    QTest::mouseClick(window, Qt::LeftButton, {}, centre(item(QStringLiteral("chat-field"))));
    type(window, QStringLiteral("Privet iz Mivora"));
    QTRY_VERIFY(item(QStringLiteral("chat.send"))->isEnabled());
    QTest::mouseClick(window, Qt::LeftButton, {}, centre(item(QStringLiteral("chat.send"))));
    QTRY_VERIFY_WITH_TIMEOUT(chat->draft().isEmpty() && !chat->sending(), 20000);
    QVERIFY(!store->alert());

    // The partner's screen sees it and answers with a picture.
    ChatModel other;
    other.setStore(&partner);
    other.setRoute(ChatRoute{conversationID, QStringLiteral("demo")});
    awaited(other.load(false));
    QVERIFY(!other.error());
    QCOMPARE(other.messages()->list().constLast()["content"].string(), QStringLiteral("Privet iz Mivora"));
    QImage picture(320, 200, QImage::Format_RGB32);
    picture.fill(QColor(240, 60, 140));
    for (int x = 0; x < 320; ++x)
        for (int y = 0; y < 60; ++y)
            picture.setPixelColor(x, y, QColor(20, 200, 185));
    const QString file = running.folder.filePath(QStringLiteral("kadr.png"));
    QVERIFY(picture.save(file, "PNG"));
    other.attachFile(file);
    QVERIFY(!partner.alert());
    other.setDraft(QStringLiteral("Смотри кадр"));
    awaited(other.send());
    QVERIFY(!partner.alert());
    const Record sent = other.messages()->list().constLast();
    QVERIFY(sent["file_path"].string().startsWith(QStringLiteral("uploads/chat/")));
    QCOMPARE(sent["file_type"].string(), QStringLiteral("image/png"));

    // The demo account's poll brings the picture; its preview comes from the stand-in.
    QTRY_VERIFY_WITH_TIMEOUT(chat->messages()->contains(sent.id), 20000);
    QQuickItem *bubble = nullptr;
    QTRY_VERIFY_WITH_TIMEOUT((bubble = item(QStringLiteral("message-%1").arg(sent.id))), 20000);
    QQuickItem *preview = findItem(bubble, QStringLiteral("message-image"));
    QVERIFY(preview);
    QTRY_VERIFY_WITH_TIMEOUT(preview->property("loaded").toBool(), 20000);
    QTRY_VERIFY(atRest(window)); // the scroll to the newest message ends
    const QImage image = window->grabWindow();
    QVERIFY(image.save(TestPaths::build(QStringLiteral("smoke/chat.png")), "PNG"));
    const QRect area = preview->mapRectToScene(QRectF(0, 0, preview->width(), preview->height())).toRect();
    QVERIFY2(colouredPixels(image, area.intersected(image.rect())) > 100, qPrintable(QString::number(colouredPixels(image, area))));

    // Back to the list, then "Новый диалог" opens the friends screen with the demo's friends.
    QTest::mouseClick(window, Qt::LeftButton, {}, centre(item(QStringLiteral("nav-back"))));
    QTRY_VERIFY(!item(QStringLiteral("chat-view")));
    QTest::mouseClick(window, Qt::LeftButton, {}, centre(item(QStringLiteral("conversations-new"))));
    QQuickItem *friendsView = nullptr;
    QTRY_VERIFY((friendsView = item(QStringLiteral("friends-view"))));
    QObject *friends = friendsView->property("model").value<QObject *>();
    QTRY_VERIFY_WITH_TIMEOUT(item(QStringLiteral("friend-2")), 20000);
    QTRY_VERIFY(!item(QStringLiteral("stack-2"))->property("busy").toBool());
    QTRY_VERIFY_WITH_TIMEOUT(!ArtworkItem::loadingBelow(friendsView), 20000);
    QTRY_VERIFY_WITH_TIMEOUT(item(QStringLiteral("friend-4")), 20000);
    QCOMPARE(friends->property("sections").toList().first().toMap().value("title").toString(), QStringLiteral("Входящие заявки"));
    QVERIFY(window->grabWindow().save(TestPaths::build(QStringLiteral("smoke/friends.png")), "PNG"));

    // "Принять" moves the request into the friends on the reload.
    QQuickItem *accept = findItem(item(QStringLiteral("friend-4")), QStringLiteral("friend-accept"));
    QVERIFY(accept && accept->isVisible());
    QTest::mouseClick(window, Qt::LeftButton, {}, centre(accept));
    QTRY_VERIFY_WITH_TIMEOUT(friends->property("sections").toList().first().toMap().value("title").toString()
                                 == QStringLiteral("Друзья"), 20000);
    QCOMPARE(friends->property("sections").toList().first().toMap().value("rows").toList().size(), 3);
    QVERIFY(!store->alert());

    // "Написать" opens the conversation with that friend on this stack; back clears it.
    QQuickItem *write = findItem(item(QStringLiteral("friend-2")), QStringLiteral("friend-message"));
    QVERIFY(write && write->isVisible());
    QTest::mouseClick(window, Qt::LeftButton, {}, centre(write));
    QTRY_VERIFY_WITH_TIMEOUT(item(QStringLiteral("chat-view")), 20000);
    QCOMPARE(item(QStringLiteral("chat-view"))->property("model").value<ChatModel *>()->route().id, conversationID);
    QTRY_VERIFY(!item(QStringLiteral("stack-2"))->property("busy").toBool());
    QTest::mouseClick(window, Qt::LeftButton, {}, centre(findItem(item(QStringLiteral("chat-view")), QStringLiteral("nav-back"))));
    QTRY_VERIFY(!item(QStringLiteral("chat-view")));
    QTRY_VERIFY(friends->property("chat").isNull());

    awaited(partner.logout());
}

void tst_Smoke::answeredCallOpensTheCallScreen()
{
    // Signed in, someone calls: the incoming-call dialog's answer opens the call screen on the
    // app's own call stack. The stand-in's ring carries no offer, so the answer cannot be made:
    // the screen shows the failure and the caller is told with the end request.
    InProcessApp running;
    QVERIFY(running.start(m_info));
    AppStore *store = running.store;
    awaited(store->login(m_info["login"].string(), m_info["password"].string()));
    QVERIFY(store->session());

    HTTPRequest ring = store->api().makeRequest(QStringLiteral("mobile/calls/incoming"));
    ring.url = QUrl(m_info["base_url"].string() + QStringLiteral("standin/ring"));
    ring.method = "POST";
    ring.setBody(R"({"user_id": 1, "caller_id": 2, "call_type": "video"})", "application/json");
    QCOMPARE(awaited(store->api().session().send(ring)).response.statusCode, std::optional(200));

    QObject *dialog = running.engine.rootObjects().first()->findChild<QObject *>(QStringLiteral("incoming-call"));
    QVERIFY(dialog);
    QTRY_VERIFY_WITH_TIMEOUT(dialog->property("opened").toBool(), 15000);
    QMetaObject::invokeMethod(dialog, "answered");
    QTRY_VERIFY(running.item(QStringLiteral("call-screen")));
    QTRY_VERIFY_WITH_TIMEOUT(running.item(QStringLiteral("call-close"))->isVisible(), 15000);
    QVERIFY(running.item(QStringLiteral("call-error"))->isVisible());
    // The call module was loaded: the stack got as far as the devices or the offer.
    QVERIFY(running.item(QStringLiteral("call-error"))->property("text").toString() != QStringLiteral("Не удалось создать звонок."));
    QCOMPARE(running.item(QStringLiteral("call-status"))->property("text").toString(), QStringLiteral("Звонок прерван"));
    QVERIFY(running.item(QStringLiteral("call-camera"))->isVisible());
    QTRY_VERIFY(atRest(running.window())); // the cover's slide ends
    QVERIFY(running.window()->grabWindow().save(TestPaths::build(QStringLiteral("smoke/call-answered.png")), "PNG"));

    // The caller stops ringing: the call has ended on the service.
    QTRY_VERIFY_WITH_TIMEOUT(awaited(store->request(QStringLiteral("mobile/calls/incoming"), {}, "GET", std::nullopt, true))["call"].isNull(),
                             10000);
    QTest::mouseClick(running.window(), Qt::LeftButton, {},
                      centre(running.item(QStringLiteral("call-close"))));
    QTRY_VERIFY(!store->callRoute());
}

void tst_Smoke::profileEditingAndConnectionChecks()
{
    // The profile tab as guest and signed in; a new name and avatar saved from the editing
    // sheet, still there after a restart; the connection checks over the stand-in; sign-out.
    auto running = std::make_unique<InProcessApp>();
    QVERIFY(running->start(m_info));
    const auto item = [&running](const QString &name) { return running->item(name); };
    const auto click = [&running, &item](const QString &name) {
        running->window()->grabWindow(); // lays out what changed since the last frame
        QQuickItem *target = item(name);
        QVERIFY2(target && target->isVisible(), qPrintable(name));
        QTest::mouseClick(running->window(), Qt::LeftButton, {}, centre(target));
    };
    const auto showProfile = [&] {
        QTest::mouseClick(running->window(), Qt::LeftButton, {}, centre(item(QStringLiteral("tab-4"))));
        QTRY_VERIFY(item(QStringLiteral("profile-root")) && item(QStringLiteral("profile-root"))->isVisible());
    };

    showProfile();
    QVERIFY(item(QStringLiteral("profile-guest"))->isVisible());
    QVERIFY(running->window()->grabWindow().save(TestPaths::build(QStringLiteral("smoke/profile-guest.png")), "PNG"));

    AppStore *store = running->store;
    awaited(store->login(m_info["login"].string(), m_info["password"].string()));
    QTRY_VERIFY_WITH_TIMEOUT(store->profile()["stats"].isObject(), 20000);
    const QString oldName = store->session()->user["username"].string();
    const QString email = store->session()->user["email"].string();
    QTRY_VERIFY(item(QStringLiteral("profile-account")) && item(QStringLiteral("profile-account"))->isVisible());
    QCOMPARE(item(QStringLiteral("profile-username"))->property("text").toString(), oldName);
    QTRY_VERIFY_WITH_TIMEOUT(!ArtworkItem::loadingBelow(item(QStringLiteral("profile-root"))), 20000);
    QVERIFY(running->window()->grabWindow().save(TestPaths::build(QStringLiteral("smoke/profile.png")), "PNG"));

    // The editing sheet: a large photo with a transparent part becomes the avatar.
    click(QStringLiteral("profile-edit"));
    QTRY_VERIFY(item(QStringLiteral("edit-profile")));
    QPointer<QObject> edit = item(QStringLiteral("edit-profile"))->property("model").value<QObject *>();
    QImage photo(1800, 1200, QImage::Format_ARGB32);
    photo.fill(Qt::transparent);
    for (int y = 200; y < 1000; ++y)
        for (int x = 300; x < 1500; ++x)
            photo.setPixel(x, y, qRgba(x % 255, 40, 200, 255));
    const QString photoFile = running->folder.filePath(QStringLiteral("photo.png"));
    QVERIFY(photo.save(photoFile, "PNG"));
    QMetaObject::invokeMethod(edit, "pickPhoto", Q_ARG(QUrl, QUrl::fromLocalFile(photoFile)));
    QTRY_VERIFY_WITH_TIMEOUT(edit->property("hasAvatar").toBool(), 20000);
    const QString newName = QStringLiteral("viewer-") + QString::number(QDateTime::currentMSecsSinceEpoch() % 100000);
    edit->setProperty("name", newName);
    QTRY_VERIFY(atRest(running->window())); // the sheet's opening ends
    QVERIFY(running->window()->grabWindow().save(TestPaths::build(QStringLiteral("smoke/profile-edit.png")), "PNG"));
    click(QStringLiteral("edit-save"));
    QTRY_VERIFY2_WITH_TIMEOUT(!item(QStringLiteral("edit-profile")), qPrintable(edit ? edit->property("error").toString() : QString()), 20000);
    QVERIFY(!store->alert());
    QCOMPARE(item(QStringLiteral("profile-username"))->property("text").toString(), newName);
    const QString avatar = store->session()->user["avatar"].string();
    QVERIFY(!avatar.isEmpty());

    // A restart: the same keychain, the account as saved.
    const std::optional<QByteArray> keychainItem = running->keychain->item;
    running.reset();
    running = std::make_unique<InProcessApp>();
    running->keychain->item = keychainItem;
    QVERIFY(running->start(m_info));
    store = running->store;
    showProfile();
    QTRY_VERIFY(item(QStringLiteral("profile-account")) && item(QStringLiteral("profile-account"))->isVisible());
    QCOMPARE(item(QStringLiteral("profile-username"))->property("text").toString(), newName);
    QCOMPARE(item(QStringLiteral("profile-avatar"))->property("path").toString(), avatar);
    QTRY_VERIFY_WITH_TIMEOUT(store->profile()["user"]["username"].string() == newName, 20000);
    QTRY_VERIFY_WITH_TIMEOUT(!ArtworkItem::loadingBelow(item(QStringLiteral("profile-avatar"))), 20000);
    const auto pictures = item(QStringLiteral("profile-avatar"))->findChildren<ArtworkItem *>();
    QVERIFY(!pictures.isEmpty());
    QTRY_VERIFY_WITH_TIMEOUT(pictures.first()->property("loaded").toBool(), 20000);

    // The connection checks over the stand-in.
    QQuickItem *stack = item(QStringLiteral("stack-4"));
    QQuickItem *scroller = item(QStringLiteral("profile-scroll"));
    reveal(scroller, item(QStringLiteral("profile-connection-link")));
    click(QStringLiteral("profile-connection-link"));
    QTRY_VERIFY(item(QStringLiteral("connection-view")));
    QTRY_VERIFY(!stack->property("busy").toBool());
    QObject *checks = item(QStringLiteral("connection-view"))->property("model").value<QObject *>();
    click(QStringLiteral("connection-run"));
    QTRY_VERIFY_WITH_TIMEOUT(!checks->property("running").toBool() && checks->property("rows").toList().size() == 6, 30000);
    for (const QVariant &row : checks->property("rows").toList()) {
        const QVariantMap check = row.toMap();
        // The conversations belong to the chats, which the stand-in may not serve yet.
        if (check.value("name").toString() != QStringLiteral("Сообщения"))
            QVERIFY2(check.value("passed").toBool(), qPrintable(check.value("name").toString() + ": " + check.value("message").toString()));
    }
    running->window()->grabWindow();
    QVERIFY(running->window()->grabWindow().save(TestPaths::build(QStringLiteral("smoke/connection.png")), "PNG"));
    click(QStringLiteral("nav-back"));
    QTRY_COMPARE(stack->property("depth").toInt(), 1);
    QTRY_VERIFY(!stack->property("busy").toBool());

    // The demo account gets its name back for whatever runs next, then signs out.
    awaited(store->updateProfile({{QStringLiteral("username"), oldName}, {QStringLiteral("email"), email}}));
    QTRY_COMPARE(item(QStringLiteral("profile-username"))->property("text").toString(), oldName);
    reveal(item(QStringLiteral("profile-scroll")), item(QStringLiteral("profile-logout")));
    click(QStringLiteral("profile-logout"));
    QTRY_VERIFY(item(QStringLiteral("profile-logout-confirm")) && item(QStringLiteral("profile-logout-confirm"))->isVisible());
    QTRY_VERIFY(atRest(running->window())); // the dialog's opening ends
    click(QStringLiteral("profile-logout-confirm"));
    QTRY_VERIFY(!store->session());
    QTRY_VERIFY(item(QStringLiteral("profile-guest")) && item(QStringLiteral("profile-guest"))->isVisible());
    QTRY_VERIFY(!running->keychain->item);
}

void tst_Smoke::communityTabInItsThreeModes()
{
    // The demo account on the community tab: the news, the clubs (joining one, opening one's
    // titles in the catalog) and the chats, each saved as a screenshot.
    InProcessApp running;
    QVERIFY(running.start(m_info));
    AppStore *store = running.store;
    QQuickWindow *window = running.window();
    const auto item = [&running](const QString &name) { return running.item(name); };
    awaited(store->login(m_info["login"].string(), m_info["password"].string()));
    running.app->root()->setSelection(2);
    QQuickItem *community = nullptr;
    QTRY_VERIFY_WITH_TIMEOUT((community = item(QStringLiteral("community-root"))) && community->isVisible(), 20000);
    QObject *model = community->property("model").value<QObject *>();
    QQuickItem *stack = item(QStringLiteral("stack-2"));

    QTRY_VERIFY_WITH_TIMEOUT(!model->property("cards").toList().isEmpty(), 20000);
    QTRY_VERIFY_WITH_TIMEOUT(item(QStringLiteral("community.news.1")), 20000);
    QTRY_VERIFY_WITH_TIMEOUT(!ArtworkItem::loadingBelow(community), 20000);
    QVERIFY(!item(QStringLiteral("community-error"))->isVisible());
    QVERIFY(window->grabWindow().save(TestPaths::build(QStringLiteral("smoke/community-news.png")), "PNG"));

    // Clubs: a card with a picture, one without, markup shown as text.
    QTest::mouseClick(window, Qt::LeftButton, {}, centre(item(QStringLiteral("community-segment-1"))));
    QTRY_VERIFY_WITH_TIMEOUT(item(QStringLiteral("community.club.1")), 20000);
    QTRY_VERIFY_WITH_TIMEOUT(!ArtworkItem::loadingBelow(community), 20000);
    QQuickItem *club = item(QStringLiteral("community.club.2"));
    QVERIFY(club);
    QCOMPARE(findItem(club, QStringLiteral("club-join"))->property("title").toString(), QStringLiteral("Вступить"));
    QVERIFY(!findItem(club, QStringLiteral("club-description"))->property("text").toString().contains(u'<'));
    QVERIFY(window->grabWindow().save(TestPaths::build(QStringLiteral("smoke/community-clubs.png")), "PNG"));
    QTest::mouseClick(window, Qt::LeftButton, {}, centre(findItem(club, QStringLiteral("club-join"))));
    QTRY_VERIFY_WITH_TIMEOUT(findItem(item(QStringLiteral("community.club.2")), QStringLiteral("club-join"))->property("title").toString()
                                 == QStringLiteral("Выйти"), 20000);
    QVERIFY(!store->alert());

    // "Аниме клуба" opens the catalog by rating in the club's genre.
    QTest::mouseClick(window, Qt::LeftButton, {}, centre(findItem(item(QStringLiteral("community.club.1")), QStringLiteral("club-titles"))));
    QTRY_COMPARE(stack->property("depth").toInt(), 2);
    QTRY_VERIFY(!stack->property("busy").toBool());
    QQuickItem *catalog = stack->property("currentItem").value<QQuickItem *>();
    QCOMPARE(catalog->property("initialGenre").toString(), QStringLiteral("fantasy"));
    QCOMPARE(catalog->property("initialSort").toString(), QStringLiteral("rating"));
    QMetaObject::invokeMethod(stack, "popScreen");
    QTRY_VERIFY(!stack->property("busy").toBool());

    // Chats: the conversation list in place of the cards.
    QTest::mouseClick(window, Qt::LeftButton, {}, centre(item(QStringLiteral("community-segment-2"))));
    QQuickItem *chats = nullptr;
    QTRY_VERIFY_WITH_TIMEOUT((chats = item(QStringLiteral("conversations-view"))) && chats->isVisible(), 20000);
    QObject *conversations = chats->property("model").value<QObject *>();
    QTRY_VERIFY_WITH_TIMEOUT(!conversations->property("rows").toList().isEmpty(), 20000);
    QTRY_VERIFY_WITH_TIMEOUT(!ArtworkItem::loadingBelow(chats), 20000);
    QVERIFY(window->grabWindow().save(TestPaths::build(QStringLiteral("smoke/community-chats.png")), "PNG"));

    // The friends link.
    QTest::mouseClick(window, Qt::LeftButton, {}, centre(item(QStringLiteral("community-friends"))));
    QTRY_VERIFY_WITH_TIMEOUT(item(QStringLiteral("friends-view")), 20000);
}

void tst_Smoke::commentsWithASpoilerAndAReply()
{
    // The demo account opens a title's discussion from its page, writes a spoiler, answers it,
    // likes a comment; the spoiler stays hidden until revealed.
    InProcessApp running;
    QVERIFY(running.start(m_info));
    AppStore *store = running.store;
    QQuickWindow *window = running.window();
    const auto item = [&running](const QString &name) { return running.item(name); };
    awaited(store->login(m_info["login"].string(), m_info["password"].string()));

    QQuickItem *home = nullptr;
    QTRY_VERIFY_WITH_TIMEOUT((home = item(QStringLiteral("home-root"))) && home->property("settled").toBool(), 20000);
    window->grabWindow();
    QTest::mouseClick(window, Qt::LeftButton, {}, centre(item(QStringLiteral("home.featured"))));
    QQuickItem *stack = item(QStringLiteral("stack-0"));
    QTRY_VERIFY(item(QStringLiteral("anime-detail")));
    QTRY_VERIFY(!stack->property("busy").toBool());
    QQuickItem *link = item(QStringLiteral("anime-comments"));
    QTRY_VERIFY_WITH_TIMEOUT(link && link->isVisible(), 20000);
    QMetaObject::invokeMethod(link, "clicked");
    QQuickItem *view = nullptr;
    QTRY_VERIFY_WITH_TIMEOUT((view = item(QStringLiteral("comments-view"))), 20000);
    QTRY_VERIFY(!stack->property("busy").toBool());
    QObject *comments = view->property("model").value<QObject *>();
    QTRY_VERIFY_WITH_TIMEOUT(view->property("model").value<QObject *>()->property("content").value<QObject *>()->property("hasValue").toBool(), 20000);

    // A spoiler through the composer.
    comments->setProperty("draft", QStringLiteral("В финале <b>все</b> спасены"));
    QTest::mouseClick(window, Qt::LeftButton, {}, centre(item(QStringLiteral("comments-spoiler"))));
    QTRY_VERIFY(comments->property("spoiler").toBool());
    QTRY_VERIFY(item(QStringLiteral("comments-send"))->isEnabled());
    QTest::mouseClick(window, Qt::LeftButton, {}, centre(item(QStringLiteral("comments-send"))));
    QTRY_VERIFY_WITH_TIMEOUT(!comments->property("sending").toBool() && !comments->property("rows").toList().isEmpty(), 20000);
    QVERIFY(!store->alert());
    const QVariantMap spoiler = comments->property("rows").toList().constLast().toMap();
    QVERIFY(spoiler.value("spoiler").toBool());
    QVERIFY(spoiler.value("own").toBool());

    // The answer to it, marked as a reply.
    QQuickItem *row = nullptr;
    QTRY_VERIFY_WITH_TIMEOUT((row = item(QStringLiteral("comment.%1").arg(spoiler.value("id").toLongLong()))), 20000);
    QMetaObject::invokeMethod(findItem(row, QStringLiteral("comment-answer")), "clicked");
    QTRY_VERIFY(item(QStringLiteral("comments-replying"))->isVisible());
    comments->setProperty("draft", QStringLiteral("Ну вот, теперь я знаю концовку"));
    QTest::mouseClick(window, Qt::LeftButton, {}, centre(item(QStringLiteral("comments-send"))));
    QTRY_VERIFY_WITH_TIMEOUT(!comments->property("sending").toBool()
                                 && comments->property("rows").toList().constLast().toMap().value("reply").toBool(), 20000);
    QVERIFY(!store->alert());
    QVERIFY(!item(QStringLiteral("comments-replying"))->isVisible());
    const qint64 replyID = comments->property("rows").toList().constLast().toMap().value("id").toLongLong();
    QTRY_VERIFY_WITH_TIMEOUT(item(QStringLiteral("comment.%1").arg(replyID)), 20000);
    QQuickItem *list = item(QStringLiteral("comments-list"));
    QMetaObject::invokeMethod(list, "positionViewAtEnd");
    window->grabWindow(); // a frame makes the rows now in view, and they start their pictures
    QTRY_VERIFY(atRest(window));
    QTRY_VERIFY_WITH_TIMEOUT(!ArtworkItem::loadingBelow(view), 20000);
    QVERIFY(window->grabWindow().save(TestPaths::build(QStringLiteral("smoke/comments.png")), "PNG"));

    // Revealing the spoiler shows its markup as text.
    row = item(QStringLiteral("comment.%1").arg(spoiler.value("id").toLongLong()));
    QVERIFY(row->property("hidden").toBool());
    QMetaObject::invokeMethod(findItem(row, QStringLiteral("comment-reveal")), "clicked");
    QTRY_VERIFY(!row->property("hidden").toBool());
    QVERIFY(findItem(row, QStringLiteral("comment-text"))->isVisible());
    QVERIFY(!findItem(row, QStringLiteral("comment-text"))->property("text").toString().contains(u'<'));
}

void tst_Smoke::notificationsFromTheHomeBell()
{
    // The demo account's notifications from the home header: every kind, a conversation opened
    // as "Диалог", then all marked read.
    InProcessApp running;
    QVERIFY(running.start(m_info));
    AppStore *store = running.store;
    QQuickWindow *window = running.window();
    const auto item = [&running](const QString &name) { return running.item(name); };
    awaited(store->login(m_info["login"].string(), m_info["password"].string()));

    QQuickItem *home = nullptr;
    QTRY_VERIFY_WITH_TIMEOUT((home = item(QStringLiteral("home-root"))) && home->property("settled").toBool(), 20000);
    QQuickItem *bell = item(QStringLiteral("home.notifications"));
    QTRY_VERIFY(bell && bell->isVisible());
    QMetaObject::invokeMethod(bell, "clicked");
    QQuickItem *stack = item(QStringLiteral("stack-0"));
    QQuickItem *view = nullptr;
    QTRY_VERIFY_WITH_TIMEOUT((view = item(QStringLiteral("notifications-view"))), 20000);
    QTRY_VERIFY(!stack->property("busy").toBool());
    QObject *notifications = view->property("model").value<QObject *>();
    QTRY_VERIFY_WITH_TIMEOUT(notifications->property("rows").toList().size() >= 4, 20000);
    QTRY_VERIFY(item(QStringLiteral("notification.4")));
    QVERIFY(item(QStringLiteral("notifications-read-all"))->isVisible());
    for (const QVariant &row : notifications->property("rows").toList())
        QVERIFY(!row.toMap().value("body").toString().contains(u'<'));
    window->grabWindow();
    QVERIFY(window->grabWindow().save(TestPaths::build(QStringLiteral("smoke/notifications.png")), "PNG"));

    // A conversation wins over an anime: the chat opens as "Диалог".
    QTest::mouseClick(window, Qt::LeftButton, {}, centre(item(QStringLiteral("notification.4"))));
    QQuickItem *chat = nullptr;
    QTRY_VERIFY_WITH_TIMEOUT((chat = item(QStringLiteral("chat-view"))), 20000);
    QCOMPARE(chat->property("model").value<ChatModel *>()->route().title, QStringLiteral("Диалог"));
    QTRY_VERIFY(!stack->property("busy").toBool());
    QMetaObject::invokeMethod(stack, "popScreen");
    QTRY_VERIFY(!item(QStringLiteral("chat-view")));
    QTRY_VERIFY(notifications->property("chat").isNull());

    // "Прочитать все": no dot is left after the reload.
    QTRY_VERIFY(!stack->property("busy").toBool());
    QTest::mouseClick(window, Qt::LeftButton, {}, centre(item(QStringLiteral("notifications-read-all"))));
    QTRY_VERIFY_WITH_TIMEOUT(std::none_of(notifications->property("rows").toList().cbegin(),
                                          notifications->property("rows").toList().cend(),
                                          [](const QVariant &row) { return row.toMap().value("unread").toBool(); }), 20000);
    QVERIFY(!store->alert());
}

QTEST_MAIN(tst_Smoke)
#include "tst_Smoke.moc"
