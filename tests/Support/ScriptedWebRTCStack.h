#pragma once

// ScriptedWebRTCStack: a WebRTC stack for controller tests. It answers at once unless told to
// hold or fail, and writes down what it was asked in `log` (peer calls in the peer's own log).
//
//   auto stack = std::make_shared<ScriptedWebRTCStack>();
//   stack->microphone = false;                         // access to the microphone refused
//   stack->microphoneMissing = true;                   // no microphone at all
//   stack->holdMicrophone = true;                      // the prompt stays open until...
//   stack->answerMicrophone(true);                     // ...the test answers it
//   CallController call(stack, clock);
//   stack->peer->emitCandidate({"candidate:1 ...", 0, "0"});
//   stack->peer->emitState(IceConnectionState::Connected);

#include "Calls/Pending.h"
#include "Calls/WebRTCStack.h"

#include <QPointer>
#include <QStringList>

#include <functional>
#include <optional>

class ScriptedPeer : public PeerConnection
{
    Q_OBJECT
public:
    using PeerConnection::PeerConnection;

    std::shared_ptr<MediaTrack> addAudioTrack(const QString &trackID, const QString &streamID) override;
    std::shared_ptr<MediaTrack> addSilentAudioTrack(const QString &trackID, const QString &streamID) override;
    std::shared_ptr<VideoTrack> addCameraTrack(const QString &trackID, const QString &streamID, const CameraDevice &device,
                                               const CameraFormat &format, int framesPerSecond) override;
    void stopCapture() override;
    QCoro::Task<SessionDescription> createOffer() override;
    QCoro::Task<SessionDescription> createAnswer() override;
    QCoro::Task<void> setLocalDescription(SessionDescription description) override;
    QCoro::Task<void> setRemoteDescription(SessionDescription description) override;
    void addIceCandidate(const IceCandidate &candidate) override;
    void close() override;

    void emitCandidate(const IceCandidate &candidate) { emit iceCandidate(candidate); }
    void emitState(IceConnectionState state) { emit iceConnectionStateChanged(state); }
    std::shared_ptr<VideoTrack> emitRemoteVideo(const QString &id = QStringLiteral("remote-video"));
    void emitRemoteAudio();

    // "addAudioTrack mivora-audio mivora-stream" ("addSilentAudioTrack ..."), "createOffer", "setLocal offer", "setRemote answer <sdp>",
    // "addIce <candidate>", "stopCapture", "close", ...
    QStringList log;
    QList<IceCandidate> added;
    std::optional<QString> failOffer, failAnswer, failLocal, failRemote;
    // Held description steps wait for release().
    bool holdRemote = false;
    void releaseRemote();
    bool closed = false;
    // The stack's copy of `log`, which outlives the peer.
    QStringList *mirror = nullptr;
    void record(const QString &entry);

    std::shared_ptr<MediaTrack> audio;
    std::shared_ptr<VideoTrack> camera;
    CameraDevice cameraDevice;
    CameraFormat cameraFormat;
    int framesPerSecond = 0;
    bool capturing = false;

private:
    Pending<void> m_heldRemote;
};

class ScriptedWebRTCStack : public WebRTCStack
{
public:
    ScriptedWebRTCStack();

    QCoro::Task<MicrophoneAccess> requestMicrophoneAccess() override;
    QCoro::Task<bool> requestCameraAccess() override;
    void activateAudio(bool video) override;
    void setLoudspeaker(bool on) override;
    void deactivateAudio() override;
    std::unique_ptr<PeerConnection> createPeerConnection(const IceConfiguration &configuration) override;
    QList<CameraDevice> captureDevices() override { return devices; }

    void answerMicrophone(bool granted) { m_microphonePrompt.resolve(granted); }

    bool microphone = true;
    bool microphoneMissing = false;
    bool camera = true;
    bool holdMicrophone = false;
    bool refusePeer = false;
    std::optional<QString> activateError, loudspeakerError;
    QList<CameraDevice> devices;
    // "microphone", "camera", "activate voice|video", "loudspeaker on|off", "deactivate", "peer <stun>"
    QStringList log;
    QPointer<ScriptedPeer> peer;
    // Every peer's log, kept after the peer is gone.
    QStringList peerLog;
    // Runs on each new peer before it is handed out (to make its steps fail).
    std::function<void(ScriptedPeer &)> configurePeer;

private:
    Pending<bool> m_microphonePrompt;
};
