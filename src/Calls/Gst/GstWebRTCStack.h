#pragma once

// GstWebRTCStack: the real call stack on GStreamer's webrtcbin with libnice: Opus and VP8 over one
// bundled transport, the microphone through autoaudiosrc (silence where the system lists none)
// and the camera through v4l2src, remote audio played on autoaudiosink and remote video handed
// to the screen as frames.
//
//   auto stack = std::make_shared<GstWebRTCStack>();             // GStreamer starts here, not before
//   CallController call(stack);
//
//   GstWebRTCStack::Options test;                                 // tests: generated media, loopback ICE
//   test.testSources = true; test.loopbackOnly = true; test.audioSink = "fakesink sync=true";
//
// GStreamer calls back on its own threads; every event is handed to the GUI thread before the
// peer emits it, so the interface's rule holds.

#include "Calls/WebRTCStack.h"

#include <QPointer>

#include <memory>

class GstPeerConnection;

class GstWebRTCStack : public WebRTCStack
{
public:
    struct Options
    {
        // audiotestsrc and videotestsrc instead of the microphone and the camera.
        bool testSources = false;
        // The system lists no audio input, as on a desktop without a microphone (tests).
        bool noAudioInput = false;
        // Candidates on 127.0.0.1 only (libnice skips loopback on its own) and no STUN.
        bool loopbackOnly = false;
        // Where remote audio plays (a gst-launch description). autoaudiosink becomes a fake sink
        // on a machine without any sound output.
        QString audioSink = QStringLiteral("autoaudiosink");
        // videotestsrc's pattern with testSources ("ball", "smpte", ...).
        QString testPattern = QStringLiteral("ball");
    };

    explicit GstWebRTCStack(Options options);
    GstWebRTCStack();
    ~GstWebRTCStack() override;

    QCoro::Task<MicrophoneAccess> requestMicrophoneAccess() override;
    QCoro::Task<bool> requestCameraAccess() override;
    void activateAudio(bool video) override;
    void setLoudspeaker(bool on) override;
    void deactivateAudio() override;
    std::unique_ptr<PeerConnection> createPeerConnection(const IceConfiguration &configuration) override;
    QList<CameraDevice> captureDevices() override;

    // The peers made so far that still exist (tests read what arrived).
    QList<GstPeerConnection *> peers() const;

private:
    Options m_options;
    QList<QPointer<GstPeerConnection>> m_peers;
};

// The peer made by GstWebRTCStack; tests read what arrived.
class GstPeerConnection : public PeerConnection
{
    Q_OBJECT
public:
    struct Impl;
    explicit GstPeerConnection(std::unique_ptr<Impl> impl);
    ~GstPeerConnection() override;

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

    // Decoded buffers of the other side's audio so far, and the loudest of their samples (0 to 1)
    // since the last resetReceivedAudioPeak().
    qint64 receivedAudioBuffers() const;
    double receivedAudioPeak() const;
    void resetReceivedAudioPeak();
    // The other side's description as webrtcbin holds it (empty before one is set).
    QString remoteDescription() const;

private:
    friend struct Impl;
    std::unique_ptr<Impl> d;
};
