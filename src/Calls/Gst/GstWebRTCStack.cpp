// GLib's headers come before Qt's: they use "signals" as a name, which Qt defines away.
#define GST_USE_UNSTABLE_API
#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#include <gst/sdp/sdp.h>
#include <gst/video/video.h>
#include <gst/webrtc/webrtc.h>
#include <nice/agent.h>

#include "Calls/Gst/GstWebRTCStack.h"

#include "Calls/Pending.h"
#include "Core/SoundOutputs.h"

#include <QCoreApplication>
#include <QLoggingCategory>
#include <QPointer>
#include <QRegularExpression>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace {

// The call libraries' own messages at debug level (hidden unless asked for, as
// QT_LOGGING_RULES="mivora.media.debug=true"), and what the machine lacks for a call, once, at info.
Q_LOGGING_CATEGORY(lcCallMedia, "mivora.media", QtInfoMsg)

constexpr char kAutoAudioSink[] = "autoaudiosink";

// Log handler for the libnice and GUPnP domains: every message goes to the media category at debug
// level, and a message about an unresolvable STUN server also produces one info line for the whole
// process.
void onLibniceMessage(const gchar *domain, GLogLevelFlags, const gchar *message, gpointer)
{
    if (std::strstr(message, "Can't resolve STUN server")) {
        // The flag is static, so the info line appears once per process even though libnice
        // repeats the warning for every call.
        static std::once_flag told;
        std::call_once(told, [] {
            qCInfo(lcCallMedia, "call: the STUN server's name does not resolve here: only this machine's own "
                                "addresses are offered");
        });
    }
    qCDebug(lcCallMedia, "%s: %s", domain, message);
}

// GStreamer log function; it forwards only errors and warnings, with the category name and the
// function that logged them, and drops everything less severe.
void onGStreamerMessage(GstDebugCategory *category, GstDebugLevel level, const gchar *, const gchar *function, gint,
                        GObject *, GstDebugMessage *message, gpointer)
{
    // GstDebugLevel grows with verbosity (ERROR is 1, WARNING is 2), so this keeps errors and
    // warnings and drops INFO, DEBUG and the rest.
    if (level <= GST_LEVEL_WARNING)
        qCDebug(lcCallMedia, "gstreamer %s %s: %s", gst_debug_category_get_name(category), function,
                gst_debug_message_get(message));
}

// libnice's warnings (an unresolvable STUN name at every call, UPnP's) and GStreamer's debug log go
// to the app's log instead of stderr; a GST_DEBUG the developer set keeps GStreamer's own output.
void routeLibraryLogs()
{
    // Installing the handlers once per process matters: every GstWebRTCStack calls this, and a
    // second gst_debug_add_log_function would print each GStreamer line twice.
    static std::once_flag routed;
    std::call_once(routed, [] {
        // Errors and criticals are not in this mask, so those still reach GLib's default handler.
        const auto levels = GLogLevelFlags(G_LOG_LEVEL_WARNING | G_LOG_LEVEL_MESSAGE | G_LOG_LEVEL_INFO | G_LOG_LEVEL_DEBUG);
        // libnice's port mapping through the router (UPnP) logs under GUPnP's names.
        for (const char *domain : {"libnice", "gupnp-context", "gupnp-context-manager", "gupnp-igd"})
            g_log_set_handler(domain, levels, &onLibniceMessage, nullptr);
        // The libnice handlers above are installed even when GST_DEBUG is set; only GStreamer's
        // own routing is skipped.
        if (qEnvironmentVariableIsSet("GST_DEBUG"))
            return;
        // The default function is removed before ours is added; otherwise each line would go both
        // to stderr and to the log.
        gst_debug_remove_log_function(gst_debug_log_default);
        gst_debug_add_log_function(&onGStreamerMessage, nullptr, nullptr);
        // GStreamer's threshold is raised to WARNING only when this category's debug output will
        // actually be shown, so warnings are not formatted for nothing.
        if (lcCallMedia().isDebugEnabled())
            gst_debug_set_default_threshold(GST_LEVEL_WARNING);
    });
}

// Default payload numbers, used until an incoming offer names others; both lie in the dynamic
// range 96–127 that payloadFor accepts.
constexpr int kOpusPayload = 111;
constexpr int kVP8Payload = 96;

// Deleter for unique_ptr that drops one GStreamer object reference.
template<typename T>
struct GstDeleter
{
    void operator()(T *object) const { gst_object_unref(object); }
};
template<typename T>
using GstPtr = std::unique_ptr<T, GstDeleter<T>>;

// Takes ownership of `error`: the message is copied and then the error is freed. A null error
// gives an empty string, which settle uses to choose its generic text.
QString gstErrorText(GError *error)
{
    const QString text = error ? QString::fromUtf8(error->message) : QString();
    if (error)
        g_error_free(error);
    return text;
}

// "stun:host:port" as webrtcbin writes it.
QString stunServer(const QStringList &urls)
{
    for (const QString &url : urls)
        if (url.startsWith(QLatin1String("stun:")))
            return QStringLiteral("stun://") + url.mid(5);
    return {};
}

// One-to-one mapping; the return after the switch reports any value outside the enum as New.
IceConnectionState iceState(GstWebRTCICEConnectionState state)
{
    switch (state) {
    case GST_WEBRTC_ICE_CONNECTION_STATE_NEW: return IceConnectionState::New;
    case GST_WEBRTC_ICE_CONNECTION_STATE_CHECKING: return IceConnectionState::Checking;
    case GST_WEBRTC_ICE_CONNECTION_STATE_CONNECTED: return IceConnectionState::Connected;
    case GST_WEBRTC_ICE_CONNECTION_STATE_COMPLETED: return IceConnectionState::Completed;
    case GST_WEBRTC_ICE_CONNECTION_STATE_FAILED: return IceConnectionState::Failed;
    case GST_WEBRTC_ICE_CONNECTION_STATE_DISCONNECTED: return IceConnectionState::Disconnected;
    case GST_WEBRTC_ICE_CONNECTION_STATE_CLOSED: return IceConnectionState::Closed;
    }
    return IceConnectionState::New;
}

// The payload number of the first rtpmap line of that codec in an SDP, or the fallback.
int payloadFor(const QString &sdp, const QString &codec, int fallback)
{
    // Matches the first rtpmap line of the codec anywhere in the text, ignoring case:
    // "a=rtpmap:109 opus/48000/2" gives 109. The codec name is inserted into the pattern as is.
    const QRegularExpression line(QStringLiteral("a=rtpmap:(\\d+) %1/").arg(codec), QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch match = line.match(sdp);
    if (!match.hasMatch())
        return fallback;
    const int payload = match.captured(1).toInt();
    // Only dynamic payload numbers are taken: 109 is kept, while 0 or 200 fall back.
    return payload >= 96 && payload <= 127 ? payload : fallback;
}

// Caps for a transceiver's codec preferences; they must match the payloader of the branch: VP8 on
// a 90000 clock, or Opus on a 48000 clock with 2 channels. The caller owns the returned caps.
GstCaps *rtpCaps(bool video, int payload)
{
    return video ? gst_caps_new_simple("application/x-rtp", "media", G_TYPE_STRING, "video", "encoding-name", G_TYPE_STRING, "VP8",
                                       "payload", G_TYPE_INT, payload, "clock-rate", G_TYPE_INT, 90000, nullptr)
                 : gst_caps_new_simple("application/x-rtp", "media", G_TYPE_STRING, "audio", "encoding-name", G_TYPE_STRING, "OPUS",
                                       "payload", G_TYPE_INT, payload, "clock-rate", G_TYPE_INT, 48000, "encoding-params",
                                       G_TYPE_STRING, "2", nullptr);
}

// Media goes over UDP only: a candidate of any other transport (a "TCP passive" one names any
// host and port the other side likes) would make the agent connect there. `value` is what
// follows "candidate:", read as the agent reads it: fields split at each single space, the
// third the transport.
bool isUdpCandidateValue(const char *value)
{
    const QList<QByteArray> fields = QByteArray(value ? value : "").split(' ');
    return fields.size() > 2 && fields[2].compare("udp", Qt::CaseInsensitive) == 0;
}

// True only for a "candidate" attribute (any case) whose transport is not UDP; other attributes
// and attributes without a key are kept.
bool isForeignCandidate(const GstSDPAttribute *attribute)
{
    return attribute && attribute->key && g_ascii_strcasecmp(attribute->key, "candidate") == 0
        && !isUdpCandidateValue(attribute->value);
}

// The description as the parser reads it (whatever leads or ends its lines), without its
// candidates of other transports, wherever they stand.
void keepUdpCandidatesOnly(GstSDPMessage *sdp)
{
    // Indices go downwards, so removing attribute i does not shift the ones still to visit.
    // Session-level attributes come first, then those of each media section.
    for (guint i = gst_sdp_message_attributes_len(sdp); i-- > 0;)
        if (isForeignCandidate(gst_sdp_message_get_attribute(sdp, i)))
            gst_sdp_message_remove_attribute(sdp, i);
    for (guint m = 0; m < gst_sdp_message_medias_len(sdp); ++m) {
        // The message owns its media; only the constness of the getter stands in the way.
        auto *media = const_cast<GstSDPMedia *>(gst_sdp_message_get_media(sdp, m));
        for (guint i = gst_sdp_media_attributes_len(media); i-- > 0;)
            if (isForeignCandidate(gst_sdp_media_get_attribute(media, i)))
                gst_sdp_media_remove_attribute(media, i);
    }
}

// A trickled candidate in the one form that webrtcbin hands to the agent as it is
// ("a=candidate:..."), when it is a UDP one; anything else is dropped.
std::optional<QByteArray> udpCandidateLine(const QString &candidate)
{
    // Accepts both "a=candidate:..." and "candidate:...". Whatever else is returned as nullopt: an
    // empty string, an end-of-candidates line or a non-UDP candidate. "candidate:1 1 udp ..."
    // becomes "a=candidate:1 1 udp ...".
    QByteArray text = candidate.toUtf8();
    if (text.startsWith("a="))
        text.remove(0, 2);
    if (!text.startsWith("candidate:"))
        return std::nullopt;
    const QByteArray value = text.mid(int(std::strlen("candidate:")));
    if (!isUdpCandidateValue(value.constData()))
        return std::nullopt;
    return QByteArray("a=candidate:") + value;
}

// Lists the devices currently matching a class and caps filter, by starting a device monitor and
// then stopping it. If the monitor cannot start, the list is empty. The caller owns one reference
// per returned device and must unref each, as both callers do.
QList<GstDevice *> devicesOf(const char *klass, const char *caps)
{
    QList<GstDevice *> found;
    GstDeviceMonitor *monitor = gst_device_monitor_new();
    GstCaps *filter = gst_caps_from_string(caps);
    gst_device_monitor_add_filter(monitor, klass, filter);
    gst_caps_unref(filter);
    if (gst_device_monitor_start(monitor)) {
        GList *list = gst_device_monitor_get_devices(monitor);
        for (GList *item = list; item; item = item->next)
            found.append(GST_DEVICE(item->data));
        // Only the list cells are freed; each device reference moves into `found`.
        g_list_free(list);
        gst_device_monitor_stop(monitor);
    }
    gst_object_unref(monitor);
    return found;
}

// Appends frame rates as numbers: a single fraction 30/1 gives 30.0; a range keeps only its
// maximum, so [1/1, 60/1] gives 60.0; a list recurses into each element. Fractions whose
// denominator is not positive are skipped, avoiding a division by zero, and other value types add
// nothing.
void addRates(const GValue *value, QList<double> &rates)
{
    if (GST_VALUE_HOLDS_FRACTION(value)) {
        const int d = gst_value_get_fraction_denominator(value);
        if (d > 0)
            rates.append(double(gst_value_get_fraction_numerator(value)) / d);
    } else if (GST_VALUE_HOLDS_FRACTION_RANGE(value)) {
        addRates(gst_value_get_fraction_range_max(value), rates);
    } else if (GST_VALUE_HOLDS_LIST(value)) {
        for (guint i = 0; i < gst_value_list_get_size(value); ++i)
            addRates(gst_value_list_get_value(value, i), rates);
    }
}

// Every byte that is not a letter, a digit, '/', '_', '-' or '.' becomes '_': "/dev/video0" stays
// as it is and "my cam" becomes "my_cam". Each byte of a multibyte UTF-8 character is replaced
// separately. The cast to unsigned char keeps isalnum defined for bytes above 127.
QByteArray quoted(const QString &text)
{
    // Device paths go into a launch description: keep them to safe characters.
    QByteArray bytes = text.toUtf8();
    for (char &c : bytes)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '/' || c == '_' || c == '-' || c == '.'))
            c = '_';
    return bytes;
}

} // namespace

// --- tracks

namespace {

// Audio track that owns one reference to its branch's volume element, released on destruction.
// Disabling sets the element's mute, so the branch keeps flowing and encodes silence.
class GstAudioTrack : public MediaTrack
{
public:
    GstAudioTrack(QString id, GstElement *volume) : MediaTrack(Kind::Audio, std::move(id)), m_volume(volume) {}
    ~GstAudioTrack() override { gst_object_unref(m_volume); }

protected:
    void applyEnabled(bool enabled) override { g_object_set(m_volume, "mute", !enabled, nullptr); }

private:
    GstElement *m_volume;
};

// A camera track whose frames go black while it is disabled; capture goes on.
class GstCameraTrack : public VideoTrack
{
public:
    explicit GstCameraTrack(QString id) : VideoTrack(std::move(id)) {}
    // Written by applyEnabled on the track's thread and read by the pad probe on a streaming
    // thread, hence atomic. The probe holds its own shared_ptr copy, so the flag outlives the
    // track if it must.
    std::shared_ptr<std::atomic<bool>> black = std::make_shared<std::atomic<bool>>(false);

protected:
    void applyEnabled(bool enabled) override { black->store(!enabled); }
};

} // namespace

// --- the peer

struct GstPeerConnection::Impl
{
    // A copy of the stack's options, taken when the peer is created.
    GstWebRTCStack::Options options;
    // Set by the GstPeerConnection constructor before any signal is connected; post() relies on
    // it.
    GstPeerConnection *owner = nullptr;
    // Owned reference; released in close.
    GstElement *pipeline = nullptr;
    // Holds a reference of its own (taken in createPeerConnection) besides the pipeline's; close
    // releases it.
    GstElement *webrtc = nullptr;
    GObject *iceAgent = nullptr; // held for the whole call: webrtcbin hands it out floating
    // Not a separate reference: the pipeline owns the bin. It is cleared by stopCapture.
    GstElement *cameraBin = nullptr;
    // Set and read only in work posted to the peer's thread.
    std::shared_ptr<VideoTrack> remoteVideo;
    // Remote frames posted but not yet run on the peer's thread: the streaming thread increments
    // it, and the posted work decrements it.
    std::atomic<int> framesInFlight{0};
    // Count of decoded remote audio buffers that passed the probe.
    std::atomic<qint64> audioBuffers{0};
    // The loudest decoded sample since the last reset, in 1/32768 of full scale.
    std::atomic<int> audioPeak{0};
    // Payload numbers used for new branches and their transceivers' caps; an incoming offer
    // replaces them.
    int opusPayload = kOpusPayload;
    int vp8Payload = kVP8Payload;
    // References kept so setRemoteDescription can change the payloaders' pt after the branches are
    // built; released in close.
    GstElement *opusPay = nullptr;
    GstElement *vp8Pay = nullptr;
    // Ensures the pipeline is set to PLAYING only once, at the first negotiation step.
    bool playing = false;
    // Set by close; posted work and the public methods check it.
    bool closed = false;

    // Called from streaming threads. The work is queued to the owner's thread and skipped there if
    // the peer has been closed in the meantime.
    void post(std::function<void(GstPeerConnection &)> work)
    {
        // Posted to the peer itself: Qt drops the event if the peer is gone by then.
        GstPeerConnection *target = owner;
        QMetaObject::invokeMethod(owner, [target, work = std::move(work)] {
            if (!target->d->closed)
                work(*target);
        }, Qt::QueuedConnection);
    }

    // Later calls are no-ops. Branches added afterwards start themselves through
    // sync_state_with_parent in link.
    void play()
    {
        if (!playing) {
            playing = true;
            gst_element_set_state(pipeline, GST_STATE_PLAYING);
        }
    }

    // Adds a branch to the pipeline, links its "src" ghost pad to a new webrtcbin sink pad, and
    // sets that pad's transceiver to send and receive with caps matching the branch's payloader.
    // The branch syncs its state last, once it is connected, so it starts in whatever state the
    // pipeline is in (READY before play, PLAYING after).
    void link(GstElement *bin, bool video)
    {
        gst_bin_add(GST_BIN(pipeline), bin);
        GstPad *source = gst_element_get_static_pad(bin, "src");
        GstPad *sink = gst_element_request_pad_simple(webrtc, "sink_%u");
        gst_pad_link(source, sink);
        GstWebRTCRTPTransceiver *transceiver = nullptr;
        // The transceiver comes back with a reference of our own, released just below.
        g_object_get(sink, "transceiver", &transceiver, nullptr);
        if (transceiver) {
            GstCaps *caps = rtpCaps(video, video ? vp8Payload : opusPayload);
            g_object_set(transceiver, "codec-preferences", caps, "direction",
                         GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_SENDRECV, nullptr);
            gst_caps_unref(caps);
            gst_object_unref(transceiver);
        }
        gst_object_unref(source);
        gst_object_unref(sink);
        gst_element_sync_state_with_parent(bin);
    }

    // Builds a bin from a launch description; TRUE gives ghost pads to unlinked pads, which
    // provides the "src" and "sink" pads used elsewhere. On failure it fills *error and returns
    // null; a bin that comes back together with an error is kept, and the error is freed.
    GstElement *parse(const QByteArray &description, QString *error)
    {
        GError *failure = nullptr;
        GstElement *bin = gst_parse_bin_from_description(description.constData(), TRUE, &failure);
        if (!bin) {
            *error = gstErrorText(failure);
            return nullptr;
        }
        if (failure)
            g_error_free(failure);
        return bin;
    }

    // An Opus track from that source; the volume element switches it off while muted.
    std::shared_ptr<MediaTrack> addAudio(const QString &trackID, const QByteArray &source)
    {
        QString error;
        // With payload 111 and a real source, this reads "autoaudiosrc ! audioconvert !
        // audioresample ! volume name=mic ! opusenc ! rtpopuspay name=pay pt=111"; the names "mic"
        // and "pay" are looked up next.
        GstElement *bin = parse(source + " ! audioconvert ! audioresample ! volume name=mic ! opusenc ! rtpopuspay name=pay pt="
                                    + QByteArray::number(opusPayload),
                                &error);
        if (!bin) {
            qWarning("call: no microphone branch: %s", qPrintable(error));
            return nullptr;
        }
        // Both lookups return new references: the volume's passes to the track, and the
        // payloader's stays in Impl until close.
        GstElement *volume = gst_bin_get_by_name(GST_BIN(bin), "mic");
        opusPay = gst_bin_get_by_name(GST_BIN(bin), "pay");
        link(bin, false);
        return std::make_shared<GstAudioTrack>(trackID, volume);
    }

    // Runs on a webrtcbin thread. Blank candidate strings are skipped; the others go out with
    // their m-line index and no mid.
    static void onIceCandidate(GstElement *, guint mline, gchar *candidate, gpointer data)
    {
        auto *self = static_cast<Impl *>(data);
        const QString sdp = QString::fromUtf8(candidate);
        if (sdp.trimmed().isEmpty())
            return;
        self->post([sdp, mline](GstPeerConnection &peer) { emit peer.iceCandidate(IceCandidate{sdp, int(mline), std::nullopt}); });
    }

    // The notification carries no value, so the state is read back from the element, mapped, and
    // then posted.
    static void onIceState(GObject *, GParamSpec *, gpointer data)
    {
        auto *self = static_cast<Impl *>(data);
        GstWebRTCICEConnectionState state = GST_WEBRTC_ICE_CONNECTION_STATE_NEW;
        g_object_get(self->webrtc, "ice-connection-state", &state, nullptr);
        const IceConnectionState ours = iceState(state);
        self->post([ours](GstPeerConnection &peer) { emit peer.iceConnectionStateChanged(ours); });
    }

    // appsink callback on the streaming thread. The mapped memory is copied into the QImage,
    // because the buffer is unmapped and released before the posted work runs. Format_RGB32 reads
    // the BGRx bytes correctly on little-endian machines.
    static GstFlowReturn onRemoteFrame(GstAppSink *sink, gpointer data)
    {
        auto *self = static_cast<Impl *>(data);
        GstSample *sample = gst_app_sink_pull_sample(sink);
        if (!sample)
            return GST_FLOW_OK;
        // Frames the screen has not drawn yet are enough; drop the rest.
        if (self->framesInFlight.load() < 2) {
            GstVideoInfo info;
            GstBuffer *buffer = gst_sample_get_buffer(sample);
            GstMapInfo map;
            if (gst_video_info_from_caps(&info, gst_sample_get_caps(sample)) && gst_buffer_map(buffer, &map, GST_MAP_READ)) {
                const QImage frame = QImage(map.data, GST_VIDEO_INFO_WIDTH(&info), GST_VIDEO_INFO_HEIGHT(&info),
                                            GST_VIDEO_INFO_PLANE_STRIDE(&info, 0), QImage::Format_RGB32)
                                         .copy();
                gst_buffer_unmap(buffer, &map);
                // Incremented before posting and decremented by the posted work: with two frames
                // still waiting, the third is dropped.
                ++self->framesInFlight;
                self->post([frame](GstPeerConnection &peer) {
                    --peer.d->framesInFlight;
                    if (peer.d->remoteVideo)
                        peer.d->remoteVideo->present(frame);
                });
            }
        }
        gst_sample_unref(sample);
        return GST_FLOW_OK;
    }

    // Buffer probe on the remote audio branch's sink pad. The loop raises audioPeak only if this
    // buffer is louder: with 1000 stored, a peak of 800 writes nothing, and 3000 replaces it. A
    // failed exchange reloads `seen` and tries again. Every buffer is counted.
    static GstPadProbeReturn countAudio(GstPad *pad, GstPadProbeInfo *info, gpointer data)
    {
        auto *self = static_cast<Impl *>(data);
        const int peak = loudestSample(pad, GST_PAD_PROBE_INFO_BUFFER(info));
        for (int seen = self->audioPeak.load(); peak > seen && !self->audioPeak.compare_exchange_weak(seen, peak);) {
        }
        ++self->audioBuffers;
        return GST_PAD_PROBE_OK;
    }

    // The largest magnitude of the buffer's samples (16-bit integer or 32-bit float), in 1/32768.
    static int loudestSample(GstPad *pad, GstBuffer *buffer)
    {
        // The sample format comes from the pad's current caps: at the branch's sink that is the
        // decoder's output. A null buffer or missing caps gives 0.
        GstCaps *caps = buffer ? gst_pad_get_current_caps(pad) : nullptr;
        if (!caps)
            return 0;
        const QByteArray format = gst_structure_get_string(gst_caps_get_structure(caps, 0), "format");
        gst_caps_unref(caps);
        GstMapInfo map;
        if (!gst_buffer_map(buffer, &map, GST_MAP_READ))
            return 0;
        int peak = 0;
        // For S16LE the range is 0–32768, since abs(-32768) is computed in int. For F32LE,
        // magnitudes are clamped to 1.0, so 0.5 gives 16384. Any other format measures 0.
        if (format == "S16LE") {
            const auto *samples = reinterpret_cast<const qint16 *>(map.data);
            for (gsize i = 0; i < map.size / sizeof(qint16); ++i)
                peak = std::max(peak, std::abs(int(samples[i])));
        } else if (format == "F32LE") {
            const auto *samples = reinterpret_cast<const float *>(map.data);
            for (gsize i = 0; i < map.size / sizeof(float); ++i)
                peak = std::max(peak, int(std::min(std::abs(samples[i]), 1.0f) * 32768));
        }
        gst_buffer_unmap(buffer, &map);
        return peak;
    }

    // decodebin pad-added handler. The caps' structure name decides between a video and an audio
    // branch, and other media are ignored. The branch is added, given its callback or probe, and
    // synced before the link, so data only arrives once it is ready. Then the peer's thread
    // creates the track object and announces it. A second video pad replaces remoteVideo.
    static void onDecodedPad(GstElement *, GstPad *pad, gpointer data)
    {
        auto *self = static_cast<Impl *>(data);
        GstCaps *caps = gst_pad_get_current_caps(pad);
        // Current caps may not be set yet when the pad appears; the query gives the caps the pad
        // can produce.
        if (!caps)
            caps = gst_pad_query_caps(pad, nullptr);
        const QByteArray name = gst_structure_get_name(gst_caps_get_structure(caps, 0));
        gst_caps_unref(caps);
        const bool video = name.startsWith("video/");
        if (!video && !name.startsWith("audio/"))
            return;
        QString error;
        GstElement *bin = video
            ? self->parse("queue ! videoconvert ! video/x-raw,format=BGRx ! appsink name=out sync=false max-buffers=1 drop=true", &error)
            : self->parse("queue ! audioconvert ! audioresample ! " + self->options.audioSink.toUtf8(), &error);
        if (!bin) {
            qWarning("call: cannot play the other side's %s: %s", video ? "video" : "audio", qPrintable(error));
            return;
        }
        gst_bin_add(GST_BIN(self->pipeline), bin);
        GstPad *sink = gst_element_get_static_pad(bin, "sink");
        if (video) {
            GstElement *out = gst_bin_get_by_name(GST_BIN(bin), "out");
            GstAppSinkCallbacks callbacks{};
            callbacks.new_sample = &Impl::onRemoteFrame;
            gst_app_sink_set_callbacks(GST_APP_SINK(out), &callbacks, self, nullptr);
            gst_object_unref(out);
        } else {
            gst_pad_add_probe(sink, GST_PAD_PROBE_TYPE_BUFFER, &Impl::countAudio, self, nullptr);
        }
        gst_element_sync_state_with_parent(bin);
        gst_pad_link(pad, sink);
        gst_object_unref(sink);
        self->post([video](GstPeerConnection &peer) {
            std::shared_ptr<MediaTrack> track;
            if (video) {
                peer.d->remoteVideo = std::make_shared<VideoTrack>(QStringLiteral("remote-video"));
                track = peer.d->remoteVideo;
            } else {
                track = std::make_shared<MediaTrack>(MediaTrack::Kind::Audio, QStringLiteral("remote-audio"));
            }
            emit peer.remoteTrackAdded(track);
        });
    }

    // webrtcbin's pad-added also fires for the sink pads requested in link; only source pads,
    // which carry received streams, get a decodebin. Each decodebin is synced to the pipeline's
    // state before the stream is linked to it.
    static void onIncomingPad(GstElement *, GstPad *pad, gpointer data)
    {
        auto *self = static_cast<Impl *>(data);
        if (GST_PAD_DIRECTION(pad) != GST_PAD_SRC)
            return;
        GstElement *decode = gst_element_factory_make("decodebin", nullptr);
        g_signal_connect(decode, "pad-added", G_CALLBACK(&Impl::onDecodedPad), self);
        gst_bin_add(GST_BIN(self->pipeline), decode);
        gst_element_sync_state_with_parent(decode);
        GstPad *sink = gst_element_get_static_pad(decode, "sink");
        gst_pad_link(pad, sink);
        gst_object_unref(sink);
    }

    // Probe on the camera branch's "gate" pad. When the flag is off, the buffer passes unchanged.
    // When it is on, the buffer is made writable (which may give a different buffer, hence the
    // store back into info), and each plane is filled over stride × component height: plane 0 with
    // 16 and the others with 128, which in the I420 set by addCameraTrack is black.
    static GstPadProbeReturn blackWhileDisabled(GstPad *pad, GstPadProbeInfo *info, gpointer data)
    {
        auto *black = static_cast<std::shared_ptr<std::atomic<bool>> *>(data);
        if (!(*black)->load())
            return GST_PAD_PROBE_OK;
        GstBuffer *buffer = gst_buffer_make_writable(GST_PAD_PROBE_INFO_BUFFER(info));
        GST_PAD_PROBE_INFO_DATA(info) = buffer;
        GstCaps *caps = gst_pad_get_current_caps(pad);
        GstVideoInfo video;
        if (caps && gst_video_info_from_caps(&video, caps)) {
            GstVideoFrame frame;
            if (gst_video_frame_map(&frame, &video, buffer, GST_MAP_WRITE)) {
                for (guint plane = 0; plane < GST_VIDEO_FRAME_N_PLANES(&frame); ++plane) {
                    const int height = GST_VIDEO_FRAME_COMP_HEIGHT(&frame, plane);
                    std::memset(GST_VIDEO_FRAME_PLANE_DATA(&frame, plane), plane == 0 ? 16 : 128,
                                size_t(GST_VIDEO_FRAME_PLANE_STRIDE(&frame, plane)) * height);
                }
                gst_video_frame_unmap(&frame);
            }
        }
        if (caps)
            gst_caps_unref(caps);
        return GST_PAD_PROBE_OK;
    }

    // Preview appsink callback. `data` is the heap QPointer from addCameraTrack. The frame goes to
    // the track's own thread and is checked again there, because the track can be destroyed
    // between posting and running.
    static GstFlowReturn onPreviewFrame(GstAppSink *sink, gpointer data)
    {
        auto *target = static_cast<QPointer<VideoTrack> *>(data);
        GstSample *sample = gst_app_sink_pull_sample(sink);
        if (!sample)
            return GST_FLOW_OK;
        GstVideoInfo info;
        GstBuffer *buffer = gst_sample_get_buffer(sample);
        GstMapInfo map;
        if (gst_video_info_from_caps(&info, gst_sample_get_caps(sample)) && gst_buffer_map(buffer, &map, GST_MAP_READ)) {
            const QImage frame = QImage(map.data, GST_VIDEO_INFO_WIDTH(&info), GST_VIDEO_INFO_HEIGHT(&info),
                                        GST_VIDEO_INFO_PLANE_STRIDE(&info, 0), QImage::Format_RGB32)
                                     .copy();
            gst_buffer_unmap(buffer, &map);
            QPointer<VideoTrack> track = *target;
            if (track)
                QMetaObject::invokeMethod(track, [track, frame] {
                    if (track)
                        track->present(frame);
                }, Qt::QueuedConnection);
        }
        gst_sample_unref(sample);
        return GST_FLOW_OK;
    }
};

// Takes the Impl built by createPeerConnection. The owner is set before the handlers are
// connected, because they post through it. Every handler gets d.get() as its data, so close can
// disconnect all of them with a single call.
GstPeerConnection::GstPeerConnection(std::unique_ptr<Impl> impl) : d(std::move(impl))
{
    d->owner = this;
    g_signal_connect(d->webrtc, "on-ice-candidate", G_CALLBACK(&Impl::onIceCandidate), d.get());
    g_signal_connect(d->webrtc, "notify::ice-connection-state", G_CALLBACK(&Impl::onIceState), d.get());
    g_signal_connect(d->webrtc, "pad-added", G_CALLBACK(&Impl::onIncomingPad), d.get());
}

// Closes the peer; close does nothing when already closed.
GstPeerConnection::~GstPeerConnection()
{
    close();
}

std::shared_ptr<MediaTrack> GstPeerConnection::addAudioTrack(const QString &trackID, const QString &)
{
    // Test sources give a live 440 Hz sine at a fifth of full volume; otherwise the system's
    // default audio source. The second parameter is not used.
    return d->addAudio(trackID, d->options.testSources ? "audiotestsrc is-live=true wave=sine freq=440 volume=0.2" : "autoaudiosrc");
}

std::shared_ptr<MediaTrack> GstPeerConnection::addSilentAudioTrack(const QString &trackID, const QString &)
{
    // A live silent source through the same Opus branch, so an audio transceiver is still
    // negotiated and sends.
    return d->addAudio(trackID, "audiotestsrc is-live=true wave=silence");
}

std::shared_ptr<VideoTrack> GstPeerConnection::addCameraTrack(const QString &trackID, const QString &, const CameraDevice &device,
                                                              const CameraFormat &format, int fps)
{
    // For 1280×720 at 30 fps, this gives ",width=1280,height=720,framerate=30/1".
    const QByteArray size = QByteArray(",width=") + QByteArray::number(format.width) + ",height=" + QByteArray::number(format.height)
        + ",framerate=" + QByteArray::number(fps) + "/1";
    // Test mode uses videotestsrc with the sanitised pattern name. A real camera goes through
    // decodebin, so either raw or JPEG output works, and then through convert, scale and rate to
    // reach the requested caps.
    const QByteArray source = d->options.testSources
        ? "videotestsrc is-live=true pattern=" + quoted(d->options.testPattern) + " ! video/x-raw" + size + " ! videoconvert"
        : "v4l2src device=" + quoted(device.id) + " ! decodebin ! videoconvert ! videoscale ! videorate ! video/x-raw" + size;
    // The caps are set to I420 before the gate so the black fill applies to that layout. The tee
    // feeds a preview appsink, which keeps only the newest BGRx frame, and the VP8 encoder at 800
    // kbit/s, with a keyframe at least every 60 frames (2 s at 30 fps).
    const QByteArray description = source + " ! video/x-raw,format=I420 ! identity name=gate ! tee name=t "
        "t. ! queue ! videoconvert ! video/x-raw,format=BGRx ! appsink name=preview sync=false max-buffers=1 drop=true "
        "t. ! queue ! vp8enc deadline=1 cpu-used=8 keyframe-max-dist=60 target-bitrate=800000 ! rtpvp8pay name=pay pt="
        + QByteArray::number(d->vp8Payload);
    QString error;
    GstElement *bin = d->parse(description, &error);
    if (!bin) {
        qWarning("call: no camera branch: %s", qPrintable(error));
        return nullptr;
    }
    auto track = std::make_shared<GstCameraTrack>(trackID);
    GstElement *gate = gst_bin_get_by_name(GST_BIN(bin), "gate");
    GstPad *gateSource = gst_element_get_static_pad(gate, "src");
    // The probe gets its own heap copy of the shared_ptr; the destroy notify deletes it when the
    // probe goes, so the flag lives as long as the probe.
    gst_pad_add_probe(gateSource, GST_PAD_PROBE_TYPE_BUFFER, &Impl::blackWhileDisabled,
                      new std::shared_ptr<std::atomic<bool>>(track->black),
                      [](gpointer data) { delete static_cast<std::shared_ptr<std::atomic<bool>> *>(data); });
    gst_object_unref(gateSource);
    gst_object_unref(gate);
    GstElement *preview = gst_bin_get_by_name(GST_BIN(bin), "preview");
    GstAppSinkCallbacks callbacks{};
    callbacks.new_sample = &Impl::onPreviewFrame;
    // A QPointer, so preview frames stop once the track is destroyed; the notify deletes it along
    // with the callbacks.
    gst_app_sink_set_callbacks(GST_APP_SINK(preview), &callbacks, new QPointer<VideoTrack>(track.get()),
                               [](gpointer data) { delete static_cast<QPointer<VideoTrack> *>(data); });
    gst_object_unref(preview);
    // The payloader's reference stays in Impl for retuning pt. cameraBin is only remembered for
    // stopCapture, since the pipeline owns the bin after link.
    d->vp8Pay = gst_bin_get_by_name(GST_BIN(bin), "pay");
    d->cameraBin = bin;
    d->link(bin, true);
    return track;
}

// Locking the bin's state keeps later pipeline state changes from restarting it; NULL then stops
// capture and releases the camera. The bin stays in the pipeline and stays linked. A second call
// does nothing.
void GstPeerConnection::stopCapture()
{
    if (!d->cameraBin)
        return;
    // Capture ends with the camera's branch; the transceiver stays until close.
    gst_element_set_locked_state(d->cameraBin, TRUE);
    gst_element_set_state(d->cameraBin, GST_STATE_NULL);
    d->cameraBin = nullptr;
}

namespace {

// Heap object passed as a promise's data. settle settles both pendings and deletes it on the GUI
// thread; creation steps await `description`, and description steps await `done`.
struct PromiseWait
{
    Pending<SessionDescription> description;
    Pending<void> done;
    const char *field = nullptr; // "offer" / "answer", or none for a description step
};

// Promise change function, run on whichever thread replies. A promise that ends without a reply
// means the call was closed. An "error" field gives its message, or a generic text if it has none.
// For creation steps, the description is read from the "offer" or "answer" field and turned into
// SDP text.
void settle(GstPromise *promise, gpointer data)
{
    auto *wait = static_cast<PromiseWait *>(data);
    QString error;
    std::optional<SessionDescription> made;
    if (gst_promise_wait(promise) != GST_PROMISE_RESULT_REPLIED) {
        error = QStringLiteral("Звонок закрыт.");
    } else if (const GstStructure *reply = gst_promise_get_reply(promise)) {
        GError *failure = nullptr;
        if (gst_structure_has_field(reply, "error")) {
            gst_structure_get(reply, "error", G_TYPE_ERROR, &failure, nullptr);
            error = gstErrorText(failure);
            if (error.isEmpty())
                error = QStringLiteral("Не удалось согласовать звонок.");
        } else if (wait->field) {
            GstWebRTCSessionDescription *description = nullptr;
            gst_structure_get(reply, wait->field, GST_TYPE_WEBRTC_SESSION_DESCRIPTION, &description, nullptr);
            if (description) {
                gchar *text = gst_sdp_message_as_text(description->sdp);
                made = SessionDescription{description->type == GST_WEBRTC_SDP_TYPE_OFFER ? SessionDescription::Type::Offer
                                                                                          : SessionDescription::Type::Answer,
                                          QString::fromUtf8(text)};
                g_free(text);
                gst_webrtc_session_description_free(description);
            } else {
                error = QStringLiteral("Не удалось согласовать звонок.");
            }
        }
    }
    // Also covers a creation step whose promise replied without a reply structure; a description
    // step with no reply counts as success.
    if (wait->field && !made && error.isEmpty())
        error = QStringLiteral("Не удалось согласовать звонок.");
    gst_promise_unref(promise);
    // Settled on the GUI thread, where the waiter lives.
    QMetaObject::invokeMethod(QCoreApplication::instance(), [wait, error, made] {
        if (!error.isEmpty()) {
            wait->description.fail(std::make_exception_ptr(WebRTCError(error)));
            wait->done.fail(std::make_exception_ptr(WebRTCError(error)));
        } else {
            if (made)
                wait->description.resolve(*made);
            wait->done.resolve();
        }
        delete wait;
    }, Qt::QueuedConnection);
}

} // namespace

// The pipeline goes to PLAYING before the first negotiation step. `result` is taken before the
// signal because, from then on, settle may delete `wait` at any time. A closed peer fails the
// task.
QCoro::Task<SessionDescription> GstPeerConnection::createOffer()
{
    if (d->closed)
        throw WebRTCError(QStringLiteral("Звонок закрыт."));
    d->play();
    auto *wait = new PromiseWait;
    wait->field = "offer";
    Pending<SessionDescription> result = wait->description;
    g_signal_emit_by_name(d->webrtc, "create-offer", nullptr, gst_promise_new_with_change_func(&settle, wait, nullptr));
    co_return co_await result;
}

// Same course as createOffer, reading the "answer" field of the reply.
QCoro::Task<SessionDescription> GstPeerConnection::createAnswer()
{
    if (d->closed)
        throw WebRTCError(QStringLiteral("Звонок закрыт."));
    d->play();
    auto *wait = new PromiseWait;
    wait->field = "answer";
    Pending<SessionDescription> result = wait->description;
    g_signal_emit_by_name(d->webrtc, "create-answer", nullptr, gst_promise_new_with_change_func(&settle, wait, nullptr));
    co_return co_await result;
}

namespace {

// Throws WebRTCError when the text is no description.
GstSDPMessage *parseDescription(const QString &text)
{
    // The caller owns the returned message. On a parse failure, it is freed before the throw.
    GstSDPMessage *sdp = nullptr;
    gst_sdp_message_new(&sdp);
    const QByteArray bytes = text.toUtf8();
    if (gst_sdp_message_parse_buffer(reinterpret_cast<const guint8 *>(bytes.constData()), guint(bytes.size()), sdp) != GST_SDP_OK) {
        gst_sdp_message_free(sdp);
        throw WebRTCError(QStringLiteral("Некорректное описание звонка."));
    }
    return sdp;
}

// Takes `sdp`.
QCoro::Task<void> applyDescription(GstElement *webrtc, const char *signal, SessionDescription::Type type, GstSDPMessage *sdp)
{
    // The session description takes over `sdp` and is freed right after the signal; completion is
    // awaited through `done`, taken before the emit for the same reason as in createOffer.
    GstWebRTCSessionDescription *made = gst_webrtc_session_description_new(
        type == SessionDescription::Type::Offer ? GST_WEBRTC_SDP_TYPE_OFFER : GST_WEBRTC_SDP_TYPE_ANSWER, sdp);
    auto *wait = new PromiseWait;
    Pending<void> done = wait->done;
    g_signal_emit_by_name(webrtc, signal, made, gst_promise_new_with_change_func(&settle, wait, nullptr));
    gst_webrtc_session_description_free(made);
    co_await done;
}

} // namespace

// Not a coroutine itself, so a closed peer or an unparsable text throws at the call rather than
// through the returned task; parsing happens before play, so a bad text leaves the pipeline's
// state alone.
QCoro::Task<void> GstPeerConnection::setLocalDescription(SessionDescription description)
{
    if (d->closed)
        throw WebRTCError(QStringLiteral("Звонок закрыт."));
    GstSDPMessage *sdp = parseDescription(description.sdp);
    d->play();
    return applyDescription(d->webrtc, "set-local-description", description.type, sdp);
}

// For an offer, the other side's payload numbers are adopted before any answer is made: payloaders
// already built are retuned, and later branches use the new numbers. Non-UDP candidates are
// stripped from the text before it is applied. Like setLocalDescription, errors before the apply
// step throw at the call.
QCoro::Task<void> GstPeerConnection::setRemoteDescription(SessionDescription description)
{
    if (d->closed)
        throw WebRTCError(QStringLiteral("Звонок закрыт."));
    // Answer an offer in the payload numbers the other side chose.
    if (description.type == SessionDescription::Type::Offer) {
        d->opusPayload = payloadFor(description.sdp, QStringLiteral("opus"), kOpusPayload);
        d->vp8Payload = payloadFor(description.sdp, QStringLiteral("VP8"), kVP8Payload);
        if (d->opusPay)
            g_object_set(d->opusPay, "pt", guint(d->opusPayload), nullptr);
        if (d->vp8Pay)
            g_object_set(d->vp8Pay, "pt", guint(d->vp8Payload), nullptr);
    }
    GstSDPMessage *sdp = parseDescription(description.sdp);
    keepUdpCandidatesOnly(sdp);
    d->play();
    return applyDescription(d->webrtc, "set-remote-description", description.type, sdp);
}

// Closed peers, non-UDP candidates and malformed lines are dropped silently. A negative m-line
// index is sent as 0.
void GstPeerConnection::addIceCandidate(const IceCandidate &candidate)
{
    if (d->closed)
        return;
    const std::optional<QByteArray> line = udpCandidateLine(candidate.sdp);
    if (!line)
        return;
    g_signal_emit_by_name(d->webrtc, "add-ice-candidate", guint(std::max(0, candidate.sdpMLineIndex)), line->constData());
}

// Order matters here. The handlers are disconnected first, so no new work is posted; the pipeline
// is then stopped; only then are the references dropped. webrtcbin's extra reference goes here,
// and the pipeline's own goes when the pipeline is released. Repeated calls return at once.
void GstPeerConnection::close()
{
    if (d->closed)
        return;
    d->closed = true;
    g_signal_handlers_disconnect_by_data(d->webrtc, d.get());
    // Stops every streaming thread before anything here goes away.
    gst_element_set_state(d->pipeline, GST_STATE_NULL);
    if (d->opusPay)
        gst_object_unref(d->opusPay);
    if (d->vp8Pay)
        gst_object_unref(d->vp8Pay);
    d->opusPay = d->vp8Pay = nullptr;
    if (d->iceAgent)
        g_object_unref(d->iceAgent);
    d->iceAgent = nullptr;
    gst_object_unref(d->webrtc);
    gst_object_unref(d->pipeline);
    d->remoteVideo.reset();
}

// Counts buffers since the remote audio branch appeared; the count is never reset.
qint64 GstPeerConnection::receivedAudioBuffers() const
{
    return d->audioBuffers.load();
}

double GstPeerConnection::receivedAudioPeak() const
{
    // Scales the stored peak to 0.0–1.0: 16384 gives 0.5, and 32768 gives 1.0.
    return d->audioPeak.load() / 32768.0;
}

void GstPeerConnection::resetReceivedAudioPeak()
{
    // Starts a fresh interval; the next probed buffer sets the peak again.
    d->audioPeak.store(0);
}

QString GstPeerConnection::remoteDescription() const
{
    // Empty when closed or when no remote description has been set yet. Otherwise the property's
    // copy is turned into text and freed here.
    if (d->closed)
        return {};
    GstWebRTCSessionDescription *description = nullptr;
    g_object_get(d->webrtc, "remote-description", &description, nullptr);
    if (!description)
        return {};
    gchar *text = gst_sdp_message_as_text(description->sdp);
    const QString held = QString::fromUtf8(text);
    g_free(text);
    gst_webrtc_session_description_free(description);
    return held;
}

// --- the stack

GstWebRTCStack::GstWebRTCStack() : GstWebRTCStack(Options{}) {}

// GStreamer is initialised by the first stack that is constructed, and library logs are routed
// from then on. The sound sink is replaced only when it is exactly the default autoaudiosink and
// no output is found.
GstWebRTCStack::GstWebRTCStack(Options options) : m_options(std::move(options))
{
    // The first call starts GStreamer: start-up does not pay for it.
    if (!gst_is_initialized())
        gst_init(nullptr, nullptr);
    routeLibraryLogs();
    // Only outputs that exist are tried: autoaudiosink probing a missing one makes ALSA and
    // OpenAL print their failures at every call.
    if (m_options.audioSink == QLatin1String(kAutoAudioSink) && !SoundOutputs::probe().any()) {
        // The decoded audio is still consumed at playback pace, so the receive probe keeps
        // counting buffers and measuring peaks.
        m_options.audioSink = QStringLiteral("fakesink sync=true");
        static std::once_flag told;
        std::call_once(told, [] {
            qCInfo(lcCallMedia, "call: no sound output here (no PipeWire or PulseAudio server, no ALSA playback "
                                "device): the other side is not heard");
        });
    }
}

GstWebRTCStack::~GstWebRTCStack() = default;

// Options decide first (no audio input gives Missing, test sources give Granted); otherwise at
// least one audio source device gives Granted. The device references are released at once.
QCoro::Task<MicrophoneAccess> GstWebRTCStack::requestMicrophoneAccess()
{
    // Nobody is asked on a desktop; what matters is whether there is a microphone.
    if (m_options.noAudioInput)
        co_return MicrophoneAccess::Missing;
    if (m_options.testSources)
        co_return MicrophoneAccess::Granted;
    const QList<GstDevice *> devices = devicesOf("Audio/Source", "audio/x-raw");
    for (GstDevice *device : devices)
        gst_object_unref(device);
    co_return devices.isEmpty() ? MicrophoneAccess::Missing : MicrophoneAccess::Granted;
}

// Always granted; a missing camera shows up later, when its branch is built.
QCoro::Task<bool> GstWebRTCStack::requestCameraAccess()
{
    // A missing camera is told apart later ("Камера недоступна.").
    co_return true;
}

// No-op on the desktop, as is deactivateAudio.
void GstWebRTCStack::activateAudio(bool) {}

void GstWebRTCStack::setLoudspeaker(bool)
{
    // The desktop plays calls on its default output; there is no earpiece to switch from.
}

void GstWebRTCStack::deactivateAudio() {}

std::unique_ptr<PeerConnection> GstWebRTCStack::createPeerConnection(const IceConfiguration &configuration)
{
    auto impl = std::make_unique<GstPeerConnection::Impl>();
    impl->options = m_options;
    impl->pipeline = gst_pipeline_new("call");
    impl->webrtc = gst_element_factory_make("webrtcbin", "webrtc");
    if (!impl->pipeline || !impl->webrtc) {
        if (impl->pipeline)
            gst_object_unref(impl->pipeline);
        qWarning("call: GStreamer's webrtcbin is missing");
        return nullptr;
    }
    // The extra reference matches the two releases in close: this one directly, and the pipeline's
    // when the pipeline goes.
    gst_object_ref(impl->webrtc);
    gst_bin_add(GST_BIN(impl->pipeline), impl->webrtc);
    g_object_set(impl->webrtc, "bundle-policy", GST_WEBRTC_BUNDLE_POLICY_MAX_BUNDLE, nullptr);
    const QString stun = m_options.loopbackOnly ? QString() : stunServer(configuration.stunURLs);
    if (!stun.isEmpty())
        g_object_set(impl->webrtc, "stun-server", stun.toUtf8().constData(), nullptr);

    GObject *ice = nullptr;
    g_object_get(impl->webrtc, "ice-agent", &ice, nullptr);
    if (ice) {
        // Either way, one reference ends up in iceAgent and is released in close.
        if (g_object_is_floating(ice))
            g_object_ref_sink(ice);
        impl->iceAgent = ice;
        NiceAgent *agent = nullptr;
        // The agent comes back with a reference of our own, released once it is configured.
        g_object_get(ice, "agent", &agent, nullptr);
        if (agent) {
            // No TCP candidates of our own, and none of the other side's are paired.
            g_object_set(agent, "ice-tcp", FALSE, nullptr);
            if (m_options.loopbackOnly) {
                NiceAddress address;
                nice_address_init(&address);
                nice_address_set_from_string(&address, "127.0.0.1");
                nice_agent_add_local_address(agent, &address);
            }
            g_object_unref(agent);
        }
    }
    // READY, not PLAYING: play() waits for the first negotiation step.
    gst_element_set_state(impl->pipeline, GST_STATE_READY);
    auto peer = std::make_unique<GstPeerConnection>(std::move(impl));
    // m_peers holds QPointers, so destroyed peers drop out of peers().
    m_peers.append(peer.get());
    return peer;
}

QList<GstPeerConnection *> GstWebRTCStack::peers() const
{
    // Only peers that still exist, in creation order.
    QList<GstPeerConnection *> alive;
    for (const QPointer<GstPeerConnection> &peer : m_peers)
        if (peer)
            alive.append(peer);
    return alive;
}

QList<CameraDevice> GstWebRTCStack::captureDevices()
{
    // Test mode offers one fixed camera with two formats at 30 fps.
    if (m_options.testSources)
        return {CameraDevice{QStringLiteral("test"), QStringLiteral("Тестовая камера"), true,
                             {CameraFormat{1280, 720, {30}}, CameraFormat{640, 480, {30}}}}};
    QList<CameraDevice> cameras;
    // Each device's id is its node path from the device properties: "device.path", or else
    // "api.v4l2.path". A device with neither is left out. Every caps structure with a width and a
    // height adds a format, so the same size can appear once per media type. Every device
    // reference is released.
    for (GstDevice *device : devicesOf("Video/Source", "video/x-raw;image/jpeg")) {
        CameraDevice camera;
        if (GstStructure *properties = gst_device_get_properties(device)) {
            const gchar *path = gst_structure_get_string(properties, "device.path");
            if (!path)
                path = gst_structure_get_string(properties, "api.v4l2.path");
            camera.id = QString::fromUtf8(path ? path : "");
            gst_structure_free(properties);
        }
        gchar *name = gst_device_get_display_name(device);
        camera.name = QString::fromUtf8(name);
        g_free(name);
        if (GstCaps *caps = gst_device_get_caps(device)) {
            for (guint i = 0; i < gst_caps_get_size(caps); ++i) {
                const GstStructure *s = gst_caps_get_structure(caps, i);
                int width = 0, height = 0;
                if (!gst_structure_get_int(s, "width", &width) || !gst_structure_get_int(s, "height", &height))
                    continue;
                CameraFormat format{width, height, {}};
                if (const GValue *rates = gst_structure_get_value(s, "framerate"))
                    addRates(rates, format.maxFrameRates);
                camera.formats.append(format);
            }
            gst_caps_unref(caps);
        }
        gst_object_unref(device);
        if (!camera.id.isEmpty())
            cameras.append(camera);
    }
    return cameras;
}
