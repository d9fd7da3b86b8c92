#include "UI/Artwork/ArtworkItem.h"

#include "UI/Screens/AppEnvironment.h"

#include <QCache>
#include <QGuiApplication>
#include <QMutex>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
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
    QCache<QString, ArtworkItem::Picture> pictures{32 * 1024};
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

// The part of `image` inside a box of `pixels` where the image lands at `target`: `box` is the
// box in the image's pixels, `part` the image's pixels inside it, `rect` where they land in the box.
struct Visible
{
    QRectF box;
    QRect part;
    QRectF rect;
};

Visible visiblePart(const QImage &image, QSize pixels, const QRectF &target)
{
    const qreal scale = target.width() / image.width();
    Visible visible;
    visible.box = QRectF(-target.x() / scale, -target.y() / scale, pixels.width() / scale, pixels.height() / scale);
    visible.part = visible.box.toAlignedRect().intersected(image.rect());
    visible.rect = QRectF((visible.part.x() - visible.box.x()) * scale, (visible.part.y() - visible.box.y()) * scale,
                          visible.part.width() * scale, visible.part.height() * scale);
    return visible;
}

} // namespace

ArtworkItem::ArtworkItem(QQuickItem *parent) : QQuickItem(parent)
{
    setFlag(ItemHasContents);
}

ArtworkItem::~ArtworkItem() = default;

void ArtworkItem::setContext(std::shared_ptr<ArtworkContext> context)
{
    if (context == m_context)
        return;
    const bool exposed = exposesAccessibility();
    m_load.cancel();
    delete m_loader;
    m_loader = nullptr;
    m_stale = QImage();
    m_context = std::move(context);
    if (m_context) {
        m_loader = new ArtworkLoader(m_context, this);
        connect(m_loader, &ArtworkLoader::loadingChanged, this, [this] { notifyState(); });
        connect(m_loader, &ArtworkLoader::failedChanged, this, [this] {
            if (m_loader->failed() && !std::exchange(m_stale, QImage()).isNull())
                update();
            notifyState();
        });
        connect(m_loader, &ArtworkLoader::imageChanged, this, [this] {
            if (m_loader->hasImage())
                m_stale = QImage();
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
        const AppEnvironment *environment = AppEnvironment::of(this);
        if (auto context = environment ? environment->artwork() : nullptr) {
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
    m_stale = QImage();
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
    // The picture need be no larger than the box it shows in, as the box is when it arrives.
    const QPointer<ArtworkItem> self(this);
    const ArtworkLoader::CoverSize cover = [self] { return self ? self->pixelSize() : QSize(); };
    m_load.start(m_path, [loader = m_loader, url, cover](CancellationToken token) { return loader->load(url, token, cover); });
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
    const qreal scale = target.width() / image.width();
    const QString key = pictureKey(image, pixels, radius, mode);
    RoundedCache &cache = roundedCache();
    {
        QMutexLocker lock(&cache.mutex);
        if (const Picture *cached = cache.pictures.object(key))
            return *cached;
    }

    // A picture shown smaller than it is keeps only the pixels that show: it is scaled down
    // here, once, so that the texture (and the cache) hold no more than the box. One shown at
    // its size or larger keeps its own pixels and is enlarged when drawn.
    QImage picture;
    QRectF rect;
    QRectF shape; // the box's rounded rectangle, in the picture's pixels
    qreal shapeRadius = radius;
    if (scale < 1) {
        const QRect region = target.intersected(QRectF(QPointF(), QSizeF(pixels))).toAlignedRect();
        if (region.isEmpty())
            return {};
        // Scaled by area first (a painter's filter alone shimmers at a third of the size).
        const QImage scaled = image.scaled(target.size().toSize().expandedTo(QSize(1, 1)), Qt::IgnoreAspectRatio,
                                           Qt::SmoothTransformation);
        picture = QImage(region.size(), QImage::Format_ARGB32_Premultiplied);
        picture.fill(Qt::transparent);
        QPainter painter(&picture);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawImage(target.translated(-region.topLeft()), scaled);
        painter.end();
        rect = region;
        shape = QRectF(-region.x(), -region.y(), pixels.width(), pixels.height());
    } else {
        const Visible visible = visiblePart(image, pixels, target);
        if (visible.part.isEmpty())
            return {};
        picture = image.copy(visible.part).convertToFormat(QImage::Format_ARGB32_Premultiplied);
        rect = visible.rect;
        shape = visible.box.translated(-visible.part.topLeft());
        shapeRadius = radius / scale;
    }
    if (radius > 0) {
        // Posters fill their box: their masks are alike, made once per size and radius.
        const QString maskKey = QStringLiteral("%1x%2/%3,%4,%5x%6/%7")
                                    .arg(picture.width())
                                    .arg(picture.height())
                                    .arg(shape.x())
                                    .arg(shape.y())
                                    .arg(shape.width())
                                    .arg(shape.height())
                                    .arg(shapeRadius);
        QImage mask;
        {
            QMutexLocker lock(&cache.mutex);
            if (const QImage *cached = cache.masks.object(maskKey))
                mask = *cached;
        }
        if (mask.isNull()) {
            mask = makeMask(picture.size(), shape, shapeRadius);
            QMutexLocker lock(&cache.mutex);
            cache.masks.insert(maskKey, new QImage(mask), costKiB(mask));
        }
        QPainter painter(&picture);
        painter.setCompositionMode(QPainter::CompositionMode_DestinationIn);
        painter.drawImage(0, 0, mask);
    }

    QMutexLocker lock(&cache.mutex);
    cache.pictures.insert(key, new Picture{picture, rect}, costKiB(picture));
    return {picture, rect};
}

void ArtworkItem::paint(QPainter *painter) const
{
    const QImage &image = shownImage();
    if (image.isNull())
        return;
    const QSize pixels(int(std::ceil(width())), int(std::ceil(height())));
    const Picture picture = rounded(image, pixels, m_radius, m_contentMode);
    if (picture.image.isNull())
        return;
    painter->setRenderHint(QPainter::SmoothPixmapTransform);
    painter->drawImage(picture.rect, picture.image);
}

void ArtworkItem::geometryChange(const QRectF &newGeometry, const QRectF &oldGeometry)
{
    QQuickItem::geometryChange(newGeometry, oldGeometry);
    if (newGeometry.size() == oldGeometry.size())
        return;
    update();
    // A picture decoded for a smaller box is decoded again for this one; it shows meanwhile.
    if (isComponentComplete() && loaded() && m_loader->imageReduced()
        && !ImageCache::covers(m_loader->image().size(), pixelSize())) {
        m_stale = m_loader->image();
        startLoad();
    }
}

const QImage &ArtworkItem::shownImage() const
{
    return loaded() ? m_loader->image() : m_stale;
}

QSize ArtworkItem::pixelSize() const
{
    const qreal ratio = window() ? window()->effectiveDevicePixelRatio() : qApp ? qApp->devicePixelRatio() : 1.0;
    return QSize(int(std::ceil(width() * ratio)), int(std::ceil(height() * ratio)));
}

QSGNode *ArtworkItem::updatePaintNode(QSGNode *old, UpdatePaintNodeData *)
{
    auto *node = static_cast<QSGImageNode *>(old);
    const qreal ratio = window() ? window()->effectiveDevicePixelRatio() : 1.0;
    const QSize pixels(int(std::ceil(width() * ratio)), int(std::ceil(height() * ratio)));
    const QImage &image = shownImage();
    if (image.isNull() || pixels.isEmpty()) {
        delete node;
        m_textureKey.clear();
        return nullptr;
    }
    const QString key = pictureKey(image, pixels, m_radius * ratio, m_contentMode);
    if (!node || key != m_textureKey) {
        const Picture picture = rounded(image, pixels, m_radius * ratio, m_contentMode);
        if (picture.image.isNull()) {
            delete node;
            m_textureKey.clear();
            return nullptr;
        }
        // Pictures shown smaller than they are come scaled to the box already: no mipmaps needed.
        QSGTexture *texture = window()->createTextureFromImage(picture.image, QQuickWindow::TextureHasAlphaChannel);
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
        m_textureKey = key;
        m_pictureRect = picture.rect;
    }
    const QRectF &r = m_pictureRect;
    node->setRect(QRectF(r.x() / ratio, r.y() / ratio, r.width() / ratio, r.height() / ratio));
    return node;
}

#include "ArtworkItem.moc"
