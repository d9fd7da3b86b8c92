/*
 * Runs the work in a detached coroutine and, however it ends, calls each queued then() callback,
 * emits finished and schedules the object's deletion.
 */
#include "UI/Controls/ActionTask.h"

#include "Core/Async.h"

#include <QJSEngine>
#include <QPointer>

ActionTask *ActionTask::start(std::function<QCoro::Task<void>()> work)
{
    auto *task = new ActionTask;
    // Held by us until the work ends, not by the script's collector.
    QJSEngine::setObjectOwnership(task, QJSEngine::CppOwnership);
    detach([self = QPointer(task), work = std::move(work)]() -> QCoro::Task<void> {
        try {
            co_await work();
        } catch (...) {
            // The work reports its own failures.
        }
        // The guard lets the work outlive the task object without touching it once it is gone.
        if (self)
            self->finish();
    });
    return task;
}

void ActionTask::then(const QJSValue &done, const QJSValue &failed)
{
    Q_UNUSED(failed);
    if (m_finished) {
        // A then() after the end calls done at once, since no later finish would run it.
        if (done.isCallable())
            QJSValue(done).call();
        return;
    }
    if (done.isCallable())
        m_callbacks.append(done);
}

void ActionTask::finish()
{
    m_finished = true;
    const QList<QJSValue> callbacks = std::exchange(m_callbacks, {});
    for (QJSValue callback : callbacks)
        callback.call();
    emit finished();
    deleteLater();
}
