// The profile tab's model over a real store: the header, the figures and the achievements as
// the store changes, the two settings, the version line, pull to refresh and the sign-out
// that outlives the screen.

#include "Data/AppSettings.h"
#include "Features/Profile/ProfileModel.h"

#include "Support/Awaited.h"
#include "Support/StoreFixture.h"

#include <QSignalSpy>
#include <QTest>

namespace {

// Drives a ProfileModel wired to a store built by the fixture and to an AppSettings file in the
// fixture's folder, and checks what it reports as the store, the session and the settings change.
// Each test calls makeModel first, which picks a guest or a saved session before the model is
// attached, then changes the store or the settings and reads the model's properties and signal
// counts. The model keeps raw pointers to the store and the settings, so cleanup destroys it
// before either. The version test calls the static helper on parsed JSON alone, and the site-link
// test builds its own store over a chosen base URL.
JSONValue parsed(const QByteArray &json)
{
    return JSONValue::decode(json).value_or(JSONValue());
}

// Encodes a saved session with the token "tok" and the given user; the encode result is
// dereferenced unchecked, so the user must encode. The logout test expects this same token in its
// Authorization header.
QByteArray sessionOf(const QByteArray &user)
{
    return *AccountSession{QStringLiteral("tok"), parsed(user)}.encode();
}

} // namespace

class tst_ProfileModel : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void guest();
    void signedInBeforeTheProfileArrives();
    void figures_data();
    void figures();
    void achievements_data();
    void achievements();
    void headerFollowsTheSession();
    void appearance_data();
    void appearance();
    void autoNext();
    void version_data();
    void version();
    void refreshWhileSignedOut();
    void siteLink_data();
    void siteLink();
    void logoutOutlivesTheModel();

private:
    void makeModel(const QByteArray &user);

    // Owned per test; the model points into m_store and m_settings, and the fixture owns the
    // folder and server they use, which sets the order cleanup drops them in.
    std::unique_ptr<StoreFixture> m_fx;
    std::unique_ptr<ExposedStore> m_store;
    std::unique_ptr<AppSettings> m_settings;
    std::unique_ptr<ProfileModel> m_model;
};

void tst_ProfileModel::init()
{
    // A fresh fixture per test gives each test its own folder and server, so settings.ini never
    // carries over between data rows.
    m_fx = std::make_unique<StoreFixture>();
    m_settings = std::make_unique<AppSettings>(m_fx->dir.filePath(QStringLiteral("settings.ini")));
}

void tst_ProfileModel::cleanup()
{
    // The model goes first because it holds raw pointers to the store and settings.
    m_model.reset();
    m_store.reset();
    m_settings.reset();
    m_fx.reset();
}

void tst_ProfileModel::makeModel(const QByteArray &user)
{
    // An empty user means no saved session, which is the guest state; any other user is wrapped by
    // sessionOf.
    m_store = m_fx->makeStore(user.isEmpty() ? std::nullopt : std::optional(sessionOf(user)));
    m_model = std::make_unique<ProfileModel>();
    m_model->setStore(m_store.get());
    m_model->setSettings(m_settings.get());
}

void tst_ProfileModel::guest()
{
    makeModel(QByteArray());
    QVERIFY(!m_model->signedIn());
    QCOMPARE(m_model->username(), QString());
    QVERIFY(!m_model->showsAchievements());
    // The site link does not depend on the session: a guest still gets the test server's base URL.
    QCOMPARE(m_model->siteURL(), m_fx->server.baseURL());
}

void tst_ProfileModel::signedInBeforeTheProfileArrives()
{
    makeModel(R"({"id":42,"username":"Аня","email":"a@b.c","avatar":"/u/a.jpg"})");
    // Only favourite IDs are set and no profile, so favoriteCount reads 3 from the store while
    // watched and friends stay at 0 and achievements stay hidden.
    m_store->setFavoriteIDs({3, 5, 8});
    QVERIFY(m_model->signedIn());
    QCOMPARE(m_model->username(), QStringLiteral("Аня"));
    QCOMPARE(m_model->email(), QStringLiteral("a@b.c"));
    QCOMPARE(m_model->avatarPath(), QStringLiteral("/u/a.jpg"));
    QCOMPARE(m_model->favoriteCount(), 3);
    QCOMPARE(m_model->watchedCount(), 0);
    QCOMPARE(m_model->friendsCount(), 0);
    QVERIFY(!m_model->showsAchievements());
}

void tst_ProfileModel::figures_data()
{
    QTest::addColumn<QByteArray>("stats");
    QTest::addColumn<qint64>("watched");
    QTest::addColumn<qint64>("friends");
    // Each row is the value of "stats": fractions are cut toward zero (12.9 gives 12, -2.7 gives
    // -2), and text that is not a whole number, a missing key or a non-object each give 0.
    QTest::newRow("numbers") << QByteArray(R"({"total_episodes":12,"friends":3})") << qint64(12) << qint64(3);
    QTest::newRow("whole numbers as text") << QByteArray(R"({"total_episodes":"12","friends":"7"})") << qint64(12) << qint64(7);
    QTest::newRow("fractions cut toward zero") << QByteArray(R"({"total_episodes":12.9,"friends":-2.7})") << qint64(12) << qint64(-2);
    QTest::newRow("text that is no number") << QByteArray(R"({"total_episodes":"12 серий","friends":"много"})") << qint64(0) << qint64(0);
    QTest::newRow("missing") << QByteArray(R"({})") << qint64(0) << qint64(0);
    QTest::newRow("stats not an object") << QByteArray(R"([1,2])") << qint64(0) << qint64(0);
}

void tst_ProfileModel::figures()
{
    QFETCH(QByteArray, stats);
    QFETCH(qint64, watched);
    QFETCH(qint64, friends);
    makeModel(R"({"id":42})");
    QSignalSpy changed(m_model.get(), &ProfileModel::figuresChanged);
    // The row's value is spliced in as the profile's stats object.
    m_store->setProfile(parsed(R"({"stats":)" + stats + "}"));
    QCOMPARE(m_model->watchedCount(), watched);
    QCOMPARE(m_model->friendsCount(), friends);
    // The figures start at 0, so figuresChanged fires once only when a row moves one of them off
    // 0; rows that read 0 and 0 expect no signal.
    QCOMPARE(changed.size(), watched || friends ? 1 : 0);
}

void tst_ProfileModel::achievements_data()
{
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<bool>("shown");
    QTest::addColumn<QStringList>("titles");
    // Titles are kept as given, markup included, and an id written as the text "2" still counts.
    QTest::newRow("two") << QByteArray(R"([{"achievement_id":1,"title":"Первый","message":"м1"},{"achievement_id":"2","title":"<b>Второй</b>"}])")
                         << true << QStringList{"Первый", "<b>Второй</b>"};
    // Ids of 0, below 0 or missing drop their rows, yet a non-empty array still shows the section
    // header.
    QTest::newRow("invalid ids: header, no rows")
        << QByteArray(R"([{"achievement_id":0,"title":"a"},{"achievement_id":-3,"title":"b"},{"title":"c"}])") << true << QStringList{};
    QTest::newRow("repeated id: the first") << QByteArray(R"([{"achievement_id":4,"title":"a"},{"achievement_id":4,"title":"b"}])")
                                            << true << QStringList{"a"};
    // Only an empty array or a value that is not an array hides the section.
    QTest::newRow("empty array") << QByteArray("[]") << false << QStringList{};
    QTest::newRow("not an array") << QByteArray(R"({"achievement_id":1,"title":"a"})") << false << QStringList{};
}

void tst_ProfileModel::achievements()
{
    QFETCH(QByteArray, value);
    QFETCH(bool, shown);
    QFETCH(QStringList, titles);
    makeModel(R"({"id":42})");
    m_store->setProfile(parsed(R"({"achievements":)" + value + "}"));
    QCOMPARE(m_model->showsAchievements(), shown);
    QStringList listed;
    // Each achievement row is a map; only its title is compared.
    for (const QVariant &row : m_model->achievements())
        listed << row.toMap().value("title").toString();
    QCOMPARE(listed, titles);
}

void tst_ProfileModel::headerFollowsTheSession()
{
    makeModel(R"({"id":42,"username":"Аня"})");
    m_store->setProfile(parsed(R"({"stats":{"total_episodes":5}})"));
    QSignalSpy account(m_model.get(), &ProfileModel::accountChanged);
    QSignalSpy figures(m_model.get(), &ProfileModel::figuresChanged);
    // A new session for the same id replaces the header fields and emits accountChanged once.
    m_store->setSession(AccountSession{"tok", parsed(R"({"id":42,"username":"Новая","email":"n@b","avatar":"/n.jpg"})")});
    QCOMPARE(account.size(), 1);
    QCOMPARE(m_model->username(), QStringLiteral("Новая"));
    QCOMPARE(m_model->avatarPath(), QStringLiteral("/n.jpg"));
    // The figures stay until the profile itself is replaced.
    QCOMPARE(figures.size(), 0);
    QCOMPARE(m_model->watchedCount(), 5);
    // Setting the current session again changes nothing, so no second accountChanged.
    m_store->setSession(m_store->session());
    QCOMPARE(account.size(), 1);
}

void tst_ProfileModel::appearance_data()
{
    QTest::addColumn<QString>("stored");
    QTest::addColumn<int>("index");
    // The stored names map to picker indices 0, 1 and 2; any other name gives -1, no selection.
    QTest::newRow("dark") << "dark" << 0;
    QTest::newRow("light") << "light" << 1;
    QTest::newRow("system") << "system" << 2;
    QTest::newRow("unknown marks nothing") << "sepia" << -1;
}

void tst_ProfileModel::appearance()
{
    QFETCH(QString, stored);
    QFETCH(int, index);
    makeModel(QByteArray());
    m_settings->setAppearance(stored);
    QCOMPARE(m_model->appearanceIndex(), index);
    QSignalSpy changed(m_model.get(), &ProfileModel::appearanceIndexChanged);
    // Index 1 writes "light"; the change signal fires only when the stored value was something
    // else, so the light row expects none.
    m_model->setAppearanceIndex(1);
    QCOMPARE(m_settings->appearance(), QStringLiteral("light"));
    QCOMPARE(changed.size(), stored == "light" ? 0 : 1);
    // Kept on disk at once.
    QCOMPARE(AppSettings(m_fx->dir.filePath(QStringLiteral("settings.ini"))).appearance(), QStringLiteral("light"));
    // An index outside 0 to 2 is ignored and the stored value stays.
    m_model->setAppearanceIndex(7);
    QCOMPARE(m_settings->appearance(), QStringLiteral("light"));
}

void tst_ProfileModel::autoNext()
{
    makeModel(QByteArray());
    // Auto-next reads true on a fresh settings file.
    QVERIFY(m_model->autoNext());
    QSignalSpy changed(m_model.get(), &ProfileModel::autoNextChanged);
    m_model->setAutoNext(false);
    QVERIFY(!m_settings->autoNext());
    QCOMPARE(changed.size(), 1);
    // A second AppSettings over the same file reads false, so the write reached disk at once.
    QVERIFY(!AppSettings(m_fx->dir.filePath(QStringLiteral("settings.ini"))).autoNext());
}

void tst_ProfileModel::version_data()
{
    QTest::addColumn<QByteArray>("info");
    QTest::addColumn<QString>("version");
    // Only a text value under the bundle short version key is used; missing, numeric or null
    // values all give "1.0".
    QTest::newRow("text") << QByteArray(R"({"CFBundleShortVersionString":"2.3"})") << "2.3";
    QTest::newRow("missing") << QByteArray("{}") << "1.0";
    QTest::newRow("a number") << QByteArray(R"({"CFBundleShortVersionString":2.3})") << "1.0";
    QTest::newRow("null") << QByteArray(R"({"CFBundleShortVersionString":null})") << "1.0";
}

void tst_ProfileModel::version()
{
    QFETCH(QByteArray, info);
    QFETCH(QString, version);
    QCOMPARE(ProfileModel::versionOf(parsed(info)), version);
}

void tst_ProfileModel::refreshWhileSignedOut()
{
    makeModel(QByteArray());
    // With no session the refresh sends nothing; QTRY_VERIFY spins the event loop until refreshing
    // is false, and by then the server must have seen no request.
    m_model->refresh();
    QTRY_VERIFY(!m_model->refreshing());
    QCOMPARE(m_fx->server.requests().size(), 0);
}

void tst_ProfileModel::siteLink_data()
{
    QTest::addColumn<QUrl>("base");
    QTest::addColumn<bool>("opened");
    QTest::newRow("https") << QUrl("https://mivora.example/") << true;
    QTest::newRow("plain http") << QUrl("http://mivora.example/") << false;
    QTest::newRow("no host") << QUrl("https:///path") << false;
    QTest::newRow("another scheme") << QUrl("file:///etc/passwd") << false;
}

void tst_ProfileModel::siteLink()
{
    QFETCH(QUrl, base);
    QFETCH(bool, opened);
    // The store is built here over the row's base URL, an in-memory keychain and the fixture's
    // folder, so the fixture's server plays no part.
    ExposedStore store(APIClient(APIConfiguration{base, "key"}), std::make_shared<MemoryKeychain>(), m_fx->dir.path());
    ProfileModel model;
    model.setStore(&store);
    QList<QUrl> urls;
    // The opener records URLs instead of opening them.
    model.setOpener([&urls](const QUrl &url) { urls << url; });
    model.openSite();
    // Only an https URL with a host is opened, passed on unchanged; the http, hostless and
    // other-scheme rows open nothing.
    QCOMPARE(urls, opened ? QList<QUrl>{base} : QList<QUrl>{});
}

void tst_ProfileModel::logoutOutlivesTheModel()
{
    // The logout endpoint answers 200 with a null payload.
    m_fx->server.route("POST", "/api/v1/auth/logout", TestServer::json(200, envelope("null")));
    makeModel(R"({"id":42,"username":"Аня"})");
    QSignalSpy revision(m_store.get(), &AppStore::accountRevisionChanged);
    // logout clears the session and bumps the account revision before it returns; the request
    // itself goes out later.
    m_model->logout();
    // The screen goes with the rebuild; the sign-out goes on.
    QCOMPARE(revision.size(), 1);
    QVERIFY(!m_store->session());
    m_model.reset();
    // The request still goes out after the model is destroyed, carrying the token from sessionOf.
    QTRY_COMPARE(m_fx->requestsTo("auth/logout").size(), 1);
    QCOMPARE(m_fx->requestsTo("auth/logout")[0].header("Authorization"), QByteArray("Bearer tok"));
}

QTEST_MAIN(tst_ProfileModel)
#include "tst_ProfileModel.moc"
