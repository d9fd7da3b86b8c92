#pragma once

// AsyncAction: the running part of AsyncActionButton. It runs an action once at a time:
// run() while busy does nothing and says so. The action runs in a task of its own that is not
// tied to the button, so it finishes even when the button (its screen) is gone; the button only
// stops hearing about it. The action reports its own failures: nothing is shown here.
//
//   AsyncAction action;
//   action.run([&store]() -> QCoro::Task<void> { co_await store.toggleFavorite(anime); });
//   AsyncAction { id: runner }   runner.run(function() { return promiseOrTask })   // QML
//
// From QML the action is a function; when it returns a thenable (a Promise, a QCoro QmlTask)
// the action lasts until that settles, otherwise it is over when the function returns.

#include <QJSValue>
#include <QObject>
#include <QtQml/qqmlregistration.h>

#include <QCoro/QCoroTask>

#include <functional>

class AsyncAction : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool busy READ busy NOTIFY busyChanged)

public:
    using QObject::QObject;

    bool busy() const { return m_busy; }

    // False (and nothing runs) while busy.
    bool run(std::function<QCoro::Task<void>()> action);
    Q_INVOKABLE bool run(const QJSValue &action);

signals:
    void busyChanged();

private:
    friend class ActionCompletion;
    void setBusy(bool busy);

    bool m_busy = false;
};
