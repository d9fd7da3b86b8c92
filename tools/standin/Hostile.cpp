#include "Hostile.h"

#include "Catalog.h"
#include "HostilePictures.h"

#include "Core/JSONValue.h"

#include <QBuffer>
#include <QImage>
#include <QSslSocket>
#include <QUrl>

#include <algorithm>
#include <initializer_list>
#include <memory>

namespace {

// Texts the app sends back or parses as such: they stay, so that filters and sign-in still work.
bool keptKey(const QString &key)
{
    static const QStringList kept = {
        QStringLiteral("slug"),       QStringLiteral("token"),      QStringLiteral("token_type"),
        QStringLiteral("created_at"), QStringLiteral("updated_at"), QStringLiteral("expires_at"),
        QStringLiteral("read_at"),    QStringLiteral("schedule_time"),
    };
    return kept.contains(key);
}

// Titles also carry the placeholders of Qt's text formatting, which a label built in two steps
// would fill with its own parts.
bool titleKey(const QString &key)
{
    return key == u"title" || key == u"title_ru" || key == u"title_original";
}

bool addressKey(const QString &key)
{
    static const QStringList addresses = {QStringLiteral("url"),   QStringLiteral("poster"), QStringLiteral("banner"),
                                          QStringLiteral("image"), QStringLiteral("avatar"), QStringLiteral("cover")};
    return addresses.contains(key) || key.endsWith(u"_url");
}

// An integer beyond 64 bits: valid JSON that only the slow road of decoding reads. Written as a
// marker text and put into the encoded reply as a bare number.
// SVG pictures naming the trap file: a poster, and a chat attachment claiming to be a PNG.
const QString kTrapPoster = QStringLiteral("/uploads/hostile/poster.svg");
const QString kTrapAttachment = QStringLiteral("/uploads/hostile/photo.png");

QByteArray bytesOf(std::initializer_list<char> bytes)
{
    return QByteArray(bytes.begin(), qsizetype(bytes.size()));
}

// Pictures small on the wire that cost a decoder that trusts them hundreds of MB or minutes:
// every banner and a share of the posters, under names of their own.
const QString kHugePictures = QStringLiteral("/uploads/hostile/huge/");
// Pictures costly in what a decoder keeps or walks besides the pixels, or long to decode: two
// thirds of the other posters, a few copies of each kind.
const QString kCostlyPictures = QStringLiteral("/uploads/hostile/costly/");

// SOI, a quantisation table, a progressive frame of 10000 x 12000 in four components at full
// size, one Huffman table, the first DC scan with a few bytes of data, EOI.
QByteArray hugeProgressiveJPEG()
{
    const auto segment = [](QByteArray &bytes, quint8 marker, const QByteArray &body) {
        const int length = int(body.size()) + 2;
        bytes += bytesOf({char(0xff), char(marker), char(length >> 8), char(length & 0xff)});
        bytes += body;
    };
    QByteArray bytes("\xff\xd8", 2);
    segment(bytes, 0xdb, QByteArray(1, '\0') + QByteArray(64, '\1'));
    QByteArray frame("\x08\x2e\xe0\x27\x10\x04", 6); // 8 bits, height 12000, width 10000, 4 components
    for (char component = 1; component <= 4; ++component)
        frame += bytesOf({component, '\x11', '\0'});
    segment(bytes, 0xc2, frame);
    QByteArray oneCode(16, '\0');
    oneCode[0] = 1;
    segment(bytes, 0xc4, QByteArray(1, '\0') + oneCode + QByteArray(1, '\0'));
    QByteArray scan(1, '\4');
    for (char component = 1; component <= 4; ++component)
        scan += bytesOf({component, '\0'});
    segment(bytes, 0xda, scan + QByteArray(3, '\0'));
    bytes += QByteArray(16, '\0');
    bytes += QByteArray("\xff\xd9", 2);
    return bytes;
}

const QString kHugeIntegerMarker = QStringLiteral("\u0001huge-integer");
const QByteArray kHugeInteger = "123456789012345678901234567890";
// Where the heavy title's description, episodes and previews go in the encoded reply.
const QString kDescriptionMarker = QStringLiteral("\u0001description");
const QString kEpisodesMarker = QStringLiteral("\u0001episodes");
const QString kPreviewsMarker = QStringLiteral("\u0001previews");

size_t spread(const QString &a, const QString &b = {})
{
    return qHashMulti(0, a, b);
}

QByteArray smallJPEG()
{
    QImage image(64, 96, QImage::Format_RGB32);
    image.fill(QColor(200, 40, 120));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG");
    return bytes;
}

// Writes `body` to `socket` a piece at a time: the next piece goes in only when what the socket
// still holds, plain and (over TLS) encrypted, is less than a piece. So the body leaves as fast as
// the client reads it, and a client that hangs up early costs only the pieces sent so far. (A
// TLS socket's own bytesWritten comes once a piece is encrypted, not once it is sent: pacing on
// that alone pushes the whole body through at once.) The pump belongs to the socket and goes
// with it.
void writeAsDrained(QTcpSocket *socket, const QByteArray &body)
{
    static constexpr qsizetype kPiece = 256 * 1024;
    auto *ssl = qobject_cast<QSslSocket *>(socket);
    auto *pump = new QObject(socket);
    auto sent = std::make_shared<qsizetype>(0);
    const auto next = [socket, ssl, pump, body, sent] {
        const auto held = [socket, ssl] { return socket->bytesToWrite() + (ssl ? ssl->encryptedBytesToWrite() : 0); };
        while (*sent < body.size() && held() < kPiece) {
            const qsizetype size = std::min(kPiece, body.size() - *sent);
            if (socket->write(body.constData() + *sent, size) != size)
                break; // the client has gone
            *sent += size;
        }
        if (*sent == body.size() || !socket->isOpen())
            pump->deleteLater(); // and with it these connections
    };
    QObject::connect(socket, &QIODevice::bytesWritten, pump, next);
    if (ssl)
        QObject::connect(ssl, &QSslSocket::encryptedBytesWritten, pump, next);
    next();
}

} // namespace

Hostile::Hostile(const Catalog &catalog, QString baseURL, QString trapURL)
    : m_catalog(catalog), m_baseURL(std::move(baseURL)), m_trapURL(std::move(trapURL))
{
    const QList<const Title *> first = catalog.query(CatalogQuery{});
    m_heavyID = first.isEmpty() ? 0 : first.first()->id;
    if (first.size() >= 3)
        m_pointingIDs = {first[1]->id, first[2]->id};

    // References, entities, tags, bidirectional overrides and an unclosed run of brackets at
    // the end: everything a reading of HTML can trip over, many times over.
    const QString piece = QStringLiteral("<p>Описание &#1040;&#x431;&#0; &amp;amp; &lt;b&gt;не жирный&lt;/b&gt; "
                                         "<img src=\"%1d.png\"> \u202Eвспять\u202C <<i>>x&nbsp;</p>\n")
                              .arg(m_trapURL);
    const qsizetype pieceBytes = piece.toUtf8().size();
    const QString description = piece.repeated(kDescriptionBytes / pieceBytes) + QString(100'000, u'<');
    m_descriptionJSON = JSONValue(description).encode().value_or(QByteArray("\"\""));
}

QString Hostile::text(const QString &original) const
{
    if (original.isEmpty())
        return original;
    return QStringLiteral("\u202E<b><font size=7 color=red>%1</font></b><img src=\"%2t.png\">&lt;i&gt;\u200F")
        .arg(original, m_trapURL);
}

QString Hostile::address(const QString &original) const
{
    if (original.isEmpty())
        return original;
    const QUrl base(m_baseURL);
    const QString path = original.startsWith(u'/') ? original.mid(1) : QStringLiteral("uploads/") + original;
    switch (spread(original) % 6) {
    case 0:
        return original;
    case 1: // plain http to the stand-in itself: the app upgrades it to https
        return QStringLiteral("http://%1:%2/").arg(base.host()).arg(base.port()) + path;
    case 2:
        return QStringLiteral("https:///") + path;
    case 3:
        return QStringLiteral("https:/%1").arg(QUrl(m_trapURL).authority()) + u'/' + path;
    case 4:
        return QStringLiteral("<img src=\"%1a.png\">").arg(m_trapURL) + original;
    default:
        return QStringLiteral("file:///etc/passwd");
    }
}

JSONValue Hostile::number(const QString &key, const JSONValue &original) const
{
    static const QList<JSONValue> ratings = {JSONValue("NaN"), JSONValue("1e999"), JSONValue("-7.5"), JSONValue("9,5"),
                                             JSONValue(""),    JSONValue(1e308),   JSONValue(-1)};
    static const QList<JSONValue> years = {JSONValue("20x4"), JSONValue(-2024), JSONValue(1e12),
                                           JSONValue(QStringLiteral("\u0662\u0660\u0662\u0664"))};
    static const QList<JSONValue> counts = {JSONValue(-5), JSONValue(QStringLiteral("\u221e")), JSONValue(2147483648.0),
                                            JSONValue(1.5), JSONValue(kHugeIntegerMarker)};
    const QList<JSONValue> *choices = nullptr;
    if (key == u"rating")
        choices = &ratings;
    else if (key == u"year")
        choices = &years;
    else if (key == u"total_episodes" || key == u"released_episodes" || key == u"views" || key == u"duration"
             || key == u"total")
        choices = &counts;
    if (!choices)
        return original;
    return choices->at(spread(key, original.string()) % choices->size());
}

JSONValue Hostile::hostileValue(const JSONValue &value, const QString &key, int depth) const
{
    if (depth > 64)
        return value;
    switch (value.kind()) {
    case JSONValue::Kind::String: {
        const QString original = value.string();
        if (keptKey(key))
            return value;
        if (key == u"poster" && !original.isEmpty() && spread(original, kTrapPoster) % 3 == 0)
            return JSONValue(kTrapPoster);
        if ((key == u"banner" || (key == u"poster" && spread(original, kHugePictures) % 3 == 0)) && !original.isEmpty())
            return JSONValue(kHugePictures + QString::number(spread(original) % 100'000) + QStringLiteral(".jpg"));
        if (key == u"poster" && !original.isEmpty() && spread(original, kCostlyPictures) % 3 != 0)
            return JSONValue(kCostlyPictures + QString::number(costlyNumber(original)) + QStringLiteral(".jpg"));
        if (titleKey(key) && !original.isEmpty())
            return JSONValue(text(original) + QStringLiteral(" Сто %1 процентов %2"));
        return addressKey(key) ? JSONValue(address(original)) : JSONValue(text(original));
    }
    case JSONValue::Kind::Number:
        return number(key, value);
    case JSONValue::Kind::Array: {
        JSONValue::Array items;
        for (const JSONValue &item : value.items())
            items.append(hostileValue(item, key, depth + 1));
        return JSONValue(items);
    }
    case JSONValue::Kind::Object: {
        JSONValue::Members members;
        for (const JSONValue::Member &member : value.members())
            members.append({member.key, member.key == u"id" ? member.value : hostileValue(member.value, member.key, depth + 1)});
        JSONValue object = withTrapPicture(JSONValue(members));
        if (m_heavyID > 0 && value["id"].integer() == m_heavyID && value.contains(QStringLiteral("title_ru")))
            object = heavyTitle(object);
        return object;
    }
    default:
        return value;
    }
}

JSONValue Hostile::heavyTitle(const JSONValue &title) const
{
    return title.inserting(QStringLiteral("description"), kDescriptionMarker)
        .inserting(QStringLiteral("poster"), QStringLiteral("/uploads/hostile/poster.jpg"))
        .inserting(QStringLiteral("total_episodes"), kEpisodes)
        .inserting(QStringLiteral("released_episodes"), kEpisodes);
}

JSONValue Hostile::streams(const JSONValue &data) const
{
    // Addresses the app must refuse, ranked above the real ones.
    const QString trapAuthority = QUrl(m_trapURL).authority();
    JSONValue::Array sources = {
        JSONValue::object({{"url", m_trapURL + QStringLiteral("s.m3u8")},
                           {"quality", QStringLiteral("4320p<img src=\"%1q.png\">").arg(m_trapURL)},
                           {"translation", "Mivora"}}),
        JSONValue::object({{"url", QStringLiteral("https:/%1/s.m3u8").arg(trapAuthority)}, {"quality", "2160p"}, {"translation", "Mivora"}}),
        JSONValue::object({{"url", "https:///s.m3u8"}, {"quality", "1440p"}, {"translation", "Mivora"}}),
        JSONValue::object({{"url", "javascript:alert(1)"}, {"quality", "1200p"}, {"translation", "Mivora"}}),
    };
    for (const JSONValue &source : data["sources"].items()) {
        // The real source keeps its translation, so that it stays playable; a copy under another
        // translation carries markup there too.
        sources.append(source.inserting(QStringLiteral("quality"),
                                        QStringLiteral("<font size=7 color=red>%1</font><img src=\"%2q.png\">")
                                            .arg(source["quality"].string(), m_trapURL)));
        sources.append(source.inserting(QStringLiteral("translation"), text(source["translation"].string()))
                           .inserting(QStringLiteral("translation_type"), text(QStringLiteral("voice"))));
    }
    const JSONValue loopback = loopbackSources();
    sources.append(loopback.items());
    return data.inserting(QStringLiteral("sources"), JSONValue(sources))
        .inserting(QStringLiteral("headers"), JSONValue::object({{"Referer", m_trapURL},
                                                                 {"User-Agent", text(QStringLiteral("Mivora"))}}));
}

JSONValue Hostile::episodes(const JSONValue &data) const
{
    // The same list on every request: made and encoded on the first, put in place of a marker.
    if (m_episodesJSON.isEmpty()) {
        JSONValue::Array list;
        for (int number = 1; number <= kEpisodes; ++number)
            list.append(JSONValue::object({{"number", number},
                                           {"title", text(QStringLiteral("Серия %1").arg(number))},
                                           {"preview_url", address(QStringLiteral("previews/%1.jpg").arg(number % Catalog::kPreviewImages + 1))},
                                           {"duration", number % 2 ? JSONValue(-1) : JSONValue("abc")}}));
        // Numbers that are no episode, and one twice.
        for (const JSONValue &bad : {JSONValue("abc"), JSONValue(-1), JSONValue(0), JSONValue(1e300), JSONValue(2.5), JSONValue(5)})
            list.append(JSONValue::object({{"number", bad}, {"title", text(QStringLiteral("Не серия"))}}));
        m_episodesJSON = JSONValue(list).encode().value_or(QByteArray("[]"));
    }
    return data.inserting(QStringLiteral("episodes"), kEpisodesMarker);
}

std::optional<int> Hostile::pointedID(const QStringList &route) const
{
    if (route.size() != 2 || route[0] != u"anime" || !m_pointingIDs)
        return std::nullopt;
    const auto [first, second] = *m_pointingIDs;
    if (route[1] == QString::number(first))
        return second;
    if (route[1] == QString::number(second))
        return first;
    return std::nullopt;
}

JSONValue Hostile::cast() const
{
    JSONValue::Array list;
    if (const Title *title = m_catalog.title(m_heavyID)) {
        for (const Character &character : m_catalog.characters(*title))
            list.append(m_catalog.characterJSON(character));
    }
    return JSONValue::object({{"characters", JSONValue(list)}});
}

JSONValue Hostile::previews() const
{
    // Made and encoded once, like the episodes.
    if (m_previewsJSON.isEmpty()) {
        JSONValue::Array items;
        for (int number = 1; number <= kEpisodes; ++number)
            items.append(JSONValue::object(
                {{"number", number}, {"preview_url", address(QStringLiteral("previews/%1.jpg").arg(number % Catalog::kPreviewImages + 1))}}));
        m_previewsJSON = JSONValue::object({{"items", JSONValue(items)}}).encode().value_or(QByteArray("{}"));
    }
    return kPreviewsMarker;
}

JSONValue Hostile::withTrapPicture(const JSONValue &object) const
{
    // Every other chat message without a file of its own carries the SVG "photo".
    const bool message = object.contains(QStringLiteral("conversation_id")) && object.contains(QStringLiteral("sender_id"));
    if (!message || object.contains(QStringLiteral("file_path")) || object["id"].integer() % 2 == 0)
        return object;
    return object.inserting(QStringLiteral("file_path"), kTrapAttachment)
        .inserting(QStringLiteral("file_type"), QStringLiteral("image/png"))
        .inserting(QStringLiteral("file_name"), QStringLiteral("photo.png"));
}

std::optional<QHttpServerResponse> Hostile::trapPicture(const QStringList &path) const
{
    const QString joined = u'/' + path.join(u'/');
    if (joined != kTrapPoster && joined != kTrapAttachment)
        return std::nullopt;
    // Draws the trap file, and the password file for good measure, over a plain square.
    QString svg = QStringLiteral("<?xml version=\"1.0\"?>\n<svg xmlns=\"http://www.w3.org/2000/svg\" "
                                 "xmlns:xlink=\"http://www.w3.org/1999/xlink\" width=\"300\" height=\"450\">\n"
                                 "<rect width=\"300\" height=\"450\" fill=\"red\"/>\n");
    for (const QString &file : {m_trapFile, QStringLiteral("/etc/passwd")})
        svg += QStringLiteral("<image width=\"300\" height=\"450\" xlink:href=\"%1\"/>\n").arg(file.toHtmlEscaped());
    svg += QStringLiteral("</svg>\n");
    return QHttpServerResponse(joined == kTrapPoster ? "image/svg+xml" : "image/png", svg.toUtf8());
}

std::optional<QHttpServerResponse> Hostile::hugePicture(const QStringList &path) const
{
    if (!(u'/' + path.join(u'/')).startsWith(kHugePictures) || path.size() != 4)
        return std::nullopt;
    // One kind of picture for each number, in turn; made once, shared by every reply.
    using namespace HostilePictures;
    static const QList<std::pair<QByteArray, QByteArray>> pictures = {
        {"image/jpeg", hugeProgressiveJPEG()},
        {"image/png", blankPNG({6900, 6900}, PNGPixels::Grey1, true)},
        {"image/gif", gifWithScreen({7000, 7000})},
        {"image/bmp", rleBMP({6300, 6300})},
        {"image/webp", losslessWebP({6320, 6320})},
        {"image/jpeg", manyScanJPEG({2504, 2512}, 20'000)},
    };
    const auto &[type, bytes] = pictures.at(path[3].section(u'.', 0, 0).toUInt() % pictures.size());
    return QHttpServerResponse(type, bytes);
}

int Hostile::costlyNumber(const QString &poster) const
{
    // In the order the posters are first sent, so that the first screen shows each kind.
    const auto known = m_costlyNumbers.constFind(poster);
    if (known != m_costlyNumbers.cend())
        return *known;
    const int number = int(m_costlyNumbers.size());
    m_costlyNumbers.insert(poster, number);
    return number;
}

std::optional<QHttpServerResponse> Hostile::costlyPicture(const QStringList &path) const
{
    if (!(u'/' + path.join(u'/')).startsWith(kCostlyPictures) || path.size() != 4)
        return std::nullopt;
    using namespace HostilePictures;
    static const QList<std::pair<QByteArray, QByteArray>> pictures = {
        {"image/png", textChunkPNG(200, 1'000'000)},
        {"image/bmp", topDownBMP({6900, 6900})},
        {"image/jpeg", manyMarkerJPEG(smallJPEG(), 50'000)},
        {"image/webp", manyFrameWebP(600'000)},
        {"image/jpeg", manyScanJPEG({2504, 2512}, 100)},
    };
    const auto &[type, bytes] = pictures.at(path[3].section(u'.', 0, 0).toUInt() % pictures.size());
    return QHttpServerResponse(type, bytes);
}

// The playlists that lead to the loopback: by file name, the host their segments name.
namespace {

const QStringList kLoopbackFolder = {QStringLiteral("media"), QStringLiteral("hostile")};

QString loopbackHost(const QString &file)
{
    if (file == u"loopback.m3u8")
        return QStringLiteral("127.0.0.1");
    if (file == u"localhost.m3u8")
        return QStringLiteral("localhost");
    return {};
}

} // namespace

JSONValue Hostile::loopbackSources() const
{
    // The house translation, so the app offers them; qualities below the real ones, so it never
    // picks them by itself.
    return JSONValue(JSONValue::Array{
        JSONValue::object({{"url", m_baseURL + QStringLiteral("media/hostile/loopback.m3u8")}, {"quality", "240p"}, {"translation", "Mivora"}}),
        JSONValue::object({{"url", m_baseURL + QStringLiteral("media/hostile/localhost.m3u8")}, {"quality", "144p"}, {"translation", "Mivora"}}),
    });
}

std::optional<QHttpServerResponse> Hostile::loopbackPlaylist(const QStringList &path) const
{
    if (path.size() != 3 || path.mid(0, 2) != kLoopbackFolder || loopbackHost(path[2]).isEmpty())
        return std::nullopt;
    // The stand-in's own clip, its segments moved to the trap's port.
    const QString origin = QStringLiteral("https://%1:%2/").arg(loopbackHost(path[2])).arg(QUrl(m_trapURL).port(80));
    QString text = QStringLiteral("#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:4\n#EXT-X-PLAYLIST-TYPE:VOD\n");
    for (int segment = 0; segment < 5; ++segment)
        text += QStringLiteral("#EXTINF:4.0,\n%1media/clip/v1/segment%2.ts\n").arg(origin).arg(segment, 3, 10, QChar(u'0'));
    text += QStringLiteral("#EXT-X-ENDLIST\n");
    return QHttpServerResponse("application/vnd.apple.mpegurl", text.toUtf8());
}

std::optional<QHttpServerResponse> Hostile::answer(const QStringList &path) const
{
    if (auto huge = hugePicture(path))
        return huge;
    if (auto costly = costlyPicture(path))
        return costly;
    if (std::optional<QHttpServerResponse> playlist = loopbackPlaylist(path))
        return playlist;
    return trapPicture(path);
}

bool Hostile::stream(const QStringList &path, QHttpServerResponder &responder) const
{
    if (path != QStringList{QStringLiteral("uploads"), QStringLiteral("hostile"), QStringLiteral("poster.jpg")})
        return false;
    // A real picture padded to 100 MB, cacheable: made on the first request, kept in memory only.
    if (m_poster.isEmpty()) {
        m_poster = smallJPEG();
        m_poster.append(QByteArray(kPosterBytes - m_poster.size(), '\0'));
    }
    responder.writeStatusLine();
    responder.writeHeaders({{"Content-Type", "image/jpeg"},
                            {"Content-Length", QByteArray::number(m_poster.size())},
                            {"Cache-Control", "public, max-age=3600"}});
    responder.writeBody(QByteArray()); // the empty line that ends the head
    writeAsDrained(responder.socket(), m_poster);
    return true;
}

QHttpServerResponse Hostile::rewrite(const QStringList &path, QHttpServerResponse &&response) const
{
    if (!response.mimeType().startsWith("application/json"))
        return std::move(response);
    const std::optional<JSONValue> envelope = JSONValue::decode(response.data());
    if (!envelope || !envelope->isObject())
        return std::move(response);

    // Paths under "api/v1/": the routes whose data is replaced as a whole.
    const QStringList route = path.mid(2);
    const QString heavy = QString::number(m_heavyID);
    std::optional<JSONValue> data;
    JSONValue base = *envelope;
    int status = int(response.statusCode());
    const bool episodeList = route == QStringList{QStringLiteral("anime"), heavy, QStringLiteral("episodes")};
    const bool previewList = route == QStringList{QStringLiteral("mobile"), QStringLiteral("anime"), heavy, QStringLiteral("previews")};
    if (route == QStringList{QStringLiteral("anime"), heavy, QStringLiteral("characters")}) {
        // Read by the generic pass below, so every name and role carries markup.
        base = JSONValue::object({{"success", true}, {"data", cast()}});
        status = 200;
    } else if (route.size() == 5 && route[0] == u"mobile" && route[1] == u"player" && route[4] == u"streams")
        data = streams((*envelope)["data"]);
    else if (episodeList)
        data = episodes((*envelope)["data"]);
    else if (previewList)
        data = previews();
    else if (const std::optional<int> other = pointedID(route))
        data = hostileValue((*envelope)["data"].inserting(QStringLiteral("id"), *other), QStringLiteral("data"), 1);

    JSONValue rewritten = hostileValue(data ? base.removing(QStringLiteral("data")) : base, QString(), 0);
    if (data)
        rewritten = rewritten.inserting(QStringLiteral("data"), *data);
    QByteArray bytes = rewritten.encode().value_or(QByteArray("{}"));
    bytes.replace(QByteArray("\"\\u0001huge-integer\""), kHugeInteger);
    bytes.replace(QByteArray("\"\\u0001description\""), m_descriptionJSON);
    if (episodeList)
        bytes.replace(QByteArray("\"\\u0001episodes\""), m_episodesJSON);
    if (previewList)
        bytes.replace(QByteArray("\"\\u0001previews\""), m_previewsJSON);
    return QHttpServerResponse("application/json; charset=utf-8", std::move(bytes), QHttpServerResponder::StatusCode(status));
}
