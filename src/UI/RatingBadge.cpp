#include "UI/RatingBadge.h"

#include "UI/Artwork/ArtworkItem.h"
#include "UI/Artwork/SymbolImageProvider.h"

#include <QGuiApplication>
#include <QHash>
#include <QPainter>
#include <QQuickWindow>
#include <QSGImageNode>
#include <QTextLayout>

#include <algorithm>
#include <cmath>

namespace {

constexpr qreal kPadding = 8; // before the star and after the text
constexpr qreal kStar = 11;
constexpr qreal kGap = 4; // between the star and the text
constexpr qreal kVertical = 10; // above and below together
const QColor kPill = QColor::fromRgbF(0, 0, 0, 0.65f);

QFont badgeFont()
{
    QFont font = QGuiApplication::font();
    font.setPixelSize(12);
    font.setBold(true);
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
    auto *node = static_cast<QSGImageNode *>(old);
    if (m_text.isEmpty() || width() <= 0 || height() <= 0) {
        delete node;
        m_textureKey.clear();
        return nullptr;
    }
    const qreal ratio = window()->effectiveDevicePixelRatio();
    const QString key = QStringLiteral("%1/%2").arg(m_text, QString::number(ratio));
    if (!node || key != m_textureKey) {
        const QImage image = picture(m_text, ratio);
        QSGTexture *texture = window()->createTextureFromImage(
            image, QQuickWindow::CreateTextureOptions(QQuickWindow::TextureHasAlphaChannel | QQuickWindow::TextureCanUseAtlas));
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
    }
    node->setRect(QRectF(0, 0, implicitWidth(), implicitHeight()));
    return node;
}
