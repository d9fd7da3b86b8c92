#include "InProcessStandin.h"

#include "Accounts.h"
#include "Catalog.h"
#include "DataFolder.h"
#include "StandinServer.h"

#include <QFile>

struct InProcessStandin::State
{
    Catalog catalog;
    std::unique_ptr<DataFolder> folder;
    std::unique_ptr<Accounts> accounts;
    std::unique_ptr<StandinServer> server;
};

InProcessStandin::InProcessStandin(const QString &dataFolder) : d(std::make_unique<State>())
{
    QFile sample(QStringLiteral(MIVORA_STANDIN_SAMPLE));
    if (!sample.open(QIODevice::ReadOnly)) {
        m_error = QStringLiteral("no sample data");
        return;
    }
    if (m_error = d->catalog.load(sample.readAll()); !m_error.isEmpty())
        return;
    d->folder = std::make_unique<DataFolder>(dataFolder);
    if (m_error = d->folder->prepare(d->catalog); !m_error.isEmpty())
        return;
    d->accounts = std::make_unique<Accounts>(d->catalog, d->folder->tokenSecret());
    d->accounts->seed(d->folder->demoPassword());
    d->server = std::make_unique<StandinServer>(*d->folder, d->catalog, *d->accounts, d->folder->apiKey());
    // Port 0 leaves the choice of a free port to the system; a listen failure is reported through
    // m_error like the earlier steps.
    d->server->listen(0, &m_error);
}

InProcessStandin::~InProcessStandin() = default;

QUrl InProcessStandin::baseURL() const
{
    return QUrl(d->server->baseURL());
}

QString InProcessStandin::apiKey() const
{
    return d->folder->apiKey();
}

QString InProcessStandin::certificateFile() const
{
    return d->folder->certificateFile();
}

QString InProcessStandin::token(const QString &login)
{
    User *user = d->accounts->userByLogin(login);
    // An unknown login gives an empty token rather than a failure; user() gives an empty JSON
    // value in the same case.
    return user ? d->accounts->issueToken(*user) : QString();
}

JSONValue InProcessStandin::user(const QString &login)
{
    User *user = d->accounts->userByLogin(login);
    return user ? d->accounts->userJSON(*user) : JSONValue();
}
