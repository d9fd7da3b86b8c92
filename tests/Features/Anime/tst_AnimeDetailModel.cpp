// The anime page's model over a real store and client, against the HTTPS test server: what it
// requests and when, how it reads the replies (episodes, previews, characters with the site's
// page as fallback, similar titles, details), stale and cancelled loads, errors and retries,
// and the actions (watch and resume, episode rows, favorite, watch together, share link).

#include "Core/Service/APIError.h"
#include "Data/AppStore.h"
#include "Features/Anime/AnimeDetailModel.h"

#include "Core/Service/APIClient.h"
#include "Support/Awaited.h"
#include "Support/JSONText.h"
#include "Support/ReplyReads.h"
#include "Support/Settled.h"
#include "Support/StoreFixture.h"

#include <QHash>
#include <QLocale>
#include <QSignalSpy>
#include <QTest>

namespace {

// Error text expected whenever a reply arrives but cannot be read. Examples are a details record
// with no usable id, details data that is not an object, or the site's page failing in the
// characters fallback.
const QString kInvalid = QStringLiteral("Сервер вернул неожиданный ответ. Попробуйте ещё раз.");
// Error expected when the characters endpoint answers 404 and the site's page loads but holds no
// cast, so the fallback found nothing to show.
const QString kNoCast = QStringLiteral("На сайте пока нет списка персонажей для этого аниме.");

// Builds the bare record a page is opened with, before any details arrive. Poster and banner
// derive from the id, so id 7 gives "posters/7.jpg" and "banners/7.jpg". Tests compare against
// that banner as the fallback thumbnail. The placeholder title shows that the record was not
// replaced.
Anime opened(qint64 id = 7)
{
    Anime anime;
    anime.id = id;
    anime.title = QStringLiteral("Открытое");
    anime.poster = QStringLiteral("posters/%1.jpg").arg(id);
    anime.banner = QStringLiteral("banners/%1.jpg").arg(id);
    return anime;
}

// Episodes as (number, title, preview) triples, for comparing.
using Triples = QList<QStringList>;
// Flattens episodes to string lists so QCOMPARE can print a readable difference. Episode number 2
// becomes "2", and an absent preview becomes "".
Triples triples(const QList<Episode> &episodes)
{
    Triples list;
    for (const Episode &episode : episodes)
        list.append({QString::number(episode.number), episode.title, episode.preview});
    return list;
}

// Wraps a fragment in a minimal HTML document, so the fallback reader always gets a whole page;
// passing a plain paragraph yields a page with no cast section.
QByteArray page(const QByteArray &cast)
{
    return "<html><body><h1>Тест</h1>" + cast + "</body></html>";
}

// One cast card in the markup the characters fallback reads; the characters test expects exactly
// one card named "Аска" from it.
const QByteArray kCastPage = page(
    R"(<section class="anime-cast"><article class="cast-card" data-cast-open="cast-character-31">)"
    R"(<div class="cast-card__name">Аска</div><div class="cast-card__original">Asuka</div>)"
    R"(<img src="/uploads/c/1.png"><span class="cast-card__role">Главная роль</span>)"
    R"(<strong>Мария</strong></article></section>)");

} // namespace

// Every test function gets a fresh fixture, store and model from init() and loses them in
// cleanup(), so requests and routes never leak between rows.
class tst_AnimeDetailModel : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void nothingIsRequestedBeforeTheFirstAppearance();
    void appearingRequestsTheTitlesPaths();
    void signedInRequestsCarryTheToken();
    void episodes_data();
    void episodes();
    void previewsFill_data();
    void previewsFill();
    void previewsOfASupersededLoadAreDropped();
    void characters_data();
    void characters();
    void charactersLoadOnlyOnTheirTabAndOnce();
    void leavingTheCharactersTabCancelsTheirLoad();
    void details_data();
    void details();
    void detailsOfAnotherIDRestartTheTitlesLoads();
    void detailsOfAnotherIDAreFollowedOnce();
    void staleDetailsAreDropped();
    void similarSkipsWhatIsNotAnAnime();
    void largeRepliesAreReadAndFreedOffTheGUIThread_data();
    void largeRepliesAreReadAndFreedOffTheGUIThread();
    void reappearingReloadsWhileTheOldContentStays();
    void failuresAndRetries_data();
    void failuresAndRetries();
    void watch_data();
    void watch();
    void watchedShare_data();
    void watchedShare();
    void favoriteAsGuest();
    void favoriteSignedIn();
    void watchTogether();
    void shareLink_data();
    void shareLink();
    void ratingAndVoiceOver();

private:
    // Answers GET `path` with `handler` from now on (a later call replaces it).
    void answer(const QString &path, TestServer::Handler handler);
    // Shorthand that wraps `body` in a JSON reply with the given status and installs it as the
    // path's current handler.
    void answer(const QString &path, int status, const QByteArray &body);
    // Installs default replies on all five API paths of a title, so any load a test does not
    // answer itself still succeeds.
    void answerTitle(qint64 id = 7);
    // Requests recorded so far whose path matches `path` as the fixture matches it; counts of
    // these show how often a load ran.
    QList<TestServer::Request> requestsTo(const QString &path) const { return m_fx->requestsTo(path); }

    // Owns the HTTPS test server and makes the stores; it is destroyed last because the store
    // talks to its server.
    std::unique_ptr<StoreFixture> m_fx;
    // Current handler per path. The route lambdas hold this by shared pointer and look it up on
    // every request, so a handler installed later takes effect for routes already registered.
    std::shared_ptr<QHash<QString, TestServer::Handler>> m_handlers;
    // Store under test; replaced by signed-in variants in some tests, which first drop the model
    // that was given the old one.
    std::unique_ptr<ExposedStore> m_store;
    std::unique_ptr<AnimeDetailModel> m_model;
};

// The Russian locale is the default before anything formats numbers, so the rating reads "8,7"
// with a comma. The default title replies are routed before the model exists. setStore comes
// before setAnime. Neither call makes the page appear, so no request starts here.
void tst_AnimeDetailModel::init()
{
    QLocale::setDefault(QLocale(QLocale::Russian, QLocale::Russia));
    m_fx = std::make_unique<StoreFixture>();
    m_handlers = std::make_shared<QHash<QString, TestServer::Handler>>();
    answerTitle();
    m_store = m_fx->makeStore();
    m_model = std::make_unique<AnimeDetailModel>();
    m_model->setStore(m_store.get());
    m_model->setAnime(opened());
}

// Tears down in reverse order. The model was handed a raw pointer to the store, and the store uses
// the fixture's server, so each goes before what it depends on.
void tst_AnimeDetailModel::cleanup()
{
    m_model.reset();
    m_store.reset();
    m_fx.reset();
}

// Registers the server route only the first time a path is seen. The route forwards to whatever
// handler the map holds at request time. For example, a held reply can later be swapped for a 200
// without touching the server.
void tst_AnimeDetailModel::answer(const QString &path, TestServer::Handler handler)
{
    if (!m_handlers->contains(path)) {
        m_fx->server.route("GET", path, [handlers = m_handlers, path](const std::shared_ptr<TestServer::Exchange> &exchange) {
            handlers->value(path)(exchange);
        });
    }
    // Insert after routing, overwriting any earlier handler; the route lambda reads the map only
    // when a request arrives, so order here does not race.
    m_handlers->insert(path, std::move(handler));
}

void tst_AnimeDetailModel::answer(const QString &path, int status, const QByteArray &body)
{
    answer(path, TestServer::json(status, body));
}

// Record with a slug, two bare episodes (1 and 2), and empty previews, similar and characters
// lists. The previews path sits under the mobile prefix, unlike the other four.
void tst_AnimeDetailModel::answerTitle(qint64 id)
{
    const QString base = QStringLiteral("/api/v1/anime/%1").arg(id);
    answer(base, 200, envelope(QStringLiteral(R"({"id":%1,"title_ru":"Полное","description":"Описание","slug":"polnoe"})")
                                   .arg(id).toUtf8()));
    answer(base + QStringLiteral("/episodes"), 200, envelope(R"({"episodes":[{"number":1},{"number":2}]})"));
    answer(QStringLiteral("/api/v1/mobile/anime/%1/previews").arg(id), 200, envelope(R"({"items":[]})"));
    answer(base + QStringLiteral("/similar"), 200, envelope(R"({"items":[]})"));
    answer(base + QStringLiteral("/characters"), 200, envelope(R"({"characters":[]})"));
}

// setStore and setAnime alone start nothing. All four resources stay idle with no value, no error
// and revision 0. The session is settled before the request list is checked, so an empty list is
// not just a matter of timing.
void tst_AnimeDetailModel::nothingIsRequestedBeforeTheFirstAppearance()
{
    QCOMPARE(m_model->anime().title, QStringLiteral("Открытое"));
    QCOMPARE(m_model->section(), 0);
    QVERIFY(!m_model->showResume() && !m_model->showParty());
    for (ResourceBase *resource : {static_cast<ResourceBase *>(m_model->details()),
                                   static_cast<ResourceBase *>(m_model->episodes()),
                                   static_cast<ResourceBase *>(m_model->characters()),
                                   static_cast<ResourceBase *>(m_model->similar())}) {
        QVERIFY(!resource->hasValue() && !resource->loading() && !resource->error());
        QCOMPARE(resource->revision(), 0);
    }
    QVERIFY(settled(m_store->api().session()));
    QVERIFY(m_fx->server.requests().isEmpty());
}

// Appearing loads everything except characters, whose tab is not shown. The waits are split
// because details, episodes and similar finish in any order, and previews are only asked for after
// episodes.
void tst_AnimeDetailModel::appearingRequestsTheTitlesPaths()
{
    m_model->setAppears(true);
    QTRY_VERIFY(m_model->episodes()->hasValue() && !m_model->episodes()->loading());
    QTRY_COMPARE(requestsTo(QStringLiteral("mobile/anime/7/previews")).size(), 1);
    QTRY_VERIFY(m_model->similar()->hasValue() && m_model->details()->hasValue());

    QStringList paths;
    for (const TestServer::Request &request : m_fx->server.requests()) {
        QCOMPARE(request.method, QByteArray("GET"));
        // Prints the offending path if any request carries a query string.
        QVERIFY2(!request.hasQuery, qPrintable(request.path));
        QVERIFY(request.body.isEmpty());
        QVERIFY(!request.hasHeader("Authorization"));
        paths.append(request.path);
    }
    // Details, episodes and similar start together (they may arrive in any order); the previews
    // follow the episodes' reply.
    QCOMPARE(paths.size(), 4);
    // Order is checked before sorting, since the sort below discards it.
    QVERIFY(paths.indexOf("/api/v1/mobile/anime/7/previews") > paths.indexOf("/api/v1/anime/7/episodes"));
    paths.sort();
    QCOMPARE(paths, (QStringList{"/api/v1/anime/7", "/api/v1/anime/7/episodes", "/api/v1/anime/7/similar",
                                 "/api/v1/mobile/anime/7/previews"}));
    // Section is still 0, so the characters load never starts on appearance alone.
    QVERIFY(requestsTo(QStringLiteral("anime/7/characters")).isEmpty());
}

// Rebuilds the store with a saved session (token "tok-9", user 9); the model is reset first
// because it was given the store being replaced. Calling loadDetails directly requests only the
// details path.
void tst_AnimeDetailModel::signedInRequestsCarryTheToken()
{
    m_model.reset();
    m_store = m_fx->makeStore(sessionItem(QStringLiteral("tok-9"), 9));
    m_model = std::make_unique<AnimeDetailModel>();
    m_model->setStore(m_store.get());
    m_model->setAnime(opened());
    awaited(m_model->loadDetails());
    const QList<TestServer::Request> details = requestsTo(QStringLiteral("anime/7"));
    QCOMPARE(details.size(), 1);
    QCOMPARE(details[0].header("Authorization"), QByteArray("Bearer tok-9"));
}

// Each row is a raw episodes reply and the expected (number, title, preview) list after reading.
void tst_AnimeDetailModel::episodes_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<Triples>("expected");

    // A string "3" and a fractional 2.7 are both accepted, with 2.7 kept as 2. Missing, 0,
    // negative and non-numeric numbers are dropped, as are non-objects. Sorting then gives 2, 3,
    // 5.
    QTest::newRow("numbers read leniently, bad ones dropped")
        << QByteArray(R"({"episodes":[{"number":"3","title":"Три"},{"number":2.7,"title":"Два"},{"title":"Нет"},)"
                      R"({"number":0},{"number":-1},{"number":"abc"},"text",null,{"number":5,"title":"Пять"}]})")
        << Triples{{"2", "Два", ""}, {"3", "Три", ""}, {"5", "Пять", ""}};
    // Missing or all-space titles become "Серия N" from the number; a real title keeps its
    // surrounding spaces.
    QTest::newRow("blank titles name the episode, others stay untrimmed")
        << QByteArray(R"({"episodes":[{"number":1,"title":"   "},{"number":2,"title":"  Два слова  "},{"number":3}]})")
        << Triples{{"1", "Серия 1", ""}, {"2", "  Два слова  ", ""}, {"3", "Серия 3", ""}};
    // preview_url is taken when non-blank, else preview, else thumbnail. An all-space value is
    // skipped as blank, as with " " in row 4, but a last-resort thumbnail of spaces is kept
    // verbatim, as in row 3.
    QTest::newRow("preview_url, then preview, then thumbnail untrimmed")
        << QByteArray(R"({"episodes":[{"number":1,"preview_url":"","preview":"p.jpg"},)"
                      R"({"number":2,"preview_url":"u.jpg","preview":"p.jpg"},{"number":3,"thumbnail":"   "},)"
                      R"({"number":4,"preview":" ","thumbnail":"t.jpg"}]})")
        << Triples{{"1", "Серия 1", "p.jpg"}, {"2", "Серия 2", "u.jpg"}, {"3", "Серия 3", "   "}, {"4", "Серия 4", "t.jpg"}};
    // Equal numbers keep reply order, so the two episodes numbered 2 stay Б then В after sorting.
    QTest::newRow("stable sort keeps repeated numbers")
        << QByteArray(R"({"episodes":[{"number":2,"title":"Б"},{"number":1,"title":"А"},{"number":2,"title":"В"}]})")
        << Triples{{"1", "А", ""}, {"2", "Б", ""}, {"2", "В", ""}};
    // A reply without a usable list reads as an empty list, not as an error.
    QTest::newRow("no episodes key") << QByteArray(R"({"anime_id":7})") << Triples{};
    QTest::newRow("episodes not an array") << QByteArray(R"({"episodes":{"number":1}})") << Triples{};
}

// Whatever the list, the previews endpoint is still hit once. canWatch follows whether any episode
// survived, and episodeRows has one row per episode.
void tst_AnimeDetailModel::episodes()
{
    QFETCH(QByteArray, reply);
    QFETCH(Triples, expected);
    answer(QStringLiteral("/api/v1/anime/7/episodes"), 200, envelope(reply));
    awaited(m_model->loadEpisodes());
    QVERIFY(m_model->episodes()->value());
    QCOMPARE(triples(*m_model->episodes()->value()), expected);
    QVERIFY(!m_model->episodes()->error());
    // Even an empty list asks for the previews.
    QCOMPARE(requestsTo(QStringLiteral("mobile/anime/7/previews")).size(), 1);
    QCOMPARE(m_model->canWatch(), !expected.isEmpty());
    QCOMPARE(m_model->episodeRows().size(), expected.size());
}

// Episodes reply plus a previews reply (status and body), and what the merged list should look
// like.
void tst_AnimeDetailModel::previewsFill_data()
{
    QTest::addColumn<QByteArray>("episodes");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("previews");
    QTest::addColumn<Triples>("expected");

    const QByteArray twoBare = R"({"episodes":[{"number":1},{"number":2}]})";
    // Previews fill by number; the later item for number 1 overwrites "A" with "B", and number 7
    // matches no episode so it is ignored.
    QTest::newRow("the later of repeated numbers wins, unknown numbers are ignored")
        << twoBare << 200
        << envelope(R"({"items":[{"number":1,"preview_url":"A"},{"number":1,"preview_url":"B"},{"number":7,"preview_url":"C"}]})")
        << Triples{{"1", "Серия 1", "B"}, {"2", "Серия 2", ""}};
    // An episode that already has a preview value, even "  ", is not filled. So both items here
    // are ignored.
    QTest::newRow("episodes with a preview keep it")
        << QByteArray(R"({"episodes":[{"number":1,"preview_url":"own.jpg"},{"number":2,"thumbnail":"  "}]})") << 200
        << envelope(R"({"items":[{"number":1,"preview_url":"A"},{"number":2,"preview_url":"B"}]})")
        << Triples{{"1", "Серия 1", "own.jpg"}, {"2", "Серия 2", "  "}};
    // "x" is treated as number 0 and matches nothing; "2" reads as 2, and its preview is kept
    // untrimmed.
    QTest::newRow("numbers read leniently, elements that are not objects count as number 0")
        << twoBare << 200 << envelope(R"({"items":["x",{"number":"2","preview_url":"  B  "}]})")
        << Triples{{"1", "Серия 1", ""}, {"2", "Серия 2", "  B  "}};
    // Any previews failure (HTTP error, error envelope, or a body that is not an envelope) leaves
    // the episodes bare rather than failing the load.
    QTest::newRow("failed request") << twoBare << 500 << failure(QStringLiteral("Сбой"))
                                    << Triples{{"1", "Серия 1", ""}, {"2", "Серия 2", ""}};
    QTest::newRow("error envelope") << twoBare << 200 << failure(QStringLiteral("Нет превью"))
                                    << Triples{{"1", "Серия 1", ""}, {"2", "Серия 2", ""}};
    QTest::newRow("not an envelope") << twoBare << 200 << QByteArray("[]")
                                     << Triples{{"1", "Серия 1", ""}, {"2", "Серия 2", ""}};
}

// Runs a full episodes load, which chains the previews request, then checks both the merged list
// and the rows QML shows.
void tst_AnimeDetailModel::previewsFill()
{
    QFETCH(QByteArray, episodes);
    QFETCH(int, status);
    QFETCH(QByteArray, previews);
    QFETCH(Triples, expected);
    answer(QStringLiteral("/api/v1/anime/7/episodes"), 200, envelope(episodes));
    answer(QStringLiteral("/api/v1/mobile/anime/7/previews"), status, previews);
    awaited(m_model->loadEpisodes());
    QCOMPARE(triples(*m_model->episodes()->value()), expected);
    QVERIFY(!m_model->episodes()->error()); // a failed previews step shows nothing
    // A row without preview shows the banner.
    for (const QVariant &row : m_model->episodeRows()) {
        const QVariantMap map = row.toMap();
        // Rows are numbered 1..n in order in every case here, so number N finds its expected
        // triple at index N-1.
        const QString preview = expected[map[QStringLiteral("number")].toInt() - 1][2];
        // A row whose preview is blank after trimming shows the title's banner instead; for id 7
        // that is "banners/7.jpg".
        QCOMPARE(map[QStringLiteral("thumbnail")].toString(), preview.trimmed().isEmpty() ? QStringLiteral("banners/7.jpg") : preview);
    }
}

// Load A gets a held previews request and stays pending. Load B replaces its list with three
// episodes. A's previews arriving afterwards must not overwrite B's result.
void tst_AnimeDetailModel::previewsOfASupersededLoadAreDropped()
{
    // Load A waits for its previews.
    answer(QStringLiteral("/api/v1/mobile/anime/7/previews"), TestServer::hold());
    // Running keeps load A's future pending so it can be waited on after B has finished.
    Running<void> first(m_model->loadEpisodes());
    // Waits until the held exchange is registered, so the first previews request is the one
    // captured.
    QTRY_COMPARE(m_fx->server.waiting().size(), 1);
    const std::shared_ptr<TestServer::Exchange> firstPreviews = m_fx->server.waiting().constFirst();

    // The retry (load B) brings another list, and its previews fail.
    answer(QStringLiteral("/api/v1/anime/7/episodes"), 200, envelope(R"({"episodes":[{"number":1},{"number":2},{"number":3}]})"));
    answer(QStringLiteral("/api/v1/mobile/anime/7/previews"), 500, failure(QStringLiteral("Сбой")));
    awaited(m_model->loadEpisodes());
    QCOMPARE(m_model->episodes()->value()->size(), 3);

    // A's late previews bring back neither its list nor its pictures.
    firstPreviews->respond(200, envelope(R"({"items":[{"number":1,"preview_url":"A"}]})"));
    QVERIFY(first.wait());
    QCOMPARE(triples(*m_model->episodes()->value()),
             (Triples{{"1", "Серия 1", ""}, {"2", "Серия 2", ""}, {"3", "Серия 3", ""}}));
}

// pageRequests counts fetches of the site's own page "/anime/7", which only the 404 fallback
// makes.
void tst_AnimeDetailModel::characters_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QByteArray>("html");
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<QString>("error");
    QTest::addColumn<int>("pageRequests");

    // id 0 is dropped, and a repeated id 4 keeps its first entry. A name_ru of spaces falls back
    // to name, giving "Rei". Only names are compared, so duplicate voices do not show in this row.
    QTest::newRow("the service's list")
        << 200
        << envelope(R"({"characters":[{"id":4,"name_ru":"Синдзи","name":"Shinji","voices":[{"id":1,"name":"Мегуми"},{"id":1,"name":"Повтор"},{"id":2,"name":"Вторая"}]},)"
                    R"({"id":0,"name_ru":"Без id"},{"id":5,"name_ru":"  ","name":"Rei"},{"id":4,"name_ru":"Дубль"}]})")
        << QByteArray() << QStringList{"Синдзи", "Rei"} << QString() << 0;
    // A null list reads as empty with no error and no page fetch.
    QTest::newRow("characters not an array") << 200 << envelope(R"({"characters":null})") << QByteArray()
                                             << QStringList{} << QString() << 0;
    // A 404 from the API switches to the site's page; a 500 instead surfaces the server's message
    // and never fetches the page.
    QTest::newRow("404: the site's page") << 404 << failure(QStringLiteral("Не найдено")) << kCastPage
                                          << QStringList{"Аска"} << QString() << 1;
    QTest::newRow("404: the page has no cast") << 404 << failure(QStringLiteral("Не найдено")) << page("<p>пусто</p>")
                                               << QStringList{} << kNoCast << 1;
    QTest::newRow("404: the page fails") << 404 << failure(QStringLiteral("Не найдено")) << QByteArray()
                                         << QStringList{} << kInvalid << 1;
    QTest::newRow("500: the message, no page") << 500 << failure(QStringLiteral("Сервер устал")) << kCastPage
                                               << QStringList{} << QStringLiteral("Сервер устал") << 0;
}

void tst_AnimeDetailModel::characters()
{
    QFETCH(int, status);
    QFETCH(QByteArray, reply);
    QFETCH(QByteArray, html);
    QFETCH(QStringList, names);
    QFETCH(QString, error);
    QFETCH(int, pageRequests);
    answer(QStringLiteral("/api/v1/anime/7/characters"), status, reply);
    // An empty html column makes the page itself fail with a 503 plain-text reply, which leads to
    // the kInvalid message.
    if (html.isEmpty())
        answer(QStringLiteral("/anime/7"), TestServer::reply(503, "down", "text/plain"));
    else
        answer(QStringLiteral("/anime/7"), TestServer::reply(200, html, "text/html; charset=utf-8"));

    awaited(m_model->loadCharacters());
    QCOMPARE(m_model->characters()->error().value_or(QString()), error);
    // Value and error are exclusive here: a failed fallback leaves no list at all.
    QCOMPARE(m_model->characters()->hasValue(), error.isEmpty());
    QStringList shown;
    for (const QVariant &card : m_model->characterCards())
        shown.append(card.toMap()[QStringLiteral("name")].toString());
    QCOMPARE(shown, names);
    int fetched = 0;
    for (const TestServer::Request &request : m_fx->server.requests()) {
        if (request.path == QStringLiteral("/anime/7")) {
            ++fetched;
            // The page fetch asks for HTML and must not send the API key header used for the API.
            QCOMPARE(request.header("Accept"), QByteArray("text/html"));
            QVERIFY(!request.hasHeader("X-API-Key"));
        }
    }
    QCOMPARE(fetched, pageRequests);
}

// Characters load only when their tab is shown, and once a value exists tab switches and
// reappearing do not reload them.
void tst_AnimeDetailModel::charactersLoadOnlyOnTheirTabAndOnce()
{
    answer(QStringLiteral("/api/v1/anime/7/characters"), 200,
           envelope(R"({"characters":[{"id":3,"name_ru":"Мисато","role":"Второстепенная","image":"c/3.png","voices":[{"id":1,"name":"Котоно"}]}]})"));
    m_model->setAppears(true);
    // Similar having a value shows the appearance loads have landed, so an empty characters count
    // means it was never asked, not merely pending.
    QTRY_VERIFY(m_model->similar()->hasValue());
    QVERIFY(requestsTo(QStringLiteral("anime/7/characters")).isEmpty());

    m_model->setSection(AnimeDetailModel::Characters);
    QTRY_VERIFY(m_model->characters()->hasValue());
    QCOMPARE(m_model->characterCards().size(), 1);
    const QVariantMap card = m_model->characterCards()[0].toMap();
    QCOMPARE(card[QStringLiteral("name")].toString(), QStringLiteral("Мисато"));
    QCOMPARE(card[QStringLiteral("role")].toString(), QStringLiteral("Второстепенная"));
    QCOMPARE(card[QStringLiteral("image")].toString(), QStringLiteral("c/3.png"));
    QCOMPARE(card[QStringLiteral("voices")].toStringList(), QStringList{QStringLiteral("Котоно")});

    // Once a list is there, even an empty one, tabs never reload it.
    m_model->setSection(AnimeDetailModel::Description);
    m_model->setSection(AnimeDetailModel::Characters);
    m_model->setAppears(false);
    m_model->setAppears(true);
    // Waiting for the second similar request proves the reappearance ran, so the unchanged
    // characters count is meaningful.
    QTRY_COMPARE(requestsTo(QStringLiteral("anime/7/similar")).size(), 2);
    QTRY_VERIFY(!m_model->similar()->loading());
    QCOMPARE(requestsTo(QStringLiteral("anime/7/characters")).size(), 1);
    // The retry loads again all the same.
    awaited(m_model->loadCharacters());
    QCOMPARE(requestsTo(QStringLiteral("anime/7/characters")).size(), 2);
}

// A held characters request is cancelled by switching tabs. Cancelling leaves neither an error nor
// a value, so returning to the tab loads again.
void tst_AnimeDetailModel::leavingTheCharactersTabCancelsTheirLoad()
{
    answer(QStringLiteral("/api/v1/anime/7/characters"), TestServer::hold());
    m_model->setAppears(true);
    m_model->setSection(AnimeDetailModel::Characters);
    QTRY_COMPARE(requestsTo(QStringLiteral("anime/7/characters")).size(), 1);
    QVERIFY(m_model->characters()->loading());

    m_model->setSection(AnimeDetailModel::Episodes);
    // Cancellation is quiet: loading ends without an error message.
    QTRY_VERIFY(!m_model->characters()->loading());
    QVERIFY(!m_model->characters()->error());
    QVERIFY(!m_model->characters()->hasValue());

    answer(QStringLiteral("/api/v1/anime/7/characters"), 200, envelope(R"({"characters":[]})"));
    m_model->setSection(AnimeDetailModel::Characters);
    QTRY_VERIFY(m_model->characters()->hasValue());
    QCOMPARE(requestsTo(QStringLiteral("anime/7/characters")).size(), 2);
    QVERIFY(m_model->characterCards().isEmpty());
}

// Each row gives a details reply, the title expected afterwards and the expected error text (empty
// for success).
void tst_AnimeDetailModel::details_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("error");

    // The reply's markup is stripped from the description; the test expects synopsis "Текст" from
    // "<p>Текст</p>".
    QTest::newRow("a full record replaces the opened one")
        << envelope(R"({"id":7,"title_ru":"Полное","description":"<p>Текст</p>"})") << QStringLiteral("Полное") << QString();
    QTest::newRow("no usable id") << envelope(R"({"title_ru":"Без id"})") << QStringLiteral("Открытое") << kInvalid;
    QTest::newRow("data is not an object") << envelope(R"([1,2])") << QStringLiteral("Открытое") << kInvalid;
    QTest::newRow("server error") << failure(QStringLiteral("Аниме не найдено.")) << QStringLiteral("Открытое")
                                  << QStringLiteral("Аниме не найдено.");
}

void tst_AnimeDetailModel::details()
{
    QFETCH(QByteArray, reply);
    QFETCH(QString, title);
    QFETCH(QString, error);
    // Error rows with a server message are served as 404. Success and kInvalid rows are served as
    // 200, because there the envelope arrives but its data cannot be used.
    answer(QStringLiteral("/api/v1/anime/7"), error.isEmpty() || error == kInvalid ? 200 : 404, reply);
    QSignalSpy changed(m_model.get(), &AnimeDetailModel::animeChanged);
    awaited(m_model->loadDetails());
    QCOMPARE(m_model->anime().title, title);
    // animeChanged fires exactly once when the record is replaced, and never when the reply is
    // rejected, so the opened title stays.
    QCOMPARE(changed.size(), error.isEmpty() ? 1 : 0);
    QCOMPARE(m_model->details()->error().value_or(QString()), error);
    if (error.isEmpty())
        QCOMPARE(m_model->anime().synopsis, QStringLiteral("Текст"));
}

// Details for 7 come back as id 8. The model then adopts 8 and reruns episodes, similar and
// details against 8's paths. answerTitle(8) routes those, and 8's record is then overridden to
// carry the title.
void tst_AnimeDetailModel::detailsOfAnotherIDRestartTheTitlesLoads()
{
    answer(QStringLiteral("/api/v1/anime/7"), 200, envelope(R"({"id":8,"title_ru":"Восьмое"})"));
    answerTitle(8);
    answer(QStringLiteral("/api/v1/anime/8"), 200, envelope(R"({"id":8,"title_ru":"Восьмое"})"));
    m_model->setAppears(true);
    QTRY_COMPARE(m_model->anime().id, qint64(8));
    QTRY_COMPARE(requestsTo(QStringLiteral("anime/8/episodes")).size(), 1);
    QTRY_COMPARE(requestsTo(QStringLiteral("anime/8/similar")).size(), 1);
    QTRY_COMPARE(requestsTo(QStringLiteral("anime/8")).size(), 1);
    QTRY_VERIFY(!m_model->details()->loading() && !m_model->episodes()->loading());
    QCOMPARE(m_model->anime().title, QStringLiteral("Восьмое"));
}

// Here 7's record points at 8 and 8's points back at 7. The model follows once to 8 and stops,
// keeping the title from 7's reply. Each of those paths is requested only once.
void tst_AnimeDetailModel::detailsOfAnotherIDAreFollowedOnce()
{
    // Two records pointing at each other.
    answerTitle(8);
    answer(QStringLiteral("/api/v1/anime/7"), 200, envelope(R"({"id":8,"title_ru":"Восьмое"})"));
    answer(QStringLiteral("/api/v1/anime/8"), 200, envelope(R"({"id":7,"title_ru":"Седьмое"})"));
    m_model->setAppears(true);
    QTRY_COMPARE(requestsTo(QStringLiteral("anime/8")).size(), 1);
    QTRY_VERIFY(!m_model->details()->loading() && !m_model->episodes()->loading() && !m_model->similar()->loading());
    QCOMPARE(m_model->anime().id, qint64(8));
    QCOMPARE(m_model->anime().title, QStringLiteral("Восьмое"));
    QCOMPARE(requestsTo(QStringLiteral("anime/7")).size(), 1);
    QCOMPARE(requestsTo(QStringLiteral("anime/8")).size(), 1);
    QCOMPARE(requestsTo(QStringLiteral("anime/8/episodes")).size(), 1);

    // Coming back to the page reloads title 8 and still stays on it.
    m_model->setAppears(false);
    m_model->setAppears(true);
    QTRY_COMPARE(requestsTo(QStringLiteral("anime/8")).size(), 2);
    QTRY_VERIFY(!m_model->details()->loading() && !m_model->episodes()->loading() && !m_model->similar()->loading());
    QCOMPARE(m_model->anime().id, qint64(8));
    QCOMPARE(requestsTo(QStringLiteral("anime/7")).size(), 1);
    QCOMPARE(requestsTo(QStringLiteral("anime/8/episodes")).size(), 2);
}

// Two detail loads are held open and answered newest first. The older reply arriving last must
// change neither the anime nor the stored value.
void tst_AnimeDetailModel::staleDetailsAreDropped()
{
    answer(QStringLiteral("/api/v1/anime/7"), TestServer::hold());
    Running<void> first(m_model->loadDetails());
    QTRY_COMPARE(m_fx->server.waiting().size(), 1);
    answer(QStringLiteral("/api/v1/anime/7"), TestServer::hold());
    Running<void> second(m_model->loadDetails());
    QTRY_COMPARE(m_fx->server.waiting().size(), 2);

    const auto held = m_fx->server.waiting();
    held[1]->respond(200, envelope(R"({"id":7,"title_ru":"Новое"})"), {{"Content-Type", "application/json"}});
    QVERIFY(second.wait());
    QCOMPARE(m_model->anime().title, QStringLiteral("Новое"));
    // Loading is already false while the older request is still pending.
    QVERIFY(!m_model->details()->loading()); // the newest load has ended
    held[0]->respond(200, envelope(R"({"id":7,"title_ru":"Старое"})"), {{"Content-Type", "application/json"}});
    QVERIFY(first.wait());
    QCOMPARE(m_model->anime().title, QStringLiteral("Новое"));
    QCOMPARE(m_model->details()->value()->title, QStringLiteral("Новое"));
}

// id 0 is dropped and a string id "4" is accepted. A failed reload afterwards keeps the two titles
// already shown.
void tst_AnimeDetailModel::similarSkipsWhatIsNotAnAnime()
{
    answer(QStringLiteral("/api/v1/anime/7/similar"), 200,
           envelope(R"({"items":[{"id":3,"title_ru":"Три"},{"id":0,"title_ru":"Нет"},{"id":"4","title_ru":"Четыре"}]})"));
    awaited(m_model->loadSimilar());
    QStringList titles;
    for (const Anime &anime : *m_model->similar()->value())
        titles.append(anime.title);
    QCOMPARE(titles, (QStringList{"Три", "Четыре"}));

    answer(QStringLiteral("/api/v1/anime/7/similar"), 500, failure(QStringLiteral("Сбой")));
    awaited(m_model->loadSimilar());
    QCOMPARE(m_model->similar()->value()->size(), 2);
}

// One row per load whose reply is large; episodes also chain a large previews reply.
void tst_AnimeDetailModel::largeRepliesAreReadAndFreedOffTheGUIThread_data()
{
    QTest::addColumn<QString>("load");
    QTest::newRow("details") << "details";
    QTest::newRow("episodes, then their previews") << "episodes";
    QTest::newRow("characters") << "characters";
    QTest::newRow("similar titles") << "similar";
}

// Every payload is 3000 items, each padded with LargeReplyReading::note(). The test also checks
// that they exceed APIClient::kOneAtATimeUnwrapBytes, so the large-reply path is taken.
void tst_AnimeDetailModel::largeRepliesAreReadAndFreedOffTheGUIThread()
{
    QFETCH(QString, load);
    QByteArrayList episodes;
    QByteArrayList previews;
    for (int number = 1; number <= 3000; ++number) {
        episodes.append(R"({"number":)" + QByteArray::number(number) + R"(,"title":"Хроники ветра","note":")"
                        + LargeReplyReading::note() + R"("})");
        previews.append(R"({"number":)" + QByteArray::number(number) + R"(,"preview_url":"p/)"
                        + QByteArray::number(number) + R"(.jpg","note":")" + LargeReplyReading::note() + R"("})");
    }
    const QByteArray many = LargeReplyReading::items(3000);
    for (const QByteArray &list : {many, episodes.join(','), previews.join(',')})
        QVERIFY(list.size() > APIClient::kOneAtATimeUnwrapBytes);
    answer(QStringLiteral("/api/v1/anime/7"), 200,
           envelope(R"({"id":7,"title_ru":"Полное","related":[)" + many + "]}"));
    answer(QStringLiteral("/api/v1/anime/7/episodes"), 200, envelope(R"({"episodes":[)" + episodes.join(',') + "]}"));
    answer(QStringLiteral("/api/v1/mobile/anime/7/previews"), 200, envelope(R"({"items":[)" + previews.join(',') + "]}"));
    answer(QStringLiteral("/api/v1/anime/7/characters"), 200, envelope(R"({"characters":[)" + many + "]}"));
    answer(QStringLiteral("/api/v1/anime/7/similar"), 200, envelope(R"({"items":[)" + many + "]}"));

    LargeReplyReading reading;
    // Scopes the connections below to this function. They capture the local `reading` by reference
    // and are dropped when `context` is destroyed, before `reading` is.
    QObject context;
    for (ResourceBase *resource : {static_cast<ResourceBase *>(m_model->details()),
                                   static_cast<ResourceBase *>(m_model->episodes()),
                                   static_cast<ResourceBase *>(m_model->characters()),
                                   static_cast<ResourceBase *>(m_model->similar())})
        connect(resource, &ResourceBase::valueChanged, &context, [&] { reading.shown(); });
    if (load == u"details") {
        awaited(m_model->loadDetails());
        QCOMPARE(m_model->anime().title, QStringLiteral("Полное"));
    } else if (load == u"episodes") {
        awaited(m_model->loadEpisodes());
        QCOMPARE(m_model->episodes()->value()->size(), 3000);
        QCOMPARE(m_model->episodes()->value()->last().preview, QStringLiteral("p/3000.jpg"));
        QCOMPARE(m_model->episodeRows().size(), 3000);
    } else if (load == u"characters") {
        awaited(m_model->loadCharacters());
        QCOMPARE(m_model->characterCards().size(), 3000);
        QCOMPARE(m_model->characterCards().last().toMap().value("id").toLongLong(), qint64(3000));
        // The cards were made where the reply was read, not again on the GUI thread.
        QVERIFY(m_model->characterCards().isSharedWith(m_model->characters()->value()->rows));
    } else {
        awaited(m_model->loadSimilar());
        QCOMPARE(m_model->similar()->value()->size(), 3000);
        // QML reads the titles as they were made where the reply was read.
        const QVariantList shown = m_model->similar()->property("value").toList();
        QVERIFY(shown.isSharedWith(m_model->similar()->value()->rows));
        QCOMPARE(shown.last().value<Anime>().id, qint64(3000));
    }
    reading.verify();
}

// Reappearing reloads details, episodes and similar. The earlier episode list stays visible while
// its reload is held, and leaving again cancels that reload without an error.
void tst_AnimeDetailModel::reappearingReloadsWhileTheOldContentStays()
{
    m_model->setAppears(true);
    QTRY_VERIFY(m_model->similar()->hasValue() && m_model->details()->hasValue());
    QTRY_COMPARE(requestsTo(QStringLiteral("mobile/anime/7/previews")).size(), 1);

    // A screen pushed on top, then back.
    m_model->setAppears(false);
    answer(QStringLiteral("/api/v1/anime/7/episodes"), TestServer::hold());
    m_model->setAppears(true);
    QTRY_COMPARE(requestsTo(QStringLiteral("anime/7/episodes")).size(), 2);
    QTRY_COMPARE(requestsTo(QStringLiteral("anime/7")).size(), 2);
    QTRY_COMPARE(requestsTo(QStringLiteral("anime/7/similar")).size(), 2);
    QVERIFY(m_model->episodes()->loading());
    QCOMPARE(m_model->episodes()->value()->size(), 2);
    // canWatch still holds during the reload because it reads the two episodes already present.
    QVERIFY(m_model->canWatch());

    // Leaving again cancels the reload quietly; the list stays.
    m_model->setAppears(false);
    QTRY_VERIFY(!m_model->episodes()->loading());
    QVERIFY(!m_model->episodes()->error());
    QCOMPARE(m_model->episodes()->value()->size(), 2);
}

void tst_AnimeDetailModel::failuresAndRetries_data()
{
    QTest::addColumn<QString>("path");
    // A number column picks which resource and retry method the row drives.
    QTest::addColumn<int>("load"); // 0 details, 1 episodes, 2 characters

    QTest::newRow("details") << QStringLiteral("/api/v1/anime/7") << 0;
    QTest::newRow("episodes") << QStringLiteral("/api/v1/anime/7/episodes") << 1;
    QTest::newRow("characters") << QStringLiteral("/api/v1/anime/7/characters") << 2;
}

// The same sequence runs for each resource: first failure, then success, then a failure that keeps
// the value.
void tst_AnimeDetailModel::failuresAndRetries()
{
    QFETCH(QString, path);
    QFETCH(int, load);
    ResourceBase *resource = load == 0 ? static_cast<ResourceBase *>(m_model->details())
                           : load == 1 ? static_cast<ResourceBase *>(m_model->episodes())
                                       : static_cast<ResourceBase *>(m_model->characters());
    const auto retry = [&] {
        if (load == 0)
            m_model->retryDetails();
        else if (load == 1)
            m_model->retryEpisodes();
        else
            m_model->retryCharacters();
    };

    // A 502 whose envelope has an empty message falls back to a generic text that carries the
    // status code.
    answer(path, 502, failure(QString()));
    retry();
    QTRY_VERIFY(!resource->loading() && resource->error());
    QCOMPARE(*resource->error(), QStringLiteral("Ошибка сервера (502)"));
    QVERIFY(!resource->hasValue());
    // Load failures stay on the resource; the store's alert is never raised by them.
    QVERIFY(!m_store->alert()); // loads never reach the alert

    const QByteArray good = load == 0   ? envelope(R"({"id":7,"title_ru":"Полное"})")
                          : load == 1 ? envelope(R"({"episodes":[{"number":1}]})")
                                      : envelope(R"({"characters":[{"id":1,"name_ru":"Кто-то"}]})");
    answer(path, 200, good);
    retry();
    QTRY_VERIFY(!resource->loading() && resource->hasValue());
    QVERIFY(!resource->error());

    // A failed reload keeps the value under the message.
    answer(path, 500, failure(QStringLiteral("Снова сбой")));
    retry();
    QTRY_VERIFY(!resource->loading() && resource->error());
    QCOMPARE(*resource->error(), QStringLiteral("Снова сбой"));
    QVERIFY(resource->hasValue());
}

void tst_AnimeDetailModel::watch_data()
{
    // An empty episodes value means no load runs, so the model has no list at all, which differs
    // from an empty list.
    QTest::addColumn<QByteArray>("episodes"); // empty: no list at all
    QTest::addColumn<int>("bookmarkEpisode"); // 0: no bookmark
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<int>("routeEpisode");    // 0: no route
    QTest::addColumn<bool>("resume");

    // Without episodes, watch is disabled even when a bookmark exists, and nothing is routed or
    // asked.
    QTest::newRow("no list") << QByteArray() << 0 << false << 0 << false;
    QTest::newRow("no list, with a bookmark") << QByteArray() << 4 << false << 0 << false;
    QTest::newRow("empty list, with a bookmark") << QByteArray(R"({"episodes":[]})") << 4 << false << 0 << false;
    // Reply order 5, 3, 4 still starts from the lowest number, 3, and it starts without startOver.
    QTest::newRow("first of 3, 4, 5") << QByteArray(R"({"episodes":[{"number":5},{"number":3},{"number":4}]})") << 0
                                      << true << 3 << false;
    // A bookmark on episode 5 makes watch() open the resume question instead of routing, even
    // though 5 is not in the list.
    QTest::newRow("bookmark asks first") << QByteArray(R"({"episodes":[{"number":1},{"number":2}]})") << 5 << true << 0
                                         << true;
}

// A bookmark is saved as episode N at 300 of 1440 seconds before any load. Then watch() either
// routes the player, opens the resume question, or does nothing.
void tst_AnimeDetailModel::watch()
{
    QFETCH(QByteArray, episodes);
    QFETCH(int, bookmarkEpisode);
    QFETCH(bool, enabled);
    QFETCH(int, routeEpisode);
    QFETCH(bool, resume);
    if (bookmarkEpisode > 0)
        m_store->saveProgress(opened(), bookmarkEpisode, 300, 1440, false);
    if (!episodes.isEmpty()) {
        answer(QStringLiteral("/api/v1/anime/7/episodes"), 200, envelope(episodes));
        awaited(m_model->loadEpisodes());
    }
    QCOMPARE(m_model->canWatch(), enabled);
    QCOMPARE(m_model->hasBookmark(), bookmarkEpisode > 0);
    QSignalSpy routes(m_store.get(), &AppStore::playerRouteChanged);
    m_model->watch();
    QCOMPARE(m_model->showResume(), resume);
    if (routeEpisode == 0) {
        QVERIFY(!m_store->playerRoute());
        QCOMPARE(routes.size(), 0);
    } else {
        QVERIFY(m_store->playerRoute());
        QCOMPARE(m_store->playerRoute()->episode, qint64(routeEpisode));
        QVERIFY(!m_store->playerRoute()->startOver);
        QCOMPARE(m_store->playerRoute()->anime, m_model->anime());
    }
    if (resume) {
        // The dialog's two choices, for the bookmark's episode even outside the list.
        m_model->play(m_model->bookmarkEpisode(), false);
        QCOMPARE(m_store->playerRoute()->episode, qint64(5));
        QVERIFY(!m_store->playerRoute()->startOver);
        const QUuid first = m_store->playerRoute()->id;
        m_model->play(m_model->bookmarkEpisode(), true);
        QCOMPARE(m_store->playerRoute()->episode, qint64(5));
        QVERIFY(m_store->playerRoute()->startOver);
        QVERIFY(m_store->playerRoute()->id != first);
    }
}

// Percent is truncated, not rounded. 360/1440 gives 25, 999/1000 gives 99, and 2000/1440 is capped
// at 100.
void tst_AnimeDetailModel::watchedShare_data()
{
    QTest::addColumn<double>("position");
    QTest::addColumn<double>("duration");
    QTest::addColumn<int>("percent");

    QTest::newRow("a quarter") << 360.0 << 1440.0 << 25;
    QTest::newRow("0.999 shows 99") << 999.0 << 1000.0 << 99;
    QTest::newRow("beyond the end") << 2000.0 << 1440.0 << 100;
}

// Saving progress for this title emits bookmarkChanged once and updates the episode and share; the
// share is also capped at 1.0.
void tst_AnimeDetailModel::watchedShare()
{
    QFETCH(double, position);
    QFETCH(double, duration);
    QFETCH(int, percent);
    QSignalSpy changed(m_model.get(), &AnimeDetailModel::bookmarkChanged);
    m_store->saveProgress(opened(), 2, position, duration, false);
    QCOMPARE(changed.size(), 1);
    QCOMPARE(m_model->bookmarkEpisode(), qint64(2));
    QCOMPARE(m_model->watchedPercent(), percent);
    QCOMPARE(m_model->watchedShare(), std::min(1.0, position / duration));
    // Another title's bookmark is not this page's.
    m_store->saveProgress(opened(99), 1, 10, 20, false);
    QCOMPARE(changed.size(), 1);
    QCOMPARE(m_model->bookmarkEpisode(), qint64(2));

    // A stored bookmark with no length shows 0.
    PlaybackBookmark empty = m_store->bookmarks().constLast();
    empty.anime = opened();
    empty.duration = 0;
    m_store->setBookmarks({empty});
    QCOMPARE(m_model->watchedPercent(), 0);
    QCOMPARE(m_model->watchedShare(), 0.0);
}

// As a guest the favorite flips locally each time, with one signal per toggle and no request to
// the server.
void tst_AnimeDetailModel::favoriteAsGuest()
{
    QSignalSpy changed(m_model.get(), &AnimeDetailModel::favoriteChanged);
    m_model->toggleFavorite();
    QTRY_VERIFY(m_model->favorite());
    m_model->toggleFavorite();
    QTRY_VERIFY(!m_model->favorite());
    QCOMPARE(changed.size(), 2);
    QVERIFY(requestsTo(QStringLiteral("mobile/favorites/7")).isEmpty());
}

// Signed in, the POST is held. A second toggle while busy is ignored, so exactly one request goes
// out, with favorited true and the bearer token. The reply then clears busy and confirms the
// favorite.
void tst_AnimeDetailModel::favoriteSignedIn()
{
    m_model.reset();
    m_store = m_fx->makeStore(sessionItem(QStringLiteral("tok-9"), 9));
    m_model = std::make_unique<AnimeDetailModel>();
    m_model->setStore(m_store.get());
    m_model->setAnime(opened());
    m_fx->server.route("POST", "/api/v1/mobile/favorites/7", TestServer::hold());

    m_model->toggleFavorite();
    QTRY_VERIFY(m_model->favoriteBusy());
    m_model->toggleFavorite(); // the store's busy set: one change at a time
    QTRY_COMPARE(m_fx->server.waiting().size(), 1);
    const TestServer::Request request = m_fx->server.waiting()[0]->request();
    QCOMPARE(parsed(request.body), parsed(R"({"favorited":true})"));
    QCOMPARE(request.header("Authorization"), QByteArray("Bearer tok-9"));
    m_fx->server.waiting()[0]->respond(200, envelope(R"({"anime_id":7,"favorited":true})"),
                                       {{"Content-Type", "application/json"}});
    QTRY_VERIFY(!m_model->favoriteBusy());
    QVERIFY(m_model->favorite());
    QCOMPARE(requestsTo(QStringLiteral("mobile/favorites/7")).size(), 1);
}

// Guests are sent to sign in and get no party dialog; with a session the party dialog opens and
// sign-in stays hidden.
void tst_AnimeDetailModel::watchTogether()
{
    m_model->watchTogether();
    QVERIFY(m_store->showAuthentication());
    QVERIFY(!m_model->showParty());

    m_model.reset();
    m_store = m_fx->makeStore(sessionItem(QStringLiteral("tok-9"), 9));
    m_model = std::make_unique<AnimeDetailModel>();
    m_model->setStore(m_store.get());
    m_model->setAnime(opened());
    m_model->watchTogether();
    QVERIFY(m_model->showParty());
    QVERIFY(!m_store->showAuthentication());
}

// Each row gives a slug and the tail of the link the page should build.
void tst_AnimeDetailModel::shareLink_data()
{
    QTest::addColumn<QString>("slug");
    QTest::addColumn<QString>("tail");
    QTest::newRow("slug") << QStringLiteral("evangelion") << QStringLiteral("anime/evangelion");
    QTest::newRow("no slug") << QString() << QStringLiteral("anime/7");
    // A slug of spaces counts as none, so the link falls back to the id, as in "anime/7".
    QTest::newRow("blank slug") << QStringLiteral("  ") << QStringLiteral("anime/7");
}

// The instance link uses the test server's URL as base. The static overload keeps the base's own
// path and appends "/" plus the tail.
void tst_AnimeDetailModel::shareLink()
{
    QFETCH(QString, slug);
    QFETCH(QString, tail);
    Anime anime = opened();
    anime.slug = slug;
    m_model->setAnime(anime);
    QCOMPARE(m_model->shareURL(), m_fx->server.url(QStringLiteral("/") + tail));
    QCOMPARE(AnimeDetailModel::shareURL(QUrl(QStringLiteral("https://mivora.example/site")), anime),
             QUrl(QStringLiteral("https://mivora.example/site/") + tail));
}

// With the default rating of 0 the text still shows "0,0" with a comma from init's locale, and the
// default voice-over label is shown. A rating of 8.66 shows one decimal, "8,7". Subtitles switch
// the label. Setting an equal record again emits no second ratingTextChanged.
void tst_AnimeDetailModel::ratingAndVoiceOver()
{
    QCOMPARE(m_model->ratingText(), QStringLiteral("0,0")); // a rating of 0 still shows
    QCOMPARE(m_model->voiceOver(), QStringLiteral("Озвучка Mivora"));
    Anime anime = opened();
    anime.rating = 8.66;
    anime.subtitles = true;
    QSignalSpy rating(m_model.get(), &AnimeDetailModel::ratingTextChanged);
    m_model->setAnime(anime);
    QCOMPARE(m_model->ratingText(), QStringLiteral("8,7"));
    QCOMPARE(m_model->voiceOver(), QStringLiteral("Субтитры"));
    m_model->setAnime(anime);
    QCOMPARE(rating.size(), 1);
}

// Runs on a core application without a GUI; the model is exercised directly without a QML engine.
QTEST_GUILESS_MAIN(tst_AnimeDetailModel)
#include "tst_AnimeDetailModel.moc"
