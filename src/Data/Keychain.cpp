#include "Data/Keychain.h"

#include "Core/Service/ApplicationID.h"

#include <QCoro/QCoroSignal>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QEventLoop>
#include <QMap>
#include <QSettings>
#include <qt6keychain/keychain.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

KeychainError::KeychainError(const QString &description)
    : m_description(description), m_what(description.toUtf8())
{
}

namespace {

struct JobResult
{
    QKeychain::Error error = QKeychain::NoError;
};

// Runs `job` and waits for it to finish.
template<typename Job, typename Collect>
QCoro::Task<JobResult> run(Job *job, Collect collect)
{
    job->setInsecureFallback(false);
    job->setAutoDelete(false);
    auto *base = static_cast<QKeychain::Job *>(job);
    auto finished = qCoro(base, &QKeychain::Job::finished);
    job->start();
    co_await std::move(finished);
    JobResult result{job->error()};
    collect(*job);
    // Still inside the job's own finished signal: it cannot be deleted right now.
    job->deleteLater();
    co_return result;
}

// The service's own reason is English (and may name D-Bus details): the user sees ours only.
QString writeFailure(const JobResult &result)
{
    switch (result.error) {
    case QKeychain::AccessDenied:
    case QKeychain::AccessDeniedByUser:
        return QStringLiteral("Нет доступа к хранилищу паролей.");
    case QKeychain::NoBackendAvailable:
        return QStringLiteral("Хранилище паролей недоступно.");
    default:
        return QStringLiteral("Не удалось сохранить вход в хранилище паролей.");
    }
}

} // namespace

QtKeychainBackend::QtKeychainBackend(QString service, QString account)
    : m_service(std::move(service)), m_account(std::move(account))
{
}

QCoro::Task<KeychainRead> QtKeychainBackend::read()
{
    auto *job = new QKeychain::ReadPasswordJob(m_service);
    job->setKey(m_account);
    KeychainRead answer;
    const auto result = co_await run(job, [&answer](QKeychain::ReadPasswordJob &done) {
        if (done.error() == QKeychain::NoError)
            answer.data = done.binaryData();
    });
    switch (result.error) {
    case QKeychain::NoError:
        answer.outcome = KeychainRead::Outcome::Found;
        break;
    case QKeychain::EntryNotFound: {
        // A read of a locked item asks the secret service to unlock it, which shows its prompt;
        // QtKeychain reports a prompt the user dismissed as no item at all, so the service itself
        // tells the two apart.
        const std::optional<Found> found = co_await search();
        answer.outcome = found && found->locked > 0 ? KeychainRead::Outcome::Dismissed : KeychainRead::Outcome::Missing;
        break;
    }
    case QKeychain::AccessDeniedByUser:
        answer.outcome = KeychainRead::Outcome::Dismissed;
        break;
    case QKeychain::AccessDenied:
        answer.outcome = KeychainRead::Outcome::Locked;
        break;
    default:
        answer.outcome = KeychainRead::Outcome::Failed;
        break;
    }
    co_return answer;
}

QCoro::Task<std::optional<QtKeychainBackend::Found>> QtKeychainBackend::search() const
{
    // The attributes QtKeychain stores the item under; the search itself never prompts.
    QDBusMessage search = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.secrets"), QStringLiteral("/org/freedesktop/secrets"),
        QStringLiteral("org.freedesktop.Secret.Service"), QStringLiteral("SearchItems"));
    search.setAutoStartService(false);
    using Attributes = QMap<QString, QString>;
    static const QMetaType attributesType = qDBusRegisterMetaType<Attributes>();
    Q_UNUSED(attributesType);
    search << QVariant::fromValue(Attributes{{QStringLiteral("user"), m_account},
                                                         {QStringLiteral("server"), m_service}});
    QDBusPendingCallWatcher watcher(QDBusConnection::sessionBus().asyncCall(search));
    co_await qCoro(&watcher, &QDBusPendingCallWatcher::finished);
    const QDBusPendingReply<QList<QDBusObjectPath>, QList<QDBusObjectPath>> reply = watcher;
    if (reply.isError())
        co_return std::nullopt;
    co_return Found{int(reply.argumentAt<0>().size()), int(reply.argumentAt<1>().size())};
}

QCoro::Task<void> QtKeychainBackend::write(QByteArray data)
{
    auto *job = new QKeychain::WritePasswordJob(m_service);
    job->setKey(m_account);
    job->setBinaryData(data);
    const auto result = co_await run(job, [](QKeychain::WritePasswordJob &) {});
    if (result.error != QKeychain::NoError)
        throw KeychainError(writeFailure(result));
}

QCoro::Task<void> QtKeychainBackend::remove()
{
    auto *job = new QKeychain::DeletePasswordJob(m_service);
    job->setKey(m_account);
    const auto result = co_await run(job, [](QKeychain::DeletePasswordJob &) {});
    if (result.error != QKeychain::NoError && result.error != QKeychain::EntryNotFound)
        throw KeychainError(QStringLiteral("Не удалось удалить вход из хранилища паролей."));
    // A locked keyring answers a deletion with success and keeps the item: only the service's
    // own list tells. Without an answer from it (another backend) the job's word stands.
    const std::optional<Found> left = co_await search();
    if (left && left->unlocked + left->locked > 0)
        throw KeychainError(QStringLiteral("Хранилище паролей заперто: вход удалится, когда его откроют."));
}

// The saves still running, shared by every copy of one keychain.
struct Keychain::Saves
{
    int running = 0;
    // Called each time the last running save ends.
    std::function<void()> onIdle;
};

// Counts one save as running for as long as it lives (the save's coroutine frame).
class Keychain::RunningSave
{
public:
    explicit RunningSave(std::shared_ptr<Saves> saves);
    ~RunningSave();
    RunningSave(const RunningSave &) = delete;
    RunningSave &operator=(const RunningSave &) = delete;

private:
    std::shared_ptr<Saves> m_saves;
};

Keychain::Keychain(std::shared_ptr<KeychainBackend> backend, QString settingsFile)
    : m_backend(std::move(backend)), m_saves(std::make_shared<Saves>()), m_settingsFile(std::move(settingsFile))
{
}

std::shared_ptr<KeychainBackend> Keychain::systemBackend()
{
    return std::make_shared<QtKeychainBackend>(QString::fromLatin1(Mivora::kApplicationID),
                                               QString::fromLatin1(kAccount));
}

QCoro::Task<std::optional<AccountSession>> Keychain::read() const
{
    const SavedSession saved = co_await readSaved();
    co_return saved.session;
}

QCoro::Task<SavedSession> Keychain::readSaved() const
{
    const auto backend = m_backend;
    const QString settingsFile = m_settingsFile;
    SavedSession saved;
    if (removalPending()) {
        // Whoever signed out before must not be signed in again: no session until it is gone.
        const RunningSave running(m_saves);
        if (!co_await removeItem(backend, settingsFile)) {
            saved.answered = false;
            co_return saved;
        }
    }
    const KeychainRead answer = co_await backend->read();
    saved.answered = answer.outcome != KeychainRead::Outcome::Locked && answer.outcome != KeychainRead::Outcome::Dismissed;
    saved.dismissed = answer.outcome == KeychainRead::Outcome::Dismissed;
    if (answer.outcome == KeychainRead::Outcome::Found)
        saved.session = AccountSession::decode(answer.data);
    co_return saved;
}

QCoro::Task<void> Keychain::save(std::optional<AccountSession> session) const
{
    const auto backend = m_backend;
    const QString settingsFile = m_settingsFile;
    const RunningSave running(m_saves);
    if (!session) {
        co_await removeItem(backend, settingsFile);
        co_return;
    }
    const auto data = session->encode();
    if (!data)
        throw KeychainError(QStringLiteral("Не удалось записать данные входа."));
    co_await backend->write(*data);
    // The item now holds this session, not the one a refused deletion was meant for.
    setRemovalPending(settingsFile, false);
}

QCoro::Task<bool> Keychain::removeItem(std::shared_ptr<KeychainBackend> backend, QString settingsFile)
{
    try {
        co_await backend->remove();
    } catch (const KeychainError &) {
        setRemovalPending(settingsFile, true);
        co_return false;
    }
    setRemovalPending(settingsFile, false);
    co_return true;
}

namespace {

const QString kRemovalPending = QStringLiteral("keychain/sessionRemovalPending");

std::unique_ptr<QSettings> keychainSettings(const QString &file)
{
    return file.isEmpty() ? std::make_unique<QSettings>() : std::make_unique<QSettings>(file, QSettings::IniFormat);
}

} // namespace

bool Keychain::removalPending() const
{
    return keychainSettings(m_settingsFile)->value(kRemovalPending, false).toBool();
}

void Keychain::setRemovalPending(const QString &settingsFile, bool pending)
{
    const auto settings = keychainSettings(settingsFile);
    if (pending)
        settings->setValue(kRemovalPending, true);
    else if (settings->contains(kRemovalPending))
        settings->remove(kRemovalPending);
}

Keychain::RunningSave::RunningSave(std::shared_ptr<Saves> saves) : m_saves(std::move(saves))
{
    ++m_saves->running;
}

Keychain::RunningSave::~RunningSave()
{
    if (--m_saves->running == 0 && m_saves->onIdle)
        m_saves->onIdle();
}

int Keychain::runningSaves() const
{
    return m_saves->running;
}

bool Keychain::finishSaves(Clock::Duration limit, Clock &clock) const
{
    if (m_saves->running == 0)
        return true;
    QEventLoop loop;
    const auto previous = std::exchange(m_saves->onIdle, [&loop] { loop.quit(); });
    const Clock::Alarm alarm = clock.schedule(limit, [&loop] { loop.quit(); });
    loop.exec();
    m_saves->onIdle = previous;
    return m_saves->running == 0;
}
