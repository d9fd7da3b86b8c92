#pragma once

// SecretServiceLock: the desktop's side of the tests' private secret service
// (tests/Data/with-secret-service.sh). While it lives it holds the unlock prompter's bus name and
// answers every prompt the service starts by failing it at once, as when the user dismisses it,
// counting them; it locks and unlocks the default keyring (unlocking with the keyring's password,
// as the user would in a prompt).
//
//   SecretServiceLock keyring;
//   QVERIFY(keyring.lock());
//   ... a read of the item prompts, and the prompt is dismissed ...
//   QCOMPARE(keyring.prompts(), 1);
//   QVERIFY(keyring.unlock());

#include <QDBusObjectPath>
#include <QDBusVirtualObject>
#include <QString>

class SecretServiceLock : public QDBusVirtualObject
{
public:
    SecretServiceLock();
    ~SecretServiceLock() override;

    bool isValid() const { return m_valid; }
    // The keyring the items go to.
    static QDBusObjectPath defaultCollection();
    bool lock();
    bool unlock();
    // The items stored under `service` (QtKeychain's "server" attribute), locked ones included;
    // asked without a prompt. -1 when the service does not answer.
    static int itemsOf(const QString &service);
    // Prompts the service has shown (and had dismissed) so far.
    int prompts() const { return m_prompts; }

    QString introspect(const QString &path) const override;
    bool handleMessage(const QDBusMessage &message, const QDBusConnection &connection) override;

private:
    bool m_valid = false;
    int m_prompts = 0;
};
