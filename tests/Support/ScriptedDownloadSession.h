#pragma once

// ScriptedDownloadSession: a DownloadSession whose tasks do nothing until the test says so.
// It records what the store asks for and sends the events the test scripts, at once.
//
//   auto session = std::make_unique<ScriptedDownloadSession>();
//   session->surviving = {{7, "42-3"}};          // tasks an earlier run left
//   auto *script = session.get();
//   DownloadStore store(std::move(session), settingsFile);
//   store.start(anime, 3, stream);
//   script->progress(script->lastTask(), {3.0}, 12.0);
//   script->finish(script->lastTask(), home + "/Offline/42-3.mp4");
//   script->complete(script->lastTask());        // or complete(id, "error text")

#include "Playback/DownloadSession.h"

#include <QHash>

class ScriptedDownloadSession : public DownloadSession
{
    Q_OBJECT
public:
    struct Task
    {
        TaskId id = 0;
        DownloadRequest request;
        QString description;
        bool resumed = false;
        bool cancelled = false;
    };

    // Reported by allTasks() besides the tasks created here.
    QList<TaskInfo> surviving;
    // createTask() gives no task.
    bool refuseTasks = false;
    // allTasks() answers only after releaseListing().
    bool holdListing = false;

    TaskId createTask(const DownloadRequest &request, const QString &description) override;
    QCoro::Task<QList<TaskInfo>> allTasks() override;
    void resume(TaskId task) override;
    void cancel(TaskId task) override;

    QList<Task> tasks() const { return m_tasks; }
    Task task(TaskId id) const;
    TaskId lastTask() const { return m_tasks.isEmpty() ? 0 : m_tasks.constLast().id; }
    void releaseListing() { emit listingReleased(); }

    // Events of a task, with the description it was created with (or a surviving one's).
    void progress(TaskId task, const QList<double> &loadedRanges, double expectedSeconds);
    void finish(TaskId task, const QString &location);
    void complete(TaskId task, const std::optional<QString> &error = std::nullopt);

signals:
    void listingReleased();

private:
    QString descriptionOf(TaskId task) const;

    QList<Task> m_tasks;
    TaskId m_last = 100;
};
