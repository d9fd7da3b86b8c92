#include "UI/Screens/ScenePhase.h"

#include <QQmlEngine>
#include <QWindow>

namespace {

const char *const kEngineProperty = "mivoraScenePhase";

} // namespace

ScenePhase::ScenePhase(QObject *parent) : QObject(parent) {}

void ScenePhase::install(QQmlEngine &engine, ScenePhase &phase)
{
    engine.setProperty(kEngineProperty, QVariant::fromValue(static_cast<QObject *>(&phase)));
}

ScenePhase *ScenePhase::of(const QObject *object)
{
    if (const QQmlEngine *engine = object ? qmlEngine(object) : nullptr)
        return qobject_cast<ScenePhase *>(engine->property(kEngineProperty).value<QObject *>());
    return nullptr;
}

QString ScenePhase::name() const
{
    switch (m_phase) {
    case Phase::Active:
        return QStringLiteral("active");
    case Phase::Inactive:
        return QStringLiteral("inactive");
    case Phase::Background:
        break;
    }
    return QStringLiteral("background");
}

void ScenePhase::setPhase(Phase phase)
{
    if (phase == m_phase)
        return;
    m_phase = phase;
    emit phaseChanged();
}

void ScenePhase::track(QWindow *window)
{
    if (m_window)
        disconnect(m_window, nullptr, this, nullptr);
    m_window = window;
    connect(window, &QWindow::visibilityChanged, this, &ScenePhase::follow);
    follow();
}

void ScenePhase::follow()
{
    if (!m_window)
        return;
    const auto visibility = m_window->visibility();
    const bool shown = visibility != QWindow::Hidden && visibility != QWindow::Minimized;
    setPhase(shown ? Phase::Active : Phase::Background);
}

ScenePhaseAttached *ScenePhase::qmlAttachedProperties(QObject *object)
{
    return new ScenePhaseAttached(object);
}

ScenePhaseAttached::ScenePhaseAttached(QObject *object) : QObject(object), m_phase(ScenePhase::of(object))
{
    if (m_phase)
        connect(m_phase, &ScenePhase::phaseChanged, this, &ScenePhaseAttached::inFrontChanged);
}

bool ScenePhaseAttached::inFront() const
{
    return !m_phase || m_phase->phase() == ScenePhase::Phase::Active;
}
