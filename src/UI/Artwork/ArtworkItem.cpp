#include "UI/Artwork/ArtworkItem.h"

#include "UI/Artwork/ArtworkPalette.h"
#include "UI/Artwork/SymbolImageProvider.h"
#include "UI/Artwork/WindowTextures.h"
#include "UI/Screens/AppEnvironment.h"

#include <QAbstractAnimation>
#include <QCache>
#include <QGuiApplication>
#include <QMutex>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QSGImageNode>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <utility>

namespace {

// Rounded pictures and their masks, shared by every item of every window (the render thread
// makes them while the GUI thread waits, tests and grabs on the GUI thread), costed in KiB.
struct RoundedCache
{
    QMutex mutex;
    QCache<QString, ArtworkItem::Picture> pictures{32 * 1024};
    QCache<QString, QImage> masks{4 * 1024};
    // What shows before the picture: placeholders, spinner strips and symbols.
    QCache<QString, QImage> decorations{8 * 1024};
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

QString colourKey(const QColor &colour)
{
    return QString::number(colour.rgba64(), 16);
}

// The item's scene graph: a textured layer per part, each made only while it shows, in drawing order.
// The decorations' textures are shared by the window's items (WindowTextures); the picture's is
// the layer's own.
// An identity transform rather than a plain node: the software renderer places layers added later
// by the state it keeps for their parent, and it keeps none for plain nodes.
class ArtworkNode : public QSGTransformNode
{
public:
    enum Layer { Placeholder, Spinner, Symbol, Picture, LayerCount };

    ~ArtworkNode() override
    {
        // The layers go before the textures they show.
        for (int layer = 0; layer < LayerCount; ++layer)
            drop(Layer(layer));
    }

    QSGImageNode *layer(Layer layer) const { return m_layers[layer]; }
    bool isEmpty() const { return std::all_of(m_layers.begin(), m_layers.end(), [](auto *node) { return !node; }); }

    // Shows `layer` at `rect` with the picture `make` gives for `key`, a texture made again only
    // when the key changes; false (and the layer gone) when there is no texture to show.
    bool show(Layer layer, QQuickWindow *window, const QString &key, const std::function<QImage()> &make,
              const QRectF &rect, QQuickWindow::CreateTextureOptions options = QQuickWindow::TextureHasAlphaChannel)
    {
        QSGImageNode *node = m_layers[layer];
        if (!node || key != m_keys[layer]) {
            const bool shared = layer != Picture;
            QSGTexture *texture = nullptr;
            if (shared) {
                texture = m_shared[layer].set(window, key, make, options);
            } else {
                const QImage image = make();
                texture = image.isNull() ? nullptr : window->createTextureFromImage(image, options);
            }
            if (!texture) {
                drop(layer);
                return false;
            }
            const bool made = !node;
            if (made) {
                node = window->createImageNode();
                node->setOwnsTexture(!shared);
                node->setFiltering(QSGTexture::Linear);
            }
            if (options & QQuickWindow::TextureHasMipmaps)
                node->setMipmapFiltering(QSGTexture::Linear);
            node->setTexture(texture);
            node->setRect(rect);
            m_keys[layer] = key;
            // Added complete: the renderer looks at a node as soon as it joins the tree.
            if (made) {
                QSGNode *above = nullptr;
                for (int l = layer + 1; l < LayerCount && !above; ++l)
                    above = m_layers[l];
                if (above)
                    insertChildNodeBefore(node, above);
                else
                    appendChildNode(node);
                m_layers[layer] = node;
            }
            return true;
        }
        node->setRect(rect);
        return true;
    }

    void drop(Layer layer)
    {
        if (QSGImageNode *node = std::exchange(m_layers[layer], nullptr)) {
            removeChildNode(node);
            delete node;
        }
        m_shared[layer].reset();
        m_keys[layer].clear();
    }

    QRectF pictureRect; // where the picture's texture lands, in pixels

private:
    std::array<QSGImageNode *, LayerCount> m_layers{};
    std::array<QString, LayerCount> m_keys;
    std::array<SharedTexture, LayerCount> m_shared;
};

} // namespace

QImage ArtworkItem::decoration(const QString &key, const std::function<QImage()> &make)
{
    RoundedCache &cache = roundedCache();
    {
        QMutexLocker lock(&cache.mutex);
        if (const QImage *cached = cache.decorations.object(key))
            return *cached;
    }
    QImage image = make();
    QMutexLocker lock(&cache.mutex);
    cache.decorations.insert(key, new QImage(image), costKiB(image));
    return image;
}

// The one clock of every running spinner: an animation on Qt's animation timer (so that frames
// keep coming while spinners run) that tells each item when its spinner's picture changes.
class SpinnerClock : public QAbstractAnimation
{
public:
    static SpinnerClock &instance()
    {
        if (!clock())
            clock() = new SpinnerClock(QCoreApplication::instance());
        return *clock();
    }
    static SpinnerClock *existing() { return clock(); }

    void add(ArtworkItem *item)
    {
        item->m_spinStart = currentTime();
        item->m_spinFrame = 0;
        m_items.append(item);
        if (state() != Running)
            start();
    }
    void remove(ArtworkItem *item)
    {
        m_items.removeOne(item);
        if (m_items.isEmpty())
            stop();
    }
    int duration() const override { return -1; }

protected:
    void updateCurrentTime(int time) override
    {
        for (ArtworkItem *item : std::as_const(m_items)) {
            const int frame = ((time - item->m_spinStart) / ArtworkItem::kSpinnerFrameMs) % ArtworkItem::kSpinnerFrames;
            if (frame != item->m_spinFrame) {
                item->m_spinFrame = frame;
                item->update();
            }
        }
    }

private:
    explicit SpinnerClock(QObject *parent) : QAbstractAnimation(parent) {}
    static QPointer<SpinnerClock> &clock()
    {
        static QPointer<SpinnerClock> clock;
        return clock;
    }

    QList<ArtworkItem *> m_items;
};

ArtworkItem::ArtworkItem(QQuickItem *parent) : QQuickItem(parent)
{
    setFlag(ItemHasContents);
}

ArtworkItem::~ArtworkItem()
{
    if (SpinnerClock *clock = m_spinning ? SpinnerClock::existing() : nullptr)
        clock->remove(this);
}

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
    if (exposesAccessibility() != exposed) {
        emit contextChanged();
        updateAccessibility();
    }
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
    if (loadingFlips || failedFlips || loadedFlips) {
        updateSpinner();
        update();
    }
}

void ArtworkItem::updateSpinner()
{
    const bool run = m_palette && loading() && isVisible() && window();
    if (run == m_spinning)
        return;
    m_spinning = run;
    if (run)
        SpinnerClock::instance().add(this);
    else if (SpinnerClock *clock = SpinnerClock::existing())
        clock->remove(this);
    update();
}

void ArtworkItem::itemChange(ItemChange change, const ItemChangeData &data)
{
    QQuickItem::itemChange(change, data);
    if (change == ItemVisibleHasChanged || change == ItemSceneChange)
        updateSpinner();
}

void ArtworkItem::updateAccessibility()
{
    if (!exposesAccessibility() || m_accessibility || !isComponentComplete())
        return;
    QQmlContext *context = qmlContext(this);
    if (!context)
        return;
    QQmlComponent component(context->engine(), QUrl(QStringLiteral("qrc:/Mivora/UI/Artwork/ArtworkAccessibility.qml")));
    QObject *object = component.createWithInitialProperties({{QStringLiteral("artwork"), QVariant::fromValue(this)}}, context);
    m_accessibility = qobject_cast<QQuickItem *>(object);
    if (!m_accessibility) {
        qWarning("%s", qPrintable(component.errorString()));
        delete object;
        return;
    }
    m_accessibility->setParent(this);
    m_accessibility->setParentItem(this);
}

void ArtworkItem::componentComplete()
{
    QQuickItem::componentComplete();
    if (QQmlEngine *engine = qmlEngine(this)) {
        m_palette = ArtworkPalette::of(*engine);
        if (m_palette)
            connect(m_palette, &ArtworkPalette::changed, this, &QQuickItem::update);
    }
    updateSpinner();
    if (!m_context) {
        const AppEnvironment *environment = AppEnvironment::of(this);
        if (auto context = environment ? environment->artwork() : nullptr) {
            setContext(std::move(context)); // starts the load
            return;
        }
    }
    updateAccessibility();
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

QImage ArtworkItem::placeholder(QSize pixels, qreal radius, const QGradientStops &gradient)
{
    QImage image(pixels, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QLinearGradient brush(0, 0, 0, pixels.height());
    brush.setStops(gradient);
    radius = std::clamp(radius, 0.0, std::min(pixels.width(), pixels.height()) / 2.0);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(brush);
    painter.drawRoundedRect(QRectF(QPointF(), QSizeF(pixels)), radius, radius);
    return image;
}

QImage ArtworkItem::spinnerFrames(qreal size, qreal ratio, const QColor &accent)
{
    constexpr int kCircles = 10;
    const int frame = int(std::ceil(size * ratio));
    QImage image(frame * kSpinnerFrames, frame, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    if (frame <= 0)
        return image;
    const int circleRadius = int(size / 12);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    for (int k = 0; k < kSpinnerFrames; ++k) {
        painter.resetTransform();
        painter.translate(k * frame, 0);
        painter.scale(ratio, ratio);
        for (int i = 0; i < kCircles; ++i) {
            // The first half fills circles 0..k, the second empties them from the first on.
            const bool filled = k < kSpinnerFrames / 2 ? i <= k : i > k - kSpinnerFrames / 2;
            const QPointF centre(size / 2 - circleRadius, size / 2 - circleRadius);
            const QPointF at = centre - QTransform().rotate(360.0 / kCircles * i).map(QPointF(0, size / 2 - circleRadius));
            // A one-point ring inside the circle's box, and the fill within it.
            painter.setPen(QPen(accent, 1));
            painter.setBrush(filled ? QBrush(accent) : QBrush(Qt::NoBrush));
            painter.drawEllipse(QRectF(at, QSizeF(2 * circleRadius, 2 * circleRadius)).adjusted(0.5, 0.5, -0.5, -0.5));
        }
    }
    return image;
}

QSGNode *ArtworkItem::updatePaintNode(QSGNode *old, UpdatePaintNodeData *)
{
    auto *root = static_cast<ArtworkNode *>(old);
    const qreal ratio = window() ? window()->effectiveDevicePixelRatio() : 1.0;
    const QSize pixels(int(std::ceil(width() * ratio)), int(std::ceil(height() * ratio)));
    if (pixels.isEmpty()) {
        delete root;
        return nullptr;
    }
    if (!root)
        root = new ArtworkNode;
    QQuickWindow *window = this->window();
    const ArtworkPalette *palette = m_palette.data();
    const bool showsPlaceholder = palette && !loaded();

    // The placeholder: the surface gradient in the rounded box.
    if (showsPlaceholder && !palette->surfaceGradient().isEmpty()) {
        QString key = QStringLiteral("placeholder/%1x%2/%3").arg(pixels.width()).arg(pixels.height()).arg(m_radius * ratio);
        for (const QGradientStop &stop : palette->surfaceGradient())
            key += QStringLiteral("/%1:%2").arg(stop.first).arg(colourKey(stop.second));
        const qreal radius = m_radius * ratio;
        const QGradientStops &gradient = palette->surfaceGradient();
        root->show(ArtworkNode::Placeholder, window, key,
                   [&] { return decoration(key, [&] { return placeholder(pixels, radius, gradient); }); },
                   QRectF(0, 0, width(), height()));
    } else {
        root->drop(ArtworkNode::Placeholder);
    }

    // The spinner, the platform indicator's size inside its 6-point padding.
    const qreal spinner = std::max(0.0, std::min(40.0, width() * 0.5) - 12);
    if (palette && m_spinning && spinner > 0) {
        const QString key = QStringLiteral("spinner/%1/%2/%3").arg(spinner).arg(ratio).arg(colourKey(palette->accent()));
        const QColor accent = palette->accent();
        const QRectF rect(std::round((width() - spinner) / 2), std::round((height() - spinner) / 2), spinner, spinner);
        const int frame = int(std::ceil(spinner * ratio));
        if (root->show(ArtworkNode::Spinner, window, key,
                       [&] { return decoration(key, [&] { return spinnerFrames(spinner, ratio, accent); }); },
                       QRectF(rect.topLeft(), QSizeF(frame / ratio, frame / ratio))))
            root->layer(ArtworkNode::Spinner)->setSourceRect(QRectF(m_spinFrame * frame, 0, frame, frame));
    } else {
        root->drop(ArtworkNode::Spinner);
    }

    // The symbol, when there is nothing loading: drawn as the app's symbol images are, at twice its size.
    if (showsPlaceholder && !loading()) {
        const qreal size = std::min(26.0, width() * 0.4);
        const int side = int(std::round(size * 2));
        const QString name = symbol();
        const QColor colour = palette->symbolColor();
        const QString key = QStringLiteral("symbol/%1/%2/%3").arg(name, colourKey(colour), QString::number(side));
        const QRectF rect(std::round((width() - size) / 2), std::round((height() - size) / 2), size, size);
        if (side <= 0
            || !root->show(ArtworkNode::Symbol, window, key,
                           [&] { return decoration(key, [&] { return SymbolImageProvider::draw(name, colour, {side, side}); }); },
                           rect, QQuickWindow::CreateTextureOptions(QQuickWindow::TextureHasAlphaChannel | QQuickWindow::TextureHasMipmaps)))
            root->drop(ArtworkNode::Symbol);
    } else {
        root->drop(ArtworkNode::Symbol);
    }

    // The picture, or while a sharper one loads, the one it replaces.
    const QImage &image = shownImage();
    if (image.isNull()) {
        root->drop(ArtworkNode::Picture);
    } else {
        const QString key = pictureKey(image, pixels, m_radius * ratio, m_contentMode);
        QRectF pictureRect = root->pictureRect;
        // Pictures shown smaller than they are come scaled to the box already: no mipmaps needed.
        const bool shown = root->show(ArtworkNode::Picture, window, key, [&] {
            const Picture picture = rounded(image, pixels, m_radius * ratio, m_contentMode);
            pictureRect = picture.rect;
            return picture.image;
        }, QRectF());
        if (shown) {
            root->pictureRect = pictureRect;
            const QRectF &r = pictureRect;
            root->layer(ArtworkNode::Picture)->setRect(QRectF(r.x() / ratio, r.y() / ratio, r.width() / ratio, r.height() / ratio));
        }
    }

    if (root->isEmpty()) {
        delete root;
        return nullptr;
    }
    return root;
}
