/*
 * Runs the diagnostics screen's checks as one sequence of real requests and keeps a row per
 * finished check. execute guards against overlapping runs with m_running, clears the rows, then
 * awaits check for each step: the catalog, then for the title it returned the details and
 * episodes, the poster and the streams, then for a session the messages and profile. check times
 * each step's work, turns its result or exception into a row through passedMessage or failureText,
 * and reports whether the model still exists. The catalog step fills a shared optional title that
 * the later steps read. report joins the rows into text.
 */
#include "Features/Connection/ConnectionModel.h"

#include "Core/Anime.h"
#include "Core/Service/APIConfiguration.h"
#include "Core/Service/APIError.h"
#include "Core/Service/ServiceSession.h"
#include "Core/Stream.h"
#include "Data/AppStore.h"
#include "UI/Artwork/ArtworkLoader.h"
#include "UI/Screens/AppEnvironment.h"

#include <QMetaEnum>
#include <QNetworkReply>
#include <QQmlEngine>
#include <QSysInfo>

#include <optional>

namespace {

// Row names, in the order execute runs the checks.
const QString kCatalog = QStringLiteral("Каталог");
const QString kDetails = QStringLiteral("Описание и серии");
const QString kImages = QStringLiteral("Изображения");
const QString kStreams = QStringLiteral("Видеопотоки");
const QString kMessages = QStringLiteral("Сообщения");
const QString kAccount = QStringLiteral("Аккаунт");

QString bundleVersion()
{
    const JSONValue info = APIConfiguration::readInfoFile(APIConfiguration::infoFilePath());
    // An info file without the key gives an empty version.
    return info["CFBundleShortVersionString"].asString().value_or(QString());
}

// A GET through the store's common path, for the checks' works: what a check needs of the
// answer is read where it is decoded.
template<typename T>
QCoro::Task<T> get(QPointer<AppStore> store, std::function<T(const JSONValue &)> read, QString path,
                   QMap<QString, QString> query = {})
{
    QCoro::Task<T> request = alive(store)->requestRead<T>(std::move(read), path, query);
    co_return co_await request;
}

// The same for a check that only needs the answer to arrive.
QCoro::Task<void> reach(QPointer<AppStore> store, QString path, bool authenticated = false)
{
    // A plain GET with no body; only the messages and profile checks ask for an authenticated
    // request.
    QCoro::Task<void> request = alive(store)->requestAction(path, {}, "GET", std::nullopt, authenticated);
    co_await request;
}

} // namespace

ConnectionModel::ConnectionModel(QObject *parent)
    : ScreenModel(parent), m_version(bundleVersion()), m_system(QSysInfo::prettyProductName())
{
}

ConnectionModel::~ConnectionModel() = default;

void ConnectionModel::setArtworkContext(std::shared_ptr<ArtworkContext> context)
{
    m_artwork = std::move(context);
}

std::shared_ptr<ArtworkContext> ConnectionModel::artworkContext() const
{
    // A context set here wins over the environment's; with neither, the image check fails because
    // nothing loads.
    if (m_artwork)
        return m_artwork;
    const AppEnvironment *environment = AppEnvironment::of(this);
    return environment ? environment->artwork() : nullptr;
}

QVariantList ConnectionModel::rowList() const
{
    QVariantList rows;
    for (const Check &check : m_rows)
        rows.append(QVariantMap{{QStringLiteral("name"), check.name},
                                {QStringLiteral("message"), check.message},
                                {QStringLiteral("passed"), check.passed}});
    return rows;
}

void ConnectionModel::setRunning(bool running)
{
    // Notifies only on a real change, so repeated calls with the same value emit nothing.
    if (m_running != running) {
        m_running = running;
        emit runningChanged();
    }
}

void ConnectionModel::append(const Check &check)
{
    m_rows.append(check);
    // rowsChanged also notifies the report property, which is rebuilt from the rows on each read.
    emit rowsChanged();
}

QString ConnectionModel::report() const
{
    return reportText(m_version, m_system, m_rows);
}

QString ConnectionModel::reportText(const QString &version, const QString &system, const QList<Check> &rows)
{
    // The first line joins the app name, version and system; each row adds "name: OK — message",
    // with the failure word in place of OK for a failed check.
    QStringList lines{QStringLiteral("Mivora ") + version + QStringLiteral(" · ") + system};
    for (const Check &check : rows)
        lines.append(check.name + QStringLiteral(": ") + (check.passed ? QStringLiteral("OK") : QStringLiteral("Ошибка"))
                     + QStringLiteral(" — ") + check.message);
    return lines.join(u'\n');
}

// The elapsed count is divided by 1000 to give seconds; a count of 1234 gives "1.2".
QString ConnectionModel::passedMessage(const QString &result, Clock::Duration elapsed)
{
    // asprintf formats with a point whatever the locale.
    return result + QStringLiteral(" · ") + QString::asprintf("%.1f", elapsed.count() / 1000.0) + QStringLiteral(" с");
}

std::optional<QString> ConnectionModel::failureText(const std::exception_ptr &error)
{
    // Errors that shownError rejects give no text, so check adds no row for them.
    if (!shownError(error))
        return std::nullopt;
    try {
        std::rethrow_exception(error);
    } catch (const APIError &failure) {
        return failure.errorDescription();
    } catch (const TransportError &failure) {
        // Qt's own names of its network errors: fixed, and the same whatever the language.
        const int code = int(failure.code());
        // valueToKey returns null for a code the enum doesn't name, hence the fallback; code 3
        // gives "QNetworkReply::HostNotFoundError (3)".
        const char *key = QMetaEnum::fromType<QNetworkReply::NetworkError>().valueToKey(code);
        const QString name = QStringLiteral("QNetworkReply::") + QString::fromLatin1(key ? key : "NetworkError");
        return QStringLiteral("%1 (%2)").arg(name).arg(code);
    } catch (const std::exception &failure) {
        return QStringLiteral("%1 (0)").arg(QString::fromUtf8(failure.what()));
    } catch (...) {
        return QStringLiteral("Ошибка (0)");
    }
}

void ConnectionModel::run()
{
    // A second tap while a run is going starts nothing; execute checks again because running()
    // reaches it without this guard.
    if (m_running)
        return;
    detach([self = QPointer(this)]() { return execute(self); });
}

QCoro::Task<void> ConnectionModel::running()
{
    return execute(QPointer(this));
}

QCoro::Task<bool> ConnectionModel::check(QPointer<ConnectionModel> self, QString name,
                                         std::function<QCoro::Task<QString>()> work)
{
    // The start is read before the work begins, so the elapsed time covers the whole request and
    // its decoding.
    const Clock::Duration start = alive(self)->clock().now();
    std::optional<QString> result;
    std::exception_ptr failure;
    try {
        QCoro::Task<QString> doing = work();
        result = co_await doing;
    } catch (...) {
        failure = std::current_exception();
    }
    // If the model was destroyed during the work, no row is added and false tells execute to stop.
    if (!self)
        co_return false;
    if (result) {
        self->append({name, passedMessage(*result, self->clock().now() - start), true});
    } else if (const std::optional<QString> text = failureText(failure)) {
        self->append({name, *text, false});
    }
    // True even for a failed or cancelled check, so one failure never ends the run.
    co_return true;
}

QCoro::Task<void> ConnectionModel::execute(QPointer<ConnectionModel> self)
{
    ConnectionModel *me = alive(self);
    if (me->m_running)
        co_return;
    me->setRunning(true);
    // Rows of a previous run are cleared before the new ones arrive, and QML is told at once.
    me->m_rows.clear();
    emit me->rowsChanged();
    // The store and artwork are copied so the step lambdas never touch the model, which may be
    // gone by the time they run.
    const QPointer<AppStore> store = me->m_store;
    const std::shared_ptr<ArtworkContext> artwork = me->artworkContext();
    // Shared so the catalog step can write the title that the later steps read after it finishes.
    auto anime = std::make_shared<std::optional<Anime>>();

    const auto catalog = [store, anime]() -> QCoro::Task<QString> {
        const QMap<QString, QString> query{{QStringLiteral("sort"), QStringLiteral("updated")},
                                           {QStringLiteral("limit"), QStringLiteral("1")}};
        const auto firstTitle = [](const JSONValue &data) -> std::optional<Anime> {
            // The first item that parses as an Anime is taken; items that don't parse are skipped.
            for (const JSONValue &element : data["items"].items()) {
                if (std::optional<Anime> first = Anime::from(element))
                    return first;
            }
            return std::nullopt;
        };
        *anime = co_await get<std::optional<Anime>>(store, firstTitle, QStringLiteral("anime"), query);
        // An empty or unparsable list fails the catalog check; the title then stays empty and the
        // next three checks are skipped.
        if (!*anime)
            throw APIError::invalidResponse();
        co_return QStringLiteral("Данные получены");
    };
    if (!co_await check(self, kCatalog, catalog))
        co_return;

    if (*anime) {
        const Anime title = **anime;
        const QString path = QStringLiteral("anime/%1").arg(title.id);
        const auto details = [store, path]() -> QCoro::Task<QString> {
            // The title is first fetched only to see that it answers, then its episodes are
            // counted; a missing or non-array episodes field counts as 0.
            co_await reach(store, path);
            const auto episodes = [](const JSONValue &data) {
                return data["episodes"].isArray() ? data["episodes"].size() : qsizetype(0);
            };
            const qsizetype count = co_await get<qsizetype>(store, episodes, path + QStringLiteral("/episodes"));
            co_return QStringLiteral("Серий: %1").arg(count);
        };
        if (!co_await check(self, kDetails, details))
            co_return;

        const auto images = [store, artwork, title]() -> QCoro::Task<QString> {
            const std::optional<QUrl> url = alive(store)->api().configuration().mediaURL(title.poster);
            bool loaded = false;
            // Without an artwork context nothing loads and the check fails with the message below.
            if (artwork) {
                ArtworkLoader loader(artwork);
                QCoro::Task<void> loading = loader.load(url);
                co_await loading;
                loaded = loader.hasImage();
            }
            if (!loaded)
                throw APIError::server(0, QStringLiteral("Изображение не загрузилось через текущее подключение."));
            co_return QStringLiteral("Постер загружен и открыт");
        };
        if (!co_await check(self, kImages, images))
            co_return;

        const auto streams = [store, title]() -> QCoro::Task<QString> {
            const QUrl baseURL = alive(store)->api().configuration().baseURL;
            // Playable means Stream::eligible finds at least one stream for the title's subtitles
            // and base URL; the request asks for episode 1.
            const auto playable = [subtitles = title.subtitles, baseURL](const JSONValue &data) {
                return !Stream::eligible(data, subtitles, baseURL).isEmpty();
            };
            if (!co_await get<bool>(store, playable, QStringLiteral("mobile/player/%1/1/streams").arg(title.id)))
                throw APIError::server(0, QStringLiteral("Сервер пока не предоставил доступный поток для первой серии."));
            co_return QStringLiteral("Ссылки на видео получены");
        };
        if (!co_await check(self, kStreams, streams))
            co_return;
    }

    // Read once: a sign-out during the checks above decides for both rows.
    if (store && store->session()) {
        const auto messages = [store]() -> QCoro::Task<QString> {
            co_await reach(store, QStringLiteral("mobile/messages"), true);
            co_return QStringLiteral("Список диалогов получен");
        };
        if (!co_await check(self, kMessages, messages))
            co_return;
        const auto account = [store]() -> QCoro::Task<QString> {
            co_await reach(store, QStringLiteral("mobile/profile"), true);
            co_return QStringLiteral("Профиль доступен");
        };
        if (!co_await check(self, kAccount, account))
            co_return;
    }
    // Only a run that reaches the end clears the flag; a run stopped because the model is gone
    // leaves it, with no model left to read it.
    alive(self)->setRunning(false);
}
