#pragma once

// ArtworkItem: the Qt Quick item behind Artwork.qml. It owns one ArtworkLoader, loads `path`
// (resolved with the service's media-URL rule) whenever the path changes, cancelling the
// previous load, decoded no larger than it takes to cover the item (and again when the item
// outgrows a picture decoded smaller than its source), and draws the image at its own size, clipped to `radius`, fitted or filled, as
// one scene-graph texture: the visible part of the picture is scaled down to the box (never up)
// and masked once per image, size and radius (a cache shared by all items), so scrolling a grid
// of posters never repaints them and no texture holds more pixels than show. Under the image,
// until it arrives, it draws the placeholder: the surface gradient in the rounded box, the mint
// spinner while it loads (animated only while it loads and is visible), the symbol when it does
// not (failed, or nothing to load). Their colours come from the engine's Ora (ArtworkPalette);
// an item of no engine draws only the image. All of it is one node tree of textures, so a grid's
// cards make no QML items for it.
//
// The loaders' shared context comes from the environment of the item's QML engine
// (AppEnvironment::setArtwork), or is given directly with setContext() (tests). Without one the
// item stays idle.

#include "UI/Artwork/ArtworkLoader.h"

#include <QBrush>
#include <QPointer>
#include <QQuickItem>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <memory>

class ArtworkPalette;
class QQmlEngine;

class ArtworkItem : public QQuickItem
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString path READ path WRITE setPath NOTIFY pathChanged)
    Q_PROPERTY(ContentMode contentMode READ contentMode WRITE setContentMode NOTIFY contentModeChanged)
    Q_PROPERTY(qreal radius READ radius WRITE setRadius NOTIFY radiusChanged)
    Q_PROPERTY(bool loading READ loading NOTIFY loadingChanged)
    Q_PROPERTY(bool failed READ failed NOTIFY failedChanged)
    Q_PROPERTY(bool loaded READ loaded NOTIFY loadedChanged)
    Q_PROPERTY(QSize imageSize READ imageSize NOTIFY stateChanged)
    Q_PROPERTY(QString symbol READ symbol NOTIFY stateChanged)
    Q_PROPERTY(QString accessibilityLabel READ accessibilityLabel NOTIFY stateChanged)
    Q_PROPERTY(QString accessibilityIdentifier READ accessibilityIdentifier NOTIFY stateChanged)
    Q_PROPERTY(bool exposesAccessibility READ exposesAccessibility NOTIFY contextChanged)

public:
    enum ContentMode { Fit, Fill };
    Q_ENUM(ContentMode)

    explicit ArtworkItem(QQuickItem *parent = nullptr);
    ~ArtworkItem() override;

    void setContext(std::shared_ptr<ArtworkContext> context);

    QString path() const { return m_path; }
    void setPath(const QString &path);
    ContentMode contentMode() const { return m_contentMode; }
    void setContentMode(ContentMode mode);
    qreal radius() const { return m_radius; }
    void setRadius(qreal radius);

    bool loading() const;
    // Whether a visible artwork view in the tree of `root` (itself included) still waits.
    static bool loadingBelow(QQuickItem *root);
    bool failed() const;
    bool loaded() const;
    QSize imageSize() const;
    // The placeholder's symbol: "photo.badge.exclamationmark" after a failure, else "sparkles.tv".
    QString symbol() const;
    QString accessibilityLabel() const;
    QString accessibilityIdentifier() const;
    bool exposesAccessibility() const;

    const ArtworkLoader *loader() const { return m_loader; }
    // Where the image lands inside the item's bounds (fill may overflow them; drawing clips).
    static QRectF imageRect(QSizeF image, QSizeF bounds, ContentMode mode);
    // The part of `image` that shows in a box of `pixels` fitted or filled, clear outside the
    // box's rounded rectangle of `radius`; `rect` is where it lands in the box. An image larger
    // than it shows comes scaled down to `rect`'s size; a smaller one keeps its own resolution
    // (the texture is enlarged when drawn). Made once per image, size, radius and mode; later
    // calls share the cached picture.
    struct Picture
    {
        QImage image;
        QRectF rect;
    };
    static Picture rounded(const QImage &image, QSize pixels, qreal radius, ContentMode mode);

    // Draws the item's picture (not the placeholder) onto `painter` at the item's size (grabs
    // outside a window).
    void paint(QPainter *painter) const;

    // Whether the spinner runs: while it loads, is visible in a window and has a palette.
    bool spinnerRunning() const { return m_spinning; }
    // The spinner's pictures in `accent`, side by side, for a spinner of `size` points drawn at
    // `ratio`: ten circles on a ring, filled one by one, then emptied one by one.
    static constexpr int kSpinnerFrames = 20;
    static constexpr int kSpinnerFrameMs = 100;
    // A drawn picture by its key, made by `make` the first time and shared by every item and
    // thread (placeholders, spinner strips, symbols, badges).
    static QImage decoration(const QString &key, const std::function<QImage()> &make);
    static QImage spinnerFrames(qreal size, qreal ratio, const QColor &accent);
    // The placeholder at `pixels`: `gradient` from top to bottom inside the rounded box.
    static QImage placeholder(QSize pixels, qreal radius, const QGradientStops &gradient);

signals:
    void pathChanged();
    void contentModeChanged();
    void radiusChanged();
    // Each flag has its own signal, so that a card's bindings run only for the flag they read;
    // stateChanged follows any change of them (image size, symbol, accessibility texts).
    void loadingChanged();
    void failedChanged();
    void loadedChanged();
    void stateChanged();
    void contextChanged();

protected:
    void componentComplete() override;
    QSGNode *updatePaintNode(QSGNode *old, UpdatePaintNodeData *data) override;
    void geometryChange(const QRectF &newGeometry, const QRectF &oldGeometry) override;
    void itemChange(ItemChange change, const ItemChangeData &data) override;

private:
    void startLoad();
    // The item's size in the window's pixels.
    QSize pixelSize() const;
    // The loaded image, or while a sharper one for a grown box loads, the one it replaces.
    const QImage &shownImage() const;
    // Emits the signals of the flags that changed since the last call; `newImage` when the
    // picture changed whatever the flags did.
    void notifyState(bool newImage = false);
    // Starts or stops the spinner as loading, visibility and window say.
    void updateSpinner();
    // Makes the item over it that accessibility sees, once it exposes itself (ArtworkAccessibility.qml).
    void updateAccessibility();
    friend class SpinnerClock;

    std::shared_ptr<ArtworkContext> m_context;
    ArtworkLoader *m_loader = nullptr;
    KeyedTask m_load;
    QString m_path;
    ContentMode m_contentMode = Fill;
    qreal m_radius = 0;
    // The flags last announced, so that each signal tells a real change.
    bool m_wasLoading = false;
    bool m_wasFailed = false;
    bool m_wasLoaded = false;
    QImage m_stale; // shown until the picture decoded for a grown box arrives (or fails)
    QPointer<ArtworkPalette> m_palette;
    bool m_spinning = false;
    int m_spinStart = 0; // the spinner clock's time when it started
    int m_spinFrame = 0;
    QPointer<QQuickItem> m_accessibility;
};
