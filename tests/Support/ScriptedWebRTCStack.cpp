/*
 * Records every call a controller makes: the stack's calls go to the stack's `log`, and a peer's
 * calls go to the peer's `log` and, through `mirror`, to the stack's peerLog. Each method appends
 * its entry before it checks its fail or hold setting, so a failed or held step still shows in the
 * log. Failures throw WebRTCError with the scripted text. A coroutine's error reaches the
 * controller when it awaits the task; a plain method throws at the call.
 */
#include "Support/ScriptedWebRTCStack.h"

namespace {

QString typeName(SessionDescription::Type type)
{
    // Any type other than Offer is written as "answer".
    return type == SessionDescription::Type::Offer ? QStringLiteral("offer") : QStringLiteral("answer");
}

} // namespace

void ScriptedPeer::record(const QString &entry)
{
    log.append(entry);
    // mirror stays null for a peer made outside createPeerConnection.
    if (mirror)
        mirror->append(entry);
}

std::shared_ptr<MediaTrack> ScriptedPeer::addAudioTrack(const QString &trackID, const QString &streamID)
{
    record(QStringLiteral("addAudioTrack %1 %2").arg(trackID, streamID));
    audio = std::make_shared<MediaTrack>(MediaTrack::Kind::Audio, trackID);
    return audio;
}

std::shared_ptr<MediaTrack> ScriptedPeer::addSilentAudioTrack(const QString &trackID, const QString &streamID)
{
    record(QStringLiteral("addSilentAudioTrack %1 %2").arg(trackID, streamID));
    // Both audio methods replace the same `audio` member, so only the last track added is kept.
    audio = std::make_shared<MediaTrack>(MediaTrack::Kind::Audio, trackID);
    return audio;
}

std::shared_ptr<VideoTrack> ScriptedPeer::addCameraTrack(const QString &trackID, const QString &streamID, const CameraDevice &device,
                                                         const CameraFormat &format, int fps)
{
    record(QStringLiteral("addCameraTrack %1 %2").arg(trackID, streamID));
    cameraDevice = device;
    cameraFormat = format;
    framesPerSecond = fps;
    capturing = true;
    camera = std::make_shared<VideoTrack>(trackID);
    return camera;
}

void ScriptedPeer::stopCapture()
{
    record(QStringLiteral("stopCapture"));
    // The camera track stays set; only `capturing` shows that capture stopped.
    capturing = false;
}

QCoro::Task<SessionDescription> ScriptedPeer::createOffer()
{
    record(QStringLiteral("createOffer"));
    if (failOffer)
        throw WebRTCError(*failOffer);
    co_return SessionDescription{SessionDescription::Type::Offer, QStringLiteral("v=0 local-offer")};
}

QCoro::Task<SessionDescription> ScriptedPeer::createAnswer()
{
    record(QStringLiteral("createAnswer"));
    if (failAnswer)
        throw WebRTCError(*failAnswer);
    co_return SessionDescription{SessionDescription::Type::Answer, QStringLiteral("v=0 local-answer")};
}

QCoro::Task<void> ScriptedPeer::setLocalDescription(SessionDescription description)
{
    record(QStringLiteral("setLocal ") + typeName(description.type));
    if (failLocal)
        throw WebRTCError(*failLocal);
    co_return;
}

QCoro::Task<void> ScriptedPeer::setRemoteDescription(SessionDescription description)
{
    // The remote entry carries the SDP text, so tests can check what reached the peer.
    record(QStringLiteral("setRemote %1 %2").arg(typeName(description.type), description.sdp));
    if (holdRemote) {
        Pending<void> held = m_heldRemote;
        co_await held;
    }
    // failRemote is checked only after a hold ends, so a held step scripted to fail throws once it
    // is released.
    if (failRemote)
        throw WebRTCError(*failRemote);
}

void ScriptedPeer::releaseRemote()
{
    m_heldRemote.resolve();
}

void ScriptedPeer::addIceCandidate(const IceCandidate &candidate)
{
    record(QStringLiteral("addIce ") + candidate.sdp);
    added.append(candidate);
}

void ScriptedPeer::close()
{
    record(QStringLiteral("close"));
    closed = true;
}

std::shared_ptr<VideoTrack> ScriptedPeer::emitRemoteVideo(const QString &id)
{
    // Returns the emitted track so a test can compare it with what the controller received.
    auto track = std::make_shared<VideoTrack>(id);
    emit remoteTrackAdded(track);
    return track;
}

void ScriptedPeer::emitRemoteAudio()
{
    emit remoteTrackAdded(std::make_shared<MediaTrack>(MediaTrack::Kind::Audio, QStringLiteral("remote-audio")));
}

ScriptedWebRTCStack::ScriptedWebRTCStack()
{
    // Sets up one capture device with one 640 by 480 format at 30 frames per second; tests may
    // replace `devices`.
    devices.append(CameraDevice{QStringLiteral("/dev/video0"), QStringLiteral("Камера"), true, {CameraFormat{640, 480, {30}}}});
}

QCoro::Task<MicrophoneAccess> ScriptedWebRTCStack::requestMicrophoneAccess()
{
    log.append(QStringLiteral("microphone"));
    // The answer given through answerMicrophone replaces `microphone`. microphoneMissing is
    // checked after it and wins: with microphone true, holdMicrophone set and
    // answerMicrophone(false), the result is Refused, and with microphoneMissing also set it is
    // Missing.
    bool granted = microphone;
    if (holdMicrophone) {
        Pending<bool> prompt = m_microphonePrompt;
        granted = co_await prompt;
    }
    if (microphoneMissing)
        co_return MicrophoneAccess::Missing;
    co_return granted ? MicrophoneAccess::Granted : MicrophoneAccess::Refused;
}

QCoro::Task<bool> ScriptedWebRTCStack::requestCameraAccess()
{
    log.append(QStringLiteral("camera"));
    co_return camera;
}

void ScriptedWebRTCStack::activateAudio(bool video)
{
    log.append(video ? QStringLiteral("activate video") : QStringLiteral("activate voice"));
    if (activateError)
        throw WebRTCError(*activateError);
}

void ScriptedWebRTCStack::setLoudspeaker(bool on)
{
    log.append(on ? QStringLiteral("loudspeaker on") : QStringLiteral("loudspeaker off"));
    if (loudspeakerError)
        throw WebRTCError(*loudspeakerError);
}

void ScriptedWebRTCStack::deactivateAudio()
{
    log.append(QStringLiteral("deactivate"));
}

std::unique_ptr<PeerConnection> ScriptedWebRTCStack::createPeerConnection(const IceConfiguration &configuration)
{
    // The STUN URLs are logged space-separated, even when the peer is then refused and nullptr
    // returned.
    log.append(QStringLiteral("peer ") + configuration.stunURLs.join(u' '));
    if (refusePeer)
        return nullptr;
    auto created = std::make_unique<ScriptedPeer>();
    // Points the peer at peerLog, so its entries survive after the caller destroys the peer.
    created->mirror = &peerLog;
    if (configurePeer)
        configurePeer(*created);
    // `peer` holds only the newest peer and, being a QPointer, turns null when that peer is
    // destroyed.
    peer = created.get();
    return created;
}
