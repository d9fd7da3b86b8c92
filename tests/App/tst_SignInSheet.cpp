// The sign-in screen inside the root view's sheet, over a real store on the test server: what
// each mode shows, the button's states, and a sheet that cannot be closed while a submission runs.

#include "App/RootController.h"
#include "Data/AppStore.h"
#include "Support/MemoryKeychain.h"
#include "Support/TestServer.h"
#include "UI/ItemSearch.h"
#include "UI/SymbolImageProvider.h"

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTest>
#include <QtQml/QQmlExtensionPlugin>

Q_IMPORT_QML_PLUGIN(Mivora_UIPlugin)
Q_IMPORT_QML_PLUGIN(Mivora_FeaturesPlugin)
Q_IMPORT_QML_PLUGIN(Mivora_AppPlugin)

class tst_SignInSheet : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void modesShowTheirRowsAndTexts();
    void busySheetStaysUp();

private:
    QQuickItem *item(const QString &name) const { return findItem(m_window->contentItem(), name); }
    QObject *model() const { return item(QStringLiteral("auth-view"))->property("model").value<QObject *>(); }
    QString text(const QString &name) const { return item(name)->property("text").toString(); }
    void click(const QString &name)
    {
        QQuickItem *target = item(name);
        QTest::mouseClick(m_window.get(), Qt::LeftButton, {},
                          target->mapToScene(QPointF(target->width() / 2, target->height() / 2)).toPoint());
    }

    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<TestServer> m_server;
    std::unique_ptr<AppStore> m_store;
    std::unique_ptr<ScenePhase> m_phase;
    std::unique_ptr<RootController> m_controller;
    std::unique_ptr<QQmlEngine> m_engine;
    std::unique_ptr<QQuickWindow> m_window;
    QQuickItem *m_root = nullptr;
    QObject *m_sheet = nullptr;
};

void tst_SignInSheet::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    m_server = std::make_unique<TestServer>();
    m_store = std::make_unique<AppStore>(APIClient(APIConfiguration{m_server->baseURL(), QStringLiteral("key")},
                                                   m_server->makeSession()),
                                         std::make_shared<MemoryKeychain>(), m_dir->path());
    m_phase = std::make_unique<ScenePhase>();
    RootServices services;
    services.request = [](QString, QString, std::optional<JSONValue>, CancellationToken) -> QCoro::Task<JSONValue> {
        co_return JSONValue();
    };
    services.refreshAccount = []() -> QCoro::Task<void> { co_return; };
    m_controller = std::make_unique<RootController>(*m_store, *m_phase, services);

    m_engine = std::make_unique<QQmlEngine>();
    m_engine->addImportPath(QStringLiteral("qrc:/"));
    m_engine->addImageProvider(QStringLiteral("symbol"), new SymbolImageProvider);
    QQmlComponent component(m_engine.get());
    component.setData("import QtQuick\nimport Mivora.App\nRootView { width: 390; height: 844 }",
                      QUrl(QStringLiteral("qrc:/tst_SignInSheet.qml")));
    QObject *object = component.createWithInitialProperties(
        {{QStringLiteral("store"), QVariant::fromValue(static_cast<QObject *>(m_store.get()))},
         {QStringLiteral("controller"), QVariant::fromValue(m_controller.get())}});
    QVERIFY2(object, qPrintable(component.errorString()));
    m_root = qobject_cast<QQuickItem *>(object);
    m_window = std::make_unique<QQuickWindow>();
    m_window->resize(390, 844);
    m_root->setParentItem(m_window->contentItem());
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));

    m_sheet = m_root->findChild<QObject *>(QStringLiteral("sign-in-sheet"));
    QVERIFY(m_sheet);
    m_store->setShowAuthentication(true);
    QTRY_VERIFY(m_sheet->property("opened").toBool());
    QVERIFY(item(QStringLiteral("auth-view")));
}

void tst_SignInSheet::cleanup()
{
    delete m_root;
    m_root = nullptr;
    m_window.reset();
    m_engine.reset();
    m_controller.reset();
    m_store.reset();
    m_server.reset();
}

void tst_SignInSheet::modesShowTheirRowsAndTexts()
{
    QCOMPARE(text(QStringLiteral("auth-headline")), QStringLiteral("Любимые истории.\nТвои люди."));
    QCOMPARE(text(QStringLiteral("auth-subheadline")), QStringLiteral("Войди и продолжай с того места, где остановился."));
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
    QTRY_VERIFY(item(QStringLiteral("field-username"))->isVisible());
    QVERIFY(item(QStringLiteral("field-confirmation"))->isVisible());
    QCOMPARE(text(QStringLiteral("password-hint")), QStringLiteral("Не менее 8 символов в пароле"));
    QCOMPARE(item(QStringLiteral("field-login"))->property("title").toString(), QStringLiteral("Email"));
    QCOMPARE(item(QStringLiteral("field-password"))->property("enterKey").toInt(), int(Qt::EnterKeyNext));

    // The model moves the keyboard: the return key of the password row goes on to the confirmation.
    model()->setProperty("login", QStringLiteral("ann@example.org"));
    model()->setProperty("password", QStringLiteral("pass"));
    QVERIFY(item(QStringLiteral("auth-submit"))->isEnabled());
    click(QStringLiteral("field-password"));
    QCOMPARE(model()->property("focus").toInt(), 2);
    QTest::keyClick(m_window.get(), Qt::Key_Return);
    QCOMPARE(model()->property("focus").toInt(), 3);
    auto *confirmation = item(QStringLiteral("field-confirmation"))->property("input").value<QQuickItem *>();
    QVERIFY(confirmation->hasActiveFocus());

    // A validation failure shows in the label, and a change of mode takes it away.
    QTest::keyClick(m_window.get(), Qt::Key_Return);
    QTRY_VERIFY(item(QStringLiteral("auth-error"))->isVisible());
    QCOMPARE(text(QStringLiteral("auth-error-text")), QStringLiteral("Имя должно содержать минимум 3 символа."));
    QVERIFY(m_server->requests().isEmpty());
    click(QStringLiteral("mode-sign-in"));
    QVERIFY(!item(QStringLiteral("auth-error"))->isVisible());
}

void tst_SignInSheet::busySheetStaysUp()
{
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
    QTest::keyClick(m_window.get(), Qt::Key_Escape);
    QTest::mouseClick(m_window.get(), Qt::LeftButton, {}, QPoint(195, 20));
    click(QStringLiteral("auth-close"));
    QTest::qWait(100);
    QVERIFY(m_sheet->property("opened").toBool());
    QVERIFY(m_store->showAuthentication());
    QVERIFY(m_sheet->property("busy").toBool());
    QVERIFY(!m_sheet->property("interactive").toBool()); // no swipe down either

    m_server->waiting().at(0)->respond(401, R"({"success":false,"error":"Неверный логин или пароль."})");
    QTRY_VERIFY(item(QStringLiteral("auth-error"))->isVisible());
    QCOMPARE(text(QStringLiteral("auth-error-text")), QStringLiteral("Неверный логин или пароль."));
    QVERIFY(!item(QStringLiteral("auth-progress"))->isVisible());
    QVERIFY(item(QStringLiteral("auth-close"))->isEnabled());
    QVERIFY(m_sheet->property("interactive").toBool());

    click(QStringLiteral("auth-close"));
    QTRY_VERIFY(!m_store->showAuthentication());
    QTRY_VERIFY(!m_sheet->property("visible").toBool());
}

QTEST_MAIN(tst_SignInSheet)
#include "tst_SignInSheet.moc"
