#pragma once

// HLSDownloadSession: the DownloadSession on FFmpeg's libavformat. Each task runs on a worker
// thread of its own: it opens the HLS playlist (of a master playlist only the best variant is
// fetched), copies its video and audio into an mp4 without re-encoding and renames the file to
// "<description>.mp4" in the folder once it is complete; a failed or cancelled task leaves no
// file. Events reach the GUI thread queued.
//
// What a service-supplied playlist can reach is locked down: https only (also for every
// variant, segment and key it names, and after redirects: every request goes through a
// TunnelProxy of the download's own, so a redirect to plain http sends nothing), a host other
// than the episode's own only when it is public and on port 443 (so never this machine or its
// network), certificates verified, the one User-Agent of the request and no other header. A
// variant other than the one copied may be broken: only the opens of the copied variant must
// succeed.
//
//   HLSDownloadSession::Options options;
//   options.caFile = "/path/to/ca.pem";   // trust a test or development CA instead of the system's
//   HLSDownloadSession session(options);
//
// Downloads do not outlive the process: a new session knows no tasks of an earlier run, and
// destroying the session cancels what runs.

#include "Playback/DownloadSession.h"

#include <map>
#include <memory>

class HLSDownloadSession : public DownloadSession
{
    Q_OBJECT
public:
    struct Options
    {
        // Where finished files go; empty: the downloads folder (OfflineEpisode::downloadsFolder()).
        QString folder;
        // PEM file of the trusted certificates; empty: the system's.
        QString caFile;
        // Longest wait for any network read or write.
        int timeoutMs = 30000;
    };

    explicit HLSDownloadSession(Options options, QObject *parent = nullptr);
    ~HLSDownloadSession() override;

    QString folder() const { return m_options.folder; }
    // The trusted certificates of the tasks resumed from now on (see Options::caFile).
    void setCAFile(const QString &caFile) { m_options.caFile = caFile; }

    TaskId createTask(const DownloadRequest &request, const QString &description) override;
    QCoro::Task<QList<TaskInfo>> allTasks() override;
    void resume(TaskId task) override;
    void cancel(TaskId task) override;

    struct Job;

private:
    void end(TaskId task, const std::optional<QString> &error);

    Options m_options;
    TaskId m_lastTask = 0;
    std::map<TaskId, std::shared_ptr<Job>> m_jobs;
};
