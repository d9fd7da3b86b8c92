#include "UI/RatingBadge.h"

#include "UI/Artwork/ArtworkItem.h"
#include "UI/Artwork/SymbolImageProvider.h"
#include "UI/Artwork/WindowTextures.h"

#include <QGuiApplication>
#include <QHash>
#include <QPainter>
#include <QQuickWindow>
#include <QSGImageNode>
#include <QTextLayout>

#include <algorithm>
#include <cmath>
#include <optional>

namespace {

constexpr qreal kPadding = 8; // before the star and after the text
constexpr qreal kStar = 11;
constexpr qreal kGap = 4; // between the star and the text
constexpr qreal kVertical = 10; // above and below together
const QColor kPill = QColor::fromRgbF(0, 0, 0, 0.65f);

// One font for every badge while the application's font stays: a font made anew finds its
// engine again. The render thread draws badges only while the GUI thread waits: never both at once.
QFont badgeFont()
{
    static std::optional<QFont> base;
    static QFont font;
    if (const QFont application = QGuiApplication::font(); !base || application != *base) {
        base = application;
        font = application;
        font.setPixelSize(12);
        font.setBold(true);
    }
    return font;
}

// The text laid out on one line, as a text item lays it out; its size rounded up to whole points.
struct Line
{
    std::unique_ptr<QTextLayout> layout;
    QSizeF size;
};

Line layOut(const QString &text)
{
    Line line{std::make_unique<QTextLayout>(text, badgeFont()), {}};
    line.layout->setCacheEnabled(true);
    line.layout->beginLayout();
    QTextLine first = line.layout->createLine();
    if (first.isValid())
        first.setPosition({0, 0});
    line.layout->endLayout();
    if (first.isValid())
        line.size = QSizeF(std::ceil(first.naturalTextWidth()), std::ceil(first.height()));
    return line;
}

// The badge's size around its laid-out text.
QSizeF badgeSize(const Line &line)
{
    return QSizeF(kPadding + kStar + kGap + line.size.width() + kPadding, std::max(kStar, line.size.height()) + kVertical);
}

// A badge's node: its picture from the window's shared textures (badges of one rating share one).
class BadgeNode : public QSGTransformNode
{
public:
    ~BadgeNode() override
    {
        // The picture goes before the texture it shows.
        if (m_image) {
            removeChildNode(m_image);
            delete m_image;
        }
    }

    bool show(QQuickWindow *window, const QString &key, const std::function<QImage()> &make, const QRectF &rect)
    {
        QSGTexture *texture = m_texture.set(window, key, make, QQuickWindow::CreateTextureOptions(
            QQuickWindow::TextureHasAlphaChannel | QQuickWindow::TextureCanUseAtlas));
        if (!texture)
            return false;
        const bool made = !m_image;
        if (made) {
            m_image = window->createImageNode();
            m_image->setOwnsTexture(false);
            m_image->setFiltering(QSGTexture::Linear);
        }
        m_image->setTexture(texture);
        m_image->setRect(rect);
        // Added complete: the renderer looks at a node as soon as it joins the tree.
        if (made)
            appendChildNode(m_image);
        return true;
    }

private:
    SharedTexture m_texture;
    QSGImageNode *m_image = nullptr;
};

} // namespace

RatingBadge::RatingBadge(QQuickItem *parent) : QQuickItem(parent)
{
    setFlag(ItemHasContents);
    setVisible(false);
}

void RatingBadge::setText(const QString &text)
{
    if (m_text == text)
        return;
    m_text = text;
    const QSizeF size = sizeFor(text);
    setImplicitSize(size.width(), size.height());
    setVisible(!text.isEmpty());
    emit textChanged();
    update();
}

QSizeF RatingBadge::sizeFor(const QString &text)
{
    if (text.isEmpty())
        return {};
    // Ratings are few ("1,0" to "10,0"): each is measured once (GUI thread only).
    static QHash<QString, QSizeF> measured;
    if (const auto found = measured.constFind(text); found != measured.constEnd())
        return *found;
    const QSizeF size = badgeSize(layOut(text));
    if (measured.size() > 256)
        measured.clear();
    measured.insert(text, size);
    return size;
}

QImage RatingBadge::picture(const QString &text, qreal ratio)
{
    // Drawn once per text and ratio, shared like the artwork's decorations (the render thread
    // draws while the GUI thread waits; tests draw on the GUI thread).
    return ArtworkItem::decoration(QStringLiteral("rating/%1/%2").arg(QString::number(ratio), text), [&] {
        const Line line = layOut(text);
        const QSizeF size = badgeSize(line);
        QImage image(QSize(int(std::ceil(size.width() * ratio)), int(std::ceil(size.height() * ratio))),
                     QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        painter.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform | QPainter::TextAntialiasing);
        painter.scale(ratio, ratio);
        painter.setPen(Qt::NoPen);
        painter.setBrush(kPill);
        const qreal radius = size.height() / 2;
        painter.drawRoundedRect(QRectF(QPointF(), size), radius, radius);
        // Centred items sit on whole points.
        const QImage star = SymbolImageProvider::draw(QStringLiteral("star.fill"), Qt::white, QSize(22, 22));
        painter.drawImage(QRectF(kPadding, std::round((size.height() - kStar) / 2), kStar, kStar), star);
        painter.setPen(Qt::white);
        line.layout->draw(&painter, QPointF(kPadding + kStar + kGap, std::round((size.height() - line.size.height()) / 2)));
        painter.end();
        return image;
    });
}

QSGNode *RatingBadge::updatePaintNode(QSGNode *old, UpdatePaintNodeData *)
{
    auto *node = static_cast<BadgeNode *>(old);
    if (m_text.isEmpty() || width() <= 0 || height() <= 0) {
        delete node;
        return nullptr;
    }
    QQuickWindow *window = this->window();
    const qreal ratio = window->effectiveDevicePixelRatio();
    if (!node)
        node = new BadgeNode;
    if (!node->show(window, QStringLiteral("rating/%1/%2").arg(QString::number(ratio), m_text), [&] { return picture(m_text, ratio); },
                    QRectF(0, 0, implicitWidth(), implicitHeight()))) {
        delete node;
        return nullptr;
    }
    return node;
}
