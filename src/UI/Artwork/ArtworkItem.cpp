#include "UI/Artwork/ArtworkItem.h"

#include <QCache>
#include <QMutex>
#include <QPainter>
#include <QPainterPath>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QSGImageNode>

#include <algorithm>
#include <cmath>
#include <utility>

namespace {

// Rounded pictures and their masks, shared by every item of every window (the render thread
// makes them while the GUI thread waits, tests and grabs on the GUI thread), costed in KiB.
struct RoundedCache
{
    QMutex mutex;
    QCache<QString, QImage> pictures{32 * 1024};
    QCache<QString, QImage> masks{4 * 1024};
};

RoundedCache &roundedCache()
{
    static RoundedCache cache;
    return cache;
}

// What a rounded picture shows: the image's own key, the pixel size, radius and mode.
QString pictureKey(const QImage &image, QSize pixels, qreal radius, int mode)
{
    return QStringLiteral("%1/%2x%3/%4/%5").arg(image.cacheKey()).arg(pixels.width()).arg(pixels.height()).arg(radius).arg(mode);
}

int costKiB(const QImage &image)
{
    return int(std::max<qsizetype>(1, image.sizeInBytes() / 1024));
}

// A picture of `size`, white inside the antialiased rounded rectangle `shape`, clear outside.
QImage makeMask(QSize size, const QRectF &shape, qreal radius)
{
    QImage mask(size, QImage::Format_ARGB32_Premultiplied);
    mask.fill(Qt::transparent);
    QPainter painter(&mask);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::white);
    painter.drawRoundedRect(shape, radius, radius);
    return mask;
}

// Keeps the context of one engine's artwork alive as long as the engine.
class InstalledContext : public QObject
{
    Q_OBJECT // findChild() tells it from the engine's other children by its meta-object
public:
    InstalledContext(std::shared_ptr<ArtworkContext> context, QObject *parent)
        : QObject(parent), context(std::move(context))
    {
    }
    std::shared_ptr<ArtworkContext> context;
};

} // namespace

ArtworkItem::ArtworkItem(QQuickItem *parent) : QQuickItem(parent)
{
    setFlag(ItemHasContents);
}

ArtworkItem::~ArtworkItem() = default;

void ArtworkItem::install(QQmlEngine &engine, std::shared_ptr<ArtworkContext> context)
{
    delete engine.findChild<InstalledContext *>(QString(), Qt::FindDirectChildrenOnly);
    new InstalledContext(std::move(context), &engine);
}

std::shared_ptr<ArtworkContext> ArtworkItem::installed(const QQmlEngine *engine)
{
    const auto *holder = engine ? engine->findChild<InstalledContext *>(QString(), Qt::FindDirectChildrenOnly) : nullptr;
    return holder ? holder->context : nullptr;
}

void ArtworkItem::setContext(std::shared_ptr<ArtworkContext> context)
{
    if (context == m_context)
        return;
    const bool exposed = exposesAccessibility();
    m_load.cancel();
    delete m_loader;
    m_loader = nullptr;
    m_context = std::move(context);
    if (m_context) {
        m_loader = new ArtworkLoader(m_context, this);
        connect(m_loader, &ArtworkLoader::loadingChanged, this, [this] { notifyState(); });
        connect(m_loader, &ArtworkLoader::failedChanged, this, [this] { notifyState(); });
        connect(m_loader, &ArtworkLoader::imageChanged, this, [this] {
            notifyState(true);
            update();
        });
    }
    if (exposesAccessibility() != exposed)
        emit contextChanged();
    if (m_wasLoaded)
        update();
    notifyState();
    if (isComponentComplete())
        startLoad();
}

void ArtworkItem::notifyState(bool newImage)
{
    const bool loadingFlips = std::exchange(m_wasLoading, loading()) != loading();
    const bool failedFlips = std::exchange(m_wasFailed, failed()) != failed();
    const bool loadedFlips = std::exchange(m_wasLoaded, loaded()) != loaded();
    if (loadingFlips)
        emit loadingChanged();
    if (failedFlips)
        emit failedChanged();
    if (loadedFlips)
        emit loadedChanged();
    if (loadingFlips || failedFlips || loadedFlips || newImage)
        emit stateChanged();
}

void ArtworkItem::componentComplete()
{
    QQuickItem::componentComplete();
    if (!m_context) {
        if (auto context = installed(qmlEngine(this))) {
            setContext(std::move(context)); // starts the load
            return;
        }
    }
    startLoad();
}

void ArtworkItem::setPath(const QString &path)
{
    if (m_path == path)
        return;
    m_path = path;
    emit pathChanged();
    if (isComponentComplete())
        startLoad();
}

void ArtworkItem::startLoad()
{
    if (!m_loader)
        return;
    // A new path cancels the old load; the loader's generation keeps its results out.
    const std::optional<QUrl> url = m_context->configuration().mediaURL(m_path);
    m_load.start(m_path, [loader = m_loader, url](CancellationToken token) { return loader->load(url, token); });
}

void ArtworkItem::setContentMode(ContentMode mode)
{
    if (m_contentMode == mode)
        return;
    m_contentMode = mode;
    emit contentModeChanged();
    update();
}

void ArtworkItem::setRadius(qreal radius)
{
    if (qFuzzyCompare(m_radius, radius))
        return;
    m_radius = radius;
    emit radiusChanged();
    update();
}

bool ArtworkItem::loading() const
{
    return m_loader && m_loader->loading();
}

bool ArtworkItem::loadingBelow(QQuickItem *root)
{
    if (const auto *artwork = qobject_cast<ArtworkItem *>(root); artwork && artwork->isVisible() && artwork->loading())
        return true;
    const QList<QQuickItem *> children = root->childItems();
    return std::any_of(children.begin(), children.end(), loadingBelow);
}

bool ArtworkItem::failed() const
{
    return m_loader && m_loader->failed();
}

bool ArtworkItem::loaded() const
{
    return m_loader && m_loader->hasImage();
}

QSize ArtworkItem::imageSize() const
{
    return m_loader ? m_loader->image().size() : QSize();
}

QString ArtworkItem::symbol() const
{
    return failed() ? QStringLiteral("photo.badge.exclamationmark") : QStringLiteral("sparkles.tv");
}

QString ArtworkItem::accessibilityLabel() const
{
    if (loaded())
        return QStringLiteral("Изображение загружено");
    if (failed())
        return QStringLiteral("Изображение недоступно");
    return QStringLiteral("Изображение загружается");
}

QString ArtworkItem::accessibilityIdentifier() const
{
    if (loaded())
        return QStringLiteral("artwork.loaded");
    if (failed())
        return QStringLiteral("artwork.failed");
    return QStringLiteral("artwork.loading");
}

bool ArtworkItem::exposesAccessibility() const
{
    return m_context && m_context->exposesAccessibility();
}

QRectF ArtworkItem::imageRect(QSizeF image, QSizeF bounds, ContentMode mode)
{
    if (image.isEmpty() || bounds.isEmpty())
        return {};
    const QSizeF scaled = image.scaled(bounds, mode == Fill ? Qt::KeepAspectRatioByExpanding : Qt::KeepAspectRatio);
    return {(bounds.width() - scaled.width()) / 2, (bounds.height() - scaled.height()) / 2, scaled.width(), scaled.height()};
}

ArtworkItem::Picture ArtworkItem::rounded(const QImage &image, QSize pixels, qreal radius, ContentMode mode)
{
    const QRectF target = imageRect(image.size(), pixels, mode);
    if (target.isEmpty())
        return {};
    radius = std::clamp(radius, 0.0, std::min(pixels.width(), pixels.height()) / 2.0);
    // The box in the image's pixels, and the part of the image inside it.
    const qreal scale = target.width() / image.width();
    const QRectF box(-target.x() / scale, -target.y() / scale, pixels.width() / scale, pixels.height() / scale);
    const QRect visible = box.toAlignedRect().intersected(image.rect());
    const QRectF rect((visible.x() - box.x()) * scale, (visible.y() - box.y()) * scale, visible.width() * scale,
                      visible.height() * scale);
    if (visible.isEmpty())
        return {};

    const QString key = pictureKey(image, pixels, radius, mode);
    RoundedCache &cache = roundedCache();
    {
        QMutexLocker lock(&cache.mutex);
        if (const QImage *cached = cache.pictures.object(key))
            return {*cached, rect};
    }

    QImage picture = image.copy(visible).convertToFormat(QImage::Format_ARGB32_Premultiplied);
    if (radius > 0) {
        // Posters fill their box: their masks are alike, made once per size and radius.
        const QRectF shape = box.translated(-visible.topLeft());
        const QString maskKey = QStringLiteral("%1x%2/%3,%4,%5x%6/%7")
                                    .arg(visible.width())
                                    .arg(visible.height())
                                    .arg(shape.x())
                                    .arg(shape.y())
                                    .arg(shape.width())
                                    .arg(shape.height())
                                    .arg(radius / scale);
        QImage mask;
        {
            QMutexLocker lock(&cache.mutex);
            if (const QImage *cached = cache.masks.object(maskKey))
                mask = *cached;
        }
        if (mask.isNull()) {
            mask = makeMask(visible.size(), shape, radius / scale);
            QMutexLocker lock(&cache.mutex);
            cache.masks.insert(maskKey, new QImage(mask), costKiB(mask));
        }
        QPainter painter(&picture);
        painter.setCompositionMode(QPainter::CompositionMode_DestinationIn);
        painter.drawImage(0, 0, mask);
    }

    QMutexLocker lock(&cache.mutex);
    cache.pictures.insert(key, new QImage(picture), costKiB(picture));
    return {picture, rect};
}

void ArtworkItem::paint(QPainter *painter) const
{
    if (!loaded())
        return;
    const QSize pixels(int(std::ceil(width())), int(std::ceil(height())));
    const Picture picture = rounded(m_loader->image(), pixels, m_radius, m_contentMode);
    if (picture.image.isNull())
        return;
    painter->setRenderHint(QPainter::SmoothPixmapTransform);
    painter->drawImage(picture.rect, picture.image);
}

void ArtworkItem::geometryChange(const QRectF &newGeometry, const QRectF &oldGeometry)
{
    QQuickItem::geometryChange(newGeometry, oldGeometry);
    if (newGeometry.size() != oldGeometry.size())
        update();
}

QSGNode *ArtworkItem::updatePaintNode(QSGNode *old, UpdatePaintNodeData *)
{
    auto *node = static_cast<QSGImageNode *>(old);
    const qreal ratio = window() ? window()->effectiveDevicePixelRatio() : 1.0;
    const QSize pixels(int(std::ceil(width() * ratio)), int(std::ceil(height() * ratio)));
    if (!loaded() || pixels.isEmpty()) {
        delete node;
        m_textureKey.clear();
        return nullptr;
    }
    const QImage &image = m_loader->image();
    const QString key = pictureKey(image, pixels, m_radius * ratio, m_contentMode);
    if (!node || key != m_textureKey) {
        const Picture picture = rounded(image, pixels, m_radius * ratio, m_contentMode);
        if (picture.image.isNull()) {
            delete node;
            m_textureKey.clear();
            return nullptr;
        }
        // Large pictures drawn much smaller (banners in a row) are mipmapped, or they shimmer.
        const bool shrinks = picture.image.width() > 2 * picture.rect.width();
        QSGTexture *texture = window()->createTextureFromImage(
            picture.image, shrinks ? QQuickWindow::CreateTextureOptions(QQuickWindow::TextureHasAlphaChannel | QQuickWindow::TextureHasMipmaps)
                                   : QQuickWindow::TextureHasAlphaChannel);
        if (!texture) {
            delete node;
            m_textureKey.clear();
            return nullptr;
        }
        if (!node) {
            node = window()->createImageNode();
            node->setOwnsTexture(true);
            node->setFiltering(QSGTexture::Linear);
        }
        node->setTexture(texture);
        node->setMipmapFiltering(shrinks ? QSGTexture::Linear : QSGTexture::None);
        m_textureKey = key;
        m_pictureRect = picture.rect;
    }
    const QRectF &r = m_pictureRect;
    node->setRect(QRectF(r.x() / ratio, r.y() / ratio, r.width() / ratio, r.height() / ratio));
    return node;
}

#include "ArtworkItem.moc"
