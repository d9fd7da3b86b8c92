/*
 * Paints the catalog's pictures and writes each one only when its file is not on disk yet: a
 * poster and a banner per title, the numbered preview images, one portrait per character, one
 * avatar per sample user and one picture per news item. card draws a diagonal two-colour gradient
 * whose hue comes from a seed, adds four translucent circles and a large initial, and can add a
 * wrapped caption. paintMissing walks the catalog and the sample data, picks a size, seed and
 * initial for each kind of picture, and hands a painting callback to saveIfMissing. It stops at
 * the first error. Each kind adds its own offset to the seed, so the banner and poster of one
 * title get different colours.
 */
#include "Artwork.h"

#include "Catalog.h"

#include <QDir>
#include <QFileInfo>
#include <QFont>
#include <QLinearGradient>
#include <QPainter>
#include <QSaveFile>

#include <functional>

namespace {

// Returns empty both when the file already exists and when it was written, and returns an error
// text otherwise. `paint` only runs for missing files, so existing pictures are never repainted.
// QSaveFile replaces the target only on commit, so a failed paint or save leaves no half-written
// file. The format follows the extension: ".png" gives PNG and anything else gives JPEG, at
// quality 85.
QString saveIfMissing(const QString &path, const std::function<QImage()> &paint)
{
    if (QFileInfo::exists(path))
        return {};
    if (!QDir().mkpath(QFileInfo(path).absolutePath()))
        return QStringLiteral("could not create the folder of %1").arg(path);
    QSaveFile file(path);
    const QByteArray format = path.endsWith(QLatin1String(".png")) ? "PNG" : "JPEG";
    if (!file.open(QIODevice::WriteOnly) || !paint().save(&file, format.constData(), 85) || !file.commit())
        return QStringLiteral("could not write %1").arg(path);
    return {};
}

// Takes the first letter or digit, upper-cased, and skips leading punctuation and spaces. For
// example, "«ёж»" gives "Ё". Text with no letter or digit, including empty text, gives "M".
QString initialOf(const QString &text)
{
    for (const QChar c : text)
        if (c.isLetterOrNumber())
            return QString(c).toUpper();
    return QStringLiteral("M");
}

} // namespace

namespace Artwork {

QImage card(QSize size, int seed, const QString &initial, const QString &caption)
{
    QImage image(size, QImage::Format_RGB32);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);

    // Seeds map to hues 47 degrees apart: seed 3 gives hue 141, fading to a darker hue 211 at the
    // opposite corner.
    const int hue = (seed * 47) % 360;
    QLinearGradient gradient(0, 0, size.width(), size.height());
    gradient.setColorAt(0, QColor::fromHsv(hue, 170, 235));
    gradient.setColorAt(1, QColor::fromHsv((hue + 70) % 360, 200, 90));
    painter.fillRect(image.rect(), gradient);

    // A few soft circles so cards of the same hue still look different.
    painter.setPen(Qt::NoPen);
    for (int i = 0; i < 4; ++i) {
        // Each circle is smaller and a little more opaque than the one before. For a height of 600
        // the radii are 200, 150, 120 and 100, and the alphas are 22, 30, 38 and 46. The modulo
        // keeps every centre inside the image.
        const int r = size.height() / (3 + i);
        painter.setBrush(QColor(255, 255, 255, 22 + 8 * i));
        painter.drawEllipse(QPoint((seed * 37 + i * 91) % size.width(), (seed * 53 + i * 67) % size.height()), r, r);
    }

    QFont font;
    font.setBold(true);
    // The initial is 2/5 of the height and is centred in the top three quarters. On a 400×600
    // poster it is 240 px tall, within y 0 to 450.
    font.setPixelSize(size.height() * 2 / 5);
    painter.setFont(font);
    painter.setPen(QColor(255, 255, 255, 230));
    painter.drawText(QRect(0, 0, size.width(), size.height() * 3 / 4), Qt::AlignCenter, initial);

    if (!caption.isEmpty()) {
        font.setBold(false);
        font.setPixelSize(qMax(12, size.height() / 16));
        painter.setFont(font);
        // The caption band for 400×600 starts at x 33, y 450, and is 333 wide and 120 tall (150 −
        // 30). Its font is max(12, 600/16) = 37 px.
        const QRect band(size.width() / 12, size.height() * 3 / 4, size.width() * 10 / 12, size.height() / 4 - size.height() / 20);
        painter.drawText(band, Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap, caption);
    }
    return image;
}

QString paintMissing(const Catalog &catalog, const QString &uploadsFolder)
{
    const QDir uploads(uploadsFolder);
    const auto each = [&](const QString &relative, const std::function<QImage()> &paint) {
        return saveIfMissing(uploads.filePath(relative), paint);
    };

    for (const Title &title : catalog.titles()) {
        const QString id = QString::number(title.id);
        const QString initial = initialOf(title.titleRu);
        if (QString error = each(QStringLiteral("posters/%1.jpg").arg(id),
                                 [&] { return card({400, 600}, title.id, initial, title.titleRu); });
            !error.isEmpty())
            return error;
        if (QString error = each(QStringLiteral("banners/%1.jpg").arg(id),
                                 [&] { return card({1280, 540}, title.id + 11, initial, title.titleRu); });
            !error.isEmpty())
            return error;
    }
    // Previews are numbered 1 through kPreviewImages, the same range that Catalog's preview paths
    // point into.
    for (int k = 1; k <= Catalog::kPreviewImages; ++k)
        if (QString error = each(QStringLiteral("previews/%1.jpg").arg(k),
                                 [&] { return card({640, 360}, 100 + k, QString::number(k), QString()); });
            !error.isEmpty())
            return error;
    for (int k = 1; k <= catalog.portraitCount(); ++k) {
        // value() gives an empty item when the sample data has fewer names than portraits. In that
        // case initialOf falls back to "M".
        const QString name = catalog.seed()["character_names"].items().value(k - 1).string();
        if (QString error = each(QStringLiteral("characters/%1.png").arg(k),
                                 [&] { return card({256, 256}, 200 + k * 3, initialOf(name), QString()); });
            !error.isEmpty())
            return error;
    }
    // Avatars come from the sample data's users and are named by their ids.
    for (const JSONValue &user : catalog.seed()["users"].items()) {
        const QString name = user["username"].string();
        if (QString error = each(QStringLiteral("avatars/%1.png").arg(user["id"].integer()),
                                 [&] { return card({256, 256}, 300 + int(user["id"].integer()) * 5, initialOf(name), QString()); });
            !error.isEmpty())
            return error;
    }
    for (const JSONValue &item : catalog.news()) {
        const QString title = item["title"].string();
        if (QString error = each(QStringLiteral("news/%1.jpg").arg(item["id"].integer()),
                                 [&] { return card({800, 450}, 400 + int(item["id"].integer()) * 9, initialOf(title), title); });
            !error.isEmpty())
            return error;
    }
    return {};
}

} // namespace Artwork
