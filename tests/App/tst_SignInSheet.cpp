// The sign-in screen inside the root view's sheet, over a real store on the test server: what
// each mode shows, the button's states, and a sheet that cannot be closed while a submission runs.

#include "App/RootViewHarness.h"
#include "Data/AppStore.h"
#include "Support/MemoryKeychain.h"
#include "Support/Posted.h"
#include "Support/SceneRest.h"
#include "Support/TestServer.h"

#include <QTemporaryDir>
#include <QTest>
#include <QtQml/QQmlExtensionPlugin>

// The three imports link in the statically built QML modules, so the harness's engine can load the
// root view and its sheet; without them the view would fail to start in init.
Q_IMPORT_QML_PLUGIN(Mivora_UIPlugin)
Q_IMPORT_QML_PLUGIN(Mivora_FeaturesPlugin)
Q_IMPORT_QML_PLUGIN(Mivora_AppPlugin)

class tst_SignInSheet : public QObject
{
    Q_OBJECT

private slots:
    // Runs before each test: a fresh temporary folder, test server and store, with the sign-in
    // sheet already open, so neither test sees what the other typed or routed.
    void init();
    void cleanup();
    void modesShowTheirRowsAndTexts();
    void busySheetStaysUp();

private:
    QQuickItem *item(const QString &name) const { return m_view.item(name); }
    // The auth view's model holds the form state (mode, fields, focus); this needs the auth view
    // to exist, which init verifies.
    QObject *model() const { return item(QStringLiteral("auth-view"))->property("model").value<QObject *>(); }
    QString text(const QString &name) const { return item(name)->property("text").toString(); }
    // QTest clicks take window coordinates, so the item's centre is mapped to the scene first.
    void click(const QString &name)
    {
        QQuickItem *target = item(name);
        QTest::mouseClick(m_window, Qt::LeftButton, {},
                          target->mapToScene(QPointF(target->width() / 2, target->height() / 2)).toPoint());
    }

    // Held by pointer so init can rebuild them for each test and cleanup can drop them in a set
    // order.
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<TestServer> m_server;
    std::unique_ptr<AppStore> m_store;
    RootViewHarness m_view;
    QQuickWindow *m_window = nullptr;
    QObject *m_sheet = nullptr;
};

void tst_SignInSheet::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    m_server = std::make_unique<TestServer>();
    // The memory keychain keeps sign-ins from reaching any real keyring, and the client goes
    // through the test server's session so every request is recorded.
    m_store = std::make_unique<AppStore>(APIClient(APIConfiguration{m_server->baseURL(), QStringLiteral("key")},
                                                   m_server->makeSession()),
                                         std::make_shared<MemoryKeychain>(), m_dir->path());
    QVERIFY2(m_view.start(*m_store), qPrintable(m_view.error));
    m_window = m_view.window.get();

    m_sheet = m_view.popup(QStringLiteral("sign-in-sheet"));
    QVERIFY(m_sheet);
    // The store's flag raises the sheet; the QTRY waits for its opening to finish before the view
    // is looked up.
    m_store->setShowAuthentication(true);
    QTRY_VERIFY(m_sheet->property("opened").toBool());
    QVERIFY(item(QStringLiteral("auth-view")));
}

void tst_SignInSheet::cleanup()
{
    // The view was started over the store, so it stops first; the store goes before the server its
    // client talks to.
    m_view.stop();
    m_store.reset();
    m_server.reset();
}

void tst_SignInSheet::modesShowTheirRowsAndTexts()
{
    QCOMPARE(text(QStringLiteral("auth-headline")), QStringLiteral("Любимые истории.\nТвои люди."));
    QCOMPARE(text(QStringLiteral("auth-subheadline")), QStringLiteral("Войди и продолжай с того места, где остановился."));
    // Sign-in mode: two rows, no hint, and a submit button disabled while login and password are
    // empty.
    QVERIFY(!item(QStringLiteral("field-username"))->isVisible());
    QVERIFY(!item(QStringLiteral("field-confirmation"))->isVisible());
    QVERIFY(!item(QStringLiteral("password-hint"))->isVisible());
    QCOMPARE(item(QStringLiteral("field-login"))->property("title").toString(), QStringLiteral("Email или логин"));
    QCOMPARE(item(QStringLiteral("field-password"))->property("enterKey").toInt(), int(Qt::EnterKeyGo));
    QVERIFY(!item(QStringLiteral("auth-error"))->isVisible());
    QVERIFY(!item(QStringLiteral("auth-submit"))->isEnabled());
    QVERIFY(item(QStringLiteral("auth-close"))->isEnabled());

    click(QStringLiteral("mode-register"));
    QVERIFY(model()->property("registerMode").toBool());
    QCOMPARE(text(QStringLiteral("auth-headline")), QStringLiteral("Начни свою\nисторию."));
    QCOMPARE(text(QStringLiteral("auth-subheadline")), QStringLiteral("Один аккаунт для аниме, друзей и совместных просмотров."));
    // The mode flips at once on the model, but the extra rows fade in, hence the wait.
    QTRY_VERIFY(item(QStringLiteral("field-username"))->isVisible());
    QVERIFY(item(QStringLiteral("field-confirmation"))->isVisible());
    QCOMPARE(text(QStringLiteral("password-hint")), QStringLiteral("Не менее 8 символов в пароле"));
    QCOMPARE(item(QStringLiteral("field-login"))->property("title").toString(), QStringLiteral("Email"));
    QCOMPARE(item(QStringLiteral("field-password"))->property("enterKey").toInt(), int(Qt::EnterKeyNext));

    // The model moves the keyboard: the return key of the password row goes on to the confirmation.
    model()->setProperty("login", QStringLiteral("ann@example.org"));
    // A four-letter password and no name still enable the button: the rules are checked on submit,
    // not here.
    model()->setProperty("password", QStringLiteral("pass"));
    QVERIFY(item(QStringLiteral("auth-submit"))->isEnabled());
    click(QStringLiteral("field-password"));
    // Focus indexes follow the rows: the password row is 2, the confirmation 3; in register mode
    // Return on the password moves on instead of submitting.
    QCOMPARE(model()->property("focus").toInt(), 2);
    QTest::keyClick(m_window, Qt::Key_Return);
    QCOMPARE(model()->property("focus").toInt(), 3);
    auto *confirmation = item(QStringLiteral("field-confirmation"))->property("input").value<QQuickItem *>();
    QVERIFY(confirmation->hasActiveFocus());

    // A validation failure shows in the label, and a change of mode takes it away.
    QTest::keyClick(m_window, Qt::Key_Return);
    QTRY_VERIFY(item(QStringLiteral("auth-error"))->isVisible());
    QCOMPARE(text(QStringLiteral("auth-error-text")), QStringLiteral("Имя должно содержать минимум 3 символа."));
    // No request went to the auth endpoints, so the failure came from local validation alone.
    for (const TestServer::Request &request : m_server->requests())
        QVERIFY2(!request.path.startsWith(QStringLiteral("/api/v1/auth/")), qPrintable(request.path));
    click(QStringLiteral("mode-sign-in"));
    QVERIFY(!item(QStringLiteral("auth-error"))->isVisible());
}

void tst_SignInSheet::busySheetStaysUp()
{
    // The held route keeps the login request waiting, so the sheet stays busy until the test
    // answers it.
    m_server->route("POST", "/api/v1/auth/login", TestServer::hold());
    model()->setProperty("login", QStringLiteral("demo"));
    model()->setProperty("password", QStringLiteral("secret"));
    click(QStringLiteral("auth-submit"));
    QTRY_COMPARE(m_server->waiting().size(), 1);

    QVERIFY(!item(QStringLiteral("auth-close"))->isEnabled());
    QVERIFY(!item(QStringLiteral("auth-inputs"))->isEnabled());
    QVERIFY(!item(QStringLiteral("auth-submit"))->isEnabled());
    QVERIFY(item(QStringLiteral("auth-progress"))->isVisible());
    // Neither Escape, nor a tap above the sheet, nor the close button puts it away.
    QTest::keyClick(m_window, Qt::Key_Escape);
    QTest::mouseClick(m_window, Qt::LeftButton, {}, QPoint(195, 20));
    click(QStringLiteral("auth-close"));
    // A close that had started would be running its exit now.
    deliverPosted();
    QTRY_VERIFY(atRest(m_window));
    QVERIFY(m_sheet->property("opened").toBool());
    QVERIFY(m_store->showAuthentication());
    QVERIFY(m_sheet->property("busy").toBool());
    QVERIFY(!m_sheet->property("interactive").toBool()); // no swipe down either

    // A 401 with an error body ends the busy state; the label shows the service's own text and the
    // sheet can be closed again.
    m_server->waiting().at(0)->respond(401, R"({"success":false,"error":"Неверный логин или пароль."})");
    QTRY_VERIFY(item(QStringLiteral("auth-error"))->isVisible());
    QCOMPARE(text(QStringLiteral("auth-error-text")), QStringLiteral("Неверный логин или пароль."));
    QVERIFY(!item(QStringLiteral("auth-progress"))->isVisible());
    QVERIFY(item(QStringLiteral("auth-close"))->isEnabled());
    QVERIFY(m_sheet->property("interactive").toBool());

    click(QStringLiteral("auth-close"));
    // The store's flag clears first; the sheet becomes invisible only after its exit runs.
    QTRY_VERIFY(!m_store->showAuthentication());
    QTRY_VERIFY(!m_sheet->property("visible").toBool());
}

QTEST_MAIN(tst_SignInSheet)
#include "tst_SignInSheet.moc"
