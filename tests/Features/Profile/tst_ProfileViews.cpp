// The profile tab, its editing sheet and the connection checks in QML inside the root view,
// over a real store on the HTTPS test server: the guest and signed-in layouts, the links, the
// settings, the sign-out with its confirmation, a save from the sheet and a run of the checks
// with its shared report.

#include "App/RootViewHarness.h"
#include "Data/AppSettings.h"
#include "Playback/DownloadStore.h"
#include "UI/PlayerEnvironment.h"

#include "Support/FakePlayerEngine.h"
#include "Support/HeldKeychain.h"
#include "Support/OraPalette.h"
#include "Support/SceneRest.h"
#include "Support/TestPaths.h"
#include "Support/ManualClock.h"
#include "Support/ScriptedDownloadSession.h"
#include "Support/StoreFixture.h"

#include <QClipboard>
#include <QDir>
#include <QImage>
#include <QGuiApplication>
#include <QLocale>
#include <QTemporaryDir>
#include <QTest>
#include <QtQml/QQmlExtensionPlugin>

// Starts the whole root view over a fixture store and a player environment built from a fake
// engine, a manual clock and scripted downloads, opens the profile tab, and drives it with mouse
// clicks, key presses and direct property writes while checking items found by object name. The
// three plugin imports register the statically linked QML modules the view loads. start or show
// must run before any lookup; show also moves to the profile tab and waits for it. Before each
// click or position read the helpers grab a frame so the scene is laid out. Some tests read pixels
// and colours from grabbed frames and save screenshots under the build folder's smoke directory.
Q_IMPORT_QML_PLUGIN(Mivora_UIPlugin)
Q_IMPORT_QML_PLUGIN(Mivora_FeaturesPlugin)
Q_IMPORT_QML_PLUGIN(Mivora_AppPlugin)

namespace {

QPoint centre(QQuickItem *item)
{
    // Maps the item's middle into scene coordinates, truncated to whole pixels, for QTest mouse
    // clicks.
    return item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint();
}

bool shows(QQuickItem *item)
{
    // A missing item counts as not shown; isVisible is also false when any ancestor is hidden.
    if (!item || !item->isVisible())
        return false;
    return true;
}

QByteArray sessionOf(const QByteArray &user)
{
    // Same session encoding as the model test, but the user JSON is dereferenced straight from
    // decode, so it must be valid.
    return *AccountSession{QStringLiteral("tok"), *JSONValue::decode(user)}.encode();
}

void typeText(QWindow *window, const char *text)
{
    // Sends one key click per byte, so only single-byte characters type as intended.
    for (const char *c = text; *c; ++c)
        QTest::keyClick(window, *c);
}

// The username carries markup so tests can check it is shown as plain text; the avatar is empty.
const QByteArray kUser = R"({"id":42,"username":"Аня <b>","email":"a@b.c","avatar":""})";

} // namespace

class tst_ProfileViews : public QObject
{
    Q_OBJECT

private slots:
    // A Russian locale for the whole run, since the expected labels and messages are the app's
    // Russian texts.
    void initTestCase() { QLocale::setDefault(QLocale(QLocale::Russian, QLocale::Russia)); }
    void init();
    void cleanup();

    void guestLayout();
    void signedInLayout();
    void linksPushTheirScreens_data();
    void linksPushTheirScreens();
    void settingsChangeAtOnce();
    void signOutAsksFirst();
    void editingSavesAndCloses();
    void connectionChecksAndShare();
    void avatarPickerPicksAFile();
    void lateSavedSessionShowsTheAccount();
    void medalsStandInTheirRows();
    void appearancePickerIsReadable_data();
    void appearancePickerIsReadable();

private:
    void start(bool signedIn);
    void show(std::unique_ptr<ExposedStore> store);
    void click(const QString &name);
    // Looks up items by object name through the harness; an absent name gives null, which shows
    // treats as hidden.
    QQuickItem *item(const QString &name) const { return m_view.item(name); }
    QQuickItem *stack() const { return item(QStringLiteral("stack-4")); }
    QQuickItem *scroller() const { return item(QStringLiteral("profile-scroll")); }
    // Scrolls the profile so that `name` is on screen.
    void reveal(const QString &name);

    // Owned per test and released in cleanup; the view and the environment refer to the store,
    // settings and downloads by pointer.
    std::unique_ptr<StoreFixture> m_fx;
    std::unique_ptr<ExposedStore> m_store;
    std::unique_ptr<QTemporaryDir> m_settingsDir;
    std::unique_ptr<AppSettings> m_settings;
    std::unique_ptr<DownloadStore> m_downloads;
    ManualClock m_clock;
    std::unique_ptr<PlayerEnvironment> m_environment;
    RootViewHarness m_view;
};

void tst_ProfileViews::init()
{
    m_fx = std::make_unique<StoreFixture>();
    // Settings and downloads live in their own temporary folder, apart from the fixture's.
    m_settingsDir = std::make_unique<QTemporaryDir>();
    m_settings = std::make_unique<AppSettings>(m_settingsDir->filePath(QStringLiteral("settings.ini")));
    m_downloads = std::make_unique<DownloadStore>(std::make_unique<ScriptedDownloadSession>(),
                                                  m_settingsDir->filePath(QStringLiteral("downloads.ini")));
}

void tst_ProfileViews::cleanup()
{
    // The view stops first, since its QML binds to the environment, downloads and store that are
    // destroyed after it.
    m_view.stop();
    m_environment.reset();
    m_downloads.reset();
    m_store.reset();
    m_settings.reset();
    m_fx.reset();
}

void tst_ProfileViews::start(bool signedIn)
{
    // Signed in means the keychain starts with the kUser session.
    show(m_fx->makeStore(signedIn ? std::optional(sessionOf(kUser)) : std::nullopt));
}

void tst_ProfileViews::show(std::unique_ptr<ExposedStore> store)
{
    m_store = std::move(store);
    PlayerEnvironment::Services services;
    services.store = m_store.get();
    services.settings = m_settings.get();
    services.clock = &m_clock;
    services.downloads = m_downloads.get();
    // Each engine the environment asks for is a fake one.
    services.makeEngine = []() -> std::unique_ptr<PlayerEngine> { return std::make_unique<FakePlayerEngine>(); };
    m_environment = std::make_unique<PlayerEnvironment>(std::move(services));
    // A failed start reports the harness's error text.
    QVERIFY2(m_view.start(*m_store, m_environment.get()), qPrintable(m_view.error));
    // Clicks tab-4 and waits until the profile root is visible, so every test starts on the
    // profile tab.
    QTest::mouseClick(m_view.window.get(), Qt::LeftButton, {}, centre(item(QStringLiteral("tab-4"))));
    QTRY_VERIFY(shows(item(QStringLiteral("profile-root"))));
}

void tst_ProfileViews::reveal(const QString &name)
{
    // Grabbing a frame lays out the scene, so the target's position and the content height are
    // current.
    m_view.window->grabWindow();
    QQuickItem *target = item(name);
    QVERIFY2(target, qPrintable(name));
    QQuickItem *flick = scroller();
    auto *content = flick->property("contentItem").value<QQuickItem *>();
    // The target's top in content coordinates; contentY then centres it, clamped to
    // 0..contentHeight-height. For a top at 900 in a 600-high view over 1200 of content, 900-300
    // gives 600, which equals the limit.
    const qreal top = target->mapToItem(content, QPointF()).y();
    const qreal limit = std::max<qreal>(0, flick->property("contentHeight").toReal() - flick->height());
    flick->setProperty("contentY", std::clamp<qreal>(top - flick->height() / 2, 0, limit));
    // A second frame lays out at the new scroll position before the caller clicks.
    m_view.window->grabWindow();
}

void tst_ProfileViews::click(const QString &name)
{
    m_view.window->grabWindow(); // lays out what changed since the last frame
    QQuickItem *target = item(name);
    // Fails with the name when the target is missing or hidden, instead of clicking empty space.
    QVERIFY2(shows(target), qPrintable(name));
    QTest::mouseClick(m_view.window.get(), Qt::LeftButton, {}, centre(target));
}

void tst_ProfileViews::guestLayout()
{
    start(false);
    // Account sections stay hidden for a guest while the guest, settings and about blocks show.
    for (const char *hidden : {"profile-account", "profile-activity", "profile-achievements", "profile-sign-out"})
        QVERIFY2(!shows(item(QString::fromLatin1(hidden))), hidden);
    for (const char *shown : {"profile-guest", "profile-settings", "profile-about"})
        QVERIFY2(shows(item(QString::fromLatin1(shown))), shown);
    QVERIFY(item(QStringLiteral("profile-sign-in"))->height() >= 260);
    // The sign-in button is searched for under the guest block only.
    QQuickItem *signIn = findItem(item(QStringLiteral("profile-guest")), QStringLiteral("sign-in"));
    QVERIFY(shows(signIn));
    m_view.window->grabWindow();
    QTest::mouseClick(m_view.window.get(), Qt::LeftButton, {}, centre(signIn));
    // The click is checked through the store's showAuthentication flag.
    QVERIFY(m_store->showAuthentication());
}

void tst_ProfileViews::signedInLayout()
{
    start(true);
    m_store->setFavoriteIDs({1, 2});
    // Total episodes arrive as text and one achievement has id 0, so the view must show 14 and
    // give that achievement no row.
    m_store->setProfile(*JSONValue::decode(R"({"stats":{"total_episodes":"14","friends":3},
        "achievements":[{"achievement_id":7,"title":"<i>Марафон</i>","message":"10 серий"},{"achievement_id":0,"title":"нет"}]})"));
    QVERIFY(shows(item(QStringLiteral("profile-account"))));
    QVERIFY(!shows(item(QStringLiteral("profile-guest"))));
    QCOMPARE(item(QStringLiteral("profile-username"))->property("text").toString(), QStringLiteral("Аня <b>"));
    // The username's markup stays visible because the label uses plain text format.
    QCOMPARE(item(QStringLiteral("profile-username"))->property("textFormat").toInt(), int(Qt::PlainText));
    QCOMPARE(item(QStringLiteral("profile-email"))->property("text").toString(), QStringLiteral("a@b.c"));
    QCOMPARE(item(QStringLiteral("stat-favorites-value"))->property("text").toString(), QStringLiteral("2"));
    QCOMPARE(item(QStringLiteral("stat-watched-value"))->property("text").toString(), QStringLiteral("14"));
    QCOMPARE(item(QStringLiteral("stat-friends-value"))->property("text").toString(), QStringLiteral("3"));
    QVERIFY(shows(item(QStringLiteral("profile-achievements"))));
    QVERIFY(item(QStringLiteral("achievement-7")));
    QVERIFY(!item(QStringLiteral("achievement-0")));
    QVERIFY(shows(item(QStringLiteral("profile-sign-out"))));
    QCOMPARE(item(QStringLiteral("profile-version"))->property("value").toString(), QStringLiteral("1.0"));
}

void tst_ProfileViews::linksPushTheirScreens_data()
{
    QTest::addColumn<QString>("link");
    QTest::addColumn<QString>("screen");
    // Each row pairs a link's object name with the screen it pushes.
    QTest::newRow("history") << "profile-history-link" << "history-view";
    QTest::newRow("friends") << "profile-friends-link" << "friends-view";
    QTest::newRow("notifications") << "profile-notifications-link" << "notifications-view";
    QTest::newRow("invitations") << "profile-invitations-link" << "invitations-view";
    QTest::newRow("downloads") << "profile-downloads-link" << "downloads-view";
    QTest::newRow("connection") << "profile-connection-link" << "connection-view";
}

void tst_ProfileViews::linksPushTheirScreens()
{
    QFETCH(QString, link);
    QFETCH(QString, screen);
    start(true);
    // The link may sit below the fold, so it is scrolled into view before the click.
    reveal(link);
    click(link);
    QTRY_VERIFY(item(screen));
    // Waits for the push transition to end before reading the depth; one pushed screen over the
    // profile gives 2.
    QTRY_VERIFY(!stack()->property("busy").toBool());
    QCOMPARE(stack()->property("depth").toInt(), 2);
    // Back pops to the profile alone.
    click(QStringLiteral("nav-back"));
    QTRY_COMPARE(stack()->property("depth").toInt(), 1);
}

void tst_ProfileViews::settingsChangeAtOnce()
{
    // An unknown stored value before start, so the picker opens with no selection and empty text.
    m_settings->setAppearance(QStringLiteral("sepia"));
    start(false);
    QQuickItem *picker = item(QStringLiteral("profile-appearance"));
    QCOMPARE(picker->property("currentIndex").toInt(), -1);
    QCOMPARE(picker->property("displayText").toString(), QString());
    // Invokes the picker's activated signal as a user's choice would; the setting changes at once.
    QMetaObject::invokeMethod(picker, "activated", Q_ARG(int, 1));
    QCOMPARE(m_settings->appearance(), QStringLiteral("light"));
    QCOMPARE(picker->property("currentIndex").toInt(), 1);
    // A change made in the settings flows back to the picker.
    m_settings->setAppearance(QStringLiteral("system"));
    QCOMPARE(picker->property("currentIndex").toInt(), 2);

    reveal(QStringLiteral("profile-auto-next"));
    QQuickItem *autoNext = item(QStringLiteral("profile-auto-next"));
    QVERIFY(autoNext->property("checked").toBool());
    // The switch starts checked since auto-next is on by default; the click writes false, and a
    // later write of true checks it again.
    click(QStringLiteral("profile-auto-next"));
    QVERIFY(!m_settings->autoNext());
    m_settings->setAutoNext(true);
    QVERIFY(autoNext->property("checked").toBool());
}

void tst_ProfileViews::signOutAsksFirst()
{
    // The logout request is held unanswered, so everything seen after confirming happens before
    // any reply.
    m_fx->server.route("POST", "/api/v1/auth/logout", TestServer::hold());
    start(true);
    reveal(QStringLiteral("profile-logout"));
    click(QStringLiteral("profile-logout"));
    // The dialog is found among the profile root's QObject children rather than through the
    // harness lookup.
    QObject *dialog = item(QStringLiteral("profile-root"))->findChild<QObject *>(QStringLiteral("profile-logout-dialog"));
    QVERIFY(dialog);
    QTRY_VERIFY(dialog->property("opened").toBool());
    // Cancelling closes the dialog and keeps the session.
    click(QStringLiteral("profile-logout-cancel"));
    QTRY_VERIFY(!dialog->property("visible").toBool());
    QVERIFY(m_store->session());

    reveal(QStringLiteral("profile-logout"));
    click(QStringLiteral("profile-logout"));
    QTRY_VERIFY(dialog->property("opened").toBool());
    click(QStringLiteral("profile-logout-confirm"));
    // The guest layout at once, before the service has answered.
    QTRY_VERIFY(shows(item(QStringLiteral("profile-guest"))));
    QVERIFY(!m_store->session());
    // The held request is the only one waiting and carries the session token.
    QTRY_COMPARE(m_fx->server.waiting().size(), 1);
    QCOMPARE(m_fx->server.waiting()[0]->request().header("Authorization"), QByteArray("Bearer tok"));
    QVERIFY(!shows(item(QStringLiteral("profile-sign-out"))));
}

void tst_ProfileViews::editingSavesAndCloses()
{
    // The update endpoint answers with a changed user, which the header must pick up after the
    // save.
    m_fx->server.route("POST", "/api/v1/mobile/profile/update",
                       TestServer::json(200, envelope(R"({"user":{"id":42,"username":"Новое","email":"n@b.c","avatar":""}})")));
    start(true);
    click(QStringLiteral("profile-edit"));
    QObject *sheet = item(QStringLiteral("profile-root"))->findChild<QObject *>(QStringLiteral("profile-edit-sheet"));
    QVERIFY(sheet);
    QTRY_VERIFY(sheet->property("opened").toBool());
    QTRY_VERIFY(shows(item(QStringLiteral("edit-name"))));
    QCOMPARE(item(QStringLiteral("edit-name"))->property("text").toString(), QStringLiteral("Аня <b>"));
    QCOMPARE(item(QStringLiteral("edit-email"))->property("text").toString(), QStringLiteral("a@b.c"));
    QQuickItem *error = item(QStringLiteral("edit-error"));
    QVERIFY(!shows(error));

    // A refusal shows in the sheet, which stays.
    QQuickItem *email = item(QStringLiteral("edit-email"));
    // Focus and select all, so the typed text replaces the email instead of adding to it.
    email->forceActiveFocus();
    QMetaObject::invokeMethod(email, "selectAll");
    typeText(m_view.window.get(), "nowhere");
    click(QStringLiteral("edit-save"));
    QTRY_VERIFY(shows(error));
    QVERIFY(sheet->property("opened").toBool());
    // This address is refused in the sheet and no request is sent.
    QCOMPARE(m_fx->requestsTo("mobile/profile/update").size(), 0);

    // The sheet's edit model is read from the edit-profile item, to check the typed value reached
    // it and to set a valid email without typing.
    QObject *edit = item(QStringLiteral("edit-profile"))->property("model").value<QObject *>();
    QCOMPARE(edit->property("email").toString(), QStringLiteral("nowhere"));
    edit->setProperty("email", QStringLiteral("n@b.c"));
    click(QStringLiteral("edit-save"));
    QTRY_VERIFY(!sheet->property("visible").toBool());
    // Exactly one update request, sent by the second save.
    QCOMPARE(m_fx->requestsTo("mobile/profile/update").size(), 1);
    // The header follows at once.
    QTRY_COMPARE(item(QStringLiteral("profile-username"))->property("text").toString(), QStringLiteral("Новое"));
}

void tst_ProfileViews::connectionChecksAndShare()
{
    // The catalogue endpoint answers 200 with an empty items list; the run below expects this
    // reported as an error.
    m_fx->server.route("GET", "/api/v1/anime", TestServer::json(200, envelope(R"({"items":[]})")));
    start(false);
    reveal(QStringLiteral("profile-connection-link"));
    click(QStringLiteral("profile-connection-link"));
    QTRY_VERIFY(item(QStringLiteral("connection-view")));
    QTRY_VERIFY(!stack()->property("busy").toBool());
    // Nothing runs on its own.
    const auto checks = [this] {
        int count = 0;
        // Counts only catalogue requests with the check's exact query, so other catalogue loads do
        // not count.
        for (const TestServer::Request &request : m_fx->requestsTo("anime"))
            count += request.query == QStringLiteral("limit=1&sort=updated") ? 1 : 0;
        return count;
    };
    QCOMPARE(checks(), 0);
    // The share row stays hidden until a run has a result.
    QVERIFY(!shows(item(QStringLiteral("connection-share"))));
    click(QStringLiteral("connection-run"));
    QTRY_VERIFY(item(QStringLiteral("connection-row-Каталог")));
    QCOMPARE(checks(), 1);
    QTRY_VERIFY(shows(item(QStringLiteral("connection-share"))));
    // The run button is enabled again once the run has finished.
    QVERIFY(item(QStringLiteral("connection-run"))->isEnabled());
    click(QStringLiteral("connection-share-button"));
    // The report is read from the connection screen's model and must equal the clipboard text
    // after sharing.
    const QString report = item(QStringLiteral("connection-view"))->property("model").value<QObject *>()->property("report").toString();
    QVERIFY(report.startsWith(QStringLiteral("Mivora ")));
    // It starts with the app's name and a space, and ends with the catalogue row's error line.
    QVERIFY(report.endsWith(QStringLiteral("\nКаталог: Ошибка — Сервер вернул неожиданный ответ. Попробуйте ещё раз.")));
    QCOMPARE(QGuiApplication::clipboard()->text(), report);
    QObject *note = item(QStringLiteral("connection-view"))->findChild<QObject *>(QStringLiteral("share-note"));
    QVERIFY(note);
    // Sharing also opens a note confirming the copy.
    QTRY_VERIFY(note->property("opened").toBool());
    QCOMPARE(note->property("text").toString(), QStringLiteral("Результат скопирован"));
}

void tst_ProfileViews::avatarPickerPicksAFile()
{
    // "Изменить аватар" opens the app's own file dialog (no platform theme here), which lists
    // the pictures of a folder only; the one taken becomes the preview.
    QTemporaryDir files;
    // Two pictures, one with an upper-case extension and a non-Latin name, and one text file the
    // dialog must leave out.
    QImage picture(64, 64, QImage::Format_RGB32);
    picture.fill(QColor(20, 200, 185));
    QVERIFY(picture.save(files.filePath(QStringLiteral("avatar.png")), "PNG"));
    QVERIFY(picture.save(files.filePath(QStringLiteral("Фото.JPG")), "JPG"));
    QFile text(files.filePath(QStringLiteral("readme.txt")));
    QVERIFY(text.open(QIODevice::WriteOnly) && text.write("x") == 1);
    text.close();

    start(true);
    click(QStringLiteral("profile-edit"));
    QObject *sheet = item(QStringLiteral("profile-root"))->findChild<QObject *>(QStringLiteral("profile-edit-sheet"));
    QTRY_VERIFY(sheet->property("opened").toBool());
    QTRY_VERIFY(shows(item(QStringLiteral("edit-photo"))));
    // The sheet slides in, so its buttons are clicked only once the scene is at rest.
    QTRY_VERIFY(atRest(m_view.window.get())); // the sheet's slide ends
    click(QStringLiteral("edit-photo"));
    QObject *picker = item(QStringLiteral("edit-profile"))->findChild<QObject *>(QStringLiteral("photo-picker"));
    QVERIFY(picker);
    QTRY_VERIFY(picker->property("opened").toBool());
    // Points the picker's dialog at the temporary folder through its currentFolder property.
    picker->property("dialog").value<QObject *>()->setProperty("currentFolder", QUrl::fromLocalFile(files.path()));
    QTRY_VERIFY(shows(item(QStringLiteral("file-avatar.png"))));
    QVERIFY(shows(item(QStringLiteral("file-Фото.JPG"))));
    QVERIFY(!item(QStringLiteral("file-readme.txt")));
    QCOMPARE(item(QStringLiteral("file-dialog-title"))->property("text").toString(), QStringLiteral("Изменить аватар"));
    QTRY_VERIFY(atRest(m_view.window.get())); // the picker's opening and its list settle
    // A screenshot of the open picker is saved under the build folder's smoke directory.
    QDir().mkpath(TestPaths::build(QStringLiteral("smoke")));
    QVERIFY(m_view.window->grabWindow().save(TestPaths::build(QStringLiteral("smoke/avatar-picker.png")), "PNG"));

    click(QStringLiteral("file-avatar.png"));
    // Waits until choosing the file enables Open.
    QTRY_VERIFY(item(QStringLiteral("file-dialog-open"))->isEnabled());
    click(QStringLiteral("file-dialog-open"));
    QTRY_VERIFY(!picker->property("opened").toBool());
    QObject *edit = item(QStringLiteral("edit-profile"))->property("model").value<QObject *>();
    // The chosen file becomes the edit model's avatar and its preview shows, with the sheet still
    // open.
    QTRY_VERIFY(edit->property("hasAvatar").toBool());
    QVERIFY(shows(item(QStringLiteral("edit-preview"))));
    QVERIFY(sheet->property("opened").toBool());
}

void tst_ProfileViews::lateSavedSessionShowsTheAccount()
{
    // The keyring is locked at start: the window is up at once with the guest's profile; when
    // the user unlocks it the account appears without a restart.
    m_fx->server.route("GET", "/api/v1/mobile/profile",
                       TestServer::json(200, envelope(R"({"user":{"id":42,"username":"Аня <b>","email":"a@b.c","avatar":""}})")));
    auto keychain = std::make_shared<HeldKeychain>();
    // Keychain reads are held, so the saved session cannot load until release.
    keychain->holdReads = true;
    keychain->item = sessionOf(kUser);
    show(std::make_unique<ExposedStore>(m_fx->client(), keychain, m_fx->dir.path()));
    QVERIFY(shows(item(QStringLiteral("profile-guest"))));
    // Only the read is pending while the guest layout shows.
    QCOMPARE(keychain->held(), QStringList{QStringLiteral("read")});

    // Letting the read finish shows the account without restarting the view, and one profile
    // request follows.
    keychain->release();
    QTRY_VERIFY(shows(item(QStringLiteral("profile-account"))));
    QVERIFY(!shows(item(QStringLiteral("profile-guest"))));
    QCOMPARE(item(QStringLiteral("profile-username"))->property("text").toString(), QStringLiteral("Аня <b>"));
    QTRY_COMPARE(m_fx->requestsTo(QStringLiteral("mobile/profile")).size(), 1);
    QTRY_COMPARE(keychain->held(), QStringList{QStringLiteral("write")}); // the refresh keeps the user object
    // Releasing the held write must leave no alert on the store.
    keychain->release();
    QVERIFY(!m_store->alert());
}

void tst_ProfileViews::medalsStandInTheirRows()
{
    // A saved session read late while another tab is shown: the profile and its achievements
    // arrive while the profile tab is hidden, then the tab is chosen. Each medal stands in its
    // own row, none between rows.
    m_fx->server.route("GET", "/api/v1/mobile/profile",
                       TestServer::json(200, envelope(R"({"user":{"id":42,"username":"Аня","email":"a@b.c","avatar":""},
        "achievements":[{"achievement_id":7,"title":"Марафон","message":"10 серий"},
                        {"achievement_id":8,"title":"Полуночник","message":"Серия после полуночи"},
                        {"achievement_id":9,"title":"Третий","message":"ещё"}]})")));
    auto keychain = std::make_shared<HeldKeychain>();
    keychain->holdReads = true;
    keychain->item = sessionOf(kUser);
    show(std::make_unique<ExposedStore>(m_fx->client(), keychain, m_fx->dir.path()));
    // Another tab is chosen before the session loads, so the profile and its achievements arrive
    // while the profile tab is hidden.
    QTest::mouseClick(m_view.window.get(), Qt::LeftButton, {}, centre(item(QStringLiteral("tab-0"))));
    keychain->release();
    // Waits until the store holds all three achievements before going back to the profile tab.
    QTRY_COMPARE(m_store->profile()["achievements"].size(), 3);
    QTest::mouseClick(m_view.window.get(), Qt::LeftButton, {}, centre(item(QStringLiteral("tab-4"))));
    QTRY_VERIFY(shows(item(QStringLiteral("profile-achievements"))));
    // Centres the middle row before the frame is taken.
    reveal(QStringLiteral("achievement-8"));
    QTRY_VERIFY(atRest(m_view.window.get()));
    const QImage frame = m_view.window->grabWindow();

    QList<QRect> rows;
    for (int id : {7, 8, 9}) {
        QQuickItem *row = item(QStringLiteral("achievement-%1").arg(id));
        QVERIFY(row);
        // Each row's bounds in scene pixels, the same coordinates the frame's pixels are read in.
        rows << row->mapRectToScene(QRectF(0, 0, row->width(), row->height())).toAlignedRect();
    }
    // A pixel counts as gold when red is above 200, green above 150 and blue below 90.
    const auto gold = [](const QColor &pixel) { return pixel.red() > 200 && pixel.green() > 150 && pixel.blue() < 90; };
    QList<int> inRow(rows.size(), 0);
    int between = 0;
    // Scans a 390-wide, 2000-high area from the section's top-left, cut to the frame so the scan
    // never reads outside the image.
    const QRect section = item(QStringLiteral("profile-achievements"))->mapRectToScene(QRectF(0, 0, 390, 2000)).toAlignedRect() & frame.rect();
    for (int y = section.top(); y <= section.bottom(); ++y) {
        for (int x = section.left(); x <= section.right(); ++x) {
            if (!gold(frame.pixelColor(x, y)))
                continue;
            const auto in = std::find_if(rows.cbegin(), rows.cend(), [&](const QRect &row) { return row.contains(x, y); });
            // A gold pixel in no row rect counts as between rows; otherwise it counts for the
            // first row containing it.
            if (in == rows.cend())
                ++between;
            else
                ++inRow[in - rows.cbegin()];
        }
    }
    // Each row needs over 50 gold pixels, and none may fall between rows.
    for (int index = 0; index < rows.size(); ++index)
        QVERIFY2(inRow[index] > 50, qPrintable(QStringLiteral("row %1: %2 gold pixels").arg(index).arg(inRow[index])));
    QCOMPARE(between, 0);
}

void tst_ProfileViews::appearancePickerIsReadable_data()
{
    QTest::addColumn<QString>("appearance");
    QTest::newRow("dark") << "dark";
    QTest::newRow("light") << "light";
}

void tst_ProfileViews::appearancePickerIsReadable()
{
    // The appearance list in the app's menu style: every choice, the current one too, stands
    // out from the list's surface in either mode.
    QFETCH(QString, appearance);
    // The mode is stored before start and also set on the engine for the palette.
    m_settings->setAppearance(appearance);
    start(false);
    setDark(m_view.engine.get(), appearance == QLatin1String("dark"));
    reveal(QStringLiteral("profile-appearance"));
    click(QStringLiteral("profile-appearance"));
    QObject *popup = item(QStringLiteral("profile-appearance"))->property("popup").value<QObject *>();
    QVERIFY(popup);
    QTRY_VERIFY(popup->property("opened").toBool());
    // Waits for the popup's opening to settle before grabbing.
    QTRY_VERIFY(atRest(m_view.window.get()));
    const QImage image = m_view.window->grabWindow();
    QDir().mkpath(TestPaths::build(QStringLiteral("smoke")));
    QVERIFY(image.save(TestPaths::build(QStringLiteral("smoke/appearance-menu-%1.png").arg(appearance)), "PNG"));

    // The closed box reads too.
    const QColor box = item(QStringLiteral("profile-appearance-box"))->property("color").value<QColor>();
    const QColor boxText = item(QStringLiteral("profile-appearance-text"))->property("color").value<QColor>();
    // The closed box's text must reach a contrast of 4.5 against the box colour.
    QVERIFY2(contrast(boxText, box) >= 4.5, qPrintable(boxText.name() + QStringLiteral(" on ") + box.name()));
    // The list's surface is the popup background's colour; each of the three rows' labels must
    // reach 3.0 against it.
    const QColor surface = popup->property("background").value<QQuickItem *>()->property("color").value<QColor>();
    for (int index = 0; index < 3; ++index) {
        QQuickItem *row = item(QStringLiteral("profile-appearance-%1").arg(index));
        QVERIFY(row && row->isVisible());
        const QColor text = findItem(row, QStringLiteral("profile-appearance-label"))->property("color").value<QColor>();
        QVERIFY2(contrast(text, surface) >= 3.0, qPrintable(QStringLiteral("%1: %2 on %3").arg(index).arg(text.name(), surface.name())));
    }
    // The current choice alone ends in its check.
    const int current = appearance == QLatin1String("dark") ? 0 : 1;
    // Dark is row 0 and light is row 1, the same index order the picker uses.
    for (int index = 0; index < 3; ++index)
        QCOMPARE(findItem(item(QStringLiteral("profile-appearance-%1").arg(index)), QStringLiteral("profile-appearance-check"))->isVisible(),
                 index == current);
}

QTEST_MAIN(tst_ProfileViews)
#include "tst_ProfileViews.moc"
