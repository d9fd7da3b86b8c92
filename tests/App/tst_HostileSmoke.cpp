// The real app in this process over the stand-in's hostile catalog (--hostile): markup and
// <img> tags in every text, right-to-left marks, bad numbers, host-less and http addresses, a
// title with a 5 MB description, 10 000 episodes and a 100 MB poster, banners and posters that
// are small on the wire and costly to decode (a JPEG declaring a huge progressive picture, an
// interlaced PNG, a GIF of a large screen, an RLE BMP, a lossless WebP, a JPEG of 20 000
// scans, a PNG of large compressed texts, a top-down BMP, a JPEG of many markers, a WebP of many
// frames, a JPEG of 100 scans). Every built screen opens
// over it: as the guest home, catalog with its filter sheet, the anime page, the player and
// sign-in; signed in the news article, schedule, notifications, the community tab's three modes
// with a chat and the friends, comments, library with history and downloads, profile with its
// editing sheet, invitations and connection checks, the watch-party room and the call screen.
// Throughout: no crash, no QML warning, no text shown as markup, nothing sent to the plain-http
// trap the data names, no local file opened that its SVG posters and attachments name (a FIFO
// trap), the home screen within twice what it costs over the plain stand-in, and resident memory
// within a generous bound.

#include "StandinApp.h"

#include "Core/Anime.h"
#include "Data/CallRoute.h"
#include "Data/PartyRoute.h"
#include "Data/PlayerRoute.h"
#include "Features/Chats/ChatModel.h"
#include "Features/Player/PlayerScreenModel.h"
#include "Features/WatchParty/WatchPartyModel.h"
#include "Playback/DownloadStore.h"
#include "Playback/PlaybackController.h"
#include "UI/Artwork/PictureWork.h"
#include "Support/Awaited.h"
#include "Support/FileTrap.h"
#include "Support/ResidentMemory.h"
#include "Support/ShownText.h"
#include "Support/TestPaths.h"
#include "Support/TrapListener.h"

#include <QDir>
#include <QHash>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QScopeGuard>
#include <QTest>
#include <QtQml/QQmlExtensionPlugin>

#include <algorithm>

Q_IMPORT_QML_PLUGIN(Mivora_UIPlugin)
Q_IMPORT_QML_PLUGIN(Mivora_FeaturesPlugin)
Q_IMPORT_QML_PLUGIN(Mivora_AppPlugin)

// Under AddressSanitizer freed blocks wait in a quarantine of up to 256 MB before they are used
// again, so the resident size would count what the app has let go; a small one keeps the memory
// checks about what it holds (ASAN_OPTIONS still overrides it).
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define MIVORA_ADDRESS_SANITIZER 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(MIVORA_ADDRESS_SANITIZER)
extern "C" __attribute__((used, visibility("default"))) const char *__asan_default_options()
{
    return "quarantine_size_mb=16:thread_local_quarantine_size_kb=256";
}
#endif

namespace {

// Warnings and errors from QML (bindings, type errors, failed loads), collected while the
// previous handler still prints everything.
QStringList qmlWarnings;
QtMessageHandler previousHandler = nullptr;

void collectQmlWarnings(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    const QLatin1StringView category(context.category ? context.category : "");
    const bool fromQml = category == QLatin1StringView("qml") || category == QLatin1StringView("js")
        || category.startsWith(QLatin1StringView("qt.qml")) || message.contains(QLatin1StringView(".qml:"));
    if (type != QtDebugMsg && type != QtInfoMsg && fromQml)
        qmlWarnings.append(message);
    if (previousHandler)
        previousHandler(type, context, message);
}

} // namespace

class tst_HostileSmoke : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void cleanupTestCase();

    void homeCatalogAndFilters();
    void animePageOfTheHeavyTitle();
    void titlesWhoseDetailsPointAtEachOther();
    void playerRefusesBadSources();
    void signInShowsTheErrorAsWritten();
    void newsScheduleAndNotificationsFromTheHomeTab();
    void communityInItsThreeModesWithAChatAndFriends();
    void commentsOfATitle();
    void libraryWithHistoryAndDownloads();
    void profileEditingInvitationsAndConnectionChecks();
    void partyRoomAndCallCovers();
    void memoryStaysBounded();

private:
    // Lays out and paints what changed, then checks that no item shows markup.
    void checkShownText(InProcessApp &running);
    void click(InProcessApp &running, const QString &name);
    std::optional<Anime> heavyTitle(AppStore &store);
    // Signs in as the demo account and waits for the home tab.
    void signIn(InProcessApp &running);
    // Waits until `stack` shows `depth` screens and no transition runs.
    void settle(QQuickItem *stack, int depth);
    // Waits until the cover showing `screen` has ended its slide up: its easing never passes the
    // top, so the screen reaches it only when the slide ends.
    void slidIn(QQuickItem *screen);
    // Waits until the home screen has settled, its banner has loaded or failed and no picture
    // is being decoded; gives the banner.
    QQuickItem *homeShown(InProcessApp &running);

    TrapListener m_trap;
    FileTrap m_fileTrap;
    StandinProcess m_standin;
};

void tst_HostileSmoke::initTestCase()
{
    QQuickStyle::setStyle(QStringLiteral("Basic")); // before the in-process app loads any QML
    previousHandler = qInstallMessageHandler(collectQmlWarnings);
    QDir().mkpath(TestPaths::build(QStringLiteral("smoke")));
    QVERIFY(m_fileTrap.isValid());
    QVERIFY(m_standin.start(TestPaths::build(QStringLiteral("smoke/standin-data")),
                            {QStringLiteral("--hostile"), QStringLiteral("--trap-url"), m_trap.url(),
                             QStringLiteral("--trap-file"), m_fileTrap.path()}));
}

void tst_HostileSmoke::cleanup()
{
    QTest::qWait(100); // a fetch started by the last screen would have connected by now
    QCOMPARE(m_trap.connections(), 0);
    QVERIFY2(!m_fileTrap.opened(), "a picture made the app open a local file");
    QCOMPARE(qmlWarnings, QStringList());
}

void tst_HostileSmoke::cleanupTestCase()
{
    m_standin.stop();
    qInstallMessageHandler(previousHandler);
}

void tst_HostileSmoke::checkShownText(InProcessApp &running)
{
    running.window()->grabWindow();
    QCOMPARE(markupShown(running.window()->contentItem()), QStringList());
}

void tst_HostileSmoke::click(InProcessApp &running, const QString &name)
{
    running.window()->grabWindow();
    QQuickItem *target = running.item(name);
    QVERIFY2(target, qPrintable(name));
    QTest::mouseClick(running.window(), Qt::LeftButton, {}, centre(target));
}

std::optional<Anime> tst_HostileSmoke::heavyTitle(AppStore &store)
{
    // The first of the catalog's default order is the heavy one.
    const JSONValue catalog = awaited(store.request(QStringLiteral("anime"), {{QStringLiteral("limit"), QStringLiteral("1")}}));
    return Anime::from(catalog["items"].items().value(0));
}

void tst_HostileSmoke::signIn(InProcessApp &running)
{
    awaited(running.store->login(m_standin.info["login"].string(), m_standin.info["password"].string()));
    QVERIFY(running.store->session());
    QQuickItem *home = nullptr;
    QTRY_VERIFY_WITH_TIMEOUT((home = running.item(QStringLiteral("home-root"))) && home->property("settled").toBool(), 20000);
}

void tst_HostileSmoke::settle(QQuickItem *stack, int depth)
{
    QVERIFY(stack);
    QTRY_VERIFY_WITH_TIMEOUT(stack->property("depth").toInt() == depth && !stack->property("busy").toBool(), 20000);
}

void tst_HostileSmoke::slidIn(QQuickItem *screen)
{
    QVERIFY(screen);
    QTRY_VERIFY(screen->mapToScene(QPointF()).y() == 0);
}

QQuickItem *tst_HostileSmoke::homeShown(InProcessApp &running)
{
    QQuickItem *home = nullptr;
    QQuickItem *banner = nullptr;
    const auto shown = [&] {
        home = running.item(QStringLiteral("home-root"));
        banner = running.item(QStringLiteral("home-featured-banner"));
        return home && home->property("settled").toBool() && banner
            && (banner->property("loaded").toBool() || banner->property("failed").toBool())
            && PictureWorkers::pool().activeThreadCount() == 0;
    };
    return QTest::qWaitFor(shown, TestTime::eventLimitMs()) ? banner : nullptr;
}

void tst_HostileSmoke::homeCatalogAndFilters()
{
    // What the home screen costs at its peak, above the process's size before it opens: first
    // over the plain stand-in (so that the costs of a first start fall on it), then over the
    // hostile one, whose banners and posters are pictures costly to decode. Each of those is
    // refused before decoding, so the hostile home costs less than twice the plain one; a single
    // decode let through would cost more than that.
    qint64 plainCost = 0;
    {
        StandinProcess plain;
        QVERIFY(plain.start(TestPaths::build(QStringLiteral("smoke/standin-data"))));
        if (!ResidentMemory::resetPeak())
            QSKIP("the peak resident size cannot be reset here");
        const qint64 before = ResidentMemory::bytes();
        InProcessApp running;
        QVERIFY(running.start(plain.info));
        QQuickItem *banner = homeShown(running);
        QVERIFY(banner && banner->property("loaded").toBool());
        plainCost = ResidentMemory::peakSinceReset() - before;
    }
    QVERIFY(ResidentMemory::resetPeak());
    const qint64 before = ResidentMemory::bytes();
    InProcessApp running;
    QVERIFY(running.start(m_standin.info));
    QQuickItem *banner = homeShown(running);
    QVERIFY(banner);
    const qint64 hostileCost = ResidentMemory::peakSinceReset() - before;
    qInfo("the home screen at its peak: %lld MiB plain, %lld MiB hostile", plainCost >> 20, hostileCost >> 20);
    QVERIFY2(plainCost > 0 && hostileCost < 2 * plainCost,
             qPrintable(QStringLiteral("%1 MiB against %2 MiB").arg(hostileCost >> 20).arg(plainCost >> 20)));
    QVERIFY(banner->property("failed").toBool());
    checkShownText(running);

    click(running, QStringLiteral("tab-1"));
    QQuickItem *catalog = running.item(QStringLiteral("catalog-root"));
    QVERIFY(catalog);
    QObject *model = catalog->property("model").value<QObject *>();
    QTRY_VERIFY_WITH_TIMEOUT(model->property("settled").toBool(), 20000);
    checkShownText(running);

    click(running, QStringLiteral("catalog-filters-button"));
    QObject *sheet = catalog->findChild<QObject *>(QStringLiteral("catalog-filter-sheet"));
    QVERIFY(sheet);
    QTRY_COMPARE(sheet->property("position").toReal(), 1.0);
    QQuickItem *genres = running.item(QStringLiteral("filter-genre"));
    QTRY_VERIFY(genres->property("options").toList().size() > 1);
    click(running, QStringLiteral("filter-genre"));
    QObject *menu = genres->findChild<QObject *>(QStringLiteral("menu"));
    QTRY_VERIFY(menu->property("opened").toBool());
    checkShownText(running);
    click(running, QStringLiteral("option-1"));
    QTRY_VERIFY(!menu->property("visible").toBool());
    checkShownText(running);
}

void tst_HostileSmoke::animePageOfTheHeavyTitle()
{
    InProcessApp running;
    QVERIFY(running.start(m_standin.info));
    const std::optional<Anime> heavy = heavyTitle(*running.store);
    QVERIFY(heavy);

    QQuickItem *home = nullptr;
    QTRY_VERIFY_WITH_TIMEOUT((home = running.item(QStringLiteral("home-root"))) && home->property("settled").toBool(), 20000);
    const QString card = QStringLiteral("anime-%1").arg(heavy->id);
    QTRY_VERIFY(running.item(card));
    click(running, card);
    QTRY_VERIFY(running.item(QStringLiteral("anime-detail")));
    QTRY_VERIFY(!running.item(QStringLiteral("stack-0"))->property("busy").toBool());
    QTRY_VERIFY_WITH_TIMEOUT(running.item(QStringLiteral("anime.episode.1")), 20000);
    QObject *detail = running.item(QStringLiteral("anime-detail"))->property("model").value<QObject *>();
    QVERIFY(detail);
    QVERIFY(detail->property("episodeRows").toList().size() >= 10'000);
    checkShownText(running);

    // The 100 MB poster fails like any broken picture.
    QQuickItem *poster = running.item(QStringLiteral("anime-poster"));
    QTRY_VERIFY_WITH_TIMEOUT(poster->property("failed").toBool(), 20000);

    // The 5 MB description: its beginning, shown as text.
    click(running, QStringLiteral("section-1"));
    QQuickItem *synopsis = running.item(QStringLiteral("anime.synopsis"));
    QTRY_VERIFY_WITH_TIMEOUT(synopsis->isVisible(), 20000);
    const QString shown = synopsis->property("text").toString();
    QVERIFY(shown.size() > Anime::kMaxSynopsisLength / 2 && shown.size() <= Anime::kMaxSynopsisLength + 1);
    checkShownText(running);

    // The cast, names and roles with markup.
    click(running, QStringLiteral("section-2"));
    QTRY_VERIFY_WITH_TIMEOUT(detail->property("characterCards").toList().size() > 0, 20000);
    const QVariantMap firstCard = detail->property("characterCards").toList().first().toMap();
    QVERIFY(std::any_of(firstCard.cbegin(), firstCard.cend(), [](const QVariant &value) { return value.toString().contains(QStringLiteral("<img")); }));
    checkShownText(running);
}

void tst_HostileSmoke::titlesWhoseDetailsPointAtEachOther()
{
    InProcessApp running;
    QVERIFY(running.start(m_standin.info));
    // The second and third of the catalog's default order, each record carrying the other's id.
    const JSONValue catalog = awaited(running.store->request(QStringLiteral("anime"), {{QStringLiteral("limit"), QStringLiteral("3")}}));
    const std::optional<Anime> first = Anime::from(catalog["items"].items().value(1));
    const std::optional<Anime> second = Anime::from(catalog["items"].items().value(2));
    QVERIFY(first && second);
    QVERIFY(first->title.contains(QStringLiteral("%1")) && first->title.contains(QStringLiteral("%2")));
    QHash<QString, int> details;
    const QMetaObject::Connection counting = QObject::connect(
        running.store->api().session().manager(), &QNetworkAccessManager::finished, &running.engine,
        [&details](QNetworkReply *reply) { details[reply->url().path()] += 1; });
    // Replies that end while the app closes must not reach the count, which goes first.
    const auto stopCounting = qScopeGuard([counting] { QObject::disconnect(counting); });
    const QString firstPath = QStringLiteral("/api/v1/anime/%1").arg(first->id);
    const QString secondPath = QStringLiteral("/api/v1/anime/%1").arg(second->id);

    QQuickItem *home = nullptr;
    QTRY_VERIFY_WITH_TIMEOUT((home = running.item(QStringLiteral("home-root"))) && home->property("settled").toBool(), 20000);
    QQuickItem *stack = running.item(QStringLiteral("stack-0"));
    const QVariant page = QUrl(QStringLiteral("qrc:/Mivora/Features/Anime/AnimeDetailView.qml"));
    QVariantMap properties;
    properties.insert(QStringLiteral("anime"), QVariant::fromValue(*first));
    QVariant pushed;
    QVERIFY(QMetaObject::invokeMethod(stack, "pushScreen", Q_RETURN_ARG(QVariant, pushed), Q_ARG(QVariant, page),
                                      Q_ARG(QVariant, QVariant(properties))));
    settle(stack, 2);
    QObject *detail = running.item(QStringLiteral("anime-detail"))->property("model").value<QObject *>();
    QVERIFY(detail);
    const auto loading = [detail](const char *resource) {
        return detail->property(resource).value<QObject *>()->property("loading").toBool();
    };
    // The page follows the first record to the second title, and stays there.
    QTRY_VERIFY_WITH_TIMEOUT(details.value(secondPath) == 1 && !loading("details") && !loading("episodes") && !loading("similar"), 20000);
    QCOMPARE(detail->property("anime").value<Anime>().id, second->id);
    QCOMPARE(details.value(firstPath), 1);
    QCOMPARE(details.value(secondPath), 1);
    checkShownText(running);
}

void tst_HostileSmoke::playerRefusesBadSources()
{
    InProcessApp running;
    QVERIFY(running.start(m_standin.info));
    const std::optional<Anime> heavy = heavyTitle(*running.store);
    QVERIFY(heavy);
    running.store->setPlayerRoute(PlayerRoute(*heavy, 1));
    QTRY_VERIFY(running.item(QStringLiteral("player-screen")));
    auto *model = running.item(QStringLiteral("player-screen"))->property("model").value<PlayerScreenModel *>();
    QVERIFY(model);
    QTRY_VERIFY_WITH_TIMEOUT(model->hasStreams() && !model->loading(), 20000);
    QTRY_VERIFY_WITH_TIMEOUT(model->episodeNumbers().size() >= 10'000, 20000);
    // Only the stand-in's own https sources are offered: http, host-less and other schemes are not.
    const QVariantList qualities = model->property("qualities").toList();
    QVERIFY(!qualities.isEmpty());
    const QUrl standin(m_standin.info["base_url"].string());
    for (const QVariant &quality : qualities) {
        const QUrl url(quality.toMap().value(QStringLiteral("value")).toString());
        QVERIFY2(url.scheme() == QStringLiteral("https") && url.host() == standin.host() && url.port() == standin.port(),
                 qPrintable(url.toString()));
    }
    checkShownText(running);
    click(running, QStringLiteral("player-rate"));
    checkShownText(running);
    QTest::keyClick(running.window(), Qt::Key_Escape);
    click(running, QStringLiteral("cover-close"));
    QTRY_VERIFY(!running.item(QStringLiteral("player-screen")));
}

void tst_HostileSmoke::signInShowsTheErrorAsWritten()
{
    InProcessApp running;
    QVERIFY(running.start(m_standin.info));
    running.store->setShowAuthentication(true);
    QTRY_VERIFY(running.item(QStringLiteral("auth-view")));
    QObject *sheet = running.engine.rootObjects().first()->findChild<QObject *>(QStringLiteral("sign-in-sheet"));
    QVERIFY(sheet);
    QTRY_COMPARE(sheet->property("position").toReal(), 1.0);
    QQuickItem *scroll = running.item(QStringLiteral("auth-scroll"));
    reveal(scroll, running.item(QStringLiteral("field-login")));
    click(running, QStringLiteral("field-login"));
    type(running.window(), m_standin.info["login"].string());
    reveal(scroll, running.item(QStringLiteral("field-password")));
    click(running, QStringLiteral("field-password"));
    type(running.window(), QStringLiteral("not-the-password"));
    QTest::keyClick(running.window(), Qt::Key_Return);
    QTRY_VERIFY_WITH_TIMEOUT(running.item(QStringLiteral("auth-error"))->isVisible(), 20000);
    QVERIFY(running.item(QStringLiteral("auth-error-text"))->property("text").toString().contains(QStringLiteral("<img")));
    checkShownText(running);
}

void tst_HostileSmoke::newsScheduleAndNotificationsFromTheHomeTab()
{
    InProcessApp running;
    QVERIFY(running.start(m_standin.info));
    signIn(running);
    QQuickItem *stack = running.item(QStringLiteral("stack-0"));
    QQuickItem *scroll = running.item(QStringLiteral("home-scroll"));

    // A news article.
    QTRY_VERIFY_WITH_TIMEOUT(running.item(QStringLiteral("home-news")) && running.item(QStringLiteral("home-news"))->isVisible(), 20000);
    running.window()->grabWindow();
    reveal(scroll, running.item(QStringLiteral("home-news")));
    QTRY_VERIFY(!scroll->property("moving").toBool());
    QTRY_VERIFY_WITH_TIMEOUT(running.item(QStringLiteral("home.news.1")), 20000);
    checkShownText(running);
    click(running, QStringLiteral("home.news.1"));
    settle(stack, 2);
    QTRY_VERIFY_WITH_TIMEOUT(running.item(QStringLiteral("news-headline"))
                                 && running.item(QStringLiteral("news-headline"))->property("text").toString().contains(QStringLiteral("<img")),
                             20000);
    checkShownText(running);
    QMetaObject::invokeMethod(stack, "popScreen");
    settle(stack, 1);

    // The schedule.
    reveal(scroll, running.item(QStringLiteral("home.schedule")));
    QTRY_VERIFY(!scroll->property("moving").toBool());
    click(running, QStringLiteral("home.schedule"));
    settle(stack, 2);
    QTRY_VERIFY_WITH_TIMEOUT(running.item(QStringLiteral("schedule-day-monday")), 20000);
    QVERIFY(!running.item(QStringLiteral("schedule-error"))->isVisible());
    checkShownText(running);
    QMetaObject::invokeMethod(stack, "popScreen");
    settle(stack, 1);

    // The notifications from the bell.
    QQuickItem *bell = running.item(QStringLiteral("home.notifications"));
    QTRY_VERIFY(bell && bell->isVisible());
    QMetaObject::invokeMethod(bell, "clicked");
    settle(stack, 2);
    QQuickItem *view = running.item(QStringLiteral("notifications-view"));
    QVERIFY(view);
    QObject *notifications = view->property("model").value<QObject *>();
    QTRY_VERIFY_WITH_TIMEOUT(notifications->property("rows").toList().size() >= 4, 20000);
    QTRY_VERIFY(running.item(QStringLiteral("notification.4")));
    checkShownText(running);
}

void tst_HostileSmoke::communityInItsThreeModesWithAChatAndFriends()
{
    InProcessApp running;
    QVERIFY(running.start(m_standin.info));
    signIn(running);
    running.app->root()->setSelection(2);
    QQuickItem *community = nullptr;
    QTRY_VERIFY_WITH_TIMEOUT((community = running.item(QStringLiteral("community-root"))) && community->isVisible(), 20000);
    QObject *model = community->property("model").value<QObject *>();
    QQuickItem *stack = running.item(QStringLiteral("stack-2"));

    // News.
    QTRY_VERIFY_WITH_TIMEOUT(!model->property("cards").toList().isEmpty(), 20000);
    QTRY_VERIFY_WITH_TIMEOUT(running.item(QStringLiteral("community.news.1")), 20000);
    checkShownText(running);

    // Clubs.
    click(running, QStringLiteral("community-segment-1"));
    QTRY_VERIFY_WITH_TIMEOUT(running.item(QStringLiteral("community.club.1")), 20000);
    checkShownText(running);

    // Chats, and a conversation.
    click(running, QStringLiteral("community-segment-2"));
    QQuickItem *chats = nullptr;
    QTRY_VERIFY_WITH_TIMEOUT((chats = running.item(QStringLiteral("conversations-view"))) && chats->isVisible(), 20000);
    QObject *conversations = chats->property("model").value<QObject *>();
    QTRY_VERIFY_WITH_TIMEOUT(!conversations->property("rows").toList().isEmpty(), 20000);
    const qint64 conversationID = conversations->property("rows").toList().first().toMap().value("id").toLongLong();
    QTRY_VERIFY(running.item(QStringLiteral("conversation-%1").arg(conversationID)));
    checkShownText(running);
    click(running, QStringLiteral("conversation-%1").arg(conversationID));
    QQuickItem *chatView = nullptr;
    QTRY_VERIFY_WITH_TIMEOUT((chatView = running.item(QStringLiteral("chat-view"))), 20000);
    auto *chat = chatView->property("model").value<ChatModel *>();
    QVERIFY(chat);
    QTRY_VERIFY_WITH_TIMEOUT(chat->messages()->count() >= 4, 20000);
    settle(stack, 2);
    checkShownText(running);
    // An SVG "photo.png" attachment fails like a broken picture.
    QQuickItem *preview = nullptr;
    QTRY_VERIFY_WITH_TIMEOUT((preview = running.item(QStringLiteral("message-image"))), 20000);
    QTRY_VERIFY_WITH_TIMEOUT(preview->property("failed").toBool(), 20000);
    QMetaObject::invokeMethod(stack, "popScreen");
    settle(stack, 1);

    // The friends screen.
    click(running, QStringLiteral("community-friends"));
    QTRY_VERIFY_WITH_TIMEOUT(running.item(QStringLiteral("friends-view")), 20000);
    settle(stack, 2);
    QTRY_VERIFY_WITH_TIMEOUT(running.item(QStringLiteral("friend-2")), 20000);
    checkShownText(running);
}

void tst_HostileSmoke::commentsOfATitle()
{
    InProcessApp running;
    QVERIFY(running.start(m_standin.info));
    signIn(running);
    // The first title has a discussion; the schedule's Monday opens it.
    QQuickItem *stack = running.item(QStringLiteral("stack-0"));
    QQuickItem *scroll = running.item(QStringLiteral("home-scroll"));
    running.window()->grabWindow();
    reveal(scroll, running.item(QStringLiteral("home.schedule")));
    QTRY_VERIFY(!scroll->property("moving").toBool());
    click(running, QStringLiteral("home.schedule"));
    settle(stack, 2);
    QTRY_VERIFY_WITH_TIMEOUT(running.item(QStringLiteral("schedule-entry-monday-1")), 20000);
    click(running, QStringLiteral("schedule-entry-monday-1"));
    QTRY_VERIFY(running.item(QStringLiteral("anime-detail")));
    settle(stack, 3);
    QQuickItem *link = running.item(QStringLiteral("anime-comments"));
    QTRY_VERIFY_WITH_TIMEOUT(link && link->isVisible(), 20000);
    QMetaObject::invokeMethod(link, "clicked");
    QQuickItem *view = nullptr;
    QTRY_VERIFY_WITH_TIMEOUT((view = running.item(QStringLiteral("comments-view"))), 20000);
    settle(stack, 4);
    QObject *comments = view->property("model").value<QObject *>();
    QTRY_VERIFY_WITH_TIMEOUT(comments->property("content").value<QObject *>()->property("hasValue").toBool(), 20000);
    QTRY_VERIFY_WITH_TIMEOUT(!comments->property("rows").toList().isEmpty(), 20000);
    checkShownText(running);

    // The spoiler, revealed.
    const QVariantList rows = comments->property("rows").toList();
    const auto spoiler = std::find_if(rows.cbegin(), rows.cend(), [](const QVariant &row) { return row.toMap().value("spoiler").toBool(); });
    QVERIFY(spoiler != rows.cend());
    QQuickItem *row = nullptr;
    QTRY_VERIFY_WITH_TIMEOUT((row = running.item(QStringLiteral("comment.%1").arg(spoiler->toMap().value("id").toLongLong()))), 20000);
    QMetaObject::invokeMethod(findItem(row, QStringLiteral("comment-reveal")), "clicked");
    QTRY_VERIFY(!row->property("hidden").toBool());
    QVERIFY(findItem(row, QStringLiteral("comment-text"))->isVisible());
    checkShownText(running);
}

void tst_HostileSmoke::libraryWithHistoryAndDownloads()
{
    InProcessApp running;
    QVERIFY(running.start(m_standin.info));
    signIn(running);
    click(running, QStringLiteral("tab-3"));
    QQuickItem *library = running.item(QStringLiteral("library-root"));
    QVERIFY(library);
    QObject *content = library->property("model").value<QObject *>()->property("content").value<QObject *>();
    QTRY_VERIFY_WITH_TIMEOUT(content->property("hasValue").toBool() && !content->property("loading").toBool(), 20000);
    checkShownText(running);

    QQuickItem *stack = running.item(QStringLiteral("stack-3"));
    click(running, QStringLiteral("library-history-link"));
    QTRY_VERIFY(running.item(QStringLiteral("history-view")));
    settle(stack, 2);
    QTRY_VERIFY_WITH_TIMEOUT(running.item(QStringLiteral("history-remote-title"))
                                 && running.item(QStringLiteral("history-remote-title"))->isVisible(), 20000);
    checkShownText(running);
    click(running, QStringLiteral("nav-back"));
    settle(stack, 1);

    // A download of the heavy title's first episode, from the player, listed under "Загрузки".
    const std::optional<Anime> heavy = heavyTitle(*running.store);
    QVERIFY(heavy);
    running.store->setPlayerRoute(PlayerRoute(*heavy, 1));
    QTRY_VERIFY(running.item(QStringLiteral("player-screen")));
    auto *player = running.item(QStringLiteral("player-screen"))->property("model").value<PlayerScreenModel *>();
    QVERIFY(player);
    QTRY_VERIFY_WITH_TIMEOUT(player->hasStreams() && !player->loading(), 20000);
    QTRY_VERIFY(running.item(QStringLiteral("cover-close"))->mapToScene(QPointF()).y() < 100); // slid in
    slidIn(running.item(QStringLiteral("player-screen")));
    click(running, QStringLiteral("player-download"));
    DownloadStore *downloads = running.app->downloads();
    const QString id = OfflineEpisode::makeID(heavy->id, 1);
    QTRY_VERIFY(std::any_of(downloads->items().begin(), downloads->items().end(),
                            [&id](const OfflineEpisode &entry) { return entry.id == id; }));
    QTest::mouseClick(running.window(), Qt::LeftButton, {},
                      running.item(QStringLiteral("cover-close"))->mapToScene(QPointF(19, 19)).toPoint());
    QTRY_VERIFY(!running.item(QStringLiteral("player-screen")));

    click(running, QStringLiteral("library-downloads-link"));
    QTRY_VERIFY(running.item(QStringLiteral("downloads-view")));
    settle(stack, 2);
    QTRY_VERIFY_WITH_TIMEOUT(running.item(QStringLiteral("download-") + id), 20000);
    checkShownText(running);
    const QList<OfflineEpisode> items = downloads->items();
    for (const OfflineEpisode &entry : items)
        downloads->remove(entry);
}

void tst_HostileSmoke::profileEditingInvitationsAndConnectionChecks()
{
    InProcessApp running;
    QVERIFY(running.start(m_standin.info));
    signIn(running);
    click(running, QStringLiteral("tab-4"));
    QTRY_VERIFY_WITH_TIMEOUT(running.item(QStringLiteral("profile-account")) && running.item(QStringLiteral("profile-account"))->isVisible(), 20000);
    QTRY_VERIFY_WITH_TIMEOUT(running.store->profile()["stats"].isObject(), 20000);
    checkShownText(running);

    // The editing sheet, filled from the account.
    click(running, QStringLiteral("profile-edit"));
    QTRY_VERIFY(running.item(QStringLiteral("edit-profile")));
    QObject *sheet = running.item(QStringLiteral("profile-root"))->findChild<QObject *>(QStringLiteral("profile-edit-sheet"));
    QVERIFY(sheet);
    QTRY_VERIFY(sheet->property("opened").toBool()); // its opening has ended
    checkShownText(running);
    click(running, QStringLiteral("edit-cancel"));
    QTRY_VERIFY(!running.item(QStringLiteral("edit-profile")));

    // The party invitations.
    QQuickItem *stack = running.item(QStringLiteral("stack-4"));
    QQuickItem *scroller = running.item(QStringLiteral("profile-scroll"));
    reveal(scroller, running.item(QStringLiteral("profile-invitations-link")));
    click(running, QStringLiteral("profile-invitations-link"));
    QTRY_VERIFY(running.item(QStringLiteral("invitations-view")));
    settle(stack, 2);
    QTRY_VERIFY_WITH_TIMEOUT(running.item(QStringLiteral("party-invitation-0")), 20000);
    checkShownText(running);
    click(running, QStringLiteral("nav-back"));
    settle(stack, 1);

    // The connection checks.
    reveal(scroller, running.item(QStringLiteral("profile-connection-link")));
    click(running, QStringLiteral("profile-connection-link"));
    QTRY_VERIFY(running.item(QStringLiteral("connection-view")));
    settle(stack, 2);
    QObject *checks = running.item(QStringLiteral("connection-view"))->property("model").value<QObject *>();
    click(running, QStringLiteral("connection-run"));
    QTRY_VERIFY_WITH_TIMEOUT(!checks->property("running").toBool() && checks->property("rows").toList().size() == 6, 30000);
    checkShownText(running);
}

void tst_HostileSmoke::partyRoomAndCallCovers()
{
    InProcessApp running;
    QVERIFY(running.start(m_standin.info));
    signIn(running);

    // The room the demo account is invited to.
    const JSONValue invites = awaited(running.store->request(QStringLiteral("watch-party/invites")));
    const qint64 party = invites["invites"].items().value(0)["party_id"].integer();
    QVERIFY(party > 0);
    running.store->setPartyRoute(PartyRoute{party});
    QQuickItem *room = nullptr;
    QTRY_VERIFY_WITH_TIMEOUT((room = running.item(QStringLiteral("party-screen"))), 20000);
    auto *model = room->property("model").value<WatchPartyModel *>();
    QVERIFY(model);
    QTRY_VERIFY_WITH_TIMEOUT(model->initialized(), 20000);
    slidIn(room);
    checkShownText(running);
    // The heavy title's 10 000 episodes: the list makes only the rows it shows.
    QTRY_VERIFY_WITH_TIMEOUT(model->controller() && model->controller()->episodes().size() >= 10'000, 20000);
    QObject *episodes = room->findChild<QObject *>(QStringLiteral("party-episodes-menu"));
    QVERIFY(episodes);
    QMetaObject::invokeMethod(episodes, "open");
    QTRY_VERIFY(episodes->property("opened").toBool());
    QQuickItem *list = running.item(QStringLiteral("party-episodes-list"));
    QVERIFY(list);
    QTRY_VERIFY(running.item(QStringLiteral("party-episode-1")));
    QVERIFY(list->property("contentItem").value<QQuickItem *>()->childItems().size() < 100);
    checkShownText(running);
    QMetaObject::invokeMethod(episodes, "close");
    QTRY_VERIFY(!episodes->property("visible").toBool());
    running.store->setPartyRoute(std::nullopt);
    QTRY_VERIFY_WITH_TIMEOUT(!running.item(QStringLiteral("party-screen")), 20000);

    // A call to a friend whose name is markup, as the friends list hands it over.
    running.store->setCallRoute(CallRoute(2, QStringLiteral("<b>lisenok</b><img src=\"%1n.png\">").arg(m_trap.url()), false));
    QTRY_VERIFY(running.item(QStringLiteral("call-screen")));
    QTRY_VERIFY_WITH_TIMEOUT(running.item(QStringLiteral("call-name"))->isVisible(), 15000);
    slidIn(running.item(QStringLiteral("call-screen")));
    checkShownText(running);
    running.store->setCallRoute(std::nullopt);
    QTRY_VERIFY_WITH_TIMEOUT(!running.item(QStringLiteral("call-screen")), 20000);
}

void tst_HostileSmoke::memoryStaysBounded()
{
    // Over all the screens above: a 100 MB poster, 5 MB descriptions read several times and
    // 10 000-episode lists must not have taken the process anywhere near a gigabyte and a half.
    const qint64 peak = ResidentMemory::peak();
    QVERIFY(peak > 0);
    QVERIFY2(peak < qint64(1536) * 1024 * 1024, qPrintable(QStringLiteral("peak resident %1 MiB").arg(peak >> 20)));
    qInfo("peak resident size: %lld MiB", peak >> 20);
}

QTEST_MAIN(tst_HostileSmoke)
#include "tst_HostileSmoke.moc"
