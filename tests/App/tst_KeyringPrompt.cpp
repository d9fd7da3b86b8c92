// The root view over the real secret service with the login keyring locked, its unlock prompt
// dismissed by the user: one prompt at start, none at the returns to the window, one more when the
// user opens sign-in. The test runs itself in a private D-Bus session with a secret service of its
// own (tests/Data/with-secret-service.sh).

#include "App/RootController.h"
#include "Data/AppStore.h"
#include "Data/Keychain.h"
#include "Support/Awaited.h"
#include "Support/SecretServiceLock.h"
#include "Support/SecretServiceMain.h"
#include "Support/TestStore.h"
#include "UI/Screens/ScenePhase.h"

#include <QTemporaryDir>
#include <QTest>

class tst_KeyringPrompt : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void dismissedPromptIsNotShownAgainOnReturn();
};

void tst_KeyringPrompt::initTestCase()
{
    MIVORA_WAIT_FOR_PRIVATE_SECRET_SERVICE();
}

void tst_KeyringPrompt::dismissedPromptIsNotShownAgainOnReturn()
{
    QTemporaryDir folder;
    const AccountSession saved{QStringLiteral("kept-token"), JSONValue::object({{"id", 42}})};
    awaited(Keychain(Keychain::systemBackend(), folder.filePath(QStringLiteral("keychain.ini"))).save(saved));
    SecretServiceLock keyring;
    QVERIFY(keyring.isValid());
    QVERIFY(keyring.lock());

    TestStore store(folder.path(), Keychain::systemBackend());
    ScenePhase phase;
    RootServices services;
    services.request = [](QString, QString, std::optional<JSONValue>, CancellationToken) -> QCoro::Task<JSONValue> {
        co_return JSONValue::object({{"call", nullptr}});
    };
    services.refreshAccount = [&store]() -> QCoro::Task<void> { return store.refreshAccount(); };
    RootController root(store, phase, services);
    phase.setPhase(ScenePhase::Phase::Active);
    root.appear();
    QTRY_VERIFY(!store.readingSavedSession());
    QCOMPARE(keyring.prompts(), 1);
    QVERIFY(!store.session());

    for (int i = 0; i < 3; ++i) {
        phase.setPhase(ScenePhase::Phase::Background);
        phase.setPhase(ScenePhase::Phase::Active);
        QCoreApplication::processEvents();
        QVERIFY(!store.readingSavedSession());
    }
    QCOMPARE(keyring.prompts(), 1);

    // The user opens sign-in: asked once more, and dismissing it again leaves the sheet up.
    store.setShowAuthentication(true);
    QTRY_VERIFY(!store.readingSavedSession());
    QCOMPARE(keyring.prompts(), 2);
    QVERIFY(store.showAuthentication());
    QVERIFY(!store.session());

    // Unlocked meanwhile (the user answers elsewhere): opening sign-in again signs the saved
    // account in without a prompt, and the sheet goes.
    root.closeAuthentication();
    QVERIFY(keyring.unlock());
    store.setShowAuthentication(true);
    QTRY_COMPARE(store.userID(), 42);
    QVERIFY(!store.showAuthentication());
    QCOMPARE(keyring.prompts(), 2);
    awaited(Keychain(Keychain::systemBackend()).save(std::nullopt));
}

MIVORA_SECRET_SERVICE_MAIN(tst_KeyringPrompt)

#include "tst_KeyringPrompt.moc"
