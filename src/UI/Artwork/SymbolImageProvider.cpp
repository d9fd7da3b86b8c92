#include "UI/Artwork/SymbolImageProvider.h"

#include <QColor>
#include <QHash>
#include <QPainter>
#include <QSvgRenderer>

namespace {

// The one table from symbol names to our drawings in symbols/.
const QHash<QString, QString> &symbolFiles()
{
    static const QHash<QString, QString> files = {
        {QStringLiteral("house.fill"), QStringLiteral("house")},
        {QStringLiteral("square.grid.2x2.fill"), QStringLiteral("grid")},
        {QStringLiteral("bubble.left.and.bubble.right.fill"), QStringLiteral("bubbles")},
        {QStringLiteral("heart.fill"), QStringLiteral("heart")},
        {QStringLiteral("person.crop.circle"), QStringLiteral("person-circle")},
        {QStringLiteral("xmark"), QStringLiteral("xmark")},
        {QStringLiteral("phone.fill"), QStringLiteral("phone")},
        {QStringLiteral("video.fill"), QStringLiteral("video")},
        {QStringLiteral("sparkles.tv"), QStringLiteral("sparkles-tv")},
        {QStringLiteral("photo.badge.exclamationmark"), QStringLiteral("photo-exclamation")},
        {QStringLiteral("star.fill"), QStringLiteral("star")},
        {QStringLiteral("wifi.exclamationmark"), QStringLiteral("wifi-exclamation")},
        {QStringLiteral("person"), QStringLiteral("person")},
        {QStringLiteral("at"), QStringLiteral("at")},
        {QStringLiteral("lock"), QStringLiteral("lock")},
        {QStringLiteral("lock.badge.checkmark"), QStringLiteral("lock-check")},
        {QStringLiteral("exclamationmark.circle"), QStringLiteral("exclamation-circle")},
        {QStringLiteral("arrow.right"), QStringLiteral("arrow-right")},
        {QStringLiteral("chevron.down"), QStringLiteral("chevron-down")},
        {QStringLiteral("gobackward.10"), QStringLiteral("gobackward-10")},
        {QStringLiteral("goforward.10"), QStringLiteral("goforward-10")},
        {QStringLiteral("forward.end.fill"), QStringLiteral("forward-end")},
        {QStringLiteral("arrow.down.circle"), QStringLiteral("arrow-down-circle")},
        {QStringLiteral("play.fill"), QStringLiteral("play")},
        {QStringLiteral("pause.fill"), QStringLiteral("pause")},
        // The anime page.
        {QStringLiteral("heart"), QStringLiteral("heart-outline")},
        {QStringLiteral("person.2.fill"), QStringLiteral("person-2")},
        {QStringLiteral("person.2"), QStringLiteral("person-2")},
        {QStringLiteral("square.and.arrow.up"), QStringLiteral("share")},
        {QStringLiteral("text.bubble"), QStringLiteral("text-bubble")},
        {QStringLiteral("clock"), QStringLiteral("clock")},
        {QStringLiteral("chevron.left"), QStringLiteral("chevron-left")},
        // The catalog.
        {QStringLiteral("line.3.horizontal.decrease"), QStringLiteral("filters")},
        {QStringLiteral("magnifyingglass"), QStringLiteral("magnifier")},
        // The library, the history and the downloads.
        {QStringLiteral("checkmark.circle.fill"), QStringLiteral("checkmark-circle-fill")},
        {QStringLiteral("play.circle"), QStringLiteral("play-circle")},
        // The home screen and the schedule.
        {QStringLiteral("bell.badge"), QStringLiteral("bell-badge")},
        {QStringLiteral("calendar"), QStringLiteral("calendar")},
        {QStringLiteral("chart.bar.fill"), QStringLiteral("chart-bar")},
        {QStringLiteral("play.circle.fill"), QStringLiteral("play-circle-fill")},
        {QStringLiteral("play.rectangle"), QStringLiteral("play-rectangle")},
        // Chats and friends.
        {QStringLiteral("square.and.pencil"), QStringLiteral("square-and-pencil")},
        {QStringLiteral("chevron.right"), QStringLiteral("chevron-right")},
        {QStringLiteral("bubble.left.and.bubble.right"), QStringLiteral("bubbles")},
        {QStringLiteral("bubble.left"), QStringLiteral("text-bubble")},
        {QStringLiteral("paperclip"), QStringLiteral("paperclip")},
        {QStringLiteral("plus"), QStringLiteral("plus")},
        {QStringLiteral("arrow.up"), QStringLiteral("arrow-up")},
        {QStringLiteral("xmark.circle"), QStringLiteral("xmark-circle")},
        {QStringLiteral("checkmark"), QStringLiteral("checkmark")},
        {QStringLiteral("person.badge.plus"), QStringLiteral("person-badge-plus")},
        {QStringLiteral("phone"), QStringLiteral("phone")},
        {QStringLiteral("video"), QStringLiteral("video")},
        // The watch-party room.
        {QStringLiteral("person.2.wave.2"), QStringLiteral("person-2-wave")},
        {QStringLiteral("pause.circle"), QStringLiteral("pause-circle")},
        {QStringLiteral("checkmark.circle"), QStringLiteral("checkmark-circle")},
        {QStringLiteral("list.number"), QStringLiteral("list-number")},
        {QStringLiteral("stop.circle"), QStringLiteral("stop-circle")},
        {QStringLiteral("mic.fill"), QStringLiteral("mic")},
        {QStringLiteral("mic.slash.fill"), QStringLiteral("mic-slash")},
        {QStringLiteral("speaker.fill"), QStringLiteral("speaker")},
        {QStringLiteral("speaker.wave.3.fill"), QStringLiteral("speaker-wave")},
        {QStringLiteral("video.slash.fill"), QStringLiteral("video-slash")},
        {QStringLiteral("phone.down.fill"), QStringLiteral("phone-down")},
        // The profile, its editing and the connection checks.
        {QStringLiteral("pencil"), QStringLiteral("pencil")},
        {QStringLiteral("bell"), QStringLiteral("bell")},
        {QStringLiteral("medal.fill"), QStringLiteral("medal")},
        {QStringLiteral("network"), QStringLiteral("network")},
        {QStringLiteral("play.rectangle.on.rectangle"), QStringLiteral("play-rectangle")},
        {QStringLiteral("exclamationmark.circle.fill"), QStringLiteral("exclamation-circle-fill")},
        {QStringLiteral("clock.arrow.circlepath"), QStringLiteral("clock-arrow")},
        // Clubs, comments and notifications.
        {QStringLiteral("sparkles"), QStringLiteral("sparkles")},
        {QStringLiteral("trash"), QStringLiteral("trash")},
        {QStringLiteral("arrowshape.turn.up.left"), QStringLiteral("reply")},
        // The file picker.
        {QStringLiteral("folder.fill"), QStringLiteral("folder")},
        {QStringLiteral("doc"), QStringLiteral("doc")},
    };
    return files;
}

} // namespace

SymbolImageProvider::SymbolImageProvider() : QQuickImageProvider(QQuickImageProvider::Image) {}

QString SymbolImageProvider::resourceFor(const QString &symbol)
{
    const QString file = symbolFiles().value(symbol);
    return file.isEmpty() ? QString() : QStringLiteral(":/Mivora/UI/symbols/%1.svg").arg(file);
}

QImage SymbolImageProvider::requestImage(const QString &id, QSize *size, const QSize &requestedSize)
{
    const qsizetype slash = id.lastIndexOf(QLatin1Char('/'));
    const QString name = slash < 0 ? id : id.left(slash);
    const QColor color = slash < 0 ? QColor(Qt::black) : QColor(QLatin1Char('#') + id.mid(slash + 1));

    const QSize target(requestedSize.width() > 0 ? requestedSize.width() : 48,
                       requestedSize.height() > 0 ? requestedSize.height() : 48);
    if (size)
        *size = target;

    QImage image(target, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    const QString resource = resourceFor(name);
    if (resource.isEmpty())
        return image;

    QSvgRenderer renderer(resource);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    renderer.render(&painter);
    // Keep the drawing's coverage, take the colour.
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(image.rect(), color.isValid() ? color : QColor(Qt::black));
    return image;
}
