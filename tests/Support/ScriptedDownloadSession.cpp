/*
 * Stands in for a download session. createTask and the other overrides only record the store's
 * calls in m_tasks. allTasks lists the leftovers in `surviving` ahead of the created tasks.
 * progress, finish and complete emit the session's signals at once, tagged with the task's
 * description.
 */
#include "Support/ScriptedDownloadSession.h"

#include <QCoro/QCoroSignal>

DownloadSession::TaskId ScriptedDownloadSession::createTask(const DownloadRequest &request, const QString &description)
{
    // A refused task gets id 0 and leaves both m_tasks and m_last untouched.
    if (refuseTasks)
        return 0;
    // The pre-increment from 100 makes the first id 101 and the second 102.
    m_tasks.append(Task{++m_last, request, description});
    return m_last;
}

QCoro::Task<QList<DownloadSession::TaskInfo>> ScriptedDownloadSession::allTasks()
{
    // This waits for a listingReleased emitted after this point; a release sent before the listing
    // began is not remembered.
    if (holdListing)
        co_await qCoro(this, &ScriptedDownloadSession::listingReleased);
    QList<TaskInfo> all = surviving;
    for (const Task &task : std::as_const(m_tasks))
        all.append(TaskInfo{task.id, task.description});
    co_return all;
}

void ScriptedDownloadSession::resume(TaskId task)
{
    for (Task &each : m_tasks) {
        if (each.id == task)
            each.resumed = true;
    }
}

void ScriptedDownloadSession::cancel(TaskId task)
{
    for (Task &each : m_tasks) {
        if (each.id == task)
            each.cancelled = true;
    }
}

ScriptedDownloadSession::Task ScriptedDownloadSession::task(TaskId id) const
{
    for (const Task &each : m_tasks) {
        if (each.id == id)
            return each;
    }
    // An unknown id yields a default Task with id 0 and an empty description.
    return {};
}

QString ScriptedDownloadSession::descriptionOf(TaskId task) const
{
    // A surviving entry wins over a created task with the same id; an id found in neither gives an
    // empty string.
    for (const TaskInfo &info : surviving) {
        if (info.id == task)
            return info.description;
    }
    return this->task(task).description;
}

void ScriptedDownloadSession::progress(TaskId task, const QList<double> &loadedRanges, double expectedSeconds)
{
    emit progressed(task, descriptionOf(task), loadedRanges, expectedSeconds);
}

void ScriptedDownloadSession::finish(TaskId task, const QString &location)
{
    emit finished(task, descriptionOf(task), location);
}

void ScriptedDownloadSession::complete(TaskId task, const std::optional<QString> &error)
{
    emit completed(task, descriptionOf(task), error);
}
