#include "Playback/MpvEngine.h"

#include "Core/SoundOutputs.h"
#include "Playback/MediaLibraries.h"
#include "Playback/TunnelProxy.h"

#include <QFileInfo>
#include <QLoggingCategory>

#include <mpv/client.h>

#include <clocale>
#include <cmath>
#include <mutex>

// Every call into mpv here is synchronous: mpv runs a synchronous call at once, ahead of any
// asynchronous one still queued, so mixing the two would reorder a stop after the next load.

namespace {

enum PropertyId : quint64 { TimePos = 1, Duration, CoreIdle, PausedForCache };

// An end this far before the known length is a broken stream, not the end of the episode:
// mpv ends an item whose network reads fail the same way as one that played through.
constexpr double prematureEndSlack = 3.0;

constexpr double startSeekTarget = 0.1;

// Nested requests an item may make, by the scheme it was opened with. Network requests go
// through the tunnel proxy, so that a redirect to plain http never leaves the machine.
QString nestedOptions(bool local, const QByteArray &proxy)
{
    if (local)
        return QStringLiteral("protocol_whitelist=[file,crypto]");
    return QStringLiteral("protocol_whitelist=[https,tls,tcp,crypto,httpproxy],http_proxy=[%1]")
        .arg(QString::fromLatin1(proxy));
}

bool isToken(const QString &name)
{
    if (name.isEmpty())
        return false;
    for (QChar c : name) {
        const ushort u = c.unicode();
        const bool alnum = (u >= '0' && u <= '9') || (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z');
        if (!alnum && !QStringLiteral("!#$%&'*+-.^_`|~").contains(c))
            return false;
    }
    return true;
}

bool isSafeValue(const QString &value)
{
    // A line break would start a header of its own; a trailing backslash would escape mpv's
    // list separator and glue two headers together.
    for (QChar c : value) {
        if (c == u'\r' || c == u'\n' || c == QChar(0))
            return false;
    }
    return !value.endsWith(u'\\');
}

// mpv's string-list form: fields separated by commas, commas inside a field escaped.
QString headerFields(const QList<QPair<QString, QString>> &headers)
{
    QStringList fields;
    for (const auto &[name, value] : headers) {
        if (!isToken(name) || name.compare(u"User-Agent", Qt::CaseInsensitive) == 0 || !isSafeValue(value))
            continue;
        QString field = name + QStringLiteral(": ") + value;
        fields << field.replace(u',', QStringLiteral("\\,"));
    }
    return fields.join(u',');
}

bool isAllowedTopLevel(const QUrl &url)
{
    if (!url.isValid())
        return false;
    if (url.scheme() == u"https")
        return !url.host().isEmpty();
    return url.isLocalFile();
}

// What mpv is about to open for an entry of an item (the item itself, or what its playlist led to).
bool isAllowedOpen(const QString &target, bool local)
{
    if (local)
        return target.startsWith(u"file://", Qt::CaseInsensitive) || target.startsWith(u'/');
    return target.startsWith(u"https://", Qt::CaseInsensitive);
}

// An address that names an HLS playlist (".m3u8", in any letter case).
bool isHLSPlaylist(const QUrl &url)
{
    return url.path().endsWith(u".m3u8", Qt::CaseInsensitive);
}

PlayerFailure failureFor(int error)
{
    switch (error) {
    case MPV_ERROR_UNKNOWN_FORMAT:
    case MPV_ERROR_NOTHING_TO_PLAY:
        return PlayerFailure::of(PlayerFailure::Kind::Unsupported);
    case MPV_ERROR_LOADING_FAILED:
        return PlayerFailure::of(PlayerFailure::Kind::LoadFailed);
    default:
        return PlayerFailure::of(PlayerFailure::Kind::Playback);
    }
}

struct NodeMap
{
    QList<QByteArray> keys;
    QList<QByteArray> values;
    void add(const char *key, const QString &value)
    {
        keys << QByteArray(key);
        values << value.toUtf8();
    }
};

} // namespace

MpvEngine::MpvEngine(QObject *parent)
    : MpvEngine(Options{}, parent)
{
}

MpvEngine::MpvEngine(const Options &options, QObject *parent)
    : PlayerEngine(parent)
    , m_options(options)
{
    qRegisterMetaType<PlayerFailure>();
    m_reportTimer.setInterval(options.reportIntervalMs);
    connect(&m_reportTimer, &QTimer::timeout, this, &MpvEngine::report);

    // mpv refuses to start under a locale whose decimal separator is not a point.
    std::setlocale(LC_NUMERIC, "C");
    m_mpv = mpv_create();
    if (!m_mpv)
        return;

    const auto set = [this](const char *name, const QString &value) {
        mpv_set_option_string(m_mpv, name, value.toUtf8().constData());
    };
    // No picture until a render item attaches: mpv drops the video track of a file opened with a
    // render output but no render context, and a file without sound would then fail.
    set("vo", QStringLiteral("null"));
    // Only outputs that exist are tried: a missing one, probed, prints its library's own failure.
    const SoundOutputs outputs = SoundOutputs::probe();
    set("ao", options.headless ? QStringLiteral("null") : outputs.mpvOutputs());
    if (!options.headless && !outputs.any()) {
        static std::once_flag told;
        std::call_once(told, [] {
            qCInfo(lcMediaLibraries, "no sound output here (no PipeWire or PulseAudio server, no ALSA playback "
                                     "device): playing without sound");
        });
    }
    // Without a sound card (or once it is gone) play on without sound rather than fail the item.
    set("audio-fallback-to-null", QStringLiteral("yes"));
    // Decoding stays in software, and no GPU decoder interop is probed (each missing one says so).
    set("hwdec", QStringLiteral("no"));
    set("gpu-hwdec-interop", QStringLiteral("no"));
    // Nothing outside this engine may act on a stream: no downloader, scripts, configs or key bindings.
    for (const char *name : {"ytdl", "terminal", "config", "load-scripts", "osc", "load-stats-overlay",
                             "load-osd-console", "load-auto-profiles", "input-default-bindings",
                             "input-vo-keyboard", "load-unsafe-playlists", "sub-auto", "audio-file-auto",
                             "cover-art-auto", "resume-playback", "save-position-on-quit", "keep-open"})
        set(name, QStringLiteral("no"));
    set("idle", QStringLiteral("yes"));
    set("tls-verify", QStringLiteral("yes"));
    if (!options.tlsCaFile.isEmpty())
        set("tls-ca-file", options.tlsCaFile);

    // Warnings only, and never printed (mpv prints nothing itself): FFmpeg's word on each request
    // that failed, to tell refusals from failures.
    mpv_request_log_messages(m_mpv, "warn");
    if (mpv_initialize(m_mpv) < 0) {
        mpv_terminate_destroy(m_mpv);
        m_mpv = nullptr;
        return;
    }
    m_core = std::make_shared<MpvCore>(m_mpv);
    mpv_observe_property(m_mpv, TimePos, "time-pos", MPV_FORMAT_DOUBLE);
    mpv_observe_property(m_mpv, Duration, "duration", MPV_FORMAT_DOUBLE);
    mpv_observe_property(m_mpv, CoreIdle, "core-idle", MPV_FORMAT_FLAG);
    mpv_observe_property(m_mpv, PausedForCache, "paused-for-cache", MPV_FORMAT_FLAG);
    // Every entry passes here before mpv opens it, also the ones a playlist leads to.
    mpv_hook_add(m_mpv, 0, "on_load", 0);

    mpv_set_wakeup_callback(
        m_mpv,
        [](void *context) {
            auto *self = static_cast<MpvEngine *>(context);
            if (!self->m_wakeupQueued.exchange(true))
                QMetaObject::invokeMethod(self, [self] { self->drainEvents(); }, Qt::QueuedConnection);
        },
        this);
}

MpvCore::~MpvCore()
{
    mpv_terminate_destroy(handle);
}

MpvEngine::~MpvEngine()
{
    if (m_mpv) {
        // After this returns no callback runs any more, so no wakeup can reach a dead object.
        mpv_set_wakeup_callback(m_mpv, nullptr, nullptr);
        // A render item may keep mpv a little longer: it must play nothing meanwhile.
        const char *stop[] = {"stop", nullptr};
        mpv_command(m_mpv, stop);
    }
}

void MpvEngine::attachVideo()
{
    if (!m_mpv || m_options.video != VideoOutput::Render)
        return;
    // Setting the output again reopens it for the item that plays; the fallback to no output
    // keeps the video track should the render context be gone by then.
    if (m_videoAttached)
        mpv_set_property_string(m_mpv, "vo", "null");
    mpv_set_property_string(m_mpv, "vo", "libmpv,null");
    m_videoAttached = true;
}

void MpvEngine::detachVideo()
{
    if (!m_mpv || !m_videoAttached)
        return;
    mpv_set_property_string(m_mpv, "vo", "null");
    m_videoAttached = false;
}

PlayerEngine::ItemId MpvEngine::load(const PlayerItemRequest &request)
{
    m_reportTimer.stop();
    m_item = ++m_lastItem;
    m_request = request;
    m_entries.clear();
    m_paused = request.paused;
    m_position = std::max(request.start, 0.0);
    m_duration = qQNaN();
    m_ready = m_started = m_seeking = m_ended = m_failed = false;
    m_lastFailureRefused = false;
    m_pendingSeek.reset();

    const bool local = request.url.isLocalFile();
    // A tunnel of its own for each network item, for as long as the item may still open anything.
    m_proxy.reset();
    if (m_mpv && !local && isAllowedTopLevel(request.url)) {
        m_proxy = std::make_unique<TunnelProxy>(request.url);
        // Every network request goes through the tunnel: https end to end, plain http nowhere.
        // Set for the whole player, so that entries a playlist leads to use it as well.
        mpv_set_property_string(m_mpv, "http-proxy", m_proxy->url().constData());
    }
    std::optional<PlayerFailure> refusal;
    if (!m_mpv)
        refusal = PlayerFailure::of(PlayerFailure::Kind::Playback);
    else if (!isAllowedTopLevel(request.url) || (!local && m_proxy->url().isEmpty()))
        refusal = PlayerFailure::of(PlayerFailure::Kind::Refused);
    else if (local && !QFileInfo(request.url.toLocalFile()).isFile())
        refusal = PlayerFailure::of(PlayerFailure::Kind::NotFound);

    if (refusal) {
        if (m_mpv) {
            const char *stop[] = {"stop", nullptr};
            mpv_command(m_mpv, stop);
        }
        // Failures reach the caller after it got the item's id, like any other event of the item.
        const ItemId item = m_item;
        QMetaObject::invokeMethod(
            this, [this, item, failure = *refusal] {
                if (m_item == item && !m_failed)
                    fail(failure);
            },
            Qt::QueuedConnection);
    } else {
        openEntry(request.start, request.paused);
    }
    publishTimeControl();
    return m_item;
}

void MpvEngine::openEntry(double start, bool paused)
{
    int flag = paused ? 1 : 0;
    mpv_set_property(m_mpv, "pause", MPV_FORMAT_FLAG, &flag);

    const bool local = m_request.url.isLocalFile();
    NodeMap options;
    if (start > 0)
        options.add("start", QString::number(start, 'f', 6));
    if (!m_request.userAgent.isEmpty() && isSafeValue(m_request.userAgent))
        options.add("user-agent", m_request.userAgent);
    const QString fields = headerFields(m_request.headers);
    if (!fields.isEmpty())
        options.add("http-header-fields", fields);
    if (isHLSPlaylist(m_request.url)) {
        // Read as HLS or not at all: mpv would take any other text under this name for a list of
        // addresses, and report the failed loads of its lines as a network failure.
        options.add("demuxer", QStringLiteral("lavf"));
        options.add("demuxer-lavf-format", QStringLiteral("hls"));
    }
    const QByteArray proxy = m_proxy ? m_proxy->url() : QByteArray();
    options.add("demuxer-lavf-o", nestedOptions(local, proxy));
    options.add("stream-lavf-o", nestedOptions(local, proxy));

    QList<mpv_node> values(options.values.size());
    QList<char *> keys(options.keys.size());
    for (qsizetype i = 0; i < options.values.size(); ++i) {
        values[i].format = MPV_FORMAT_STRING;
        values[i].u.string = options.values[i].data();
        keys[i] = options.keys[i].data();
    }
    mpv_node_list map{int(values.size()), values.data(), keys.data()};

    QByteArray command("loadfile");
    QByteArray url = (local ? QUrl::fromLocalFile(m_request.url.toLocalFile()) : m_request.url).toEncoded();
    QByteArray mode("replace");
    mpv_node args[4];
    args[0].format = args[1].format = args[2].format = MPV_FORMAT_STRING;
    args[0].u.string = command.data();
    args[1].u.string = url.data();
    args[2].u.string = mode.data();
    args[3].format = MPV_FORMAT_NODE_MAP;
    args[3].u.list = &map;
    mpv_node_list list{4, args, nullptr};
    mpv_node node;
    node.format = MPV_FORMAT_NODE_ARRAY;
    node.u.list = &list;

    mpv_node result;
    if (mpv_command_node(m_mpv, &node, &result) < 0) {
        const ItemId item = m_item;
        QMetaObject::invokeMethod(
            this, [this, item] {
                if (m_item == item && !m_failed)
                    fail(PlayerFailure::of(PlayerFailure::Kind::Playback));
            },
            Qt::QueuedConnection);
        return;
    }
    if (result.format == MPV_FORMAT_NODE_MAP) {
        for (int i = 0; i < result.u.list->num; ++i) {
            if (qstrcmp(result.u.list->keys[i], "playlist_entry_id") == 0
                && result.u.list->values[i].format == MPV_FORMAT_INT64)
                m_entries.insert(result.u.list->values[i].u.int64);
        }
    }
    mpv_free_node_contents(&result);
}

void MpvEngine::unload()
{
    m_reportTimer.stop();
    m_item = 0;
    m_entries.clear();
    m_pendingSeek.reset();
    m_position = 0;
    m_duration = 0;
    m_ready = m_started = m_seeking = m_ended = m_failed = false;
    resetTimeControl();
    if (m_mpv) {
        const char *stop[] = {"stop", nullptr};
        mpv_command(m_mpv, stop);
    }
    m_proxy.reset();
}

void MpvEngine::play()
{
    m_paused = false;
    if (m_mpv && !m_ended) {
        int flag = 0;
        mpv_set_property(m_mpv, "pause", MPV_FORMAT_FLAG, &flag);
    }
    publishTimeControl();
}

void MpvEngine::pause()
{
    m_paused = true;
    if (m_mpv) {
        int flag = 1;
        mpv_set_property(m_mpv, "pause", MPV_FORMAT_FLAG, &flag);
    }
    publishTimeControl();
}

void MpvEngine::setRate(double rate)
{
    if (!(rate > 0) || !std::isfinite(rate))
        return;
    m_rate = rate;
    if (m_mpv)
        mpv_set_property(m_mpv, "speed", MPV_FORMAT_DOUBLE, &rate);
}

void MpvEngine::seek(double seconds, SeekMode mode)
{
    if (!m_mpv || !m_item || m_failed || !std::isfinite(seconds))
        return;
    seconds = std::max(seconds, 0.0);
    if (m_ended) {
        // The item is closed once it has played through: open it again at the target, paused as it
        // was left at its end.
        m_ended = m_started = m_seeking = false;
        m_position = seconds;
        openEntry(seconds, m_paused);
        publishTimeControl();
        return;
    }
    if (!m_started) {
        // mpv takes no seek before the item is open; the latest one waits for it.
        m_pendingSeek = Seek{seconds, mode};
        return;
    }
    sendSeek(seconds, mode);
}

void MpvEngine::sendSeek(double seconds, SeekMode mode)
{
    m_seeking = true;
    m_seekTarget = seconds;
    // A seek to the very start of an HLS item now and then lands on its second segment instead;
    // a key-frame seek just after the start lands on the first frame, which is the start itself.
    const bool toStart = seconds < startSeekTarget;
    const QByteArray target = QByteArray::number(toStart ? startSeekTarget : seconds, 'f', 6);
    const char *flags = mode == SeekMode::Exact && !toStart ? "absolute+exact" : "absolute+keyframes";
    const char *command[] = {"seek", target.constData(), flags, nullptr};
    mpv_command(m_mpv, command);
    publishTimeControl();
}

double MpvEngine::position() const
{
    return m_item ? m_position : 0;
}

double MpvEngine::duration() const
{
    return m_item ? m_duration : 0;
}

PlayerEngine::TimeControl MpvEngine::timeControl() const
{
    if (!m_item || m_failed || m_ended || m_paused)
        return TimeControl::Paused;
    if (!m_started || m_seeking || m_coreIdle || m_cacheWait)
        return TimeControl::Waiting;
    return TimeControl::Playing;
}

void MpvEngine::drainEvents()
{
    m_wakeupQueued = false;
    if (!m_mpv)
        return;
    while (true) {
        mpv_event *event = mpv_wait_event(m_mpv, 0);
        if (event->event_id == MPV_EVENT_NONE)
            break;
        handleEvent(*event);
    }
    // mpv hands over its log only after its other events, so the lines on the requests before a
    // failure have all been read by now.
    if (const std::optional<HeldFailure> held = std::exchange(m_heldFailure, std::nullopt); held && held->item == m_item)
        emit failed(held->item, m_lastFailureRefused ? PlayerFailure::of(PlayerFailure::Kind::Refused) : held->failure);
}

bool MpvEngine::ownsStreamEntry() const
{
    return m_item && m_streamEntry && m_entries.contains(m_streamEntry) && !m_failed;
}

void MpvEngine::handleEvent(const mpv_event &event)
{
    switch (event.event_id) {
    case MPV_EVENT_LOG_MESSAGE: {
        // Lines are only matched, never kept: one may name an address with the tunnel's credential.
        const auto *line = static_cast<const mpv_event_log_message *>(event.data);
        if (const auto refused = requestRefusal(QByteArray(line->prefix), QByteArray(line->text)))
            m_lastFailureRefused = *refused;
        break;
    }
    case MPV_EVENT_START_FILE:
        m_streamEntry = static_cast<mpv_event_start_file *>(event.data)->playlist_entry_id;
        break;
    case MPV_EVENT_HOOK:
        handleHook(static_cast<mpv_event_hook *>(event.data)->id);
        break;
    case MPV_EVENT_FILE_LOADED:
        if (ownsStreamEntry() && !m_ready) {
            m_ready = true;
            emit itemReady(m_item);
        }
        break;
    case MPV_EVENT_SEEK:
        if (ownsStreamEntry() && m_started) {
            m_seeking = true;
            publishTimeControl();
        }
        break;
    case MPV_EVENT_PLAYBACK_RESTART:
        if (ownsStreamEntry()) {
            m_seeking = false;
            if (!m_started) {
                m_started = true;
                m_reportTimer.start();
                if (auto pending = std::exchange(m_pendingSeek, std::nullopt))
                    sendSeek(pending->seconds, pending->mode);
            }
            publishTimeControl();
            report();
        }
        break;
    case MPV_EVENT_PROPERTY_CHANGE: {
        const auto *property = static_cast<mpv_event_property *>(event.data);
        const bool has = property->format != MPV_FORMAT_NONE && property->data;
        switch (event.reply_userdata) {
        case CoreIdle:
            m_coreIdle = has && *static_cast<int *>(property->data);
            publishTimeControl();
            break;
        case PausedForCache:
            m_cacheWait = has && *static_cast<int *>(property->data);
            publishTimeControl();
            break;
        case TimePos:
            if (ownsStreamEntry() && m_ready && has)
                m_position = std::max(*static_cast<double *>(property->data), 0.0);
            break;
        case Duration:
            if (ownsStreamEntry() && m_ready) {
                const double value = has ? *static_cast<double *>(property->data) : qQNaN();
                if (!(value == m_duration || (std::isnan(value) && std::isnan(m_duration)))) {
                    m_duration = value;
                    emit durationChanged(m_item, value);
                }
            }
            break;
        }
        break;
    }
    case MPV_EVENT_END_FILE: {
        const auto *end = static_cast<mpv_event_end_file *>(event.data);
        if (end->playlist_entry_id == m_streamEntry)
            m_streamEntry = 0;
        if (!m_item || m_failed || !m_entries.contains(end->playlist_entry_id))
            break;
        switch (end->reason) {
        case MPV_END_FILE_REASON_EOF:
            finish();
            break;
        case MPV_END_FILE_REASON_ERROR:
            if (end->playlist_entry_id == m_refusedEntry)
                fail(PlayerFailure::of(PlayerFailure::Kind::Refused));
            else
                fail(failureFor(end->error), true);
            break;
        case MPV_END_FILE_REASON_REDIRECT:
            // The item was a playlist: what it lists plays in its place and still belongs to it.
            for (qint64 i = 0; i < end->playlist_insert_num_entries; ++i)
                m_entries.insert(end->playlist_insert_id + i);
            break;
        default:
            break;
        }
        break;
    }
    default:
        break;
    }
}

void MpvEngine::handleHook(quint64 hookId)
{
    // Every entry is judged: one of a failed or replaced item, or one mpv moved on to by itself
    // after an entry failed, opens nothing at all.
    bool allowed = ownsStreamEntry();
    if (allowed) {
        char *target = mpv_get_property_string(m_mpv, "stream-open-filename");
        // An entry on another host than the item's is checked by the tunnel as it opens.
        allowed = target && isAllowedOpen(QString::fromUtf8(target), m_request.url.isLocalFile());
        mpv_free(target);
        if (!allowed)
            m_refusedEntry = m_streamEntry; // fails at once; the refusal is reported for it
    }
    if (!allowed)
        mpv_set_property_string(m_mpv, "stream-open-filename", "null://");
    mpv_hook_continue(m_mpv, hookId);
}

std::optional<bool> MpvEngine::requestRefusal(const QByteArray &prefix, const QByteArray &text)
{
    if (prefix != "ffmpeg")
        return std::nullopt;
    const qsizetype colon = text.indexOf(": HTTP error ");
    if (colon <= 0)
        return std::nullopt;
    const QByteArray layer = text.left(colon);
    const QByteArray status = text.mid(colon + qsizetype(sizeof(": HTTP error ")) - 1, 3);
    return (layer == "httpproxy" || layer == "http") && status == "403";
}

void MpvEngine::finish()
{
    const double end = std::isfinite(m_duration) && m_duration > 0 ? m_duration : m_position;
    const double reached = m_seeking ? std::max(m_position, m_seekTarget) : m_position;
    if (std::isfinite(m_duration) && m_duration > 0 && reached < m_duration - prematureEndSlack) {
        fail(PlayerFailure::of(PlayerFailure::Kind::LoadFailed), true);
        return;
    }
    m_reportTimer.stop();
    m_ended = true;
    m_seeking = false;
    m_started = false;
    // Like a player that stops at the end: paused there until a seek and play.
    m_paused = true;
    m_position = end;
    const ItemId item = m_item;
    emit timeReported(item, m_position);
    if (m_item != item)
        return;
    publishTimeControl();
    if (m_item == item)
        emit ended(item);
}

void MpvEngine::fail(const PlayerFailure &failure, bool mayBeARefusal)
{
    m_reportTimer.stop();
    m_failed = true;
    // A failed item plays nothing more: mpv would go on to the playlist's next entry.
    if (m_mpv) {
        const char *stop[] = {"stop", nullptr};
        mpv_command(m_mpv, stop);
    }
    const bool tunnelled = bool(m_proxy);
    m_proxy.reset();
    const ItemId item = m_item;
    publishTimeControl();
    if (m_item != item)
        return;
    if (mayBeARefusal && tunnelled)
        m_heldFailure = HeldFailure{item, failure};
    else
        emit failed(item, failure);
}

void MpvEngine::report()
{
    if (m_item && m_started && !m_failed)
        emit timeReported(m_item, m_position);
}
