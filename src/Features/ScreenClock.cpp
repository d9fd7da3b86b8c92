/*
 * Stores an injected Clock and ScenePhase as dynamic properties on a QQmlEngine and finds them
 * again from any object that engine created. The clock is kept as a raw pointer, so the caller
 * must keep it alive. When nothing was stored, or the object has no engine, lookups fall back to
 * the system clock, or to null for the phase.
 */
#include "Features/ScreenClock.h"

#include "UI/ScenePhase.h"

#include <QPointer>
#include <QQmlEngine>

namespace {

const char *const kProperty = "mivoraScreenClock";
const char *const kPhaseProperty = "mivoraScreenScenePhase";

} // namespace

void setScreenClock(QQmlEngine &engine, Clock &clock)
{
    engine.setProperty(kProperty, QVariant::fromValue(static_cast<void *>(&clock)));
}

Clock &screenClock(const QObject *object)
{
    if (const QQmlEngine *engine = object ? qmlEngine(object) : nullptr) {
        if (void *clock = engine->property(kProperty).value<void *>())
            return *static_cast<Clock *>(clock);
    }
    return Clock::system();
}

void setScreenScenePhase(QQmlEngine &engine, ScenePhase &phase)
{
    engine.setProperty(kPhaseProperty, QVariant::fromValue(static_cast<QObject *>(&phase)));
}

ScenePhase *screenScenePhase(const QObject *object)
{
    if (const QQmlEngine *engine = object ? qmlEngine(object) : nullptr)
        return qobject_cast<ScenePhase *>(engine->property(kPhaseProperty).value<QObject *>());
    return nullptr;
}
