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
class QQmlEngine;

void setScreenClock(QQmlEngine &engine, Clock &clock);
// The clock of the engine that created `object`, else the system clock.
Clock &screenClock(const QObject *object);
