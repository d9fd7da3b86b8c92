#include "Support/TestStore.h"

#include "Support/MemoryKeychain.h"

TestStore::TestStore(const QString &folder, std::shared_ptr<KeychainBackend> keychain)
    : AppStore(APIClient(APIConfiguration{QUrl(QStringLiteral("https://127.0.0.1:1/")), QStringLiteral("key")}),
               keychain ? std::move(keychain) : std::make_shared<MemoryKeychain>(), folder)
{
}

void TestStore::signIn(qint64 userID)
{
    // For userID 7 the session holds the token "token-7" and a user object whose only member is
    // {"id": 7}.
    setSession(AccountSession{QStringLiteral("token-%1").arg(userID), JSONValue::object({{"id", userID}})});
}
