/*
 * Attaches an environment to a QML engine as a dynamic property that holds a QPointer, so a
 * destroyed environment reads back as null instead of dangling. of() goes from an object to its
 * engine and then to that environment. When none is installed, it makes an empty one owned by the
 * engine and installs it. The QML singleton factory hands out that same object under C++
 * ownership. Each setter ignores an unchanged value and otherwise emits its signal. setScenePhase
 * also relays the phase's changes as inFrontChanged, but only when the in-front answer flips.
 */
#include "UI/Screens/AppEnvironment.h"

#include <QQmlEngine>

namespace {

const char *const kEngineProperty = "mivoraEnvironment";

AppEnvironment *installed(const QQmlEngine &engine)
{
    // A destroyed environment yields null here, so of() falls back to making a fresh empty one.
    return engine.property(kEngineProperty).value<QPointer<AppEnvironment>>().data();
}

} // namespace

AppEnvironment::AppEnvironment(QObject *parent) : QObject(parent) {}

AppEnvironment::~AppEnvironment() = default;

void AppEnvironment::install(QQmlEngine &engine, AppEnvironment &environment)
{
    engine.setProperty(kEngineProperty, QVariant::fromValue(QPointer<AppEnvironment>(&environment)));
}

AppEnvironment *AppEnvironment::of(const QObject *object)
{
    QQmlEngine *engine = object ? qmlEngine(object) : nullptr;
    return engine ? &of(*engine) : nullptr;
}

AppEnvironment &AppEnvironment::of(QQmlEngine &engine)
{
    if (AppEnvironment *environment = installed(engine))
        return *environment;
    // Owned by the engine: screens of an engine nobody set up still find one.
    auto *empty = new AppEnvironment(&engine);
    install(engine, *empty);
    return *empty;
}

AppEnvironment *AppEnvironmentForeign::create(QQmlEngine *engine, QJSEngine *)
{
    AppEnvironment &environment = AppEnvironment::of(*engine);
    // The engine would otherwise delete its singleton with itself.
    QJSEngine::setObjectOwnership(&environment, QJSEngine::CppOwnership);
    return &environment;
}

void AppEnvironment::setStore(AppStore *store)
{
    if (m_store == store)
        return;
    m_store = store;
    emit storeChanged();
}

void AppEnvironment::setDownloads(DownloadStore *downloads)
{
    if (m_downloads == downloads)
        return;
    m_downloads = downloads;
    emit downloadsChanged();
}

void AppEnvironment::setSettings(AppSettings *settings)
{
    if (m_settings == settings)
        return;
    m_settings = settings;
    emit settingsChanged();
}

void AppEnvironment::setAppearance(Appearance *appearance)
{
    if (m_appearance == appearance)
        return;
    m_appearance = appearance;
    emit appearanceChanged();
}

void AppEnvironment::setScenePhase(ScenePhase *phase)
{
    if (m_phase == phase)
        return;
    // Read before the swap so one inFrontChanged can follow the change, e.g. going from a
    // Background phase to none, which counts as in front.
    const bool wasInFront = inFront();
    // Without this, the old phase would keep emitting into this environment.
    disconnect(m_phaseConnection);
    m_phase = phase;
    if (phase) {
        // The lambda keeps its own last answer, so a move from Inactive to Background, where
        // neither is in front, emits nothing.
        m_phaseConnection = connect(phase, &ScenePhase::phaseChanged, this, [this, front = inFront()]() mutable {
            if (inFront() == front)
                return;
            front = inFront();
            emit inFrontChanged();
        });
    }
    emit scenePhaseChanged();
    if (inFront() != wasInFront)
        emit inFrontChanged();
}

bool AppEnvironment::inFront() const
{
    return !m_phase || m_phase->phase() == ScenePhase::Phase::Active;
}

void AppEnvironment::setPlayer(PlayerEnvironment *player)
{
    if (m_player == player)
        return;
    m_player = player;
    emit playerChanged();
}

void AppEnvironment::setCalls(QObject *calls)
{
    if (m_calls == calls)
        return;
    m_calls = calls;
    emit callsChanged();
}

void AppEnvironment::setRoot(QObject *root)
{
    if (m_root == root)
        return;
    m_root = root;
    emit rootChanged();
}

void AppEnvironment::setClock(Clock &clock)
{
    // There is no notify signal: screens read the clock when they wait, so it has to be set before
    // the first wait.
    m_clock = &clock;
}

QObject *AppEnvironment::storeObject() const
{
    return m_store.data();
}

QObject *AppEnvironment::downloadsObject() const
{
    return m_downloads.data();
}

QObject *AppEnvironment::settingsObject() const
{
    return m_settings.data();
}
