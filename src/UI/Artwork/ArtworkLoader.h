#pragma once

// ArtworkLoader: loads one remote image at a time for a view, through the pieces every loader
// of the process shares (ArtworkContext: the image session with its HTTP cache, the cache of
// decoded images, the service configuration).
//
//   auto context = ArtworkContext::make(store.api().configuration());   // once, by the app
//   ArtworkLoader loader(context);
//   co_await loader.load(context->configuration().mediaURL(path), token);
//   loader.image();   // or failed(); loading() while the network load runs
//
// Every load() first returns the loader to idle (no image, not failed, not loading). No URL,
// or one that is not https, stays idle and sends nothing. A URL in the decoded cache shows at
// once, if the cached picture covers the view's box. Otherwise the loader is loading at once and
// fetches the image from the next turn of the event loop on (User-Agent only: no key, no token):
// a load cancelled before then sends nothing. The image is decoded in a picture helper process
// (PictureHelpers, ArtworkDecoder) into a thumbnail no larger than it takes to cover the box the
// view asks for when the bytes are in, and cached, even when a newer load has started meanwhile; but only the newest
// load of a loader may set image, failed and loading.
// Cancellation (the token) is never a failure. Tests build contexts on their own sessions.

#include "Core/Async.h"
#include "Core/Service/APIConfiguration.h"
#include "Core/Service/ServiceSession.h"

#include <QCache>
#include <QImage>
#include <QObject>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

// Decoded images by URL, weighed by their bitmap's bytes. A picture decoded for a small view
// (`reduced`) serves only views it covers; a larger one for the same URL replaces it.
class ImageCache
{
public:
    explicit ImageCache(qsizetype costLimit);

    std::optional<QImage> image(const QUrl &url) const;
    // The cached picture when it can show in a box of `cover` pixels (an empty box: any), and
    // whether it was decoded smaller than its source for a view's box.
    std::optional<QImage> image(const QUrl &url, QSize cover, bool &reduced) const;
    // Keeps `image` unless one at least as large is cached already; returns the one kept.
    QImage insert(const QUrl &url, const QImage &image, bool reduced = false);
    void clear() { m_images.clear(); }
    // Whether `image` shows in a box of `cover` pixels without being enlarged.
    static bool covers(QSize image, QSize cover);

    qsizetype costLimit() const { return m_images.maxCost(); }
    qsizetype totalCost() const { return m_images.totalCost(); }
    qsizetype count() const { return m_images.count(); }
    static qsizetype cost(const QImage &image) { return image.bytesPerLine() * image.height(); }

private:
    struct Entry
    {
        QImage image;
        bool reduced = false;
    };
    QCache<QUrl, Entry> m_images;
};

class ArtworkContext
{
public:
    static constexpr qsizetype imageCostLimit = 64 * 1024 * 1024;
    static constexpr qint64 memoryCacheLimit = 8 * 1024 * 1024;
    static constexpr qint64 diskCacheLimit = 128 * 1024 * 1024;
    // Largest image file taken from any host; posters and banners are far smaller.
    static constexpr qint64 maxImageBytes = 32 * 1024 * 1024;
    // What the files arriving, and those waiting for their decode, may hold together; room
    // for the largest file and a few ordinary ones beside it.
    static constexpr qint64 bodyBudgetBytes = 40 * 1024 * 1024;

    // 15 s without data or 35 s in all end a load, as does a file over maxImageBytes;
    // redirects may go to any https host.
    static SessionLimits sessionLimits();
    // Its session's bodies share one budget of bodyBudgetBytes (unless it has one already).
    // The app's context: a session with the layered HTTP cache in `cacheFolder` (default: the
    // "artwork" folder of the app's cache location). Also sets the decoder's allocation limit.
    static std::shared_ptr<ArtworkContext> make(const APIConfiguration &configuration, const QString &cacheFolder = QString());

    ArtworkContext(std::shared_ptr<ServiceSession> session, const APIConfiguration &configuration,
                   qsizetype imageCostLimit = ArtworkContext::imageCostLimit);

    ServiceSession &session() const { return *m_session; }
    ImageCache &images() const { return *m_images; }
    const APIConfiguration &configuration() const { return m_configuration; }

    // With "-testArtwork" artwork views expose their state to accessibility.
    bool exposesAccessibility() const { return m_exposesAccessibility; }
    void setExposesAccessibility(bool expose) { m_exposesAccessibility = expose; }

private:
    std::shared_ptr<ServiceSession> m_session;
    std::unique_ptr<ImageCache> m_images;
    APIConfiguration m_configuration;
    bool m_exposesAccessibility = false;
};

class ArtworkLoader : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QImage image READ image NOTIFY imageChanged)
    Q_PROPERTY(bool failed READ failed NOTIFY failedChanged)
    Q_PROPERTY(bool loading READ loading NOTIFY loadingChanged)

public:
    explicit ArtworkLoader(std::shared_ptr<ArtworkContext> context, QObject *parent = nullptr);

    const QImage &image() const { return m_image; }
    bool hasImage() const { return !m_image.isNull(); }
    bool failed() const { return m_failed; }
    bool loading() const { return m_loading; }
    const std::shared_ptr<ArtworkContext> &context() const { return m_context; }

    // The box the view shows the picture in, in pixels, asked when a cached picture is weighed
    // and again when the bytes are in (views are often laid out meanwhile); none or an empty
    // box: any size up to the decoder's limit.
    using CoverSize = std::function<QSize()>;
    QCoro::Task<void> load(std::optional<QUrl> url, CancellationToken token = {}, CoverSize cover = {});
    // Whether the image was decoded smaller than its source for the box its load asked for.
    bool imageReduced() const { return m_imageReduced; }

    // The request a load sends for `url`.
    static HTTPRequest request(const QUrl &url);

signals:
    void imageChanged();
    void failedChanged();
    void loadingChanged();

private:
    void setImage(const QImage &image);
    void setFailed(bool failed);
    void setLoading(bool loading);

    std::shared_ptr<ArtworkContext> m_context;
    QImage m_image;
    bool m_failed = false;
    bool m_loading = false;
    bool m_imageReduced = false;
    quint64 m_generation = 0; // the newest load's; only that load writes the fields above
};
