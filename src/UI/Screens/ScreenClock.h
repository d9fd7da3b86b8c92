#pragma once

// The clock that screens built in QML wait on (debounces, delays): the system clock unless the
// QML engine was given another one. Tests hand the engine a ManualClock before the screen's
// first wait:
//
//   ManualClock clock;
//   setScreenClock(engine, clock);          // clock must outlive the engine's screens
//   Clock &clock = screenClock(this);       // in a model created by that engine

#include "Core/Async.h"

class QObject;
class ScenePhase;
class QQmlEngine;

void setScreenClock(QQmlEngine &engine, Clock &clock);
// The clock of the engine that created `object`, else the system clock.
Clock &screenClock(const QObject *object);

// The scene phase that polling screens follow, handed to the engine the same way:
//   setScreenScenePhase(engine, phase);      // the app, before loading the window
//   ScenePhase *phase = screenScenePhase(this);   // none: the screen counts as in front
void setScreenScenePhase(QQmlEngine &engine, ScenePhase &phase);
ScenePhase *screenScenePhase(const QObject *object);
