/*
 * Draws named symbols for QML as tinted images: a name is looked up in a fixed table of SVG
 * drawings, drawn at the asked size, and then recoloured pixel by pixel. requestImage splits an id
 * into a name and a colour and picks the size, draw renders and tints, and resourceFor turns a
 * name into a resource path for both. A name with no drawing still gives an image of the asked
 * size, fully transparent.
 */
#include "UI/Artwork/SymbolImageProvider.h"

#include <QColor>
#include <QHash>
#include <QPainter>
#include <QSvgRenderer>

#include <algorithm>

namespace {

// The one table from symbol names to our drawings in symbols/, a folder per kind: navigation,
// playback, people and status.
const QHash<QString, QString> &symbolFiles()
{
    // Built once, on first call; several names share one drawing (both "person.2.fill" and
    // "person.2" give people/person-2), and a name absent here has no drawing at all.
    static const QHash<QString, QString> files = {
        {QStringLiteral("house.fill"), QStringLiteral("navigation/house")},
        {QStringLiteral("square.grid.2x2.fill"), QStringLiteral("navigation/grid")},
        {QStringLiteral("bubble.left.and.bubble.right.fill"), QStringLiteral("navigation/bubbles")},
        {QStringLiteral("heart.fill"), QStringLiteral("navigation/heart")},
        {QStringLiteral("person.crop.circle"), QStringLiteral("navigation/person-circle")},
        {QStringLiteral("xmark"), QStringLiteral("navigation/xmark")},
        {QStringLiteral("phone.fill"), QStringLiteral("people/phone")},
        {QStringLiteral("video.fill"), QStringLiteral("playback/video")},
        {QStringLiteral("sparkles.tv"), QStringLiteral("playback/sparkles-tv")},
        {QStringLiteral("photo.badge.exclamationmark"), QStringLiteral("status/photo-exclamation")},
        {QStringLiteral("star.fill"), QStringLiteral("status/star")},
        {QStringLiteral("wifi.exclamationmark"), QStringLiteral("status/wifi-exclamation")},
        {QStringLiteral("person"), QStringLiteral("people/person")},
        {QStringLiteral("at"), QStringLiteral("people/at")},
        {QStringLiteral("lock"), QStringLiteral("people/lock")},
        {QStringLiteral("lock.badge.checkmark"), QStringLiteral("people/lock-check")},
        {QStringLiteral("exclamationmark.circle"), QStringLiteral("status/exclamation-circle")},
        {QStringLiteral("arrow.right"), QStringLiteral("navigation/arrow-right")},
        {QStringLiteral("chevron.down"), QStringLiteral("navigation/chevron-down")},
        {QStringLiteral("gobackward.10"), QStringLiteral("playback/gobackward-10")},
        {QStringLiteral("goforward.10"), QStringLiteral("playback/goforward-10")},
        {QStringLiteral("forward.end.fill"), QStringLiteral("playback/forward-end")},
        {QStringLiteral("arrow.down.circle"), QStringLiteral("playback/arrow-down-circle")},
        {QStringLiteral("play.fill"), QStringLiteral("playback/play")},
        {QStringLiteral("pause.fill"), QStringLiteral("playback/pause")},
        // The anime page.
        {QStringLiteral("heart"), QStringLiteral("status/heart-outline")},
        {QStringLiteral("person.2.fill"), QStringLiteral("people/person-2")},
        {QStringLiteral("person.2"), QStringLiteral("people/person-2")},
        {QStringLiteral("square.and.arrow.up"), QStringLiteral("people/share")},
        {QStringLiteral("text.bubble"), QStringLiteral("people/text-bubble")},
        {QStringLiteral("clock"), QStringLiteral("status/clock")},
        {QStringLiteral("chevron.left"), QStringLiteral("navigation/chevron-left")},
        // The catalog.
        {QStringLiteral("line.3.horizontal.decrease"), QStringLiteral("navigation/filters")},
        {QStringLiteral("magnifyingglass"), QStringLiteral("navigation/magnifier")},
        // The library, the history and the downloads.
        {QStringLiteral("checkmark.circle.fill"), QStringLiteral("status/checkmark-circle-fill")},
        {QStringLiteral("play.circle"), QStringLiteral("playback/play-circle")},
        // The home screen and the schedule.
        {QStringLiteral("bell.badge"), QStringLiteral("status/bell-badge")},
        {QStringLiteral("calendar"), QStringLiteral("status/calendar")},
        {QStringLiteral("chart.bar.fill"), QStringLiteral("status/chart-bar")},
        {QStringLiteral("play.circle.fill"), QStringLiteral("playback/play-circle-fill")},
        {QStringLiteral("play.rectangle"), QStringLiteral("playback/play-rectangle")},
        // Chats and friends.
        {QStringLiteral("square.and.pencil"), QStringLiteral("people/square-and-pencil")},
        {QStringLiteral("chevron.right"), QStringLiteral("navigation/chevron-right")},
        {QStringLiteral("bubble.left.and.bubble.right"), QStringLiteral("navigation/bubbles")},
        {QStringLiteral("bubble.left"), QStringLiteral("people/text-bubble")},
        {QStringLiteral("paperclip"), QStringLiteral("people/paperclip")},
        {QStringLiteral("plus"), QStringLiteral("status/plus")},
        {QStringLiteral("arrow.up"), QStringLiteral("navigation/arrow-up")},
        {QStringLiteral("xmark.circle"), QStringLiteral("navigation/xmark-circle")},
        {QStringLiteral("checkmark"), QStringLiteral("status/checkmark")},
        {QStringLiteral("person.badge.plus"), QStringLiteral("people/person-badge-plus")},
        {QStringLiteral("phone"), QStringLiteral("people/phone")},
        {QStringLiteral("video"), QStringLiteral("playback/video")},
        // The watch-party room.
        {QStringLiteral("person.2.wave.2"), QStringLiteral("people/person-2-wave")},
        {QStringLiteral("pause.circle"), QStringLiteral("playback/pause-circle")},
        {QStringLiteral("checkmark.circle"), QStringLiteral("status/checkmark-circle")},
        {QStringLiteral("list.number"), QStringLiteral("playback/list-number")},
        {QStringLiteral("stop.circle"), QStringLiteral("playback/stop-circle")},
        {QStringLiteral("mic.fill"), QStringLiteral("people/mic")},
        {QStringLiteral("mic.slash.fill"), QStringLiteral("people/mic-slash")},
        {QStringLiteral("speaker.fill"), QStringLiteral("playback/speaker")},
        {QStringLiteral("speaker.wave.3.fill"), QStringLiteral("playback/speaker-wave")},
        {QStringLiteral("video.slash.fill"), QStringLiteral("playback/video-slash")},
        {QStringLiteral("phone.down.fill"), QStringLiteral("people/phone-down")},
        // The profile, its editing and the connection checks.
        {QStringLiteral("pencil"), QStringLiteral("status/pencil")},
        {QStringLiteral("bell"), QStringLiteral("status/bell")},
        {QStringLiteral("medal.fill"), QStringLiteral("people/medal")},
        {QStringLiteral("network"), QStringLiteral("status/network")},
        {QStringLiteral("play.rectangle.on.rectangle"), QStringLiteral("playback/play-rectangle")},
        {QStringLiteral("exclamationmark.circle.fill"),
         QStringLiteral("status/exclamation-circle-fill")},
        {QStringLiteral("clock.arrow.circlepath"), QStringLiteral("status/clock-arrow")},
        // Clubs, comments and notifications.
        {QStringLiteral("sparkles"), QStringLiteral("status/sparkles")},
        {QStringLiteral("trash"), QStringLiteral("status/trash")},
        {QStringLiteral("arrowshape.turn.up.left"), QStringLiteral("people/reply")},
        // The file picker.
        {QStringLiteral("folder.fill"), QStringLiteral("navigation/folder")},
        {QStringLiteral("doc"), QStringLiteral("navigation/doc")},
    };
    return files;
}

} // namespace

// As an Image provider, the QML engine asks requestImage for a QImage on each request.
SymbolImageProvider::SymbolImageProvider() : QQuickImageProvider(QQuickImageProvider::Image) {}

QString SymbolImageProvider::resourceFor(const QString &symbol)
{
    // value() gives an empty string for an unknown name, which callers take as "no drawing".
    const QString file = symbolFiles().value(symbol);
    // For example "play.fill" gives ":/Mivora/UI/symbols/playback/play.svg"; an unknown name gives
    // an empty string, not a path.
    return file.isEmpty() ? QString() : QStringLiteral(":/Mivora/UI/symbols/%1.svg").arg(file);
}

QImage SymbolImageProvider::requestImage(const QString &id, QSize *size, const QSize &requestedSize)
{
    // The colour follows the last slash: "heart.fill/ff0000" gives the name "heart.fill" and the
    // colour "#ff0000"; an id with no slash is all name, tinted black.
    const qsizetype slash = id.lastIndexOf(QLatin1Char('/'));
    const QString name = slash < 0 ? id : id.left(slash);
    // The '#' is added here, so ids carry the hex digits bare; text QColor cannot read yields an
    // invalid colour, which draw turns into black.
    const QColor color = slash < 0 ? QColor(Qt::black) : QColor(QLatin1Char('#') + id.mid(slash + 1));

    // Each side falls back to 48 on its own: a request of 0x24 gives 48x24, and the drawing is
    // spread over that whole image.
    const QSize target(requestedSize.width() > 0 ? requestedSize.width() : 48,
                       requestedSize.height() > 0 ? requestedSize.height() : 48);
    // The engine may pass no size; when it does, it learns the size actually made.
    if (size)
        *size = target;

    return draw(name, color, target);
}

QImage SymbolImageProvider::draw(const QString &name, const QColor &color, QSize size)
{
    // Premultiplied on purpose: the tinting loop reads and writes each channel as already
    // multiplied by alpha.
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    // A new QImage's pixels are not set, so this is needed both under the drawing and for the
    // blank image of an unknown name.
    image.fill(Qt::transparent);
    const QString resource = resourceFor(name);
    if (resource.isEmpty())
        return image;

    QSvgRenderer renderer(resource);
    {
        // The painter lives in its own block so it has finished with the image before the loop
        // rewrites its pixels.
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        renderer.render(&painter);
    }
    // Two tones: what the drawing paints black takes the tint, what it paints white over that (the
    // mark inside a badge or a filled circle) is cut out, so it shows what lies behind the symbol
    // and stays as legible as the symbol itself. Grey edges between the two blend in proportion.
    const QColor tint = color.isValid() ? color : QColor(Qt::black);
    const QRgb tinted = tint.rgba();
    const uint tintAlpha = qAlpha(tinted);
    for (int y = 0; y < image.height(); ++y) {
        // Every pixel of this format is one 32-bit value, so a scan line can be read as QRgb.
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            const QRgb pixel = line[x];
            const uint alpha = qAlpha(pixel);
            // Untouched pixels stay transparent, and skipping them keeps the division by alpha
            // below from dividing by zero.
            if (alpha == 0)
                continue;
            // The share of white in the drawing's colour (premultiplied: red is at most alpha).
            const uint white = std::min<uint>(255, (qRed(pixel) * 255 + alpha / 2) / alpha);
            // Only the red channel is read; the dark share of the alpha becomes the tint's
            // coverage: opaque black (red 0) gives 255, opaque white (red 255) gives 0 and is cut
            // out, opaque mid grey (red 128) gives white 128 and cover 127.
            const uint cover = alpha * (255 - white) / 255;
            // The tint's own alpha scales the coverage, rounded: cover 255 under a tint of alpha
            // 128 gives (255*128+127)/255 = 128.
            const uint out = (cover * tintAlpha + 127) / 255;
            // Each channel is scaled by out to stay premultiplied, never above the alpha: a tint
            // of ff0000 at out 128 gives the pixel (128, 0, 0, 128).
            line[x] = qRgba(qRed(tinted) * out / 255, qGreen(tinted) * out / 255, qBlue(tinted) * out / 255, out);
        }
    }
    // Pixels the drawing left transparent stay so, and any it painted take the tint alone: none of
    // the drawing's own colour remains.
    return image;
}
