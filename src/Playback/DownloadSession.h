#pragma once

// DownloadSession: runs media downloads for the DownloadStore. A task is created suspended with a
// description (the store puts the entry id there), started with resume() and stopped with
// cancel(). Every event names its task and carries the task's description; all calls and
// signals are on the GUI thread.
//
// Life of a task:  createTask -> resume -> progressed ... -> finished(location) -> completed()
//                  or ... -> completed(error text); cancel() ends it with completed(error).
// After finished() the file at the location belongs to the receiver.
//
// Real backend: HLSDownloadSession (libavformat); test backend: ScriptedDownloadSession
// (tests/Support).

#include <QList>
#include <QMetaType>
#include <QObject>
#include <QString>
#include <QUrl>

#include <QCoro/QCoroTask>

#include <optional>

struct DownloadRequest
{
    QUrl url;          // an HLS playlist (https)
    QString userAgent; // the only request header sent
    QString title;     // a human name for the file
};

class DownloadSession : public QObject
{
    Q_OBJECT
public:
    // 0 is no task; ids are never reused by one session.
    using TaskId = quint64;

    struct TaskInfo
    {
        TaskId id = 0;
        QString description;
    };

    explicit DownloadSession(QObject *parent = nullptr);

    // A suspended task; 0 when the session cannot make one.
    virtual TaskId createTask(const DownloadRequest &request, const QString &description) = 0;
    // Every task the session still runs or holds, also ones an earlier run of the app left.
    virtual QCoro::Task<QList<TaskInfo>> allTasks() = 0;
    virtual void resume(TaskId task) = 0;
    // Ends the task with a cancellation error (later, not from inside this call).
    virtual void cancel(TaskId task) = 0;

signals:
    // The media is complete at `location` (an absolute local path).
    void finished(DownloadSession::TaskId task, const QString &description, const QString &location);
    // Seconds of media loaded so far, as loaded ranges, against the seconds expected in all.
    void progressed(DownloadSession::TaskId task, const QString &description, const QList<double> &loadedRanges,
                    double expectedSeconds);
    // The task is over: without an error after finished(), else with a Russian error text.
    void completed(DownloadSession::TaskId task, const QString &description, const std::optional<QString> &error);
};

Q_DECLARE_METATYPE(std::optional<QString>)
