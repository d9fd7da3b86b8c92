/*
 * Drives one call from start to teardown. steps() asks for the microphone and camera, builds the
 * peer connection, and trades offer and answer with the service. It then polls the call's state
 * and the other side's signals every second, posting our own ICE candidates in between. Every exit
 * ends in finish(), which cuts the media, sends the end request once and cancels m_stop. Each
 * await is followed by a check of m_runID, m_ended and the cancel token. The ICE callbacks feed
 * the queues that the loop drains.
 */
#include "Calls/CallController.h"

#include "Core/Observable.h"
#include "Core/Service/APIError.h"
#include "Core/Text.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

// The status texts follow the call: connecting at construction, ringing once the start succeeds,
// connected on ICE success, reconnecting on disconnect, and ended on a final service status.
const QString kStatusConnecting = QStringLiteral("Подключаемся…");
const QString kStatusRinging = QStringLiteral("Звоним…");
const QString kStatusConnected = QStringLiteral("На связи");
const QString kStatusReconnecting = QStringLiteral("Восстанавливаем связь…");
const QString kStatusEnded = QStringLiteral("Звонок завершён");
const QString kVideo = QStringLiteral("video");
const QString kAudio = QStringLiteral("audio");
// The signal type of every candidate we post; applySignals accepts only items whose type is the
// same literal.
const QString kIce = QStringLiteral("ice");
// Shown when ICE fails before the call connects, or when a failure after connecting is not
// followed by a final call status.
const QString kIceFailed = QStringLiteral("Не удалось установить связь. Проверьте интернет.");
const QString kStatusBroken = QStringLiteral("Звонок прерван");

const QString kNoMicrophoneAccess = QStringLiteral("Разрешите доступ к микрофону в настройках системы.");
// A missing device is no refusal: there is no setting to look for, and the call goes on.
const QString kNoMicrophone = QStringLiteral("Микрофон недоступен.");
const QString kNoCameraAccess = QStringLiteral("Разрешите доступ к камере в настройках системы.");
const QString kTimedOut = QStringLiteral("Не удалось установить связь. Попробуйте другую сеть или повторите звонок.");
const QString kNoPeer = QStringLiteral("Не удалось создать звонок.");
const QString kNoCamera = QStringLiteral("Камера недоступна.");

// The call's own failures are server errors without a status, shown with their text.
APIError failure(const QString &text)
{
    return APIError::server(0, text);
}

bool isFinalStatus(const QString &status)
{
    // Any other status, including an empty or missing one, keeps the polling loop going.
    return status == QLatin1String("ended") || status == QLatin1String("rejected") || status == QLatin1String("missed");
}

// A non-blank text as it came, else nothing.
std::optional<QString> nonBlank(const JSONValue &value)
{
    return nonempty(value.string());
}

// A session description as the other side sent it: "v=0" first, then only "<letter>=" lines,
// with an audio media line among them. Anything else cannot make a call.
bool describesAudioCall(const QString &sdp)
{
    // Blank lines are skipped before the first check, so leading newlines still pass. A line such
    // as "hello" fails the letter test, and an answer without "m=audio " returns false.
    bool first = true;
    bool audio = false;
    for (QStringView line : QStringView(sdp).split(u'\n')) {
        if (line.endsWith(u'\r'))
            line.chop(1);
        if (line.isEmpty())
            continue;
        if (first && line != u"v=0")
            return false;
        first = false;
        // Each line needs at least two characters, with a lowercase ASCII letter followed by '='.
        if (line.size() < 2 || line[1] != u'=' || line[0] < u'a' || line[0] > u'z')
            return false;
        audio = audio || line.startsWith(u"m=audio ");
    }
    return audio;
}

// The camera of a video call: the first front one, a 640-pixel-wide format or the nearest, and
// at most 24 whole frames a second.
struct CameraChoice
{
    CameraDevice device;
    CameraFormat format;
    int framesPerSecond = 24;
};

// An empty list, or a chosen device without formats, gives nullopt, and startCamera turns that
// into kNoCamera. Without a front camera the first device is used.
std::optional<CameraChoice> chooseCamera(const QList<CameraDevice> &devices)
{
    if (devices.isEmpty())
        return std::nullopt;
    const auto front = std::find_if(devices.begin(), devices.end(), [](const CameraDevice &d) { return d.front; });
    const CameraDevice &device = front != devices.end() ? *front : devices.first();
    if (device.formats.isEmpty())
        return std::nullopt;
    // Ties keep the earlier format because the comparison is strict: with widths 480 then 800,
    // both 160 away from 640, the 480 format stays.
    const CameraFormat *best = &device.formats.first();
    for (const CameraFormat &format : device.formats)
        if (std::abs(format.width - 640) < std::abs(best->width - 640))
            best = &format;
    // For example, rates {30, 15} give 30, capped to 24; 12.5 floors to 12; 0.5 floors to 0 and is
    // raised to 1. With no rates listed, the default 24 is used.
    double rate = 24;
    if (!best->maxFrameRates.isEmpty())
        rate = *std::max_element(best->maxFrameRates.begin(), best->maxFrameRates.end());
    rate = std::min(rate, 24.0);
    return CameraChoice{device, *best, std::max(1, int(std::floor(rate)))};
}

RequestBody signalBody(const IceCandidate &candidate)
{
    // The payload keys match the ones applySignals reads; sdp_mid goes out as null when the
    // candidate has none.
    RequestBody body;
    body.insert(QStringLiteral("type"), kIce);
    body.insert(QStringLiteral("payload"),
                JSONValue::object({{QStringLiteral("candidate"), candidate.sdp},
                                   {QStringLiteral("sdp_mid"), candidate.sdpMid ? JSONValue(*candidate.sdpMid) : JSONValue()},
                                   {QStringLiteral("sdp_mline_index"), JSONValue(candidate.sdpMLineIndex)}}));
    return body;
}

QCoro::Task<void> sendEnd(APIClient client, qint64 callID, QString token)
{
    // No cancellation token is passed, so neither m_stop nor the screen's task can abort the end
    // request.
    HTTPRequest request = client.makeRequest(QStringLiteral("mobile/calls/%1/end").arg(callID), {}, "POST", token);
    setJSONBody(request, RequestBody());
    HTTPReply reply = co_await client.session().send(request);
    QCoro::Task<JSONValue> unwrapping = APIClient::unwrapped(std::move(reply));
    co_await unwrapping;
}

// The end request in a task of its own, which outlives the call screen; its outcome is dropped.
void detachEnd(APIClient client, qint64 callID, QString token)
{
    // The lambda captures copies only, so the task never touches the controller.
    detach([client, callID, token]() -> QCoro::Task<void> {
        try {
            co_await sendEnd(client, callID, token);
        } catch (...) {
            // The other side learns of the end from the service's own time-out too.
        }
    });
}

} // namespace

const char *const CallController::kStunURL = "stun:stun.l.google.com:19302";

CallController::CallController(std::shared_ptr<WebRTCStack> stack, Clock &clock, QObject *parent)
    : QObject(parent), m_stack(std::move(stack)), m_clock(clock), m_status(kStatusConnecting)
{
}

CallController::~CallController()
{
    // The controller's task is cancelled first; finish() then releases the media and sends the end
    // request if it is still due.
    m_task.cancel();
    finish();
}

// --- the run

void CallController::begin(const QVariant &route, AppStore *store)
{
    // A QVariant holding anything other than a CallRoute is ignored.
    if (route.metaType() == QMetaType::fromType<CallRoute>())
        begin(route.value<CallRoute>(), store);
}

void CallController::begin(const CallRoute &route, AppStore *store)
{
    // The lambda holds QPointers, so a controller or store destroyed before the task runs makes it
    // do nothing.
    m_task.start(route.id, [self = QPointer(this), route, store = QPointer(store)](CancellationToken cancel) -> QCoro::Task<void> {
        if (self)
            co_await self->run(route, store, cancel);
    });
}

QCoro::Task<void> CallController::run(CallRoute route, AppStore *store, CancellationToken cancel)
{
    const QPointer<CallController> self = this;
    // The store and the token are fixed for the whole call. maySend later compares the store's
    // current token with this one, so signing out or switching user stops every further request.
    m_store = store;
    m_token = store && store->session() ? std::optional(store->session()->token) : std::nullopt;
    const QUuid run = QUuid::createUuid();
    m_runID = run;
    // An answered call's id is known from the start, so that any failure of this side, a
    // refused microphone included, still tells the caller with the end request.
    if (route.incomingID && *route.incomingID >= 1)
        m_callID = *route.incomingID;
    // The screen's task going away stops the call's requests and sleeps too.
    const auto stopOnCancel = cancel.onCancel([stop = m_stop] { CancellationToken(stop).cancel(); });

    // The exception is kept instead of being handled inside the catch, so that the controller's
    // survival is checked first. If the controller was destroyed during steps, none of its members
    // may be touched.
    std::exception_ptr error;
    try {
        co_await steps(route, run, cancel);
    } catch (...) {
        error = std::current_exception();
    }
    if (!self)
        co_return;
    if (error) {
        // Only a failure that has a text to show becomes the call's error. Once the call has
        // ended, the failures of its aborted requests stay silent.
        if (const std::optional<QString> text = shownError(error); text && !m_ended) {
            setError(*text);
            setStatus(kStatusBroken);
        }
    }
    // Reached on success and on failure alike, so every path that leaves the controller alive
    // tears the call down.
    finish();
}

void CallController::checkStillRunning(const QUuid &run, const CancellationToken &cancel) const
{
    cancel.throwIfCancelled();
    // finish() replaces m_runID, so a run it superseded stops at its next check even without
    // cancellation.
    if (m_runID != run || m_ended)
        throw Cancelled();
}

QCoro::Task<void> CallController::steps(CallRoute route, QUuid run, CancellationToken cancel)
{
    const QPointer<CallController> self = this;

    // Media first: nothing reaches the service before the microphone has been asked for.
    const MicrophoneAccess microphone = co_await m_stack->requestMicrophoneAccess();
    alive(self);
    // Thrown before any request: for an answered call m_callID is already set, so finish() still
    // sends the end request.
    if (microphone == MicrophoneAccess::Refused)
        throw failure(kNoMicrophoneAccess);
    // Many desktops have no audio input: the partner is still heard and seen, and hears silence.
    if (microphone == MicrophoneAccess::Missing) {
        // prepareMedia then gets microphone = false and adds a silent track; mute is forced off
        // because there is nothing to mute.
        setMicrophoneAvailable(false);
        setMutedFlag(false);
        setNotice(kNoMicrophone);
    }
    if (route.video) {
        const bool camera = co_await m_stack->requestCameraAccess();
        alive(self);
        if (!camera)
            throw failure(kNoCameraAccess);
    }
    checkStillRunning(run, cancel);
    co_await prepareMedia(route.video, microphone == MicrophoneAccess::Granted);
    alive(self);

    // Outgoing: create and set the offer, then post it; the service returns the call id. Incoming,
    // in the else branch: fetch the stored offer, set it as remote, answer, and post the accept.
    if (!route.incomingID) {
        const SessionDescription offer = co_await description(true);
        alive(self)->checkStillRunning(run, cancel);
        co_await setDescription(offer, true);
        alive(self)->checkStillRunning(run, cancel);
        RequestBody start;
        start.insert(QStringLiteral("callee_id"), JSONValue(route.userID));
        start.insert(QStringLiteral("offer"), offer.sdp);
        start.insert(QStringLiteral("call_type"), route.video ? kVideo : kAudio);
        const qint64 id = co_await startCall(start);
        auto *me = alive(self);
        // An id below 1 means no usable call, so nothing can be signalled or ended.
        if (id < 1)
            throw APIError::invalidResponse();
        me->m_callID = id;
        me->setStatus(kStatusRinging);
    } else {
        const QString path = QStringLiteral("mobile/calls/%1").arg(m_callID);
        const JSONValue data = co_await request(path, QMap<QString, QString>(), std::nullopt);
        alive(self)->checkStillRunning(run, cancel);
        const std::optional<QString> offer = nonBlank(data[QStringLiteral("call")][QStringLiteral("offer_sdp")]);
        if (!offer)
            throw APIError::invalidResponse();
        // The offer is checked before it reaches the peer connection; an unusable one ends the
        // call with kNoPeer.
        if (!describesAudioCall(*offer))
            throw failure(kNoPeer);
        const SessionDescription remoteOffer{SessionDescription::Type::Offer, *offer};
        co_await setDescription(remoteOffer, false);
        alive(self)->checkStillRunning(run, cancel);
        const SessionDescription answer = co_await description(false);
        alive(self)->checkStillRunning(run, cancel);
        co_await setDescription(answer, true);
        alive(self)->checkStillRunning(run, cancel);
        RequestBody accept;
        accept.insert(QStringLiteral("answer"), answer.sdp);
        const QString acceptPath = QStringLiteral("mobile/calls/%1/accept").arg(m_callID);
        co_await request(acceptPath, QMap<QString, QString>(), accept);
        alive(self);
    }
    checkStillRunning(run, cancel);
    // Candidates gathered before the call id was known stayed queued, because flushLocal returns
    // early while m_callID < 1; they go out now.
    co_await flushLocal();
    alive(self);

    // The deadline counts from the start of polling, after the start or accept request, not from
    // begin().
    const Clock::Duration deadline = m_clock.now() + kTimeLimit;
    while (true) {
        alive(self)->checkStillRunning(run, cancel);
        const QString statePath = QStringLiteral("mobile/calls/%1").arg(m_callID);
        const JSONValue state = co_await request(statePath, QMap<QString, QString>(), std::nullopt);
        auto *me = alive(self);
        me->checkStillRunning(run, cancel);
        const JSONValue call = state[QStringLiteral("call")];
        // A final status ends the call normally, without an error.
        if (isFinalStatus(call[QStringLiteral("status")].string())) {
            me->setEnded(true);
            me->setStatus(kStatusEnded);
            me->finish();
            co_return;
        }
        // Checked after the status, so a hang-up the service already reports counts as an ordinary
        // end rather than kIceFailed.
        if (m_iceFailed) {
            setError(kIceFailed);
            finish();
            co_return;
        }
        // Kept out of conditions and braces: GCC 12 mishandles such temporaries across co_await.
        const std::optional<QString> answerSDP = m_remoteDescriptionSet ? std::nullopt : nonBlank(call[QStringLiteral("answer_sdp")]);
        // For an incoming call m_remoteDescriptionSet is already true from the offer, so only the
        // caller ever applies an answer, and only once.
        if (answerSDP) {
            const SessionDescription answer{SessionDescription::Type::Answer, *answerSDP};
            co_await setDescription(answer, false);
            alive(self)->checkStillRunning(run, cancel);
        }
        QMap<QString, QString> cursor;
        // Only signals newer than the highest id seen so far are fetched.
        cursor.insert(QStringLiteral("after"), QString::number(m_lastSignal));
        const QString signalsPath = QStringLiteral("mobile/calls/%1/signals").arg(m_callID);
        const JSONValue signalsReply = co_await request(signalsPath, cursor, std::nullopt);
        alive(self)->checkStillRunning(run, cancel);
        applySignals(signalsReply[QStringLiteral("items")]);
        co_await flushLocal();
        alive(self)->checkStillRunning(run, cancel);
        // The time limit only applies before ICE connects. A call that connected at 30 s keeps
        // polling until a final status or finish().
        if (!m_connected && m_clock.now() > deadline)
            throw failure(kTimedOut);
        // The sleep watches m_stop, so finish() wakes the loop at once instead of after a full
        // interval.
        co_await sleep(kPollInterval, m_stop, m_clock);
    }
}

QCoro::Task<void> CallController::prepareMedia(bool video, bool microphone)
{
    m_stack->activateAudio(video);
    // The connection is given one STUN server and nothing else.
    m_peer = m_stack->createPeerConnection(IceConfiguration{{QString::fromLatin1(kStunURL)}});
    if (!m_peer)
        throw failure(kNoPeer);
    // These three connections feed onIceCandidate, onIceState and onRemoteTrack; finish()
    // disconnects them before closing the peer.
    connect(m_peer.get(), &PeerConnection::iceCandidate, this, &CallController::onIceCandidate);
    connect(m_peer.get(), &PeerConnection::iceConnectionStateChanged, this, &CallController::onIceState);
    connect(m_peer.get(), &PeerConnection::remoteTrackAdded, this, &CallController::onRemoteTrack);
    // Without microphone access a silent track is still added, so the other side always receives
    // an audio track.
    m_audio = microphone ? m_peer->addAudioTrack(QStringLiteral("mivora-audio"), QStringLiteral("mivora-stream"))
                         : m_peer->addSilentAudioTrack(QStringLiteral("mivora-audio"), QStringLiteral("mivora-stream"));
    // A switch flipped while the call was being prepared holds for the new track.
    if (m_audio)
        m_audio->setEnabled(!m_muted);
    // Video calls start on the loudspeaker, with the flag and the stack set together.
    if (video) {
        startCamera();
        setSpeakerFlag(true);
        m_stack->setLoudspeaker(true);
    }
    co_return;
}

void CallController::startCamera()
{
    const std::optional<CameraChoice> choice = chooseCamera(m_stack->captureDevices());
    if (!choice)
        throw failure(kNoCamera);
    std::shared_ptr<VideoTrack> track = m_peer->addCameraTrack(QStringLiteral("mivora-video"), QStringLiteral("mivora-stream"),
                                                               choice->device, choice->format, choice->framesPerSecond);
    if (!track)
        throw failure(kNoCamera);
    // A camera switch turned off before the track existed carries over to the new track.
    track->setEnabled(m_cameraEnabled);
    // Tells finish() that capture was started and has to be stopped.
    m_capturing = true;
    setLocalVideo(std::move(track));
}

// --- signalling steps

bool CallController::maySend() const
{
    // The token check stops requests once the store's session is no longer the one the call began
    // with.
    return m_store && m_token && m_store->session() && m_store->session()->token == *m_token && !m_ended;
}

QCoro::Task<JSONValue> CallController::request(QString path, QMap<QString, QString> query, std::optional<RequestBody> body)
{
    if (!maySend())
        throw Cancelled();
    // Copies: the controller may go away while the request is out.
    const APIClient client = m_store->api();
    // m_stop is copied so the request can still be aborted even if the controller is destroyed
    // while it waits.
    const CancellationToken stop = m_stop;
    HTTPRequest request = client.makeRequest(path, query, body ? "POST" : "GET", m_token);
    if (body)
        setJSONBody(request, *body);
    HTTPReply reply = co_await client.session().send(request, stop);
    QCoro::Task<JSONValue> unwrapping = APIClient::unwrapped(std::move(reply), stop);
    co_return co_await unwrapping;
}

// Unlike request(), the send gets no stop token, so a hang-up cannot abort it halfway. The outcome
// is checked afterwards instead.
QCoro::Task<qint64> CallController::startCall(RequestBody body)
{
    if (!maySend())
        throw Cancelled();
    const QPointer<CallController> self = this;
    const APIClient client = m_store->api();
    const QString token = *m_token;
    HTTPRequest request = client.makeRequest(QStringLiteral("mobile/calls/start"), {}, "POST", token);
    setJSONBody(request, body);
    const HTTPReply reply = co_await client.session().send(request);
    // unwrap may throw on a failed reply; the error then leaves startCall as it is.
    const qint64 id = APIClient::unwrap(reply.body, reply.response)[QStringLiteral("call_id")].integer();
    if (self && !self->m_ended)
        co_return id;
    // Hung up meanwhile: the callee would ring on for a call that nobody holds.
    if (id >= 1) {
        // The controller still exists, so the id goes through endOnServer and keeps its once-only
        // rule. Otherwise a detached request ends the call with the copied token.
        if (self) {
            self->m_callID = id;
            self->endOnServer();
        } else {
            detachEnd(client, id, token);
        }
    }
    // Also reached when the controller has gone or ended and the service returned no valid id.
    throw Cancelled();
}

QCoro::Task<void> CallController::setDescription(SessionDescription description, bool local)
{
    if (!m_peer)
        throw APIError::invalidResponse();
    const QPointer<CallController> self = this;
    if (local)
        co_await m_peer->setLocalDescription(description);
    else
        co_await m_peer->setRemoteDescription(description);
    auto *me = alive(self);
    // Only a remote description releases the candidates that arrived before it, in the order they
    // arrived.
    if (local || !me->m_peer)
        co_return;
    me->m_remoteDescriptionSet = true;
    for (const IceCandidate &candidate : std::exchange(me->m_pendingRemote, {}))
        me->m_peer->addIceCandidate(candidate);
}

QCoro::Task<SessionDescription> CallController::description(bool offer)
{
    if (!m_peer)
        throw APIError::invalidResponse();
    SessionDescription made;
    if (offer)
        made = co_await m_peer->createOffer();
    else
        made = co_await m_peer->createAnswer();
    // An empty SDP cannot be sent or set, so it counts as an invalid response.
    if (made.sdp.isEmpty())
        throw APIError::invalidResponse();
    co_return made;
}

QCoro::Task<void> CallController::flushLocal()
{
    // Without a call id there is no path to post to, so candidates wait in m_pendingLocal.
    if (m_callID < 1)
        co_return;
    const QPointer<CallController> self = this;
    // The queue is taken out before sending. Candidates that arrive during the awaits go into a
    // fresh list and are sent on the next flush.
    const QList<IceCandidate> batch = std::exchange(m_pendingLocal, {});
    const QString path = QStringLiteral("mobile/calls/%1/signal").arg(m_callID);
    for (const IceCandidate &candidate : batch) {
        bool sent = true;
        const RequestBody body = signalBody(candidate);
        try {
            co_await request(path, QMap<QString, QString>(), body);
        } catch (...) {
            sent = false;
        }
        if (!self)
            co_return;
        // A failed candidate goes back to the queue for the next round, behind any that arrived in
        // the meantime.
        if (!sent && !m_ended)
            m_pendingLocal.append(candidate);
    }
}

void CallController::applySignals(const JSONValue &items)
{
    for (const JSONValue &item : items.items()) {
        // The cursor advances over every item, skipped ones included, so they are not fetched
        // again. For example, ids 5 and 7 leave it at 7.
        m_lastSignal = std::max(m_lastSignal, item[QStringLiteral("id")].integer());
        // The service relays what it has; a signal of another call is not ours to apply.
        const JSONValue &call = item[QStringLiteral("call_id")];
        // An item without a call_id is accepted as belonging to this call.
        if (!call.isNull() && call.integer() != m_callID)
            continue;
        if (item[QStringLiteral("signal_type")].string() != QLatin1String("ice"))
            continue;
        const JSONValue &payload = item[QStringLiteral("payload")];
        const std::optional<QString> sdp = nonBlank(payload[QStringLiteral("candidate")]);
        if (!sdp)
            continue;
        // The index is clamped into int range before narrowing; for example, 5000000000 becomes
        // 2147483647.
        const qint64 index = std::clamp<qint64>(payload[QStringLiteral("sdp_mline_index")].integer(),
                                                std::numeric_limits<qint32>::min(), std::numeric_limits<qint32>::max());
        const IceCandidate candidate{*sdp, int(index), nonBlank(payload[QStringLiteral("sdp_mid")])};
        // Until a remote description is set, the peer cannot take candidates, so they wait for
        // setDescription to apply them.
        if (m_remoteDescriptionSet && m_peer)
            m_peer->addIceCandidate(candidate);
        else
            m_pendingRemote.append(candidate);
    }
}

// --- finishing

void CallController::finish()
{
    // Setting ended first makes maySend, the ICE handlers and the polling loop refuse further work
    // from here on.
    setEnded(true);
    m_runID = QUuid::createUuid();
    m_stop.cancel();
    // Sent before the peer is torn down, and skipped when there is no id or when it was already
    // sent.
    endOnServer();
    if (m_peer) {
        if (m_capturing)
            m_peer->stopCapture();
        m_capturing = false;
        // The disconnect comes before close, so no further peer events reach this controller.
        m_peer->disconnect(this);
        m_peer->close();
        m_peer.reset();
    }
    m_audio.reset();
    setLocalVideo(nullptr);
    setRemoteVideo(nullptr);
    m_stack->deactivateAudio();
}

void CallController::endOnServer()
{
    // Sent at most once, and only when a call id, a token and a store are all available.
    if (m_callID < 1 || m_endedOnServer || !m_token || !m_store)
        return;
    m_endedOnServer = true;
    detachEnd(m_store->api(), m_callID, *m_token);
}

// --- the stack's events

void CallController::onIceCandidate(const IceCandidate &candidate)
{
    // Queued rather than posted: flushLocal sends them after an await, once the call id is known.
    if (!m_ended)
        m_pendingLocal.append(candidate);
}

void CallController::onIceState(IceConnectionState state)
{
    if (m_ended)
        return;
    switch (state) {
    case IceConnectionState::Connected:
    case IceConnectionState::Completed:
        // Both states count as connected, which also lifts the time limit in steps.
        setConnected(true);
        setStatus(kStatusConnected);
        break;
    case IceConnectionState::Failed:
        // A connected call whose other side hangs up fails its ICE too, often before the service
        // says so: the next round's call state tells a hang-up from a broken network.
        if (m_connected) {
            m_iceFailed = true;
            break;
        }
        // A failure before the call ever connected ends it at once.
        setError(kIceFailed);
        finish();
        break;
    case IceConnectionState::Disconnected:
        setStatus(kStatusReconnecting);
        break;
    case IceConnectionState::New:
    case IceConnectionState::Checking:
    case IceConnectionState::Closed:
        break;
    }
}

void CallController::onRemoteTrack(const std::shared_ptr<MediaTrack> &track)
{
    if (m_ended || !track || track->kind() != MediaTrack::Kind::Video)
        return;
    // The cast relies on the kind check above.
    setRemoteVideo(std::static_pointer_cast<VideoTrack>(track));
}

// --- switches

void CallController::toggleMute()
{
    // Without a microphone there is nothing to mute: the switch stays off.
    if (!m_microphoneAvailable)
        return;
    // The new state is emitted first; the track follows when it exists, and prepareMedia applies
    // the flag to a track made later.
    m_muted = !m_muted;
    emit mutedChanged();
    if (m_audio)
        m_audio->setEnabled(!m_muted);
}

void CallController::toggleCamera()
{
    // Works before the camera track exists too; startCamera applies the flag when it adds the
    // track.
    m_cameraEnabled = !m_cameraEnabled;
    emit cameraEnabledChanged();
    if (m_localVideo)
        m_localVideo->setEnabled(m_cameraEnabled);
}

void CallController::toggleSpeaker()
{
    // The flag changes even when the stack call throws.
    setSpeakerFlag(!m_speaker);
    try {
        m_stack->setLoudspeaker(m_speaker);
    } catch (...) {
        // The flag stays: the next press tries again.
    }
}

// --- observable fields

void CallController::setStatus(const QString &status)
{
    if (assignIfChanged(m_status, status))
        emit statusChanged();
}

void CallController::setError(const QString &error)
{
    // Never cleared once set: the first failure is the one to show.
    if (m_error)
        return;
    // m_error is set only here, so the first failure is the one shown.
    m_error = error;
    emit errorChanged();
}

void CallController::setConnected(bool connected)
{
    if (assignIfChanged(m_connected, connected))
        emit connectedChanged();
}

void CallController::setEnded(bool ended)
{
    if (assignIfChanged(m_ended, ended))
        emit endedChanged();
}

void CallController::setNotice(const QString &notice)
{
    if (assignIfChanged(m_notice, notice))
        emit noticeChanged();
}

void CallController::setMicrophoneAvailable(bool available)
{
    if (assignIfChanged(m_microphoneAvailable, available))
        emit microphoneAvailableChanged();
}

void CallController::setMutedFlag(bool muted)
{
    if (assignIfChanged(m_muted, muted))
        emit mutedChanged();
}

void CallController::setSpeakerFlag(bool speaker)
{
    if (assignIfChanged(m_speaker, speaker))
        emit speakerChanged();
}

void CallController::setLocalVideo(std::shared_ptr<VideoTrack> track)
{
    // Setting the same track again emits nothing; finish() passing nullptr twice emits only once.
    if (m_localVideo == track)
        return;
    m_localVideo = std::move(track);
    emit localVideoChanged();
}

void CallController::setRemoteVideo(std::shared_ptr<VideoTrack> track)
{
    if (m_remoteVideo == track)
        return;
    m_remoteVideo = std::move(track);
    emit remoteVideoChanged();
}
