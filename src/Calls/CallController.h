#pragma once

// CallController: one one-to-one audio or video call. The call screen makes one per route,
// starts it and finishes it when it goes away:
//
//   CallController call(stack);                       // a WebRTCStack; tests pass a ManualClock too
//   call.begin(route, &store);                        // runs the whole call in its own task
//   ... status, error, notice, connected, ended, the switches and both video tracks are observable ...
//   call.finish();                                    // hang up; safe any number of times
//
// The call is signalled through the service: start or accept, then once a second the call's
// state and the other side's ICE candidates, with our own candidates posted as they come. It
// gives up 90 seconds after polling began unless ICE has connected. The end request goes out
// once for every call whose id is known, always with the token the call began with.
//
// Without a microphone the call still goes on: the other side hears silence, `notice` says so
// and the mute switch stays off.
//
// A controller serves one call: once `ended` it stays ended and sends nothing more.

#include "Calls/WebRTCStack.h"
#include "Core/Async.h"
#include "Core/JSONValue.h"
#include "Data/AppStore.h"
#include "Data/CallRoute.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUuid>
#include <QVariant>

#include <memory>
#include <optional>

class CallController : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString status READ status NOTIFY statusChanged)
    Q_PROPERTY(QVariant error READ errorVariant NOTIFY errorChanged)
    Q_PROPERTY(bool connected READ connected NOTIFY connectedChanged)
    Q_PROPERTY(bool ended READ ended NOTIFY endedChanged)
    Q_PROPERTY(QString notice READ notice NOTIFY noticeChanged)
    Q_PROPERTY(bool microphoneAvailable READ microphoneAvailable NOTIFY microphoneAvailableChanged)
    Q_PROPERTY(bool muted READ muted NOTIFY mutedChanged)
    Q_PROPERTY(bool speaker READ speaker NOTIFY speakerChanged)
    Q_PROPERTY(bool cameraEnabled READ cameraEnabled NOTIFY cameraEnabledChanged)
    Q_PROPERTY(VideoTrack *localVideo READ localVideoTrack NOTIFY localVideoChanged)
    Q_PROPERTY(VideoTrack *remoteVideo READ remoteVideoTrack NOTIFY remoteVideoChanged)

public:
    static constexpr auto kTimeLimit = std::chrono::seconds(90);
    static constexpr auto kPollInterval = std::chrono::seconds(1);
    static const char *const kStunURL;

    explicit CallController(std::shared_ptr<WebRTCStack> stack, Clock &clock = Clock::system(), QObject *parent = nullptr);
    ~CallController() override;

    QString status() const { return m_status; }
    const std::optional<QString> &error() const { return m_error; }
    bool connected() const { return m_connected; }
    bool ended() const { return m_ended; }
    // A remark that is no failure (empty when there is none): the call goes on.
    QString notice() const { return m_notice; }
    // False on a computer without a microphone: the other side hears silence, and the mute
    // switch stays off.
    bool microphoneAvailable() const { return m_microphoneAvailable; }
    bool muted() const { return m_muted; }
    bool speaker() const { return m_speaker; }
    bool cameraEnabled() const { return m_cameraEnabled; }
    const std::shared_ptr<VideoTrack> &localVideo() const { return m_localVideo; }
    const std::shared_ptr<VideoTrack> &remoteVideo() const { return m_remoteVideo; }
    qint64 callID() const { return m_callID; }

    // The whole call; never throws and always ends with finish(). `cancel` is the screen's task.
    QCoro::Task<void> run(CallRoute route, AppStore *store, CancellationToken cancel = {});
    // Starts run() in a task of the controller's own, cancelled when the controller goes.
    Q_INVOKABLE void begin(const QVariant &route, AppStore *store);
    void begin(const CallRoute &route, AppStore *store);

    Q_INVOKABLE void finish();
    Q_INVOKABLE void toggleMute();
    Q_INVOKABLE void toggleCamera();
    Q_INVOKABLE void toggleSpeaker();

signals:
    void statusChanged();
    void errorChanged();
    void connectedChanged();
    void endedChanged();
    void noticeChanged();
    void microphoneAvailableChanged();
    void mutedChanged();
    void speakerChanged();
    void cameraEnabledChanged();
    void localVideoChanged();
    void remoteVideoChanged();

private:
    QCoro::Task<void> steps(CallRoute route, QUuid run, CancellationToken cancel);
    QCoro::Task<void> prepareMedia(bool video, bool microphone);
    void startCamera();
    // Whether a request may go out: the call's own session is signed in and the call goes on.
    bool maySend() const;
    QCoro::Task<JSONValue> request(QString path, QMap<QString, QString> query = {},
                                   std::optional<RequestBody> body = std::nullopt);
    // The start request, which a hang-up does not stop: the service may have made the call by
    // then, and a call it made is ended. Gives the call's id.
    QCoro::Task<qint64> startCall(RequestBody body);
    // The end request for the known id, once.
    void endOnServer();
    QCoro::Task<void> setDescription(SessionDescription description, bool local);
    QCoro::Task<SessionDescription> description(bool offer);
    QCoro::Task<void> flushLocal();
    void applySignals(const JSONValue &items);
    // Throws Cancelled when the task was cancelled or the run was superseded.
    void checkStillRunning(const QUuid &run, const CancellationToken &cancel) const;

    void onIceCandidate(const IceCandidate &candidate);
    void onIceState(IceConnectionState state);
    void onRemoteTrack(const std::shared_ptr<MediaTrack> &track);

    void setStatus(const QString &status);
    void setError(const QString &error);
    void setConnected(bool connected);
    void setEnded(bool ended);
    void setNotice(const QString &notice);
    void setMicrophoneAvailable(bool available);
    void setMutedFlag(bool muted);
    void setSpeakerFlag(bool speaker);
    void setLocalVideo(std::shared_ptr<VideoTrack> track);
    void setRemoteVideo(std::shared_ptr<VideoTrack> track);
    QVariant errorVariant() const { return m_error ? QVariant(*m_error) : QVariant(); }
    VideoTrack *localVideoTrack() const { return m_localVideo.get(); }
    VideoTrack *remoteVideoTrack() const { return m_remoteVideo.get(); }

    std::shared_ptr<WebRTCStack> m_stack;
    Clock &m_clock;

    QString m_status;
    std::optional<QString> m_error;
    bool m_connected = false;
    bool m_ended = false;
    QString m_notice;
    bool m_microphoneAvailable = true;
    bool m_muted = false;
    bool m_speaker = false;
    bool m_cameraEnabled = true;
    std::shared_ptr<VideoTrack> m_localVideo;
    std::shared_ptr<VideoTrack> m_remoteVideo;
    std::unique_ptr<PeerConnection> m_peer;
    std::shared_ptr<MediaTrack> m_audio;
    bool m_capturing = false;
    QPointer<AppStore> m_store;
    qint64 m_callID = 0;
    std::optional<QString> m_token;
    QList<IceCandidate> m_pendingLocal;
    QList<IceCandidate> m_pendingRemote;
    qint64 m_lastSignal = 0;
    bool m_remoteDescriptionSet = false;
    QUuid m_runID = QUuid::createUuid();
    bool m_endedOnServer = false;
    // ICE failed after the call had connected; the next call state decides what it was.
    bool m_iceFailed = false;
    // Cancelled by finish(): aborts the requests and sleeps of the call in flight.
    CancellationToken m_stop;
    KeyedTask m_task;
};
