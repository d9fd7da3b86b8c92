/*
 * Paints one piece of artwork fetched by an ArtworkLoader, which is made from an ArtworkContext
 * given by setContext or, at component completion, taken from the one installed on the item's QML
 * engine. Changing the context replaces the loader, and changing the path or completing the
 * component starts a new load through m_load. The loader's signals drive stateChanged and
 * repaints, and the state getters report nothing loaded while there is no loader.
 */
#include "UI/ArtworkItem.h"

#include <QPainter>
#include <QPainterPath>
#include <QQmlEngine>

#include <algorithm>

namespace {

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

ArtworkItem::ArtworkItem(QQuickItem *parent) : QQuickPaintedItem(parent)
{
    setAntialiasing(true);
    setFillColor(Qt::transparent);
}

ArtworkItem::~ArtworkItem() = default;

void ArtworkItem::install(QQmlEngine &engine, std::shared_ptr<ArtworkContext> context)
{
    // Deleting the previous holder first keeps at most one context per engine, so installed()
    // finds the latest one.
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
    // The running load is cancelled before the loader it calls into is deleted.
    m_load.cancel();
    delete m_loader;
    m_loader = nullptr;
    m_context = std::move(context);
    if (m_context) {
        m_loader = new ArtworkLoader(m_context, this);
        for (auto changed : {&ArtworkLoader::imageChanged, &ArtworkLoader::failedChanged, &ArtworkLoader::loadingChanged})
            connect(m_loader, changed, this, &ArtworkItem::stateChanged);
        connect(m_loader, &ArtworkLoader::imageChanged, this, [this] { update(); });
    }
    emit contextChanged();
    emit stateChanged();
    update();
    // Before completion the load waits for componentComplete, so the path set in QML is known
    // first.
    if (isComponentComplete())
        startLoad();
}

void ArtworkItem::componentComplete()
{
    QQuickPaintedItem::componentComplete();
    if (!m_context) {
        if (auto context = installed(qmlEngine(this))) {
            setContext(std::move(context)); // starts the load
            // Returning here keeps startLoad from running twice, since setContext has already run
            // it after completion.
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
    // Without a context there is no loader, so nothing loads and the item reports neither loading,
    // loaded nor failed.
    if (!m_loader)
        return;
    // A new path cancels the old load; the loader's generation keeps its results out.
    const std::optional<QUrl> url = m_context->configuration().mediaURL(m_path);
    // The lambda captures the loader pointer and the URL by value; the URL is absent when the
    // configuration gives none for the path.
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
    // Recurses through every child, so any visible artwork in the subtree that is still loading
    // makes this true; an invisible artwork's own state is skipped, but its children are still
    // searched.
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
    // Loaded is checked before failed, so a loader that has an image and also reports a failure
    // counts as loaded.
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
    // For example a 200×100 image in 100×100 bounds fits as 100×50 at (0, 25) and fills as 200×100
    // at (-50, 0); the negative offset centres the overflow.
    const QSizeF scaled = image.scaled(bounds, mode == Fill ? Qt::KeepAspectRatioByExpanding : Qt::KeepAspectRatio);
    return {(bounds.width() - scaled.width()) / 2, (bounds.height() - scaled.height()) / 2, scaled.width(), scaled.height()};
}

void ArtworkItem::paint(QPainter *painter)
{
    if (!loaded())
        return;
    const QImage &image = m_loader->image();
    const QRectF bounds(0, 0, width(), height());
    const QRectF target = imageRect(image.size(), bounds.size(), m_contentMode);
    if (target.isEmpty())
        return;
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setRenderHint(QPainter::SmoothPixmapTransform);
    QPainterPath clip;
    clip.addRoundedRect(bounds, m_radius, m_radius);
    // The rounded clip over the item's bounds both rounds the corners and cuts off what Fill lets
    // overflow.
    painter->setClipPath(clip);
    painter->drawImage(target, image);
}

#include "ArtworkItem.moc"
