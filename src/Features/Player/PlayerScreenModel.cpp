/*
 * Turns the playback controller into the properties and actions of the online player screen. The
 * route opens at the first appearance. The controller's change signals are forwarded as the
 * screen's own, and two flags, `hasNext` and `progressing`, are cached so their signals fire only
 * when they flip. Progress is saved when the screen disappears, leaves the front or closes.
 * Episode and quality choices run as detached tasks that hold the controller weakly, so a task
 * left behind after the screen is gone does nothing.
 */
#include "Features/Player/PlayerScreenModel.h"

#include "Data/AppSettings.h"
#include "Data/AppStore.h"

#include <QLocale>
#include <QVariantMap>

namespace {

// The rate menu's items in the order they are shown; rates() makes one {value, label} entry for
// each of the six.
constexpr double kRates[] = {0.5, 0.75, 1.0, 1.25, 1.5, 2.0};
// The controller position at which the screen counts as progressing; both 2 and anything above it
// count.
constexpr double kProgressingFrom = 2;

} // namespace

PlayerScreenModel::PlayerScreenModel(QObject *parent) : PlayerScreenBase(parent) {}

PlayerScreenModel::~PlayerScreenModel()
{
    // close() goes through stopPlayback(), which ends a screen only once, so an explicit close()
    // followed by destruction stops and saves a single time.
    close();
}

// `hasNext` depends on both the current episode and the episode list, so both signals recompute
// it. Position changes only refresh the cached `progressing` flag.
void PlayerScreenModel::controllerMade(PlaybackController &controller)
{
    connect(&controller, &PlaybackController::episodeChanged, this, [this] {
        emit episodeChanged();
        updateNext();
    });
    connect(&controller, &PlaybackController::episodesChanged, this, [this] {
        emit episodesChanged();
        updateNext();
    });
    connect(&controller, &PlaybackController::rateChanged, this, &PlayerScreenModel::rateChanged);
    connect(&controller, &PlaybackController::loadingChanged, this, &PlayerScreenModel::loadingChanged);
    connect(&controller, &PlaybackController::streamsChanged, this, &PlayerScreenModel::streamsChanged);
    connect(&controller, &PlaybackController::selectedStreamChanged, this, &PlayerScreenModel::selectedStreamChanged);
    connect(&controller, &PlaybackController::positionChanged, this, &PlayerScreenModel::updateProgressing);
    if (AppSettings *settings = m_environment->settings()) {
        connect(settings, &AppSettings::autoNextChanged, this, [this, settings] {
            emit autoNextChanged();
            // Before the route opens, the setting reaches the controller through appear() instead,
            // and after the end there is nothing left to tell.
            if (playing())
                m_controller->setAutoNext(settings->autoNext());
        });
    }
    // autoNext() falls back to true without an environment, so QML rereads it now that the
    // settings can answer.
    emit autoNextChanged();
}

void PlayerScreenModel::setRoute(const PlayerRoute &route)
{
    // The first route wins, and later assignments are dropped. servicesChanged() lets the base see
    // that hasSubject() now holds.
    if (m_route)
        return;
    m_route = route;
    emit routeChanged();
    servicesChanged();
}

QVariant PlayerScreenModel::routeVariant() const
{
    return m_route ? QVariant::fromValue(*m_route) : QVariant();
}

void PlayerScreenModel::setRouteVariant(const QVariant &route)
{
    // Only a value that really is a PlayerRoute is taken. A null variant, or another type that
    // merely converts, leaves the route unset.
    if (route.canConvert<PlayerRoute>() && route.metaType() == QMetaType::fromType<PlayerRoute>())
        setRoute(route.value<PlayerRoute>());
}

// `m_route` can be dereferenced here because the base only lets the screen appear once
// hasServices() holds, and that includes hasSubject(). The settings are held weakly, so settings
// that are gone by the time the opening runs are skipped.
void PlayerScreenModel::appear()
{
    // The setting goes into the controller before the route opens.
    openOnce([route = *m_route, settings = QPointer(m_environment->settings())](PlaybackController &controller, AppStore &store) {
        if (settings)
            controller.setAutoNext(settings->autoNext());
        return controller.open(route, store);
    });
}

void PlayerScreenModel::disappear()
{
    // Before the opening and after the end there is no progress to save.
    if (playing())
        m_controller->persist();
}

void PlayerScreenModel::scenePhaseChanged()
{
    if (!inFront() && playing())
        m_controller->persist();
}

void PlayerScreenModel::close()
{
    stopPlayback();
}

QString PlayerScreenModel::title() const
{
    return m_route ? m_route->anime.title : QString();
}

bool PlayerScreenModel::testPlayback() const
{
    return m_environment && m_environment->testPlayback();
}

qint64 PlayerScreenModel::episode() const
{
    // Before the controller exists, the route's episode is shown, and 1 without a route.
    return m_controller ? m_controller->episode() : (m_route ? m_route->episode : 1);
}

QString PlayerScreenModel::episodeTitle() const
{
    return QStringLiteral("Серия %1").arg(episode());
}

// Format 'g' with precision 6 drops trailing zeros, so 1.0 gives "1" and 1.25 keeps both decimals,
// with the locale's separator.
QString PlayerScreenModel::rateLabel(double rate)
{
    // The locale's own short form: 1 stays 1, 1.25 is 1,25 in Russian.
    return QLocale().toString(rate, 'g', 6) + QStringLiteral("×");
}

QString PlayerScreenModel::rateLabel() const
{
    return rateLabel(m_controller ? double(m_controller->rate()) : 1.0);
}

QVariantList PlayerScreenModel::rates() const
{
    QVariantList items;
    for (double rate : kRates)
        items << QVariantMap{{QStringLiteral("value"), rate}, {QStringLiteral("label"), rateLabel(rate)}};
    return items;
}

bool PlayerScreenModel::loading() const
{
    return m_controller && m_controller->loading();
}

QVariant PlayerScreenModel::error() const
{
    return m_controller && m_controller->error() ? QVariant(*m_controller->error()) : QVariant();
}

QVariantList PlayerScreenModel::qualities() const
{
    QVariantList items;
    if (!m_controller)
        return items;
    // Each segment's value is stream.id(); chooseQuality() later matches against that same id.
    for (const Stream &stream : m_controller->streams())
        items << QVariantMap{{QStringLiteral("value"), stream.id()}, {QStringLiteral("label"), stream.quality}};
    return items;
}

bool PlayerScreenModel::hasStreams() const
{
    return m_controller && !m_controller->streams().isEmpty();
}

QString PlayerScreenModel::selectedStream() const
{
    return m_controller ? m_controller->selectedStream() : QString();
}

QVariantList PlayerScreenModel::episodeNumbers() const
{
    QVariantList numbers;
    if (!m_controller)
        return numbers;
    for (const Episode &episode : m_controller->episodes())
        numbers << episode.number;
    return numbers;
}

bool PlayerScreenModel::hasNext() const
{
    return m_hasNext;
}

void PlayerScreenModel::updateNext()
{
    bool next = false;
    if (m_controller) {
        const qint64 current = m_controller->episode();
        const QList<Episode> &episodes = m_controller->episodes();
        // The check looks for any listed number above the current one, wherever it sits in the
        // list. For episodes 1, 2, 3 with 3 current, the result is false.
        next = std::any_of(episodes.begin(), episodes.end(), [current](const Episode &e) { return e.number > current; });
    }
    // The signal is emitted only on a flip, so position ticks do not spam QML.
    if (next == m_hasNext)
        return;
    m_hasNext = next;
    emit nextChanged();
}

bool PlayerScreenModel::autoNext() const
{
    return m_environment && m_environment->settings() ? m_environment->settings()->autoNext() : true;
}

void PlayerScreenModel::setAutoNext(bool autoNext)
{
    if (m_environment && m_environment->settings())
        m_environment->settings()->setAutoNext(autoNext);
}

bool PlayerScreenModel::progressing() const
{
    return m_progressing;
}

void PlayerScreenModel::updateProgressing()
{
    // With no controller the flag is false, just as it is before the position reaches 2.
    const bool progressing = m_controller && m_controller->position() >= kProgressingFrom;
    if (progressing == m_progressing)
        return;
    m_progressing = progressing;
    emit progressingChanged();
}

QString PlayerScreenModel::playbackLabel() const
{
    return m_progressing ? QStringLiteral("Видео воспроизводится") : QStringLiteral("Ожидание видео");
}

QString PlayerScreenModel::playbackLabelID() const
{
    return m_progressing ? QStringLiteral("player.progressing") : QStringLiteral("player.waiting");
}

// --- Actions

void PlayerScreenModel::loadLater(qint64 episode)
{
    // The task captures only a weak pointer and the episode number, so the screen can go away
    // while the load runs.
    if (!m_controller)
        return;
    // Not tied to the screen; the controller drops what a newer operation overtakes.
    detach([controller = QPointer(m_controller.get()), episode]() -> QCoro::Task<void> {
        if (!controller)
            co_return;
        // The task is stored before it is awaited, so the controller call completes its
        // synchronous part first.
        QCoro::Task<void> loading = controller->load(episode, false);
        co_await loading;
    });
}

void PlayerScreenModel::retry()
{
    if (m_controller)
        loadLater(m_controller->episode());
}

void PlayerScreenModel::playNext()
{
    if (!m_controller)
        return;
    // The first listed episode numbered above the current one is taken. For the list 1, 2, 3 with
    // 1 current, episode 2 loads.
    const qint64 current = m_controller->episode();
    for (const Episode &episode : m_controller->episodes()) {
        if (episode.number > current) {
            loadLater(episode.number);
            return;
        }
    }
}

void PlayerScreenModel::chooseEpisode(qint64 number)
{
    loadLater(number);
}

const Stream *PlayerScreenModel::streamWithID(const QString &value) const
{
    if (!m_controller)
        return nullptr;
    for (const Stream &stream : m_controller->streams()) {
        if (stream.id() == value)
            return &stream;
    }
    return nullptr;
}

void PlayerScreenModel::chooseQuality(const QString &value)
{
    // An unknown id, or a missing controller, does nothing.
    const Stream *stream = streamWithID(value);
    if (!stream)
        return;
    // The stream is copied, because the pointer into streams() may not stay valid until the
    // detached task runs.
    detach([controller = QPointer(m_controller.get()), chosen = *stream]() -> QCoro::Task<void> {
        if (!controller)
            co_return;
        QCoro::Task<void> selecting = controller->select(chosen);
        co_await selecting;
    });
}

void PlayerScreenModel::chooseRate(double rate)
{
    if (m_controller)
        m_controller->setRate(float(rate));
}

void PlayerScreenModel::skip(double seconds)
{
    if (m_controller)
        m_controller->skip(seconds);
}

void PlayerScreenModel::download()
{
    // A download needs the route's anime, the current episode and a stream that is actually
    // selected. Without a selected stream it does nothing.
    if (!m_controller || !m_route || !m_environment)
        return;
    const Stream *stream = streamWithID(m_controller->selectedStream());
    if (!stream)
        return;
    try {
        m_environment->startDownload(m_route->anime, m_controller->episode(), *stream);
    } catch (...) {
        // Without a store, the failure is dropped.
        if (AppStore *store = m_environment->store())
            store->report(std::current_exception());
    }
}
