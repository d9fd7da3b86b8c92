// How screens reach the app's services: a screen built with nothing handed to it takes the store
// of its engine's environment and follows a store replaced there; each engine keeps its own
// environment; the environment's "in front" follows its scene phase.

#include "Features/Notifications/NotificationsModel.h"
#include "Support/ScreenView.h"
#include "Support/StoreFixture.h"
#include "UI/Screens/AppEnvironment.h"
#include "UI/Screens/ScenePhase.h"

#include <QQuickStyle>
#include <QSignalSpy>
#include <QtQml/QQmlExtensionPlugin>

Q_IMPORT_QML_PLUGIN(Mivora_UIPlugin)
Q_IMPORT_QML_PLUGIN(Mivora_FeaturesPlugin)

class tst_ScreenEnvironment : public QObject
{
    Q_OBJECT

private slots:
    // The style is set once, before any test creates an engine, because Qt Quick Controls fixes
    // its style when QtQuick.Controls is first imported.
    void initTestCase() { QQuickStyle::setStyle(QStringLiteral("Basic")); }
    void init();
    void cleanup();

    void screenTakesTheEngineStore();
    void screenFollowsAReplacedStore();
    void enginesKeepTheirOwnEnvironments();
    void engineWithoutOneGetsAnEmptyEnvironment();
    void inFrontFollowsThePhase();

private:
    // Reads the screen's "model" property as a NotificationsModel pointer. The tests below call
    // store() and storeChanged through it, so the screen's model must be of that type.
    static NotificationsModel *model(const ScreenView &view)
    {
        return view.screen->property("model").value<NotificationsModel *>();
    }
    // The notification loads that reached the server with `token`.
    qsizetype loadsWith(const QByteArray &token) const
    {
        // Each fixture starts with an empty request log, so this counts loads made in the current
        // test function only.
        const QList<TestServer::Request> loads = m_fx->requestsTo(QStringLiteral("mobile/notifications"));
        // Only requests whose Authorization header is exactly "Bearer " plus the token count. For
        // example, after a start on the "token-a" store, loadsWith("token-a") is 1 and
        // loadsWith("token-b") is 0.
        return std::count_if(loads.begin(), loads.end(), [&token](const TestServer::Request &request) {
            return request.header("Authorization") == "Bearer " + token;
        });
    }

    // Replaced in init and destroyed in cleanup, so every test function gets its own server and
    // stores.
    std::unique_ptr<StoreFixture> m_fx;
};

void tst_ScreenEnvironment::init()
{
    m_fx = std::make_unique<StoreFixture>();
    // An empty item list, so a loaded notifications screen settles on its "notifications-empty"
    // state.
    m_fx->server.route("GET", "/api/v1/mobile/notifications", TestServer::json(200, envelope(R"({"items":[]})")));
}

void tst_ScreenEnvironment::cleanup()
{
    m_fx.reset();
}

void tst_ScreenEnvironment::screenTakesTheEngineStore()
{
    auto store = m_fx->makeStore(sessionItem(QStringLiteral("token-a"), 7));
    ScreenView view;
    // The store goes into the environment before start, so the screen's model has it when the
    // screen is created, with nothing set on the model itself.
    view.environment.setStore(store.get());
    QVERIFY2(view.start("NotificationsView { width: 390; height: 844 }"), qPrintable(view.error));
    QCOMPARE(model(view)->store(), store.get());
    QCOMPARE(view.screen->property("store").value<QObject *>(), store.get());
    // AppEnvironment::of on the model must find this view's environment, the one it took the store
    // from.
    QCOMPARE(AppEnvironment::of(model(view)), &view.environment);
    QTRY_VERIFY(view.shows(QStringLiteral("notifications-empty")));
    // Exactly one load reached the server, carrying the first store's token.
    QCOMPARE(loadsWith("token-a"), 1);
}

void tst_ScreenEnvironment::screenFollowsAReplacedStore()
{
    auto first = m_fx->makeStore(sessionItem(QStringLiteral("token-a"), 7));
    ScreenView view;
    view.environment.setStore(first.get());
    QVERIFY2(view.start("NotificationsView { width: 390; height: 844 }"), qPrintable(view.error));
    QTRY_COMPARE(loadsWith("token-a"), 1);
    QTRY_VERIFY(view.shows(QStringLiteral("notifications-empty")));

    // Another store while the screen shows: a new start over it.
    auto second = m_fx->makeStore(sessionItem(QStringLiteral("token-b"), 8));
    // The spy is made before the replacement, so it counts only the change that setStore causes.
    QSignalSpy stores(model(view), &ScreenModel::storeChanged);
    view.environment.setStore(second.get());
    QCOMPARE(stores.size(), 1);
    QCOMPARE(model(view)->store(), second.get());
    QCOMPARE(view.screen->property("store").value<QObject *>(), second.get());
    // The new store's token brings a fresh load, while the old token's count stays at the one load
    // from the first start.
    QTRY_COMPARE(loadsWith("token-b"), 1);
    QCOMPARE(loadsWith("token-a"), 1);

    // The same store again changes nothing.
    view.environment.setStore(second.get());
    QCOMPARE(stores.size(), 1);

    // A store the model was given itself stays, whatever the environment holds.
    model(view)->setStore(first.get());
    view.environment.setStore(nullptr);
    QCOMPARE(model(view)->store(), first.get());
}

void tst_ScreenEnvironment::enginesKeepTheirOwnEnvironments()
{
    auto first = m_fx->makeStore(sessionItem(QStringLiteral("token-a"), 7));
    auto second = m_fx->makeStore(sessionItem(QStringLiteral("token-b"), 8));
    ScreenView one;
    one.environment.setStore(first.get());
    QVERIFY2(one.start("NotificationsView { width: 390; height: 844 }"), qPrintable(one.error));
    ScreenView two;
    two.environment.setStore(second.get());
    QVERIFY2(two.start("NotificationsView { width: 390; height: 844 }"), qPrintable(two.error));

    // Two views mean two engines, and each model resolves to the environment of its own engine.
    QCOMPARE(AppEnvironment::of(model(one)), &one.environment);
    QCOMPARE(AppEnvironment::of(model(two)), &two.environment);
    QCOMPARE(model(one)->store(), first.get());
    QCOMPARE(model(two)->store(), second.get());
    QCOMPARE(one.screen->property("store").value<QObject *>(), first.get());
    QCOMPARE(two.screen->property("store").value<QObject *>(), second.get());
    QTRY_COMPARE(loadsWith("token-a"), 1);
    QTRY_COMPARE(loadsWith("token-b"), 1);

    // Replacing one engine's store leaves the other's screen as it is.
    QSignalSpy untouched(model(two), &ScreenModel::storeChanged);
    // Clearing the first environment's store reaches only the first screen. The spy on the second
    // model must stay at zero.
    one.environment.setStore(nullptr);
    QCOMPARE(model(one)->store(), nullptr);
    QCOMPARE(one.screen->property("store").value<QObject *>(), nullptr);
    QCOMPARE(model(two)->store(), second.get());
    QCOMPARE(two.screen->property("store").value<QObject *>(), second.get());
    QCOMPARE(untouched.size(), 0);
}

void tst_ScreenEnvironment::engineWithoutOneGetsAnEmptyEnvironment()
{
    QQmlEngine engine;
    // An engine with no environment gets one on the first call, and a second call returns that
    // same object.
    AppEnvironment &found = AppEnvironment::of(engine);
    QCOMPARE(&AppEnvironment::of(engine), &found);
    // An empty environment has no store, counts as in front and uses the system clock.
    QCOMPARE(found.store(), nullptr);
    QVERIFY(found.inFront());
    QCOMPARE(&found.clock(), &Clock::system());
    QObject unowned;
    // An object that belongs to no engine has no environment, and of() returns a null pointer for
    // it.
    QCOMPARE(AppEnvironment::of(&unowned), nullptr);
}

void tst_ScreenEnvironment::inFrontFollowsThePhase()
{
    AppEnvironment environment;
    QSignalSpy inFront(&environment, &AppEnvironment::inFrontChanged);
    QSignalSpy phases(&environment, &AppEnvironment::scenePhaseChanged);
    // With no scene phase attached, the environment counts as in front.
    QVERIFY(environment.inFront());

    ScenePhase phase;
    QCOMPARE(phase.phase(), ScenePhase::Phase::Inactive);
    // A new ScenePhase starts Inactive, so attaching it turns inFront false at once. This emits
    // one scenePhaseChanged and one inFrontChanged.
    environment.setScenePhase(&phase);
    QCOMPARE(phases.size(), 1);
    QVERIFY(!environment.inFront());
    QCOMPARE(inFront.size(), 1);

    // Only Active counts as in front: Active gives inFront true (signal count 2) and Background
    // gives false again (count 3).
    phase.setPhase(ScenePhase::Phase::Active);
    QVERIFY(environment.inFront());
    QCOMPARE(inFront.size(), 2);
    phase.setPhase(ScenePhase::Phase::Background);
    QVERIFY(!environment.inFront());
    QCOMPARE(inFront.size(), 3);
    // From one phase that is not in front to another: no change to tell.
    phase.setPhase(ScenePhase::Phase::Inactive);
    QCOMPARE(inFront.size(), 3);

    // Detaching the phase brings inFront back to true (count 4). Later changes to the detached
    // phase no longer reach the environment.
    environment.setScenePhase(nullptr);
    QVERIFY(environment.inFront());
    QCOMPARE(inFront.size(), 4);
    phase.setPhase(ScenePhase::Phase::Background);
    QCOMPARE(inFront.size(), 4);
}

// Creates the application object the QML windows need and runs the private slots in the order they
// are declared.
QTEST_MAIN(tst_ScreenEnvironment)
#include "tst_ScreenEnvironment.moc"
