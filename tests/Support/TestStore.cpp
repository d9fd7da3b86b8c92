#include "Support/TestStore.h"

#include "Support/MemoryKeychain.h"

TestStore::TestStore(const QString &folder)
    : AppStore(APIClient(APIConfiguration{QUrl(QStringLiteral("https://127.0.0.1:1/")), QStringLiteral("key")}),
               std::make_shared<MemoryKeychain>(), folder)
{
}

void TestStore::signIn(qint64 userID)
{
    setSession(AccountSession{QStringLiteral("token-%1").arg(userID), JSONValue::object({{"id", userID}})});
}
