#include "UI/Artwork/ArtworkLoader.h"

#include "Core/Observable.h"

#include "UI/Artwork/ArtworkDecoder.h"
#include "UI/Artwork/LayeredNetworkCache.h"
#include "UI/Artwork/PictureHelpers.h"
#include "UI/Artwork/PictureWork.h"

#include <QDir>
#include <QStandardPaths>

namespace {

// The thumbnail of what `request` fetches; nothing for a reply outside 2xx or bytes that are no
// image. Awaiters and tasks are named locals: with GCC 12 a temporary awaiter inside the loader's
// try block was destroyed twice under concurrent loads.
using Thumbnail = PictureHelpers::Decoded;

QCoro::Task<std::optional<Thumbnail>> fetchThumbnail(std::shared_ptr<ArtworkContext> context, HTTPRequest request,
                                                     ArtworkLoader::CoverSize cover, CancellationToken token)
{
    QCoro::Task<HTTPReply> sending = context->session().send(std::move(request), token);
    // Kept until the decode is done: the file's bytes count against the body budget till then.
    const HTTPReply reply = co_await sending;
    token.throwIfCancelled();
    const int status = reply.response.statusCode.value_or(0);
    if (status < 200 || status > 299)
        co_return std::nullopt;
    // The box as it is now that the bytes are in: the view has usually been laid out by then.
    const QSize box = cover ? cover() : QSize();
    // Decoded in a helper process; past the limit the helper is ended and the picture fails.
    auto abandon = std::make_shared<PictureHelpers::Abandon>();
    PictureWork<Thumbnail> decoding(
        [bytes = reply.body, box, abandon] {
            return PictureHelpers::decode(bytes, box, ArtworkDecoder::maxPixelSize, abandon).value_or(Thumbnail());
        },
        ArtworkDecoder::maxDecodeTime, Clock::system(), [abandon] { abandon->now(); });
    const std::optional<Thumbnail> decoded = co_await decoding;
    if (!decoded || decoded->image.isNull())
        co_return std::nullopt;
    co_return decoded;
}

// Resumes the awaiting coroutine on a later turn of the event loop (through the application, so
// that it always resumes).
struct NextTurn
{
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> handle) const { resumeLater(handle); }
    void await_resume() const noexcept {}
};

} // namespace

// --- decoded images

ImageCache::ImageCache(qsizetype costLimit) : m_images(costLimit) {}

std::optional<QImage> ImageCache::image(const QUrl &url) const
{
    if (const Entry *entry = m_images.object(url))
        return entry->image;
    return std::nullopt;
}

std::optional<QImage> ImageCache::image(const QUrl &url, QSize cover, bool &reduced) const
{
    const Entry *entry = m_images.object(url);
    if (!entry || (entry->reduced && !cover.isEmpty() && !covers(entry->image.size(), cover)))
        return std::nullopt;
    reduced = entry->reduced;
    return entry->image;
}

QImage ImageCache::insert(const QUrl &url, const QImage &image, bool reduced)
{
    if (image.isNull())
        return image;
    // A picture never pushes out one as large of the same address: views share that one.
    if (const Entry *kept = m_images.object(url);
        kept && kept->image.width() >= image.width() && kept->image.height() >= image.height())
        return kept->image;
    m_images.insert(url, new Entry{image, reduced}, cost(image));
    return image;
}

bool ImageCache::covers(QSize image, QSize cover)
{
    return image.width() >= cover.width() && image.height() >= cover.height();
}

// --- what loaders share

SessionLimits ArtworkContext::sessionLimits()
{
    SessionLimits limits;
    limits.inactivity = std::chrono::seconds(15);
    limits.wholeLoad = std::chrono::seconds(35);
    limits.redirects = RedirectRule::AnyHTTPS;
    limits.maxReplyBytes = maxImageBytes;
    return limits;
}

std::shared_ptr<ArtworkContext> ArtworkContext::make(const APIConfiguration &configuration, const QString &cacheFolder)
{
    ArtworkDecoder::limitAllocations();
    const QString folder = cacheFolder.isEmpty()
        ? QDir(QStandardPaths::writableLocation(QStandardPaths::CacheLocation)).filePath(QStringLiteral("artwork"))
        : cacheFolder;
    auto session = std::make_shared<ServiceSession>(sessionLimits());
    session->setCache(new LayeredNetworkCache(folder, memoryCacheLimit, diskCacheLimit));
    return std::make_shared<ArtworkContext>(std::move(session), configuration);
}

ArtworkContext::ArtworkContext(std::shared_ptr<ServiceSession> session, const APIConfiguration &configuration,
                               qsizetype imageCostLimit)
    : m_session(std::move(session)), m_images(std::make_unique<ImageCache>(imageCostLimit)), m_configuration(configuration)
{
    if (!m_session->bodyBudget())
        m_session->setBodyBudget(std::make_shared<ByteBudget>(bodyBudgetBytes));
}

// --- the loader

ArtworkLoader::ArtworkLoader(std::shared_ptr<ArtworkContext> context, QObject *parent)
    : QObject(parent), m_context(std::move(context))
{
}

HTTPRequest ArtworkLoader::request(const QUrl &url)
{
    HTTPRequest request;
    request.url = url;
    request.timeout = std::chrono::seconds(60);
    request.setHeader("User-Agent", "Mivora-iOS/1.0");
    return request;
}

QCoro::Task<void> ArtworkLoader::load(std::optional<QUrl> url, CancellationToken token, CoverSize cover)
{
    const quint64 generation = ++m_generation;
    setImage({});
    setFailed(false);
    setLoading(false);
    if (!url || !isHTTPSAddress(*url))
        co_return;
    bool reduced = false;
    if (std::optional<QImage> cached = m_context->images().image(*url, cover ? cover() : QSize(), reduced)) {
        m_imageReduced = reduced;
        setImage(*cached);
        co_return;
    }

    setLoading(true);
    const QPointer<ArtworkLoader> self(this);
    const std::shared_ptr<ArtworkContext> context = m_context; // outlives this loader if need be
    std::optional<Thumbnail> decoded;
    bool cancelled = false;
    try {
        // The request leaves on the next turn of the event loop: a grid makes or reuses all its
        // cards of a frame first, and a card given another title meanwhile never sends it.
        const NextTurn turn;
        co_await turn;
        token.throwIfCancelled();
        QCoro::Task<std::optional<Thumbnail>> fetching = fetchThumbnail(context, request(*url), std::move(cover), token);
        std::optional<Thumbnail> fetched = co_await fetching;
        decoded = std::move(fetched);
    } catch (const Cancelled &) {
        cancelled = true;
    } catch (const std::exception &) {
        // A transport failure or time-out: shown as a failed image, the error itself is not kept.
    }

    if (decoded)
        decoded->image = context->images().insert(*url, decoded->image, decoded->reduced);
    ArtworkLoader *me = self.data();
    if (!me || me->m_generation != generation)
        co_return;
    me->setLoading(false);
    if (decoded) {
        me->m_imageReduced = decoded->reduced;
        me->setImage(decoded->image);
    } else if (!cancelled && !token.isCancelled()) {
        me->setFailed(true);
    }
}

void ArtworkLoader::setImage(const QImage &image)
{
    // The same decoded bitmap (from the cache) is no change; an equal copy of it is.
    if (image.isNull() && m_image.isNull())
        return;
    if (!image.isNull() && image.cacheKey() == m_image.cacheKey())
        return;
    m_image = image;
    emit imageChanged();
}

void ArtworkLoader::setFailed(bool failed)
{
    if (assignIfChanged(m_failed, failed))
        emit failedChanged();
}

void ArtworkLoader::setLoading(bool loading)
{
    if (assignIfChanged(m_loading, loading))
        emit loadingChanged();
}
