/*
 * Checks Stream::eligible, which turns a parsed stream reply into playable streams. It filters
 * sources by translation and subtitle rules and resolves addresses against a base URL. It also
 * drops repeated files, sorts by the number inside the quality and attaches only well-formed
 * headers. Cases are compared as text lines from described, so a failure prints the whole list.
 * realisticReply also compares Stream values, equalityCoversEveryField checks that equality and
 * hashing see every field, and qualityNumber is tested alone because the sort rests on it.
 */
#include "Core/Stream.h"

#include "Support/JSONText.h"

#include <QTest>

class TestStream : public QObject
{
    Q_OBJECT
private slots:
    void selects_data();
    void selects();
    void dropsUnsafeHeaders_data();
    void dropsUnsafeHeaders();
    void qualityNumber_data();
    void qualityNumber();
    void keepsSourceOrderWithinAQuality();
    void realisticReply_data();
    void realisticReply();
    void equalityCoversEveryField();
};

namespace {

// Relative addresses resolve against this base; its /app/ path tells root-relative,
// folder-relative and parent-relative addresses apart.
const QUrl kBaseURL(QStringLiteral("https://mivora.example/app/"));

// One line per stream: "url | quality | translation" and its headers, if any.
QStringList described(const QList<Stream> &streams)
{
    QStringList lines;
    for (const Stream &stream : streams) {
        QString line = stream.url.toString() + QLatin1String(" | ") + stream.quality + QLatin1String(" | ") + stream.translation;
        QStringList headers;
        for (auto it = stream.headers.cbegin(); it != stream.headers.cend(); ++it)
            headers.append(it.key() + u'=' + it.value());
        if (!headers.isEmpty())
            line += QLatin1String(" | ") + headers.join(QLatin1String(", "));
        lines.append(line);
    }
    return lines;
}

// Parses the raw reply and describes the result, so each data row needs only JSON text and the
// expected lines.
QStringList eligible(const QByteArray &reply, bool subtitles)
{
    return described(Stream::eligible(parsed(reply), subtitles, kBaseURL));
}

// A reply of one episode as the service sends it: several teams, qualities, a subtitled
// release, a repeated file, an http mirror and headers on both levels.
const QByteArray kRealisticReply = R"j({
  "subtitle_release": false,
  "headers": {"Referer": "https://mivora.example/", "User-Agent": "MivoraPlayer/2",
              "Cookie": "a=1\r\nX-Admin: 1", "X-Bad\nName": "1"},
  "sources": [
    {"url": "/media/17/1/720.m3u8", "quality": "720p", "translation": "Mivora", "translation_type": "voice"},
    {"url": "https://cdn.other.example/17/1/1080.m3u8", "quality": "1080p", "translation": "AniTeam",
     "translation_type": "voice"},
    {"url": "https://cdn.mivora.example/17/1/1080.m3u8", "quality": "1080p", "translation": " mivora ",
     "translation_type": "voice", "headers": {"Referer": "https://cdn.mivora.example/", "X-Token": 12345}},
    {"url": "https://cdn.mivora.example/17/1/1080.m3u8", "quality": "1080p60", "translation": "mivora",
     "translation_type": "voice"},
    {"url": "http://cdn.mivora.example/17/1/480.m3u8", "quality": "480p", "translation": "mivora"},
    {"url": "//cdn.mivora.example/17/1/480.m3u8", "quality": "480p", "translation": "MIVORA"},
    {"url": "https://cdn.mivora.example/17/1/auto.m3u8", "quality": "", "translation": "mivora", "headers": {}},
    {"url": "https://subs.example/17/1/1080.m3u8", "quality": "1080p", "translation": "Русские субтитры",
     "translation_type": "subtitles"},
    {"url": "https://subs.example/17/1/720.m3u8", "quality": "720p", "translation": "SubTeam",
     "translation_type": "SUBTITLES", "headers": {"Referer": "https://subs.example/"}},
    {"url": "https://cdn.mivora.example/17/1/1080s.m3u8", "quality": "1080p", "translation": "Mivora Subs",
     "translation_type": "sub"},
    {"url": "https://cdn.mivora.example/17/1/360.mp4", "quality": "360p", "translation": "Mivora Team",
     "translation_type": "voice"}
  ]
})j";

} // namespace


void TestStream::selects_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<bool>("subtitles");
    QTest::addColumn<QStringList>("expected");

    // Only the own translation name counts, compared trimmed and without regard to case; another
    // team and a longer name that merely starts with it are dropped, and the kept name is shown
    // trimmed.
    QTest::newRow("own voice-over only") << QByteArray(R"j({"sources": [
        {"url": "https://a.example/1.m3u8", "quality": "720p", "translation": "mivora"},
        {"url": "https://a.example/2.m3u8", "quality": "720p", "translation": "Mivora "},
        {"url": "https://a.example/3.m3u8", "quality": "720p", "translation": "AniTeam"},
        {"url": "https://a.example/4.m3u8", "quality": "720p", "translation": "Mivora Team"}]})j")
                                         << false
                                         << QStringList{"https://a.example/1.m3u8 | 720p | mivora",
                                                        "https://a.example/2.m3u8 | 720p | Mivora"};
    // Repeats are judged by URL alone: the first source wins and keeps its 720p, although the
    // repeat claims 1080p.
    QTest::newRow("same file from two sources") << QByteArray(R"j({"sources": [
        {"url": "https://a.example/1.m3u8", "quality": "720p", "translation": "mivora"},
        {"url": "https://a.example/1.m3u8", "quality": "1080p", "translation": "Mivora "}]})j")
                                                << false << QStringList{"https://a.example/1.m3u8 | 720p | mivora"};
    // For a voiced title the own-name rule alone decides, so an own source marked as subtitles
    // stays.
    QTest::newRow("subtitled own source kept for a voiced title") << QByteArray(R"j({"sources": [
        {"url": "https://a.example/1.m3u8", "quality": "720p", "translation": "mivora", "translation_type": "subtitles"}]})j")
                                                                  << false
                                                                  << QStringList{"https://a.example/1.m3u8 | 720p | mivora"};
    // For a subtitled title only subtitled sources are kept, whatever their team, so the own
    // voiced source is dropped.
    QTest::newRow("subtitled title keeps only subtitled") << QByteArray(R"j({"sources": [
        {"url": "https://a.example/1.m3u8", "quality": "720p", "translation": "mivora", "translation_type": "voice"},
        {"url": "https://a.example/2.m3u8", "quality": "720p", "translation": "SubTeam", "translation_type": "subtitles"}]})j")
                                                          << true
                                                          << QStringList{"https://a.example/2.m3u8 | 720p | SubTeam"};
    // subtitle_release given as the string "1" reads as true and keeps every source, any team and
    // any type.
    QTest::newRow("subtitle release keeps every source") << QByteArray(R"j({"subtitle_release": "1", "sources": [
        {"url": "https://a.example/1.m3u8", "quality": "720p", "translation": "AniTeam", "translation_type": "voice"},
        {"url": "https://a.example/2.m3u8", "quality": "480p", "translation": "mivora"}]})j")
                                                         << false
                                                         << QStringList{"https://a.example/1.m3u8 | 720p | AniTeam",
                                                                        "https://a.example/2.m3u8 | 480p | mivora"};
    // "no" reads as false, so the other team's lone source is dropped and nothing remains.
    QTest::newRow("subtitle release false by boolean rule") << QByteArray(R"j({"subtitle_release": "no", "sources": [
        {"url": "https://a.example/1.m3u8", "quality": "720p", "translation": "AniTeam"}]})j")
                                                            << false << QStringList{};
    // A type containing subtitle or Субтитры in any case counts, as does exactly "sub", but not "
    // sub" or "subbed". A translation counts if it mentions субтитры or is "SUBS" once trimmed,
    // but not "subs team". No quality is shown as Авто.
    QTest::newRow("what counts as subtitled") << QByteArray(R"j({"sources": [
        {"url": "https://a.example/1", "translation": "A", "translation_type": "SUBTITLES"},
        {"url": "https://a.example/2", "translation": "Русские субтитры"},
        {"url": "https://a.example/3", "translation": "B", "translation_type": "subbed"},
        {"url": "https://a.example/4", "translation": " SUBS "},
        {"url": "https://a.example/5", "translation": "C", "translation_type": "sub"},
        {"url": "https://a.example/6", "translation": "D", "translation_type": " sub"},
        {"url": "https://a.example/7", "translation": "E", "translation_type": "Субтитры (RU)"},
        {"url": "https://a.example/8", "translation": "subs team"},
        {"url": "https://a.example/9", "translation": "F", "translation_type": "voice subtitle"}]})j")
                                              << true
                                              << QStringList{"https://a.example/1 | Авто | A",
                                                             "https://a.example/2 | Авто | Русские субтитры",
                                                             "https://a.example/4 | Авто | SUBS",
                                                             "https://a.example/5 | Авто | C",
                                                             "https://a.example/7 | Авто | E",
                                                             "https://a.example/9 | Авто | F"};
    // Traced: /media resolves from the host root, media/ resolves under /app/, and ../ climbs out
    // of /app/ keeping its query. // takes https. http, empty, missing, space-containing, badly
    // escaped and ftp addresses are dropped.
    QTest::newRow("addresses") << QByteArray(R"j({"sources": [
        {"url": "/media/x.m3u8", "translation": "mivora"},
        {"url": "media/y.m3u8", "translation": "mivora"},
        {"url": "../z.m3u8?t=1", "translation": "mivora"},
        {"url": "//cdn.example/w.m3u8", "translation": "mivora"},
        {"url": "http://cdn.example/http.m3u8", "translation": "mivora"},
        {"url": "", "translation": "mivora"},
        {"translation": "mivora"},
        {"url": "https://cdn.example/a b.m3u8", "translation": "mivora"},
        {"url": "https://cdn.example/%zz.m3u8", "translation": "mivora"},
        {"url": "ftp://cdn.example/f.m3u8", "translation": "mivora"},
        {"url": "https://cdn.example/full.m3u8", "translation": "mivora"}]})j")
                               << false
                               << QStringList{"https://mivora.example/media/x.m3u8 | Авто | mivora",
                                              "https://mivora.example/app/media/y.m3u8 | Авто | mivora",
                                              "https://mivora.example/z.m3u8?t=1 | Авто | mivora",
                                              "https://cdn.example/w.m3u8 | Авто | mivora",
                                              "https://cdn.example/full.m3u8 | Авто | mivora"};
    // https with a missing or empty host is dropped, even though it would sort above the 720p
    // source.
    QTest::newRow("host-less https is no address") << QByteArray(R"j({"sources": [
        {"url": "https:/cdn.example/a.m3u8", "quality": "1080p", "translation": "mivora"},
        {"url": "https:///b.m3u8", "quality": "1080p", "translation": "mivora"},
        {"url": "https://cdn.example/good.m3u8", "quality": "720p", "translation": "mivora"}]})j")
                                                   << false
                                                   << QStringList{"https://cdn.example/good.m3u8 | 720p | mivora"};
    // Sorted by qualityNumber, highest first: 1080p60 reads as 108060 and leads, and equal numbers
    // keep source order. Empty or blank quality shows as Авто with number 0, while " HD " has no
    // digits, sorts as 0 and keeps its untrimmed text.
    QTest::newRow("best quality first, stable") << QByteArray(R"j({"sources": [
        {"url": "https://a.example/1", "quality": "720p", "translation": "mivora"},
        {"url": "https://a.example/2", "quality": "", "translation": "mivora"},
        {"url": "https://a.example/3", "quality": "1080p", "translation": "mivora"},
        {"url": "https://a.example/4", "quality": "480p", "translation": "mivora"},
        {"url": "https://a.example/5", "quality": "1080p", "translation": "mivora"},
        {"url": "https://a.example/6", "quality": "1080p60", "translation": "mivora"},
        {"url": "https://a.example/7", "quality": "  ", "translation": "mivora"},
        {"url": "https://a.example/8", "quality": " HD ", "translation": "mivora"}]})j")
                                                << false
                                                << QStringList{"https://a.example/6 | 1080p60 | mivora",
                                                               "https://a.example/3 | 1080p | mivora",
                                                               "https://a.example/5 | 1080p | mivora",
                                                               "https://a.example/1 | 720p | mivora",
                                                               "https://a.example/4 | 480p | mivora",
                                                               "https://a.example/2 | Авто | mivora",
                                                               "https://a.example/7 | Авто | mivora",
                                                               "https://a.example/8 |  HD  | mivora"};
    // A source with no headers, or an empty headers object, takes the reply's headers.
    QTest::newRow("source without headers takes the reply's") << QByteArray(R"j({"headers": {"Referer": "r"},
        "sources": [{"url": "https://a.example/1", "translation": "mivora"}]})j")
                                                              << false << QStringList{"https://a.example/1 | Авто | mivora | Referer=r"};
    QTest::newRow("empty source headers take the reply's") << QByteArray(R"j({"headers": {"Referer": "r"},
        "sources": [{"url": "https://a.example/1", "translation": "mivora", "headers": {}}]})j")
                                                           << false << QStringList{"https://a.example/1 | Авто | mivora | Referer=r"};
    // Non-empty source headers replace the reply's whole set rather than merging, so X-A is gone.
    QTest::newRow("own headers replace the reply's") << QByteArray(R"j({"headers": {"Referer": "r", "X-A": "a"},
        "sources": [{"url": "https://a.example/1", "translation": "mivora", "headers": {"Referer": "own"}}]})j")
                                                     << false << QStringList{"https://a.example/1 | Авто | mivora | Referer=own"};
    // Values become text: numbers as written, true as 1 and false as 0; null, arrays and objects
    // become empty, and strings keep their spaces.
    QTest::newRow("values as text") << QByteArray(R"j({"sources": [{"url": "https://a.example/1", "translation": "mivora",
        "headers": {"A": 1, "B": true, "C": null, "D": [1], "E": {"x": 1}, "F": 2.5, "G": false, "H": " v "}}]})j")
                                    << false << QStringList{"https://a.example/1 | Авто | mivora | A=1, B=1, C=, D=, E=, F=2.5, G=0, H= v "};
    // Headers that are arrays on both levels give no headers at all, but the stream is still kept.
    QTest::newRow("reply headers not an object") << QByteArray(R"j({"headers": ["Referer"],
        "sources": [{"url": "https://a.example/1", "translation": "mivora", "headers": []}]})j")
                                                 << false << QStringList{"https://a.example/1 | Авто | mivora"};
    // A reply that is not an object, sources that are not an array, or a source that is not an
    // object all give an empty list, even when subtitle_release is true.
    QTest::newRow("reply not an object") << QByteArray(R"j([{"url": "https://a.example/1", "translation": "mivora"}])j")
                                         << false << QStringList{};
    QTest::newRow("sources not an array")
        << QByteArray(R"j({"sources": {"url": "https://a.example/1", "translation": "mivora"}})j") << false
        << QStringList{};
    QTest::newRow("source not an object") << QByteArray(R"j({"subtitle_release": true, "sources": ["https://a.example/1"]})j")
                                          << true << QStringList{};
}

void TestStream::selects()
{
    QFETCH(QByteArray, reply);
    QFETCH(bool, subtitles);
    QFETCH(QStringList, expected);
    QCOMPARE(eligible(reply, subtitles), expected);
}

void TestStream::dropsUnsafeHeaders_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("value");
    QTest::addColumn<bool>("kept");

    QTest::newRow("plain") << QStringLiteral("X-Token") << QStringLiteral("abc") << true;
    // Names may use only the token characters listed here; values may hold tab, space and
    // non-ASCII text and may be empty.
    QTest::newRow("every token character") << QStringLiteral("!#$%&'*+-.^_`|~09azAZ") << QStringLiteral("v") << true;
    QTest::newRow("tab and text in value") << QStringLiteral("Referer") << QStringLiteral("a\tb Привет;q=1") << true;
    QTest::newRow("empty value") << QStringLiteral("X-Empty") << QString() << true;
    QTest::newRow("empty name") << QString() << QStringLiteral("v") << false;
    QTest::newRow("space in name") << QStringLiteral("X Token") << QStringLiteral("v") << false;
    QTest::newRow("colon in name") << QStringLiteral("X-Token:") << QStringLiteral("v") << false;
    QTest::newRow("line break in name") << QStringLiteral("X-A\r\nX-B") << QStringLiteral("v") << false;
    QTest::newRow("cyrillic name") << QStringLiteral(u"Токен") << QStringLiteral("v") << false;
    // CR, LF, NUL, DEL and C1 controls in a value get the header dropped, as do names that are
    // empty or hold a space, colon, line break or non-ASCII letter.
    QTest::newRow("CR LF in value") << QStringLiteral("Cookie") << QStringLiteral("a=1\r\nX-Admin: 1") << false;
    QTest::newRow("LF in value") << QStringLiteral("Cookie") << QStringLiteral("a=1\nb") << false;
    QTest::newRow("CR in value") << QStringLiteral("Cookie") << QStringLiteral("a=1\r") << false;
    QTest::newRow("NUL in value") << QStringLiteral("Cookie") << QString(QChar(0)) << false;
    QTest::newRow("DEL in value") << QStringLiteral("Cookie") << QStringLiteral("a\x7f") << false;
    QTest::newRow("C1 control in value") << QStringLiteral("Cookie") << QStringLiteral(u"a\u0085b") << false;
}

void TestStream::dropsUnsafeHeaders()
{
    QFETCH(QString, name);
    QFETCH(QString, value);
    QFETCH(bool, kept);

    // Each row's header sits beside a Referer of "r", so an unsafe header is dropped alone while
    // Referer survives.
    const JSONValue headers = JSONValue::object({{name, value}, {"Referer", "r"}});
    const JSONValue source = JSONValue::object({{"url", "https://a.example/1"}, {"translation", "mivora"}});
    // The same rule for a source's own headers and for the reply's.
    for (const JSONValue &reply : {JSONValue::object({{"sources", JSONValue::array({source.inserting("headers", headers)})}}),
                                   JSONValue::object({{"sources", JSONValue::array({source})}, {"headers", headers}})}) {
        const QList<Stream> streams = Stream::eligible(reply, false, kBaseURL);
        QCOMPARE(streams.size(), 1);
        QCOMPARE(streams[0].headers.value("Referer"), QStringLiteral("r"));
        QCOMPARE(streams[0].headers.contains(name), kept);
        // For the row named Referer the two entries share one key and the value stays "r", so one
        // entry remains; otherwise a kept header makes two.
        QCOMPARE(streams[0].headers.size(), kept && name != u"Referer" ? 2 : 1);
    }
}

void TestStream::qualityNumber_data()
{
    QTest::addColumn<QString>("quality");
    QTest::addColumn<qint64>("number");
    QTest::newRow("1080p") << QStringLiteral("1080p") << qint64(1080);
    QTest::newRow("720p") << QStringLiteral("720p") << qint64(720);
    QTest::newRow("auto") << QStringLiteral(u"Авто") << qint64(0);
    // Every ASCII digit in the text is joined in order, wherever it stands: 1080p60 gives 108060
    // and 4K gives 4.
    QTest::newRow("digits in two places") << QStringLiteral("1080p60") << qint64(108060);
    QTest::newRow("4K") << QStringLiteral("4K") << qint64(4);
    QTest::newRow("superscript") << QStringLiteral(u"720p²") << qint64(0);
    QTest::newRow("fraction sign") << QStringLiteral(u"½") << qint64(0);
    // Digits outside ASCII, superscripts and fraction signs count as no digits, so the number is
    // 0.
    QTest::newRow("arabic-indic digits") << QStringLiteral(u"\u0661\u0660\u0668\u0660p") << qint64(0);
    QTest::newRow("digits beyond the basic plane") << QStringLiteral(u"\U0001D7CF\U0001D7CE80p") << qint64(0);
    QTest::newRow("sign is not a digit") << QStringLiteral("-720p") << qint64(720);
    // A minus sign is not read as a sign, and a digit run too long to fit gives 0.
    QTest::newRow("too many digits") << QStringLiteral("99999999999999999999p") << qint64(0);
}

void TestStream::qualityNumber()
{
    QFETCH(QString, quality);
    QFETCH(qint64, number);
    QCOMPARE(Stream::qualityNumber(quality), number);
}

void TestStream::keepsSourceOrderWithinAQuality()
{
    // Long enough that an unstable sort would reorder equal qualities.
    JSONValue::Array sources;
    // Of the 40 sources, i divisible by 3 (0, 3, up to 39) are the 14 at 1080p; the other 26 are
    // 720p, interleaved.
    QStringList expected720, expected1080;
    for (int i = 0; i < 40; ++i) {
        // A non-zero remainder picks 720p.
        const QString quality = i % 3 ? QStringLiteral("720p") : QStringLiteral("1080p");
        const QString url = QStringLiteral("https://a.example/%1").arg(i);
        sources.append(JSONValue::object({{"url", url}, {"quality", quality}, {"translation", "mivora"}}));
        (i % 3 ? expected720 : expected1080).append(url + QLatin1String(" | ") + quality + QLatin1String(" | mivora"));
    }
    const QList<Stream> streams = Stream::eligible(JSONValue::object({{"sources", JSONValue(sources)}}), false, kBaseURL);
    QCOMPARE(described(streams), expected1080 + expected720);
}

void TestStream::realisticReply_data()
{
    QTest::addColumn<bool>("subtitles");
    QTest::addColumn<QList<Stream>>("expected");

    // The reply's Cookie with CR LF and the name with a line break are dropped, leaving only
    // Referer and User-Agent.
    const StreamHeaders replyHeaders{{"Referer", "https://mivora.example/"}, {"User-Agent", "MivoraPlayer/2"}};
    // Traced: the other team's source, the 1080p60 repeat of the same URL, the http mirror and the
    // longer own-prefixed names are dropped. " mivora " keeps its own headers, with X-Token 12345
    // as text. The empty-headers auto source takes the reply's, and the order is 1080, 720, 480,
    // Авто.
    QTest::newRow("voiced title") << false << QList<Stream>{
        Stream{QUrl("https://cdn.mivora.example/17/1/1080.m3u8"), "1080p", "mivora",
               {{"Referer", "https://cdn.mivora.example/"}, {"X-Token", "12345"}}},
        Stream{QUrl("https://mivora.example/media/17/1/720.m3u8"), "720p", "Mivora", replyHeaders},
        Stream{QUrl("https://cdn.mivora.example/17/1/480.m3u8"), "480p", "MIVORA", replyHeaders},
        Stream{QUrl("https://cdn.mivora.example/17/1/auto.m3u8"), QStringLiteral(u"Авто"), "mivora", replyHeaders},
    };
    // Only sources counted as subtitled remain, the two 1080p in source order and then 720p;
    // SubTeam keeps its own Referer.
    QTest::newRow("subtitled title") << true << QList<Stream>{
        Stream{QUrl("https://subs.example/17/1/1080.m3u8"), "1080p", QStringLiteral(u"Русские субтитры"), replyHeaders},
        Stream{QUrl("https://cdn.mivora.example/17/1/1080s.m3u8"), "1080p", "Mivora Subs", replyHeaders},
        Stream{QUrl("https://subs.example/17/1/720.m3u8"), "720p", "SubTeam", {{"Referer", "https://subs.example/"}}},
    };
}

void TestStream::realisticReply()
{
    QFETCH(bool, subtitles);
    QFETCH(QList<Stream>, expected);
    const QList<Stream> streams = Stream::eligible(parsed(kRealisticReply), subtitles, kBaseURL);
    // Described lines are compared first so a mismatch prints readably, then the Stream values
    // themselves.
    QCOMPARE(described(streams), described(expected));
    QCOMPARE(streams, expected);
}

void TestStream::equalityCoversEveryField()
{
    // id() is the URL's text.
    const Stream base{QUrl("https://a.example/1.m3u8"), "720p", "mivora", {{"Referer", "r"}}};
    Stream same = base;
    QCOMPARE(same, base);
    QCOMPARE(qHash(same), qHash(base));
    QCOMPARE(base.id(), QStringLiteral("https://a.example/1.m3u8"));

    // Each entry differs from base in one field only (URL, quality, translation case, a header
    // value, or no headers) and must differ in both equality and hash.
    const QList<Stream> others{
        Stream{QUrl("https://a.example/2.m3u8"), "720p", "mivora", {{"Referer", "r"}}},
        Stream{QUrl("https://a.example/1.m3u8"), "1080p", "mivora", {{"Referer", "r"}}},
        Stream{QUrl("https://a.example/1.m3u8"), "720p", "Mivora", {{"Referer", "r"}}},
        Stream{QUrl("https://a.example/1.m3u8"), "720p", "mivora", {{"Referer", "s"}}},
        Stream{QUrl("https://a.example/1.m3u8"), "720p", "mivora", {}},
    };
    for (const Stream &other : others) {
        QVERIFY(!(other == base));
        QVERIFY(qHash(other) != qHash(base));
    }
}

QTEST_GUILESS_MAIN(TestStream)
#include "tst_Stream.moc"
