#include "Playback/HLSDownloadSession.h"

#include "Playback/OfflineEpisode.h"
#include "Playback/TunnelProxy.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <algorithm>
#include <atomic>
#include <functional>
#include <thread>
#include <vector>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/log.h>
#include <libavutil/opt.h>
}

namespace {

QString cancelledText()
{
    return QCoreApplication::translate("QNetworkReplyImpl", "Operation canceled");
}

const char16_t kFailedText[] = u"Не удалось загрузить серию.";

bool isHTTPS(const char *url)
{
    const QByteArray text = QByteArray(url).toLower();
    return text.startsWith("https://") || text.startsWith("crypto+https://") || text.startsWith("crypto:https://");
}

// A playlist by its address (segments and keys are never named so).
bool isPlaylist(const char *url)
{
    QByteArray path = QByteArray(url).toLower();
    path = path.left(std::min(path.indexOf('?') < 0 ? path.size() : path.indexOf('?'),
                              path.indexOf('#') < 0 ? path.size() : path.indexOf('#')));
    return path.endsWith(".m3u8") || path.endsWith(".m3u");
}

// What the worker's opens share: the default opener it wraps, the options every request gets,
// and what went wrong on the way (the HLS reader skips a segment that fails to open).
struct IOGuard
{
    int (*defaultOpen)(AVFormatContext *, AVIOContext **, const char *, int, AVDictionary **) = nullptr;
    QByteArray userAgent;
    QByteArray caFile;
    QByteArray timeout; // microseconds
    QByteArray proxy;
    TunnelProxy *tunnel = nullptr;
    int tunnelRefusals = 0; // the tunnel's refusals before this open
    const std::atomic<bool> *cancelled = nullptr;
    // While the master playlist opens, a variant playlist that fails or is refused is only
    // left out (the reader does so, and the chosen variant is one that opened); every other
    // failed open ends the download.
    bool opening = true;
    bool refused = false;
    int failure = 0;
    // The first playlist left out, should the whole opening fail.
    bool leftOutRefused = false;
    int leftOutFailure = 0;

    bool failed() const { return refused || failure != 0; }

    void addOptions(AVDictionary **options) const
    {
        // Through the tunnel: a redirect to plain http is refused before anything is sent.
        av_dict_set(options, "http_proxy", proxy.constData(), 0);
        av_dict_set(options, "user_agent", userAgent.constData(), 0);
        av_dict_set(options, "tls_verify", "1", 0);
        if (!caFile.isEmpty())
            av_dict_set(options, "ca_file", caFile.constData(), 0);
        av_dict_set(options, "rw_timeout", timeout.constData(), 0);
        // No stream-metadata request header either: the User-Agent is the one header of ours.
        av_dict_set(options, "icy", "0", 0);
    }
};

// Every playlist, segment and key passes here. The HLS reader does not hand its TLS options on
// to what a playlist names, so they are added to each open.
int guardedOpen(AVFormatContext *context, AVIOContext **io, const char *url, int flags, AVDictionary **options)
{
    auto *guard = static_cast<IOGuard *>(context->opaque);
    const bool mayBeLeftOut = guard->opening && isPlaylist(url);
    if (!isHTTPS(url)) {
        (mayBeLeftOut ? guard->leftOutRefused : guard->refused) = true;
        return AVERROR(EPERM);
    }
    AVDictionary *local = nullptr;
    AVDictionary **used = options ? options : &local;
    guard->addOptions(used);
    guard->tunnelRefusals = guard->tunnel->refused();
    const int result = guard->defaultOpen(context, io, url, flags, used);
    av_dict_free(&local);
    if (result < 0) {
        // Ended at the tunnel: a redirect to plain http, or a host it may not go to.
        if (guard->tunnel->refused() != guard->tunnelRefusals)
            (mayBeLeftOut ? guard->leftOutRefused : guard->refused) = true;
        int &failure = mayBeLeftOut ? guard->leftOutFailure : guard->failure;
        if (failure == 0)
            failure = result;
        return result;
    }
    // A redirect may have led elsewhere.
    uint8_t *location = nullptr;
    if (av_opt_get(*io, "location", AV_OPT_SEARCH_CHILDREN, &location) >= 0 && location) {
        const bool secure = isHTTPS(reinterpret_cast<const char *>(location));
        av_free(location);
        if (!secure) {
            avio_closep(io);
            (mayBeLeftOut ? guard->leftOutRefused : guard->refused) = true;
            return AVERROR(EPERM);
        }
    }
    return 0;
}

// Stops at a cancel, and at the first failed open that counts: the reader would retry and then
// skip it, and the download has failed either way.
int interrupted(void *opaque)
{
    const auto *guard = static_cast<const IOGuard *>(opaque);
    return guard->cancelled->load() || guard->failed() ? 1 : 0;
}

QString failureText(int code)
{
    switch (code) {
    case AVERROR_HTTP_NOT_FOUND: return QStringLiteral("Серия не найдена на сервере (ошибка 404).");
    case AVERROR_HTTP_FORBIDDEN: return QStringLiteral("Сервер не дал доступа к серии (ошибка 403).");
    case AVERROR_HTTP_UNAUTHORIZED: return QStringLiteral("Сервер не дал доступа к серии (ошибка 401).");
    case AVERROR_HTTP_BAD_REQUEST:
    case AVERROR_HTTP_OTHER_4XX:
    case AVERROR_HTTP_SERVER_ERROR: return QStringLiteral("Сервер не отдал серию.");
    case AVERROR(ECONNREFUSED): return QCoreApplication::translate("QAbstractSocket", "Connection refused");
    case AVERROR(ETIMEDOUT): return QCoreApplication::translate("QAbstractSocket", "Socket operation timed out");
    case AVERROR(EHOSTUNREACH):
    case AVERROR(ENETUNREACH): return QCoreApplication::translate("QNativeSocketEngine", "Host unreachable");
    default: return QString::fromUtf16(kFailedText);
    }
}

struct InputCloser
{
    void operator()(AVFormatContext *context) const { avformat_close_input(&context); }
};

struct OutputCloser
{
    void operator()(AVFormatContext *context) const
    {
        if (context->pb)
            avio_closep(&context->pb);
        avformat_free_context(context);
    }
};

struct PacketFree
{
    void operator()(AVPacket *packet) const { av_packet_free(&packet); }
};

// The streams to keep: video and audio of the variant with the highest bit rate (all of them
// for a media playlist).
std::vector<bool> chooseStreams(AVFormatContext *input)
{
    std::vector<bool> keep(input->nb_streams, input->nb_programs == 0);
    int best = -1;
    long long bestRate = -1;
    for (unsigned i = 0; i < input->nb_programs; ++i) {
        // A variant whose playlist could not be read has no streams.
        if (input->programs[i]->nb_stream_indexes == 0)
            continue;
        const AVDictionaryEntry *rate = av_dict_get(input->programs[i]->metadata, "variant_bitrate", nullptr, 0);
        const long long value = rate ? std::atoll(rate->value) : 0;
        if (value > bestRate) {
            bestRate = value;
            best = int(i);
        }
    }
    for (unsigned i = 0; i < input->nb_programs; ++i) {
        AVProgram *program = input->programs[i];
        program->discard = int(i) == best ? AVDISCARD_DEFAULT : AVDISCARD_ALL;
        if (int(i) == best) {
            for (unsigned k = 0; k < program->nb_stream_indexes; ++k)
                keep[program->stream_index[k]] = true;
        }
    }
    for (unsigned i = 0; i < input->nb_streams; ++i) {
        const AVMediaType type = input->streams[i]->codecpar->codec_type;
        if (type != AVMEDIA_TYPE_VIDEO && type != AVMEDIA_TYPE_AUDIO)
            keep[i] = false;
        if (!keep[i])
            input->streams[i]->discard = AVDISCARD_ALL;
    }
    return keep;
}

using ProgressReport = std::function<void(double loaded, double expected)>;

} // namespace

struct HLSDownloadSession::Job
{
    TaskId id = 0;
    QString description;
    DownloadRequest request;
    QString caFile;
    int timeoutMs = 0;
    QString partPath;
    QString finalPath;
    std::atomic<bool> cancelled{false};
    bool started = false;
    std::thread thread;

    // Runs on the worker thread: no value when the file is complete at `finalPath`.
    std::optional<QString> run(const ProgressReport &progress);
    std::optional<QString> remux(const ProgressReport &progress);
};

std::optional<QString> HLSDownloadSession::Job::run(const ProgressReport &progress)
{
    std::optional<QString> error = remux(progress);
    if (!error && cancelled)
        error = cancelledText();
    if (!error) {
        QFile::remove(finalPath);
        if (!QFile::rename(partPath, finalPath))
            error = QStringLiteral("Не удалось записать серию на диск.");
    }
    if (error)
        QFile::remove(partPath);
    return error;
}

std::optional<QString> HLSDownloadSession::Job::remux(const ProgressReport &progress)
{
    IOGuard guard;
    guard.cancelled = &cancelled;
    guard.userAgent = request.userAgent.toUtf8();
    guard.caFile = QFile::encodeName(caFile);
    guard.timeout = QByteArray::number(qint64(timeoutMs) * 1000);
    // A tunnel for this download alone, gone when it ends.
    TunnelProxy tunnel(request.url);
    guard.tunnel = &tunnel;
    guard.proxy = tunnel.url();
    if (guard.proxy.isEmpty())
        return QString::fromUtf16(kFailedText);
    const auto failed = [&](int code) -> QString {
        if (cancelled)
            return cancelledText();
        if (guard.refused)
            return QStringLiteral("Поток ведёт на недопустимый адрес.");
        // The first failed open is the cause; what the reader reports after it is its echo.
        return failureText(guard.failure != 0 ? guard.failure : code);
    };

    AVFormatContext *opening = avformat_alloc_context();
    if (!opening)
        return QString::fromUtf16(kFailedText);
    opening->interrupt_callback.callback = interrupted;
    opening->interrupt_callback.opaque = &guard;
    guard.defaultOpen = opening->io_open;
    opening->io_open = guardedOpen;
    opening->opaque = &guard;
    AVDictionary *options = nullptr;
    av_dict_set(&options, "protocol_whitelist", "https,tls,tcp,crypto,httpproxy", 0);
    guard.addOptions(&options);
    // Only the HLS reader: a service URL cannot make us parse anything else at the top.
    const int opened = avformat_open_input(&opening, request.url.toString(QUrl::FullyEncoded).toUtf8().constData(),
                                           av_find_input_format("hls"), &options);
    av_dict_free(&options);
    guard.opening = false;
    if (opened < 0) {
        if (!guard.failed()) {
            guard.refused = guard.leftOutRefused;
            guard.failure = guard.leftOutFailure;
        }
        return failed(opened);
    }
    std::unique_ptr<AVFormatContext, InputCloser> input(opening);

    // A playlist without an end (a live stream) would never finish.
    if (input->duration == AV_NOPTS_VALUE || input->duration <= 0)
        return QStringLiteral("Эту трансляцию нельзя загрузить: у неё нет конца.");
    const double expected = double(input->duration) / AV_TIME_BASE;

    const std::vector<bool> keep = chooseStreams(input.get());
    if (const int found = avformat_find_stream_info(input.get(), nullptr); found < 0)
        return failed(found);

    // The muxer reopens its file by this name to move the index to the front.
    const QByteArray target = "file:" + QFile::encodeName(partPath);
    AVFormatContext *creating = nullptr;
    if (avformat_alloc_output_context2(&creating, nullptr, "mp4", target.constData()) < 0 || !creating)
        return QString::fromUtf16(kFailedText);
    std::unique_ptr<AVFormatContext, OutputCloser> output(creating);
    std::vector<int> mapping(input->nb_streams, -1);
    for (unsigned i = 0; i < input->nb_streams; ++i) {
        // Streams the reader found only while probing were never chosen.
        if (i >= keep.size() || !keep[i])
            continue;
        AVStream *stream = avformat_new_stream(output.get(), nullptr);
        if (!stream || avcodec_parameters_copy(stream->codecpar, input->streams[i]->codecpar) < 0)
            return QString::fromUtf16(kFailedText);
        stream->codecpar->codec_tag = 0;
        stream->time_base = input->streams[i]->time_base;
        mapping[i] = stream->index;
    }
    if (output->nb_streams == 0)
        return QStringLiteral("В потоке нет ни видео, ни звука.");
    av_dict_set(&output->metadata, "title", request.title.toUtf8().constData(), 0);
    const QString diskError = QStringLiteral("Не удалось записать серию на диск.");
    if (avio_open2(&output->pb, target.constData(), AVIO_FLAG_WRITE, nullptr, nullptr) < 0)
        return diskError;
    AVDictionary *muxing = nullptr;
    av_dict_set(&muxing, "movflags", "+faststart", 0);
    const int header = avformat_write_header(output.get(), &muxing);
    av_dict_free(&muxing);
    if (header < 0)
        return diskError;

    std::unique_ptr<AVPacket, PacketFree> packet(av_packet_alloc());
    if (!packet)
        return QString::fromUtf16(kFailedText);
    // HLS timestamps start where the stream's clock stood; the file starts at 0.
    const int64_t start = input->start_time == AV_NOPTS_VALUE ? 0 : input->start_time;
    double loaded = 0;
    double reported = 0;
    qint64 written = 0;
    int read = 0;
    while (!cancelled) {
        read = av_read_frame(input.get(), packet.get());
        if (read == AVERROR(EAGAIN))
            continue;
        if (read < 0)
            break;
        const int index = packet->stream_index;
        if (index < 0 || index >= int(mapping.size()) || mapping[index] < 0) {
            av_packet_unref(packet.get());
            continue;
        }
        const AVStream *in = input->streams[index];
        const AVStream *out = output->streams[mapping[index]];
        const int64_t offset = av_rescale_q(start, AV_TIME_BASE_Q, in->time_base);
        if (packet->pts != AV_NOPTS_VALUE)
            packet->pts -= offset;
        if (packet->dts != AV_NOPTS_VALUE)
            packet->dts -= offset;
        const int64_t at = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
        if (at != AV_NOPTS_VALUE)
            loaded = std::max(loaded, double(at + std::max<int64_t>(packet->duration, 0)) * av_q2d(in->time_base));
        av_packet_rescale_ts(packet.get(), in->time_base, out->time_base);
        packet->stream_index = mapping[index];
        packet->pos = -1;
        if (av_interleaved_write_frame(output.get(), packet.get()) < 0)
            return diskError;
        ++written;
        // At most a couple of hundred reports for a whole episode.
        if (loaded - reported >= std::max(1.0, expected / 200)) {
            reported = loaded;
            progress(std::min(loaded, expected), expected);
        }
    }
    if (cancelled)
        return cancelledText();
    if (guard.failed() || read != AVERROR_EOF)
        return failed(read);
    // The reader skips what it cannot fetch; a file with a hole is no download.
    if (written == 0 || loaded < expected - std::max(1.0, expected * 0.01))
        return QStringLiteral("Серия загрузилась не полностью.");
    if (av_write_trailer(output.get()) < 0 || avio_closep(&output->pb) < 0)
        return diskError;
    progress(expected, expected);
    return std::nullopt;
}

HLSDownloadSession::HLSDownloadSession(Options options, QObject *parent)
    : DownloadSession(parent), m_options(std::move(options))
{
    avformat_network_init();
    // Its messages name the stream's addresses, which may carry access tokens.
    av_log_set_level(AV_LOG_QUIET);
    if (m_options.folder.isEmpty())
        m_options.folder = OfflineEpisode::downloadsFolder();
    QDir folder(m_options.folder);
    folder.mkpath(QStringLiteral("."));
    // Halves of downloads an ended process left behind; no task of that run survives.
    // (A suffix test, not a name filter: a filter compiles a pattern, which start-up can skip.)
    for (const QString &name : folder.entryList(QDir::Files)) {
        if (name.endsWith(QLatin1String(".part")))
            folder.remove(name);
    }
}

HLSDownloadSession::~HLSDownloadSession()
{
    for (auto &[id, job] : m_jobs)
        job->cancelled = true;
    for (auto &[id, job] : m_jobs) {
        if (job->thread.joinable())
            job->thread.join();
    }
    avformat_network_deinit();
}

DownloadSession::TaskId HLSDownloadSession::createTask(const DownloadRequest &request, const QString &description)
{
    if (!request.url.isValid() || request.url.scheme() != u"https")
        return 0;
    auto job = std::make_shared<Job>();
    job->id = ++m_lastTask;
    job->description = description;
    job->request = request;
    job->caFile = m_options.caFile;
    job->timeoutMs = m_options.timeoutMs;
    // The description names the file; anything but plain characters is replaced.
    QString name = description;
    for (QChar &c : name) {
        if (!(c.isLetterOrNumber() && c.unicode() < 128) && c != u'-' && c != u'_')
            c = u'_';
    }
    if (name.isEmpty())
        name = QStringLiteral("download-%1").arg(job->id);
    const QDir folder(m_options.folder);
    job->finalPath = folder.filePath(name + QStringLiteral(".mp4"));
    job->partPath = folder.filePath(QStringLiteral("%1.%2.part").arg(name).arg(job->id));
    m_jobs.emplace(job->id, job);
    return job->id;
}

QCoro::Task<QList<DownloadSession::TaskInfo>> HLSDownloadSession::allTasks()
{
    QList<TaskInfo> tasks;
    for (const auto &[id, job] : m_jobs) {
        if (!job->cancelled)
            tasks.append(TaskInfo{id, job->description});
    }
    co_return tasks;
}

void HLSDownloadSession::resume(TaskId task)
{
    const auto found = m_jobs.find(task);
    if (found == m_jobs.end() || found->second->started || found->second->cancelled)
        return;
    std::shared_ptr<Job> job = found->second;
    job->started = true;
    QDir().mkpath(m_options.folder);
    job->thread = std::thread([this, job] {
        const ProgressReport progress = [this, job](double loaded, double expected) {
            QMetaObject::invokeMethod(
                this,
                [this, job, loaded, expected] {
                    if (!job->cancelled && m_jobs.count(job->id))
                        emit progressed(job->id, job->description, {loaded}, expected);
                },
                Qt::QueuedConnection);
        };
        const std::optional<QString> error = job->run(progress);
        QMetaObject::invokeMethod(this, [this, id = job->id, error] { end(id, error); }, Qt::QueuedConnection);
    });
}

void HLSDownloadSession::cancel(TaskId task)
{
    const auto found = m_jobs.find(task);
    if (found == m_jobs.end() || found->second->cancelled)
        return;
    found->second->cancelled = true;
    if (!found->second->started)
        QMetaObject::invokeMethod(this, [this, task] { end(task, cancelledText()); }, Qt::QueuedConnection);
}

void HLSDownloadSession::end(TaskId task, const std::optional<QString> &error)
{
    const auto found = m_jobs.find(task);
    if (found == m_jobs.end())
        return;
    const std::shared_ptr<Job> job = found->second;
    m_jobs.erase(found);
    if (job->thread.joinable())
        job->thread.join();
    std::optional<QString> outcome = error;
    // Cancelled after the file was complete: it goes as well.
    if (!outcome && job->cancelled) {
        QFile::remove(job->finalPath);
        outcome = cancelledText();
    }
    if (!outcome)
        emit finished(job->id, job->description, job->finalPath);
    emit completed(job->id, job->description, outcome);
}
