/*
 * Stands in for the keyring's system prompter on the session bus and drives the secret service.
 * The constructor takes the prompter's bus name and serves every path under "/". Each prompt the
 * service opens therefore lands in handleMessage, where it is counted when it begins and then
 * refused. lock and unlock switch the default collection; unlock uses the keyring's master
 * password instead of a prompt. itemsOf counts the stored entries for a server. lock, unlock and
 * itemsOf make blocking calls on the session bus.
 */
#include "Support/SecretServiceLock.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusReply>
#include <QDBusVariant>
#include <QList>
#include <QMap>

namespace {

// A secret as the secret service carries it: (oayays).
struct Secret
{
    QDBusObjectPath session;
    QByteArray parameters;
    QByteArray value;
    QString contentType;
};

QDBusArgument &operator<<(QDBusArgument &argument, const Secret &secret)
{
    // The field order must match the (oayays) signature: session path, parameters, value, content
    // type.
    argument.beginStructure();
    argument << secret.session << secret.parameters << secret.value << secret.contentType;
    argument.endStructure();
    return argument;
}

const QDBusArgument &operator>>(const QDBusArgument &argument, Secret &secret)
{
    argument.beginStructure();
    argument >> secret.session >> secret.parameters >> secret.value >> secret.contentType;
    argument.endStructure();
    return argument;
}

const QString kSecrets = QStringLiteral("org.freedesktop.secrets");
const QString kPrompter = QStringLiteral("org.gnome.keyring.SystemPrompter");
// The password with-secret-service.sh gives the keyring.
const QByteArray kPassword = "mivora-test";

QDBusMessage serviceCall(const QString &method)
{
    return QDBusMessage::createMethodCall(kSecrets, QStringLiteral("/org/freedesktop/secrets"),
                                          QStringLiteral("org.freedesktop.Secret.Service"), method);
}

} // namespace

// This declaration lets QVariant::fromValue hold a Secret; qDBusRegisterMetaType in unlock makes
// it marshallable.
Q_DECLARE_METATYPE(Secret)

SecretServiceLock::SecretServiceLock()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    // The object is valid only when both steps succeed; taking the name fails while another
    // connection owns it.
    m_valid = bus.registerService(kPrompter)
              && bus.registerVirtualObject(QStringLiteral("/"), this, QDBusConnection::SubPath);
}

SecretServiceLock::~SecretServiceLock()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    bus.unregisterObject(QStringLiteral("/"), QDBusConnection::UnregisterTree);
    bus.unregisterService(kPrompter);
}

QDBusObjectPath SecretServiceLock::defaultCollection()
{
    QDBusMessage alias = serviceCall(QStringLiteral("ReadAlias"));
    alias << QStringLiteral("default");
    const QDBusReply<QDBusObjectPath> reply = QDBusConnection::sessionBus().call(alias);
    // A failed call gives an empty path, which lock treats as failure.
    return reply.isValid() ? reply.value() : QDBusObjectPath();
}

bool SecretServiceLock::lock()
{
    const QDBusObjectPath collection = defaultCollection();
    if (collection.path().isEmpty())
        return false;
    QDBusMessage lock = serviceCall(QStringLiteral("Lock"));
    lock << QVariant::fromValue(QList<QDBusObjectPath>{collection});
    // Any non-error reply counts as success; the reply's contents are not read.
    return QDBusConnection::sessionBus().call(lock).type() == QDBusMessage::ReplyMessage;
}

bool SecretServiceLock::unlock()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    qDBusRegisterMetaType<Secret>();
    QDBusMessage open = serviceCall(QStringLiteral("OpenSession"));
    // The "plain" algorithm takes an empty input and answers (output, session path), hence the
    // check for two arguments and the use of the second.
    open << QStringLiteral("plain") << QVariant::fromValue(QDBusVariant(QString()));
    const QDBusMessage opened = bus.call(open);
    if (opened.type() != QDBusMessage::ReplyMessage || opened.arguments().size() != 2)
        return false;
    const Secret password{opened.arguments().at(1).value<QDBusObjectPath>(), {}, kPassword, QStringLiteral("text/plain")};
    QDBusMessage unlock = QDBusMessage::createMethodCall(kSecrets, QStringLiteral("/org/freedesktop/secrets"),
                                                         QStringLiteral("org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface"),
                                                         QStringLiteral("UnlockWithMasterPassword"));
    unlock << QVariant::fromValue(defaultCollection()) << QVariant::fromValue(password);
    return bus.call(unlock).type() == QDBusMessage::ReplyMessage;
}

int SecretServiceLock::itemsOf(const QString &service)
{
    using Attributes = QMap<QString, QString>;
    qDBusRegisterMetaType<Attributes>();
    QDBusMessage search = serviceCall(QStringLiteral("SearchItems"));
    search << QVariant::fromValue(Attributes{{QStringLiteral("server"), service}});
    const QDBusMessage found = QDBusConnection::sessionBus().call(search);
    if (found.type() != QDBusMessage::ReplyMessage || found.arguments().size() != 2)
        return -1;
    const auto paths = [](const QVariant &list) {
        // Each list arrives as a QDBusArgument, which must be cast to a list of paths before it
        // can be counted.
        return qdbus_cast<QList<QDBusObjectPath>>(list.value<QDBusArgument>()).size();
    };
    // SearchItems answers unlocked and locked paths separately, so the sum counts items in either
    // state: 1 unlocked plus 2 locked gives 3.
    return int(paths(found.arguments().at(0)) + paths(found.arguments().at(1)));
}

QString SecretServiceLock::introspect(const QString &) const
{
    // With no introspection data, the object advertises no interfaces.
    return QString();
}

bool SecretServiceLock::handleMessage(const QDBusMessage &message, const QDBusConnection &connection)
{
    if (message.member() == QLatin1String("BeginPrompting"))
        ++m_prompts;
    // Every call, whatever its member, gets AccessDenied; returning true tells Qt the message has
    // been answered.
    connection.send(message.createErrorReply(QDBusError::AccessDenied, QStringLiteral("dismissed")));
    return true;
}
