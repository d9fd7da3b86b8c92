// The stand-in service, run as the real executable on a free port and spoken to over HTTPS.
// Its data folder lives in the build tree, so the certificate, artwork and clip are made once.

#include "Core/JSONValue.h"
#include "Support/ChildProcess.h"
#include "Support/EventLimit.h"
#include "Support/TestPaths.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QHttpMultiPart>
#include <QImage>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QSslCertificate>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <QUrlQuery>

namespace {

// A finished reply flattened for comparisons. json is a null JSONValue when the body is not JSON,
// such as HTML pages, images and playlists.
struct Reply
{
    int status = 0;
    QByteArray body;
    JSONValue json;
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
    // Lower-cases the name, as finish() lower-cases the stored keys, so "Content-Type" and
    // "content-type" find the same entry; an absent header gives an empty array.
    QByteArray header(const QByteArray &name) const { return headers.value(name.toLower()); }
    // Filled by finish(); a header sent twice keeps only its last value, because insert replaces.
    QHash<QByteArray, QByteArray> headers;
};

} // namespace

class tst_Standin : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    // The slots below the first group check the server against what particular screens of the app
    // send and expect.
    void signsInWithTheGeneratedPassword();
    void namesTheSecondDemoAccount();
    void refusesWrongCredentials_data();
    void refusesWrongCredentials();
    void pagesTheCatalog();
    void filtersTheCatalog_data();
    void filtersTheCatalog();
    void answersStreamsThatPlayOverHttps();
    void keepsFavoritesAndHistoryInTheProfile();
    void updatesTheProfileWithAnAvatar();
    void registersThroughTheWebForm();
    void servesThePublicPageWithCastCards();
    void servesArtworkAndNothingBesideIt_data();
    void servesArtworkAndNothingBesideIt();
    void ringsAndEndsACall();
    void answersUnknownPathsInTheEnvelope();

    // The catalog screen's filters.
    void filtersByGenreSlug();
    void filtersThatMatchNothing_data();
    void filtersThatMatchNothing();

    // The library tab and the watch history.
    void servesTheDemoLibrary();
    // Conversations and friendships.
    void pagesAConversationBetweenTheDemoAccounts();
    void storesAndServesAttachments();
    void keepsFriendshipsAndRequests();
    // Clubs and comments.
    void joinsAndLeavesClubs();
    void keepsCommentsWithRepliesAndLikes();

private:
    // The base of every request. withKey adds X-API-Key; the caller's headers are set after it, so
    // one with the same name replaces it.
    Reply send(const QString &method, const QString &path, const QByteArray &body = {},
               const QList<QPair<QByteArray, QByteArray>> &headers = {}, bool withKey = true);
    // Adds the api/v1/ prefix and encodes a JSON body. A null token sends no authorization
    // headers.
    Reply api(const QString &method, const QString &path, const JSONValue &body = JSONValue(), const QString &token = {});
    // Waits for the reply, copies everything out, and deletes the reply later.
    Reply finish(QNetworkReply *reply);
    // Returns an empty string when the reply carries no token.
    QString signIn(const QString &login = QStringLiteral("demo"));
    QNetworkRequest request(const QString &path) const;

    QProcess m_process;
    // Holds only the info file; the data folder lives in the build tree, so its generated files
    // are reused across runs.
    QTemporaryDir m_temp;
    QNetworkAccessManager m_network;
    QSslConfiguration m_ssl;
    QString m_base;
    QString m_key;
    // One password, shared by the demo account and the second account.
    QString m_password;
    QString m_partnerLogin;
    // Standard output up to the line that names the base URL, kept for namesTheSecondDemoAccount.
    QByteArray m_startOutput;
};

// Order matters: start the process, read its start-up lines until the last one, read the info
// file, then wait for the address to show in the output, and only then build the SSL
// configuration.
void tst_Standin::initTestCase()
{
    QVERIFY(m_temp.isValid());
    const QString info = m_temp.filePath(QStringLiteral("info.json"));
    m_process.setProgram(QStringLiteral(MIVORA_STANDIN_EXECUTABLE));
    // Port 0 lets the system choose a free port; the info file reports the address that was
    // chosen.
    m_process.setArguments({QStringLiteral("--data"), TestPaths::build(QStringLiteral("standin-data")),
                            QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--info-file"), info});
    // Standard output stays readable by this test, while standard error goes straight to the
    // test's own.
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // Set before start(), so the child is tied to the test from its first moment.
    ChildProcess::endWithTest(m_process);
    m_process.start();
    QVERIFY(m_process.waitForStarted());

    // The first run makes the clip and the artwork; later runs start at once.
    QByteArray output;
    QSignalSpy exited(&m_process, &QProcess::finished);
    // The long limit covers a first run, which has to make the clip and the artwork before it
    // prints its lines.
    QDeadlineTimer deadline(TestTime::eventLimitMs(180000));
    // The start-up lines may arrive in several reads: wait for the last one.
    while (!output.contains("  data:") && exited.isEmpty() && !deadline.hasExpired()) {
        // Each wait lasts at most 1 s, so exit and deadline are checked again at least once a
        // second.
        m_process.waitForReadyRead(int(qMin<qint64>(deadline.remainingTime(), 1000)));
        output += m_process.readAllStandardOutput();
    }
    // On failure QVERIFY2 prints whatever output did arrive.
    QVERIFY2(output.contains("listening") && output.contains("  data:"), output.constData());

    QFile file(info);
    QVERIFY(file.open(QIODevice::ReadOnly));
    // If the file does not decode, every field below reads empty and the checks that follow fail.
    const JSONValue values = JSONValue::decode(file.readAll()).value_or(JSONValue());
    m_base = values["base_url"].string();
    m_key = values["api_key"].string();
    m_password = values["password"].string();
    m_partnerLogin = values["partner_login"].string();
    // A base URL on loopback with an explicit port; paths are appended to it directly.
    QVERIFY(m_base.startsWith(QLatin1String("https://127.0.0.1:")));
    // The address may come in a later piece of output than the word before it.
    while (!output.contains(m_base.toUtf8()) && exited.isEmpty() && !deadline.hasExpired()) {
        m_process.waitForReadyRead(int(qMin<qint64>(deadline.remainingTime(), 1000)));
        output += m_process.readAllStandardOutput();
    }
    // Waits until the printed address matches the one from the info file, so m_startOutput holds
    // every start-up line.
    QVERIFY(output.contains(m_base.toUtf8()));
    m_startOutput = output;
    QVERIFY(!m_key.isEmpty());
    // The generated password must have at least 12 characters.
    QVERIFY(m_password.size() >= 12);
    // Only the owner may read or write the file, since it holds the API key and the password; any
    // group or other bit fails the check.
    QVERIFY(file.permissions() == (QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser | QFileDevice::WriteUser));

    // The file must hold exactly one certificate, which becomes the only extra authority the
    // requests trust.
    const auto authority = QSslCertificate::fromPath(values["ca_file"].string());
    QCOMPARE(authority.size(), 1);
    m_ssl = QSslConfiguration::defaultConfiguration();
    m_ssl.addCaCertificates(authority);
}

void tst_Standin::cleanupTestCase()
{
    if (m_process.state() != QProcess::NotRunning) {
        m_process.terminate();
        QVERIFY(m_process.waitForFinished(TestTime::eventLimitMs()));
    }
}

// Paths are relative to m_base, e.g. "register" or "api/v1/genres".
QNetworkRequest tst_Standin::request(const QString &path) const
{
    QNetworkRequest request(QUrl(m_base + path));
    request.setSslConfiguration(m_ssl);
    // Redirects are not followed, so the registration's 302 comes back with its Location header.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setTransferTimeout(TestTime::eventLimitMs());
    return request;
}

Reply tst_Standin::finish(QNetworkReply *reply)
{
    if (!reply->isFinished()) {
        QSignalSpy finished(reply, &QNetworkReply::finished);
        // The result of the wait is not checked; a reply that is still running at the limit is
        // read as it stands, and its status is then 0.
        finished.wait(TestTime::eventLimitMs());
    }
    Reply result;
    result.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    result.body = reply->readAll();
    result.error = reply->error();
    // A body that is not JSON leaves json null; the tests check such bodies through body and the
    // headers instead.
    result.json = JSONValue::decode(result.body).value_or(JSONValue());
    for (const auto &[name, value] : reply->rawHeaderPairs())
        result.headers.insert(name.toLower(), value);
    // The reply stays alive until the event loop next runs; Reply keeps copies, so nothing refers
    // to it after this call.
    reply->deleteLater();
    return result;
}

Reply tst_Standin::send(const QString &method, const QString &path, const QByteArray &body,
                        const QList<QPair<QByteArray, QByteArray>> &headers, bool withKey)
{
    QNetworkRequest request = this->request(path);
    if (withKey)
        request.setRawHeader("X-API-Key", m_key.toUtf8());
    for (const auto &[name, value] : headers)
        request.setRawHeader(name, value);
    // sendCustomRequest covers GET, POST and DELETE alike; the method is sent as Latin-1 bytes.
    return finish(m_network.sendCustomRequest(request, method.toLatin1(), body));
}

Reply tst_Standin::api(const QString &method, const QString &path, const JSONValue &body, const QString &token)
{
    // Accept is set first and the later headers add to it; none of them repeats it.
    QList<QPair<QByteArray, QByteArray>> headers{{"Accept", "application/json"}};
    // Tests null, not empty, so an empty token from a failed signIn() still sends "Bearer " and is
    // refused as a bad token.
    if (!token.isNull()) {
        headers.append(qMakePair(QByteArray("Authorization"), "Bearer " + token.toUtf8()));
        // The same token also goes in a second, custom authorization header.
        headers.append(qMakePair(QByteArray("X-Mivora-Authorization"), "Bearer " + token.toUtf8()));
    }
    QByteArray bytes;
    // A null body sends nothing and no Content-Type; JSONValue::object({}) sends "{}" with the
    // JSON type, as the POST routes here expect.
    if (!body.isNull()) {
        // If encoding fails, the body is empty.
        bytes = body.encode().value_or(QByteArray());
        headers.append(qMakePair(QByteArray("Content-Type"), QByteArray("application/json; charset=utf-8")));
    }
    return send(method, QStringLiteral("api/v1/") + path, bytes, headers);
}

// All accounts share the password from the info file; the default login is the demo account.
QString tst_Standin::signIn(const QString &login)
{
    const Reply reply = api(QStringLiteral("POST"), QStringLiteral("auth/login"),
                            JSONValue::object({{QStringLiteral("login"), login}, {QStringLiteral("password"), m_password}}));
    return reply.json["data"]["token"].string();
}

void tst_Standin::signsInWithTheGeneratedPassword()
{
    // Signs in by e-mail address; the reply still names the user "demo".
    const Reply reply = api(QStringLiteral("POST"), QStringLiteral("auth/login"),
                            JSONValue::object({{QStringLiteral("login"), QStringLiteral("demo@mivora.local")}, {QStringLiteral("password"), m_password}}));
    QCOMPARE(reply.status, 200);
    QCOMPARE(reply.json["success"], JSONValue(true));
    const QString token = reply.json["data"]["token"].string();
    QVERIFY(!token.isEmpty());
    QCOMPARE(reply.json["data"]["user"]["username"].string(), QStringLiteral("demo"));

    const Reply profile = api(QStringLiteral("GET"), QStringLiteral("mobile/profile"), JSONValue(), token);
    QCOMPARE(profile.status, 200);
    // The token from sign-in belongs to the same user that the profile reports.
    QCOMPARE(profile.json["data"]["user"]["id"].integer(), reply.json["data"]["user"]["id"].integer());
    QVERIFY(profile.json["data"]["favorite_ids"].isArray());

    // After sign-out the same token is refused with the text that makes the app sign out.
    QCOMPARE(api(QStringLiteral("POST"), QStringLiteral("auth/logout"), JSONValue::object({}), token).status, 200);
    const Reply after = api(QStringLiteral("GET"), QStringLiteral("mobile/profile"), JSONValue(), token);
    QCOMPARE(after.status, 401);
    // Compares the exact text, not only the status, since the test relies on this text being the
    // one that makes the app sign out.
    QCOMPARE(after.json["error"].string(), QStringLiteral("Invalid or expired token"));

    const Reply wrongPassword = api(QStringLiteral("POST"), QStringLiteral("auth/login"),
                                    JSONValue::object({{QStringLiteral("login"), QStringLiteral("demo")},
                                                       {QStringLiteral("password"), m_password + QStringLiteral("x")}}));
    QCOMPARE(wrongPassword.status, 401);
    QVERIFY(!wrongPassword.json["error"].string().isEmpty());
    // A refused sign-in carries no token string at all, not even an empty one.
    QVERIFY(!wrongPassword.json["data"]["token"].isString());
}

void tst_Standin::namesTheSecondDemoAccount()
{
    // The info file and the start-up lines name a second account for two windows.
    QVERIFY(!m_partnerLogin.isEmpty());
    QVERIFY(m_partnerLogin != QStringLiteral("demo"));
    // The start-up line has two leading spaces, the label "second:", the login and a slash; the
    // password after it is not checked.
    QVERIFY(m_startOutput.contains(QStringLiteral("  second:     %1 / ").arg(m_partnerLogin).toUtf8()));
    const Reply reply = api(QStringLiteral("POST"), QStringLiteral("auth/login"),
                            JSONValue::object({{QStringLiteral("login"), m_partnerLogin}, {QStringLiteral("password"), m_password}}));
    QCOMPARE(reply.status, 200);
    QCOMPARE(reply.json["data"]["user"]["username"].string(), m_partnerLogin);
}

// Each row is a refusal: the path under api/v1/, the token (null for none), whether the key is
// sent, and the expected status and error text.
void tst_Standin::refusesWrongCredentials_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("token");
    QTest::addColumn<bool>("withKey");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("error");

    // Without the key even a public route such as genres is refused.
    QTest::newRow("no API key") << "genres" << QString() << false << 401 << "Invalid API key";
    QTest::newRow("signed-in route without token") << "mobile/profile" << QString() << true << 401 << "Authorization required";
    // A token that is well-formed but not issued by the server.
    QTest::newRow("forged token") << "mobile/profile" << "1.1700000000.abc.def" << true << 401 << "Invalid or expired token";
    // A token on a public route is not ignored: a bad one is refused even where no token is
    // needed.
    QTest::newRow("bad token on a public route") << "anime" << "nonsense" << true << 401 << "Invalid or expired token";
    QTest::newRow("notifications without token") << "mobile/notifications" << QString() << true << 401 << "Authorization required";
}

void tst_Standin::refusesWrongCredentials()
{
    QFETCH(QString, path);
    QFETCH(QString, token);
    QFETCH(bool, withKey);
    QFETCH(int, status);
    QFETCH(QString, error);

    QList<QPair<QByteArray, QByteArray>> headers;
    // Only the standard Authorization header is sent here, unlike api(), which sends both.
    if (!token.isNull())
        headers.append(qMakePair(QByteArray("Authorization"), "Bearer " + token.toUtf8()));
    // Calls send() directly, because api() always sends the key.
    const Reply reply = send(QStringLiteral("GET"), QStringLiteral("api/v1/") + path, {}, headers, withKey);
    QCOMPARE(reply.status, status);
    // Every refusal comes in the JSON envelope with success false.
    QCOMPARE(reply.json["success"], JSONValue(false));
    QCOMPARE(reply.json["error"].string(), error);
}

void tst_Standin::pagesTheCatalog()
{
    const Reply first = api(QStringLiteral("GET"), QStringLiteral("anime?limit=24&page=1&sort=rating"));
    const Reply second = api(QStringLiteral("GET"), QStringLiteral("anime?limit=24&page=2&sort=rating"));
    QCOMPARE(first.status, 200);
    const JSONValue &pagination = first.json["data"]["pagination"];
    const qint64 total = pagination["total"].integer();
    // At 24 per page this total makes exactly two pages, e.g. a total of 30 gives pages of 24 and
    // 6 items.
    QVERIFY(total > 24 && total <= 48);
    QCOMPARE(pagination["total_pages"].integer(), 2);
    QCOMPARE(pagination["page"].integer(), 1);
    QCOMPARE(pagination["limit"].integer(), 24);
    QCOMPARE(first.json["data"]["items"].size(), 24);
    QCOMPARE(second.json["data"]["items"].size(), total - 24);

    // The pages together hold every title once, best rating first.
    QSet<qint64> ids;
    // Starts at 100, so the first rating passes whenever it is at most 100.
    double previous = 100;
    for (const Reply *page : {&first, &second})
        for (const JSONValue &item : page->json["data"]["items"].items()) {
            ids.insert(item["id"].integer());
            // The rating may come as a number or as a string; both are read as a double, and a
            // string that does not parse reads as 0.
            const double rating = item["rating"].isNumber() ? *item["rating"].asNumber() : item["rating"].string().toDouble();
            QVERIFY(rating <= previous);
            previous = rating;
            QVERIFY(!item["title_ru"].string().isEmpty());
            QVERIFY(item["genres"].isArray());
            QVERIFY(!item["poster"].string().isEmpty());
        }
    // The two pages together hold exactly total items, so a set of the same size means no title
    // appears twice.
    QCOMPARE(ids.size(), total);

    // A page past the last one still answers, with an empty item list.
    const Reply beyond = api(QStringLiteral("GET"), QStringLiteral("anime?limit=24&page=3"));
    QCOMPARE(beyond.json["data"]["items"].size(), 0);
}

// Each row adds one filter to the query and names a member that every item in the result must
// equal.
void tst_Standin::filtersTheCatalog_data()
{
    QTest::addColumn<QString>("query");
    QTest::addColumn<QString>("member");
    QTest::addColumn<QString>("expected");

    QTest::newRow("status") << "status=announced" << "status" << "announced";
    QTest::newRow("type") << "type=movie" << "type" << "movie";
    // Compared as a string: the year must match the text "2025".
    QTest::newRow("year") << "year=2025" << "year" << "2025";
    // The search term is given already percent-encoded and goes into the URL as written; every hit
    // must carry the expected title.
    QTest::newRow("search, any letter case") << "search=%D0%9B%D0%98%D0%A1%D0%AC%D0%AF" << "title_ru" << "Лисья тропа";
}

void tst_Standin::filtersTheCatalog()
{
    QFETCH(QString, query);
    QFETCH(QString, member);
    QFETCH(QString, expected);

    // limit=100 fits every match on one page.
    const Reply reply = api(QStringLiteral("GET"), QStringLiteral("anime?limit=100&") + query);
    QCOMPARE(reply.status, 200);
    const JSONValue &items = reply.json["data"]["items"];
    QVERIFY(items.size() > 0);
    // Between 1 and 39 items: the filter must narrow the catalog without emptying it.
    QVERIFY(items.size() < 40);
    for (const JSONValue &item : items.items())
        QCOMPARE(item[member].string(), expected);
}

void tst_Standin::answersStreamsThatPlayOverHttps()
{
    const Reply reply = api(QStringLiteral("GET"), QStringLiteral("mobile/player/1/1/streams"));
    QCOMPARE(reply.status, 200);
    const JSONValue &data = reply.json["data"];
    QVERIFY(data["headers"].isObject());
    QVERIFY(!data["subtitle_release"].boolean());
    const JSONValue::Array sources = data["sources"].items();
    // At least two sources, each with a quality and a non-empty URL.
    QVERIFY(sources.size() >= 2);
    QString house;
    for (const JSONValue &source : sources) {
        QVERIFY(source.contains(QStringLiteral("quality")));
        QVERIFY(!source["url"].string().isEmpty());
        if (source["translation"].string() == QLatin1String("Mivora") && source["quality"].string() == QLatin1String("720p"))
            house = source["url"].string();
    }
    QVERIFY(house.startsWith(m_base));

    // The variant playlist and its first segment come over the same HTTPS server.
    const Reply playlist = send(QStringLiteral("GET"), house.mid(m_base.size()), {}, {}, false);
    QCOMPARE(playlist.status, 200);
    QVERIFY(playlist.body.startsWith("#EXTM3U"));
    QVERIFY(playlist.body.contains("#EXT-X-ENDLIST"));
    const Reply master = send(QStringLiteral("GET"), QStringLiteral("media/clip/master.m3u8"), {}, {}, false);
    // The master playlist lists exactly two variants.
    QCOMPARE(master.body.count("#EXT-X-STREAM-INF"), 2);
    const Reply segment = send(QStringLiteral("GET"), QStringLiteral("media/clip/v1/segment000.ts"), {}, {}, false);
    QCOMPARE(segment.status, 200);
    // The segment must come with the MPEG-TS media type and a body of more than 1000 bytes.
    QCOMPARE(segment.header("Content-Type"), QByteArray("video/mp2t"));
    QVERIFY(segment.body.size() > 1000);

    // A valid title with an episode it does not have gives 404.
    QCOMPARE(api(QStringLiteral("GET"), QStringLiteral("mobile/player/1/999/streams")).status, 404);
}

void tst_Standin::keepsFavoritesAndHistoryInTheProfile()
{
    const QString token = signIn();
    QVERIFY(!token.isEmpty());

    // The same route both adds and removes; the body's favorited decides which, and the reply
    // echoes it.
    const Reply added = api(QStringLiteral("POST"), QStringLiteral("mobile/favorites/7"),
                            JSONValue::object({{QStringLiteral("favorited"), true}}), token);
    QCOMPARE(added.status, 200);
    QCOMPARE(added.json["data"]["favorited"], JSONValue(true));
    Reply profile = api(QStringLiteral("GET"), QStringLiteral("mobile/profile"), JSONValue(), token);
    QVERIFY(profile.json["data"]["favorite_ids"].items().contains(JSONValue(7)));

    const Reply removed = api(QStringLiteral("POST"), QStringLiteral("mobile/favorites/7"),
                              JSONValue::object({{QStringLiteral("favorited"), false}}), token);
    QCOMPARE(removed.json["data"]["favorited"], JSONValue(false));
    profile = api(QStringLiteral("GET"), QStringLiteral("mobile/profile"), JSONValue(), token);
    QVERIFY(!profile.json["data"]["favorite_ids"].items().contains(JSONValue(7)));

    // Pushes a watch position of 5000.5 ms out of 20000 ms for episode 2 of title 9.
    const Reply pushed = api(QStringLiteral("POST"), QStringLiteral("mobile/history"),
                             JSONValue::object({{QStringLiteral("anime_id"), 9},
                                                {QStringLiteral("episode_number"), 2},
                                                {QStringLiteral("position_ms"), 5000.5},
                                                {QStringLiteral("duration_ms"), 20000}}),
                             token);
    QCOMPARE(pushed.status, 200);
    profile = api(QStringLiteral("GET"), QStringLiteral("mobile/profile"), JSONValue(), token);
    // value(0) gives a null JSONValue on an empty list, so a missing history fails the comparisons
    // below instead of crashing. The first entry must be the newest one.
    const JSONValue &latest = profile.json["data"]["history"].items().value(0);
    QCOMPARE(latest["anime_id"].integer(), 9);
    QCOMPARE(latest["episode_number"].integer(), 2);
    // 5000.5 / 20000 is 25.0025 %, reported as the string "25".
    QCOMPARE(latest["progress"].string(), QStringLiteral("25"));

    // Title 999 is not in the catalog.
    QCOMPARE(api(QStringLiteral("POST"), QStringLiteral("mobile/favorites/999"), JSONValue::object({}), token).status, 404);
    QCOMPARE(api(QStringLiteral("POST"), QStringLiteral("mobile/history"),
                 JSONValue::object({{QStringLiteral("anime_id"), 9}, {QStringLiteral("episode_number"), 1},
                                    {QStringLiteral("position_ms"), 10}, {QStringLiteral("duration_ms"), 0}}),
                 token)
                 .status,
             422);
}

void tst_Standin::updatesTheProfileWithAnAvatar()
{
    const QString token = signIn();
    // A 64x64 JPEG built in memory; the buffer is closed at the end of the block, before the bytes
    // are used.
    QImage picture(64, 64, QImage::Format_RGB32);
    picture.fill(Qt::darkCyan);
    QByteArray jpeg;
    {
        QBuffer buffer(&jpeg);
        buffer.open(QIODevice::WriteOnly);
        QVERIFY(picture.save(&buffer, "JPEG"));
    }

    // Sends a multipart form of text fields plus an optional avatar file part; an empty avatar
    // sends no file part.
    const auto upload = [&](const QList<QPair<QString, QByteArray>> &fields, const QByteArray &avatar) {
        auto *multipart = new QHttpMultiPart(QHttpMultiPart::FormDataType);
        for (const auto &[name, value] : fields) {
            QHttpPart part;
            part.setHeader(QNetworkRequest::ContentDispositionHeader, QStringLiteral("form-data; name=\"%1\"").arg(name));
            part.setBody(value);
            multipart->append(part);
        }
        if (!avatar.isEmpty()) {
            QHttpPart part;
            part.setHeader(QNetworkRequest::ContentDispositionHeader, QStringLiteral("form-data; name=\"avatar\"; filename=\"avatar.jpg\""));
            part.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("image/jpeg"));
            part.setBody(avatar);
            multipart->append(part);
        }
        QNetworkRequest request = this->request(QStringLiteral("api/v1/mobile/profile/update"));
        request.setRawHeader("X-API-Key", m_key.toUtf8());
        // Only the standard Authorization header is sent, as with a profile form.
        request.setRawHeader("Authorization", "Bearer " + token.toUtf8());
        QNetworkReply *reply = m_network.post(request, multipart);
        // The multipart body must live as long as the reply, which deletes it in turn after
        // finish().
        multipart->setParent(reply);
        return finish(reply);
    };

    // A username that already belongs to another account is refused with 422, and the error
    // contains the word the test looks for.
    const Reply taken = upload({{QStringLiteral("username"), "lisenok"}, {QStringLiteral("email"), "demo@mivora.local"}}, {});
    QCOMPARE(taken.status, 422);
    QVERIFY(taken.json["error"].string().contains(QStringLiteral("уже")));

    // A file part that does not decode as a picture is refused.
    const Reply broken = upload({{QStringLiteral("username"), "demo"}}, QByteArray("not a picture"));
    QCOMPARE(broken.status, 422);

    const Reply updated = upload({{QStringLiteral("username"), "demo"}, {QStringLiteral("email"), "demo@mivora.local"}}, jpeg);
    QCOMPARE(updated.status, 200);
    const QString avatar = updated.json["data"]["user"]["avatar"].string();
    // The avatar path is relative, under avatars/, and is fetched under uploads/ without a key.
    QVERIFY(avatar.startsWith(QLatin1String("avatars/")));
    const Reply picture2 = send(QStringLiteral("GET"), QStringLiteral("uploads/") + avatar, {}, {}, false);
    QCOMPARE(picture2.status, 200);
    QVERIFY(!QImage::fromData(picture2.body).isNull());
}

void tst_Standin::registersThroughTheWebForm()
{
    // Loads the page afresh each time and pulls the value of the hidden _csrf_token input; the
    // result is empty if the page has none.
    const auto form = [&]() {
        const Reply page = send(QStringLiteral("GET"), QStringLiteral("register"), {}, {}, false);
        const auto match = QRegularExpression(QStringLiteral("name=[\"']_csrf_token[\"'][^>]*value=[\"']([^\"']+)"),
                                              QRegularExpression::CaseInsensitiveOption)
                               .match(QString::fromUtf8(page.body));
        return match.captured(1);
    };
    const QString origin = m_base.chopped(1);
    const auto post = [&](const QString &token, const QString &username, const QString &password) {
        QUrlQuery body;
        body.addQueryItem(QStringLiteral("_csrf_token"), token);
        body.addQueryItem(QStringLiteral("username"), username);
        body.addQueryItem(QStringLiteral("email"), username + QStringLiteral("@example.org"));
        body.addQueryItem(QStringLiteral("password"), password);
        body.addQueryItem(QStringLiteral("password_confirmation"), password);
        // QUrlQuery percent-encodes '&', '=' and spaces in values but leaves '+', which a form
        // decoder reads as a space; so "a+b c&d=1" goes out as a%2Bb%20c%26d%3D1.
        const QByteArray encoded = body.toString(QUrl::FullyEncoded).toUtf8().replace("+", "%2B");
        return send(QStringLiteral("POST"), QStringLiteral("register"), encoded,
                    {{"Content-Type", "application/x-www-form-urlencoded"}, {"Origin", origin.toUtf8()}}, false);
    };

    const QString first = form();
    QVERIFY(!first.isEmpty());
    // A taken username gives a 200 page that repeats the form with an error containing the checked
    // word.
    const Reply taken = post(first, QStringLiteral("demo"), QStringLiteral("long enough 1"));
    QCOMPARE(taken.status, 200);
    QVERIFY(taken.body.contains("уже"));

    // The token is good once only.
    QVERIFY(!post(first, QStringLiteral("somebody"), QStringLiteral("long enough 1")).body.contains("уже"));

    // A one-letter username is refused with 422, and the error is not the taken-name one.
    const Reply refused = post(form(), QStringLiteral("x"), QStringLiteral("long enough 1"));
    QCOMPARE(refused.status, 422);
    QVERIFY(!refused.body.contains("уже"));

    // This password holds '+', a space, '&', '=' and non-ASCII letters; signing in with it below
    // shows it arrived intact.
    const QString password = QStringLiteral("a+b c&d=1 пароль");
    const Reply created = post(form(), QStringLiteral("newcomer"), password);
    // Success redirects; the 302 is seen because request() does not follow redirects.
    QCOMPARE(created.status, 302);
    QVERIFY(!created.header("Location").isEmpty());

    const Reply login = api(QStringLiteral("POST"), QStringLiteral("auth/login"),
                            JSONValue::object({{QStringLiteral("login"), QStringLiteral("newcomer")}, {QStringLiteral("password"), password}}));
    QCOMPARE(login.status, 200);
    QVERIFY(!login.json["data"]["token"].string().isEmpty());
}

void tst_Standin::servesThePublicPageWithCastCards()
{
    // The public page, asked for as HTML and without a key.
    const Reply withCast = send(QStringLiteral("GET"), QStringLiteral("anime/4"), {}, {{"Accept", "text/html"}}, false);
    QCOMPARE(withCast.status, 200);
    QVERIFY(withCast.header("Content-Type").startsWith("text/html"));
    const QString page = QString::fromUtf8(withCast.body);
    QVERIFY(page.contains(QLatin1String("anime-cast")));
    // Non-greedy, so each match stops at its own </article>; DotMatchesEverythingOption lets a
    // card span several lines.
    const auto cards = QRegularExpression(QStringLiteral("<article\\b[^>]*class=\"cast-card\"[^>]*>(.*?)</article>"),
                                          QRegularExpression::DotMatchesEverythingOption)
                           .globalMatch(page);
    int count = 0;
    for (auto it = cards; it.hasNext(); ++count) {
        const QString card = it.next().captured(0);
        // Each card opens a character id of 1 or more, written without leading zeros.
        QVERIFY(card.contains(QRegularExpression(QStringLiteral("data-cast-open=\"cast-character-[1-9]\\d*\""))));
        QVERIFY(card.contains(QLatin1String("class=\"cast-card__name\"")));
        QVERIFY(card.contains(QLatin1String("<strong")));
    }
    QVERIFY(count >= 3);

    // The JSON list is missing for this title, so the app falls back to the page.
    QCOMPARE(api(QStringLiteral("GET"), QStringLiteral("anime/4/characters")).status, 404);
    const Reply list = api(QStringLiteral("GET"), QStringLiteral("anime/3/characters"));
    QCOMPARE(list.status, 200);
    QVERIFY(list.json["data"]["characters"].size() >= 3);

    // Title 5's page has no cast section at all.
    const Reply withoutCast = send(QStringLiteral("GET"), QStringLiteral("anime/5"), {}, {}, false);
    QCOMPARE(withoutCast.status, 200);
    QVERIFY(!withoutCast.body.contains("anime-cast"));
}

// Artwork under uploads/ is served; each way of reaching outside it, and any missing file, gives
// 404.
void tst_Standin::servesArtworkAndNothingBesideIt_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("status");

    QTest::newRow("poster") << "uploads/posters/1.jpg" << 200;
    QTest::newRow("banner") << "uploads/banners/40.jpg" << 200;
    // Encoded dot segments that would climb out of uploads/.
    QTest::newRow("dot segments") << "uploads/%2e%2e/api-key" << 404;
    // Encoded slashes hiding a climb of two levels.
    QTest::newRow("encoded slashes") << "uploads/posters%2F..%2F..%2Fdemo-login.json" << 404;
    // A file whose name starts with a dot, inside uploads/ itself.
    QTest::newRow("hidden file") << "uploads/.setup.lock" << 404;
    QTest::newRow("missing") << "uploads/posters/999.jpg" << 404;
}

void tst_Standin::servesArtworkAndNothingBesideIt()
{
    QFETCH(QString, path);
    QFETCH(int, status);

    // Built from the encoded bytes in strict mode, so the escapes go out as written and are not
    // turned back into dots and slashes.
    QNetworkRequest request(QUrl::fromEncoded((m_base + path).toUtf8(), QUrl::StrictMode));
    request.setSslConfiguration(m_ssl);
    // A plain GET without key or token: artwork needs neither.
    const Reply reply = finish(m_network.get(request));
    QCOMPARE(reply.status, status);
    // A refusal must not leak a body that mentions a password.
    if (status == 200)
        QVERIFY(!QImage::fromData(reply.body).isNull());
    else
        QVERIFY(!reply.body.contains("password"));
}

void tst_Standin::ringsAndEndsACall()
{
    const QString token = signIn();
    // With no call ringing, data.call is a null JSONValue.
    QCOMPARE(api(QStringLiteral("GET"), QStringLiteral("mobile/calls/incoming"), JSONValue(), token).json["data"]["call"],
             JSONValue());

    // The ring route lies outside api/v1/ and takes the key but no token; its JSON body is sent
    // without a Content-Type.
    const Reply ring = send(QStringLiteral("POST"), QStringLiteral("standin/ring"), R"({"call_type": "video"})");
    QCOMPARE(ring.status, 200);
    const Reply incoming = api(QStringLiteral("GET"), QStringLiteral("mobile/calls/incoming"), JSONValue(), token);
    const JSONValue &call = incoming.json["data"]["call"];
    QVERIFY(call["id"].integer() >= 1);
    QCOMPARE(call["call_type"].string(), QStringLiteral("video"));
    QVERIFY(!call["username"].string().isEmpty());
    QVERIFY(call["caller_id"].integer() >= 1);

    // Ends the call by the id that the incoming call reported.
    const QString end = QStringLiteral("mobile/calls/%1/end").arg(call["id"].integer());
    QCOMPARE(api(QStringLiteral("POST"), end, JSONValue::object({}), token).status, 200);
    // Once ended, the call is no longer offered.
    QCOMPARE(api(QStringLiteral("GET"), QStringLiteral("mobile/calls/incoming"), JSONValue(), token).json["data"]["call"],
             JSONValue());
}

void tst_Standin::answersUnknownPathsInTheEnvelope()
{
    // An unknown path still answers in the envelope, with success false.
    const Reply unknown = api(QStringLiteral("GET"), QStringLiteral("no/such/thing"));
    QCOMPARE(unknown.status, 404);
    QCOMPARE(unknown.json["success"], JSONValue(false));
    // A known path with a method it does not take gives 405, not 404.
    const Reply wrongMethod = api(QStringLiteral("DELETE"), QStringLiteral("genres"));
    QCOMPARE(wrongMethod.status, 405);
    // Sent raw through send(), since api() could not encode a broken body.
    const Reply badJSON = send(QStringLiteral("POST"), QStringLiteral("api/v1/auth/login"), "{not json",
                               {{"Content-Type", "application/json"}});
    QCOMPARE(badJSON.status, 400);
    QCOMPARE(badJSON.json["success"], JSONValue(false));
}

// --- The catalog screen's filters

void tst_Standin::filtersByGenreSlug()
{
    // sort=name with limit=100 brings every tagged title onto one page.
    const Reply reply = api(QStringLiteral("GET"), QStringLiteral("anime?limit=100&genre=mecha&sort=name"));
    QCOMPARE(reply.status, 200);
    const JSONValue::Array items = reply.json["data"]["items"].items();
    QVERIFY(!items.isEmpty());
    for (const JSONValue &item : items) {
        bool tagged = false;
        // A title passes if any of its genres has that slug.
        for (const JSONValue &genre : item["genres"].items())
            tagged = tagged || genre["slug"].string() == QLatin1String("mecha");
        QVERIFY(tagged);
    }
}

// Each row is a filter that must give an empty result with a 200, not an error.
void tst_Standin::filtersThatMatchNothing_data()
{
    QTest::addColumn<QString>("query");
    QTest::newRow("year of letters") << "year=abcd";
    // A year with a sign and only three digits.
    QTest::newRow("year half typed with a sign") << "year=-202";
    // Five digits are not read as a year.
    QTest::newRow("year of five digits") << "year=20245";
    QTest::newRow("unknown genre") << "genre=no-such-genre";
    QTest::newRow("search of nothing known") << "search=%D1%8A%D1%8A%D1%8A";
}

void tst_Standin::filtersThatMatchNothing()
{
    QFETCH(QString, query);
    const Reply reply = api(QStringLiteral("GET"), QStringLiteral("anime?page=1&limit=24&sort=rating&") + query);
    QCOMPARE(reply.status, 200);
    QCOMPARE(reply.json["data"]["items"].size(), 0);
    // With nothing found there are 0 pages, not 1.
    QCOMPARE(reply.json["data"]["pagination"]["total_pages"].integer(), 0);
}

void tst_Standin::servesTheDemoLibrary()
{
    const QString token = signIn();
    const Reply profile = api(QStringLiteral("GET"), QStringLiteral("mobile/profile"), JSONValue(), token);
    QCOMPARE(profile.status, 200);
    QList<qint64> favorites;
    for (const JSONValue &id : profile.json["data"]["favorite_ids"].items())
        favorites.append(id.integer());
    // The exact ids and order of the demo account's favorites.
    QCOMPARE(favorites, (QList<qint64>{3, 8, 21, 999}));
    // One favorite is no longer in the catalog.
    QCOMPARE(api(QStringLiteral("GET"), QStringLiteral("anime/999")).status, 404);
    // The other three favorites are still in the catalog.
    for (qint64 id : {3, 8, 21})
        QCOMPARE(api(QStringLiteral("GET"), QStringLiteral("anime/%1").arg(id)).status, 200);
    // Titles watched on other devices, with their names and episodes.
    const QList<JSONValue> history = profile.json["data"]["history"].items();
    // Each history entry carries its title name and an episode of at least 1.
    QVERIFY(history.size() >= 3);
    for (const JSONValue &entry : history) {
        QVERIFY(entry["anime_id"].integer() > 0);
        QVERIFY(!entry["title_ru"].string().isEmpty());
        QVERIFY(entry["episode_number"].integer() >= 1);
    }
}

namespace {

// Ids in the order they came; a reply without items gives an empty list.
QList<qint64> idsOf(const Reply &reply)
{
    QList<qint64> ids;
    for (const JSONValue &item : reply.json["data"]["items"].items())
        ids.append(item["id"].integer());
    return ids;
}

} // namespace

void tst_Standin::pagesAConversationBetweenTheDemoAccounts()
{
    const QString demo = signIn();
    // The partner account signs in by username with the shared password.
    const QString partner = signIn(QStringLiteral("lisenok"));
    QVERIFY(!partner.isEmpty());
    const Reply list = api("GET", "mobile/messages", JSONValue(), demo);
    QCOMPARE(list.status, 200);
    // The demo account's first conversation must be with the partner account; value(0) yields a
    // null JSONValue when there is none.
    const JSONValue first = list.json["data"]["items"].items().value(0);
    QCOMPARE(first["partner_username"].string(), QStringLiteral("lisenok"));
    const QString path = QStringLiteral("mobile/messages/") + first["id"].string();

    // Both sides write; ids only grow.
    for (int i = 0; i < 4; ++i) {
        // i % 2 alternates the sender: the partner for i = 0 and 2, the demo account for i = 1 and
        // 3.
        const Reply sent = api("POST", path, JSONValue::object({{"content", QStringLiteral("номер %1").arg(i)}}), i % 2 ? demo : partner);
        QCOMPARE(sent.status, 200);
        QVERIFY(sent.json["data"]["message"]["id"].integer() >= 1);
    }
    const QList<qint64> all = idsOf(api("GET", path + "?limit=100", JSONValue(), demo));
    // The four just sent plus at least three from before.
    QVERIFY(all.size() >= 7);
    QVERIFY(std::is_sorted(all.begin(), all.end()));
    // limit=2 without a cursor gives the newest two, still oldest first: of 9 ids, those at
    // positions 7 and 8.
    QCOMPARE(idsOf(api("GET", path + "?limit=2", JSONValue(), demo)), all.mid(all.size() - 2));
    // before_id gives the two ids just before the one at position 3, which are those at positions
    // 1 and 2.
    QCOMPARE(idsOf(api("GET", path + "?limit=2&before_id=" + QString::number(all.at(3)), JSONValue(), demo)), all.mid(1, 2));
    // after_id gives every id after the one at position 4.
    QCOMPARE(idsOf(api("GET", path + "?limit=100&after_id=" + QString::number(all.at(4)), JSONValue(), demo)), all.mid(5));

    // The read mark clears the viewer's unread count.
    QVERIFY(api("GET", "mobile/messages", JSONValue(), demo).json["data"]["items"].items().value(0)["unread_count"].integer() >= 1);
    QCOMPARE(api("POST", path + "/read", JSONValue::object({}), demo).status, 200);
    QCOMPARE(api("GET", "mobile/messages", JSONValue(), demo).json["data"]["items"].items().value(0)["unread_count"].integer(), 0);

    // Strangers and empty messages are refused; creating finds the existing conversation.
    const qint64 conversation = first["id"].integer();
    // Creating a conversation with user 2 returns the existing one's id instead of a new one.
    QCOMPARE(api("POST", "mobile/messages/create", JSONValue::object({{"user_id", 2}}), demo).json["data"]["conversation_id"].integer(),
             conversation);
    // User 1 is refused with 422.
    QCOMPARE(api("POST", "mobile/messages/create", JSONValue::object({{"user_id", 1}}), demo).status, 422);
    // Content of only spaces counts as empty.
    QCOMPARE(api("POST", path, JSONValue::object({{"content", "  "}}), demo).status, 422);
    // The partner account opens a conversation with user 3, which the demo account may not read
    // (404).
    const qint64 other = api("POST", "mobile/messages/create", JSONValue::object({{"user_id", 3}}), partner).json["data"]["conversation_id"].integer();
    QVERIFY(other >= 1 && other != conversation);
    QCOMPARE(api("GET", QStringLiteral("mobile/messages/%1").arg(other), JSONValue(), demo).status, 404);
    // Without a token the conversation is refused.
    QCOMPARE(api("GET", path, JSONValue()).status, 401);
}

void tst_Standin::storesAndServesAttachments()
{
    const QString demo = signIn();
    // Uses the demo account's first conversation.
    const QString path = QStringLiteral("mobile/messages/")
        + api("GET", "mobile/messages", JSONValue(), demo).json["data"]["items"].items().value(0)["id"].string();
    // A 32x24 PNG built in memory.
    QImage picture(32, 24, QImage::Format_RGB32);
    picture.fill(Qt::magenta);
    QByteArray png;
    {
        QBuffer buffer(&png);
        QVERIFY(buffer.open(QIODevice::WriteOnly));
        QVERIFY(picture.save(&buffer, "PNG"));
    }
    // Posts a text content part and a file part with the given name and type to the conversation.
    const auto upload = [&](const QString &name, const QByteArray &type, const QByteArray &data) {
        auto *form = new QHttpMultiPart(QHttpMultiPart::FormDataType);
        QHttpPart content;
        content.setHeader(QNetworkRequest::ContentDispositionHeader, "form-data; name=\"content\"");
        content.setBody("кадр");
        QHttpPart file;
        file.setHeader(QNetworkRequest::ContentDispositionHeader, "form-data; name=\"file\"; filename=\"" + name.toUtf8() + "\"");
        file.setHeader(QNetworkRequest::ContentTypeHeader, type);
        file.setBody(data);
        form->append(content);
        form->append(file);
        QNetworkRequest request = this->request(QStringLiteral("api/v1/") + path);
        request.setRawHeader("X-API-Key", m_key.toUtf8());
        request.setRawHeader("Authorization", "Bearer " + demo.toUtf8());
        QNetworkReply *reply = m_network.post(request, form);
        // Parented to the reply, so the form is freed together with it.
        form->setParent(reply);
        return finish(reply);
    };
    const Reply sent = upload(QStringLiteral("kadr.png"), "image/png", png);
    QCOMPARE(sent.status, 200);
    const JSONValue message = sent.json["data"]["message"];
    QCOMPARE(message["content"].string(), QStringLiteral("кадр"));
    QCOMPARE(message["file_type"].string(), QStringLiteral("image/png"));
    QCOMPARE(message["file_name"].string(), QStringLiteral("kadr.png"));
    QVERIFY(message["file_path"].string().startsWith(QLatin1String("uploads/chat/")));
    // Served back as it came, without key or token.
    const Reply file = send("GET", message["file_path"].string(), {}, {}, false);
    QCOMPARE(file.status, 200);
    QCOMPARE(file.body, png);
    QCOMPARE(file.header("Content-Type"), QByteArray("image/png"));

    // Anything but a picture is stored as bytes, never as a page of this origin.
    const Reply page = upload(QStringLiteral("page.html"), "text/html", "<script>alert(1)</script>");
    QCOMPARE(page.status, 200);
    const QString stored = page.json["data"]["message"]["file_path"].string();
    QVERIFY(stored.endsWith(QLatin1String(".bin")));
    QCOMPARE(send("GET", stored, {}, {}, false).header("Content-Type"), QByteArray("application/octet-stream"));
}

void tst_Standin::keepsFriendshipsAndRequests()
{
    const QString demo = signIn();
    const QString partner = signIn(QStringLiteral("lisenok"));
    // Collects the username of each user in a JSON list.
    const auto usernames = [](const JSONValue &list) {
        QStringList names;
        for (const JSONValue &user : list.items())
            names.append(user["username"].string());
        return names;
    };
    QVERIFY(usernames(api("GET", "friends", JSONValue(), demo).json["data"]["friends"]).contains(QStringLiteral("lisenok")));
    // Friendship holds on both sides.
    QVERIFY(usernames(api("GET", "friends", JSONValue(), partner).json["data"]["friends"]).contains(QStringLiteral("demo")));
    const Reply requests = api("GET", "friends/requests", JSONValue(), demo);
    // The third account starts with a request to the demo account.
    QVERIFY(usernames(requests.json["data"]["incoming"]).contains(QStringLiteral("nochnaya_sova")));
    QVERIFY(requests.json["data"]["outgoing"].isArray());

    // An upper-case query finds the lower-case username, so search ignores letter case.
    const JSONValue found = api("GET", "friends/search?q=SOVA", JSONValue(), demo).json["data"]["users"].items().value(0);
    QCOMPARE(found["username"].string(), QStringLiteral("nochnaya_sova"));
    QCOMPARE(found["friendship_status"].string(), QStringLiteral("pending"));
    // The id is read as text and put into the route paths below.
    const QString sova = found["id"].string();
    QCOMPARE(api("POST", "friends/accept/" + sova, JSONValue::object({}), demo).status, 200);
    QVERIFY(usernames(api("GET", "friends", JSONValue(), demo).json["data"]["friends"]).contains(QStringLiteral("nochnaya_sova")));
    QCOMPARE(api("GET", "friends/search?q=sova", JSONValue(), demo).json["data"]["users"].items().value(0)["friendship_status"].string(),
             QStringLiteral("accepted"));
    // Accepting again gives 404: no request is left.
    QCOMPARE(api("POST", "friends/accept/" + sova, JSONValue::object({}), demo).status, 404);
    QCOMPARE(api("POST", "friends/remove/" + sova, JSONValue::object({}), demo).status, 200);
    QVERIFY(!usernames(api("GET", "friends", JSONValue(), demo).json["data"]["friends"]).contains(QStringLiteral("nochnaya_sova")));
    // A new request, seen from both sides, then withdrawn.
    QCOMPARE(api("POST", "friends/add/" + sova, JSONValue::object({}), demo).status, 200);
    // A second request to the same user is refused with 422.
    QCOMPARE(api("POST", "friends/add/" + sova, JSONValue::object({}), demo).status, 422);
    QVERIFY(usernames(api("GET", "friends/requests", JSONValue(), demo).json["data"]["outgoing"]).contains(QStringLiteral("nochnaya_sova")));
    // remove also withdraws a pending outgoing request, leaving the list empty.
    QCOMPARE(api("POST", "friends/remove/" + sova, JSONValue::object({}), demo).status, 200);
    QVERIFY(api("GET", "friends/requests", JSONValue(), demo).json["data"]["outgoing"].items().isEmpty());
    // User 1 cannot be added (404).
    QCOMPARE(api("POST", "friends/add/1", JSONValue::object({}), demo).status, 404);
    QCOMPARE(api("GET", "friends", JSONValue()).status, 401);
}

void tst_Standin::joinsAndLeavesClubs()
{
    // The club list needs no token; joined is false for a guest.
    const Reply guest = api(QStringLiteral("GET"), QStringLiteral("mobile/communities"));
    QCOMPARE(guest.status, 200);
    const JSONValue::Array clubs = guest.json["data"]["items"].items();
    QVERIFY(clubs.size() >= 3);
    // The first club is the one with the slug "genre-fantasy".
    QCOMPARE(clubs[0]["slug"].string(), QStringLiteral("genre-fantasy"));
    QVERIFY(!clubs[1]["joined"].boolean());
    QCOMPARE(api(QStringLiteral("POST"), QStringLiteral("mobile/communities/2/join"), JSONValue::object({})).status, 401);

    const QString token = signIn();
    // Reads the second club's member count before joining, to check the +1 below.
    const int members = int(clubs[1]["members"].integer());
    QCOMPARE(api(QStringLiteral("POST"), QStringLiteral("mobile/communities/2/join"), JSONValue::object({}), token).status, 200);
    // Reads index 1 again, which assumes the order of the list stays the same.
    JSONValue club = api(QStringLiteral("GET"), QStringLiteral("mobile/communities"), JSONValue(), token).json["data"]["items"].items()[1];
    QVERIFY(club["joined"].boolean());
    QCOMPARE(int(club["members"].integer()), members + 1);
    // The same request leaves.
    QCOMPARE(api(QStringLiteral("POST"), QStringLiteral("mobile/communities/2/join"), JSONValue::object({}), token).status, 200);
    club = api(QStringLiteral("GET"), QStringLiteral("mobile/communities"), JSONValue(), token).json["data"]["items"].items()[1];
    QVERIFY(!club["joined"].boolean());
    // An unknown club gives 404.
    QCOMPARE(api(QStringLiteral("POST"), QStringLiteral("mobile/communities/99/join"), JSONValue::object({}), token).status, 404);
}

void tst_Standin::keepsCommentsWithRepliesAndLikes()
{
    // Pages of the long discussion.
    const Reply first = api(QStringLiteral("GET"), QStringLiteral("comments/anime/2?page=1&limit=50"));
    QCOMPARE(first.status, 200);
    QCOMPARE(first.json["data"]["items"].items().size(), 50);
    // Title 2 has 57 comments: 50 on the first page and 7 on the second, so 2 pages.
    QCOMPARE(first.json["data"]["pagination"]["total_pages"].integer(), 2);
    const Reply second = api(QStringLiteral("GET"), QStringLiteral("comments/anime/2?page=2&limit=50"));
    QCOMPARE(second.json["data"]["items"].items().size(), 7);

    // A spoiler and a reply on the first title.
    const JSONValue::Array seeded =
        api(QStringLiteral("GET"), QStringLiteral("comments/anime/1?page=1&limit=50")).json["data"]["items"].items();
    QVERIFY(std::any_of(seeded.cbegin(), seeded.cend(), [](const JSONValue &c) { return c["is_spoiler"].boolean(); }));
    QVERIFY(std::any_of(seeded.cbegin(), seeded.cend(), [](const JSONValue &c) { return c["parent_id"].integer() > 0; }));

    const QString token = signIn();
    // Padded content, marked as a spoiler, replying to comment 1.
    const JSONValue comment = JSONValue::object({{QStringLiteral("anime_id"), 1},
                                                 {QStringLiteral("content"), QStringLiteral("  ответ  ")},
                                                 {QStringLiteral("is_spoiler"), true},
                                                 {QStringLiteral("parent_id"), 1}});
    // Posting without a token is refused.
    QCOMPARE(api(QStringLiteral("POST"), QStringLiteral("comments"), comment).status, 401);
    const Reply written = api(QStringLiteral("POST"), QStringLiteral("comments"), comment, token);
    QCOMPARE(written.status, 200);
    const qint64 id = written.json["data"]["id"].integer();
    // The content comes back as sent, spaces included.
    QCOMPARE(written.json["data"]["content"].string(), QStringLiteral("  ответ  "));
    QCOMPARE(written.json["data"]["parent_id"].integer(), 1);
    QVERIFY(written.json["data"]["is_spoiler"].boolean());
    // Content of only spaces and a newline counts as blank.
    const JSONValue blank = JSONValue::object({{QStringLiteral("anime_id"), 1}, {QStringLiteral("content"), QStringLiteral(" \n ")}});
    QCOMPARE(api(QStringLiteral("POST"), QStringLiteral("comments"), blank, token).status, 422);
    // A reply to a comment that does not exist gives 404.
    const JSONValue orphan = JSONValue::object(
        {{QStringLiteral("anime_id"), 1}, {QStringLiteral("content"), QStringLiteral("x")}, {QStringLiteral("parent_id"), 9999}});
    QCOMPARE(api(QStringLiteral("POST"), QStringLiteral("comments"), orphan, token).status, 404);

    // A like, and the same request takes it back.
    const QString like = QStringLiteral("comments/%1/like").arg(id);
    QCOMPARE(api(QStringLiteral("POST"), like, JSONValue::object({}), token).json["data"]["likes_count"].integer(), 1);
    QCOMPARE(api(QStringLiteral("POST"), like, JSONValue::object({}), token).json["data"]["likes_count"].integer(), 0);

    // Only the author deletes.
    const QString other = signIn(QStringLiteral("lisenok"));
    // Another user is refused with 403; the author's delete succeeds, and deleting again finds
    // nothing (404).
    QCOMPARE(api(QStringLiteral("DELETE"), QStringLiteral("comments/%1").arg(id), JSONValue(), other).status, 403);
    QCOMPARE(api(QStringLiteral("DELETE"), QStringLiteral("comments/%1").arg(id), JSONValue(), token).status, 200);
    QCOMPARE(api(QStringLiteral("DELETE"), QStringLiteral("comments/%1").arg(id), JSONValue(), token).status, 404);
}

// Runs the tests under a QCoreApplication; nothing here needs a GUI application.
QTEST_GUILESS_MAIN(tst_Standin)
#include "tst_Standin.moc"
