#pragma once

// WebRTCStack: what a call needs of the media stack, behind one small interface. A call
// controller asks for access, prepares the audio output, opens one peer connection, adds its
// microphone (and camera) track and negotiates through it:
//
//   auto peer = stack.createPeerConnection({"stun:stun.l.google.com:19302"});
//   auto mic = peer->addAudioTrack("mivora-audio", "mivora-stream");
//   SessionDescription offer = co_await peer->createOffer();   // throws WebRTCError
//   co_await peer->setLocalDescription(offer);
//   connect(peer.get(), &PeerConnection::iceCandidate, ...);    // always on the GUI thread
//
// Real backend: GstWebRTCStack (webrtcbin, Opus and VP8; src/Calls/Gst). Test backend:
// ScriptedWebRTCStack (tests/Support). Every call and every signal is on the GUI thread: a
// backend hands its own threads' events over before emitting.

#include <QCoro/QCoroTask>
#include <QImage>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <exception>
#include <memory>
#include <optional>

// A failure of the stack with its own (shown) text.
class WebRTCError : public std::exception
{
public:
    explicit WebRTCError(QString text) : m_text(std::move(text)), m_what(m_text.toUtf8()) {}
    QString text() const { return m_text; }
    const char *what() const noexcept override { return m_what.constData(); }

private:
    QString m_text;
    QByteArray m_what;
};

struct SessionDescription
{
    enum class Type { Offer, Answer };
    Type type = Type::Offer;
    QString sdp;
};

struct IceCandidate
{
    QString sdp;                 // the "candidate:..." line as the stack wrote it
    int sdpMLineIndex = 0;
    std::optional<QString> sdpMid;

    friend bool operator==(const IceCandidate &, const IceCandidate &) = default;
};

// What asking for the microphone found: it may be used, the user refused it, or there is none.
enum class MicrophoneAccess { Granted, Refused, Missing };

enum class IceConnectionState { New, Checking, Connected, Completed, Failed, Disconnected, Closed };

struct IceConfiguration
{
    QStringList stunURLs; // "stun:host:port"; no TURN, no credentials
};

// One capture format of a camera: its width and the highest rates of its frame-rate ranges.
struct CameraFormat
{
    int width = 0;
    int height = 0;
    QList<double> maxFrameRates;
};

struct CameraDevice
{
    QString id;        // the stack's handle (a device path)
    QString name;
    bool front = true; // desktop cameras face the user
    QList<CameraFormat> formats;
};

// A local or remote track. Disabling a local track sends silence or black; capture goes on.
class MediaTrack : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool enabled READ isEnabled NOTIFY enabledChanged)

public:
    enum class Kind { Audio, Video };

    MediaTrack(Kind kind, QString id, QObject *parent = nullptr) : QObject(parent), m_kind(kind), m_id(std::move(id)) {}

    Kind kind() const { return m_kind; }
    QString trackID() const { return m_id; }
    bool isEnabled() const { return m_enabled; }
    void setEnabled(bool enabled);

signals:
    void enabledChanged();

protected:
    // The backend applies the flag to its media.
    virtual void applyEnabled(bool) {}

private:
    Kind m_kind;
    QString m_id;
    bool m_enabled = true;
};

// A video track that shows its latest frame. Frames arrive on the GUI thread; views draw
// `frame()` whenever `frameChanged` fires.
class VideoTrack : public MediaTrack
{
    Q_OBJECT
    Q_PROPERTY(int framesShown READ framesShown NOTIFY frameChanged)

public:
    explicit VideoTrack(QString id, QObject *parent = nullptr) : MediaTrack(Kind::Video, std::move(id), parent) {}

    QImage frame() const { return m_frame; }
    int framesShown() const { return m_frames; }
    // Backends (and tests) deliver frames here, on the GUI thread.
    void present(const QImage &frame);

signals:
    void frameChanged();

private:
    QImage m_frame;
    int m_frames = 0;
};

class PeerConnection : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

    // The microphone, sent under the stream id.
    virtual std::shared_ptr<MediaTrack> addAudioTrack(const QString &trackID, const QString &streamID) = 0;
    // Silence in its place, for a computer without a microphone: the other side still gets
    // the audio it negotiated.
    virtual std::shared_ptr<MediaTrack> addSilentAudioTrack(const QString &trackID, const QString &streamID) = 0;
    // Starts capture from the device in that format (not awaited) and sends it.
    virtual std::shared_ptr<VideoTrack> addCameraTrack(const QString &trackID, const QString &streamID,
                                                       const CameraDevice &device, const CameraFormat &format,
                                                       int framesPerSecond) = 0;
    virtual void stopCapture() = 0;

    // Each resumes once; failures throw WebRTCError.
    virtual QCoro::Task<SessionDescription> createOffer() = 0;
    virtual QCoro::Task<SessionDescription> createAnswer() = 0;
    virtual QCoro::Task<void> setLocalDescription(SessionDescription description) = 0;
    virtual QCoro::Task<void> setRemoteDescription(SessionDescription description) = 0;
    // The outcome is not reported.
    virtual void addIceCandidate(const IceCandidate &candidate) = 0;
    // Media and ICE stop; nothing is emitted afterwards.
    virtual void close() = 0;

signals:
    void iceCandidate(const IceCandidate &candidate);
    void iceConnectionStateChanged(IceConnectionState state);
    // The other side's track; video tracks show its frames, audio plays by itself.
    void remoteTrackAdded(std::shared_ptr<MediaTrack> track);
};

class WebRTCStack
{
public:
    virtual ~WebRTCStack() = default;

    // Whether the microphone may be used; a desktop asks nobody, so there it says whether there
    // is one at all (a missing device is no refusal: the call goes on with silence).
    virtual QCoro::Task<MicrophoneAccess> requestMicrophoneAccess() = 0;
    // Whether the camera may be used (a missing camera shows in captureDevices()).
    virtual QCoro::Task<bool> requestCameraAccess() = 0;

    // Chooses the output for a voice or video call; throws WebRTCError.
    virtual void activateAudio(bool video) = 0;
    // The loudspeaker as output where the system has a choice; throws WebRTCError.
    virtual void setLoudspeaker(bool on) = 0;
    virtual void deactivateAudio() = 0;

    // None when the stack cannot make one.
    virtual std::unique_ptr<PeerConnection> createPeerConnection(const IceConfiguration &configuration) = 0;
    // In the system's order.
    virtual QList<CameraDevice> captureDevices() = 0;
};

Q_DECLARE_METATYPE(IceCandidate)
Q_DECLARE_METATYPE(CameraDevice)
Q_DECLARE_METATYPE(std::shared_ptr<MediaTrack>)
