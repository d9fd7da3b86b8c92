/*
 * Stores a clock's address on the engine as an untyped dynamic property and reads it back through
 * the engine that created an object. screenClock() gives the system clock when there is no object,
 * no engine or no stored clock.
 */
#include "UI/Screens/ScreenClock.h"

#include "UI/Screens/ScenePhase.h"

#include <QPointer>
#include <QQmlEngine>

namespace {

const char *const kProperty = "mivoraScreenClock";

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
    ScenePhase::install(engine, phase);
}

ScenePhase *screenScenePhase(const QObject *object)
{
    return ScenePhase::of(object);
}
