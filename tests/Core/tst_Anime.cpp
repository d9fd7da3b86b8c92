/*
 * Tests the Anime and Genre value types: building them from service JSON with Anime::from, the
 * display helpers statusTitle and metadata, equality and hashing, and the local JSON form written
 * by localJSON and read back by fromLocalJSON. Most checks are data-driven: each *_data slot
 * declares columns and adds named rows, QTest then runs the matching slot once per row, and QFETCH
 * pulls that row's values. The helpers readProperty and fullAnime are shared by several slots. The
 * service form is lenient and fills in defaults, while the local form is strict and must
 * round-trip exactly.
 */
#include "Core/Anime.h"

#include "Support/BrokenMembers.h"
#include "Support/JSONText.h"

#include <QMetaProperty>
#include <QTest>

#include <functional>

namespace {

// Looks the property up by name on Anime's static meta-object and reads it from the gadget value.
// An unknown name returns a marker string rather than an invalid QVariant, so a misspelled field
// fails the QCOMPARE with a readable value.
QVariant readProperty(const Anime &anime, const char *name)
{
    const QMetaObject &meta = Anime::staticMetaObject;
    const int index = meta.indexOfProperty(name);
    if (index < 0)
        return QStringLiteral("<no property %1>").arg(QLatin1String(name));
    return meta.property(index).readOnGadget(&anime);
}

Anime fullAnime()
{
    // Every field is set to a non-default value, and banner differs from poster, so each
    // single-field change in equalityCoversEveryField is visible. The synopsis holds guillemets,
    // escaped quotes and a newline to exercise string escaping in the local form. The two genres
    // make their order observable.
    return Anime{42,
                 QStringLiteral(u"Провожающая в последний путь Фрирен"),
                 QStringLiteral(u"Sousou no Frieren"),
                 QStringLiteral(u"Эльфийка «Фрирен» \"и\" спутники\nвторая строка"),
                 QStringLiteral(u"/media/posters/42.jpg"),
                 QStringLiteral(u"https://cdn.example/banners/42.jpg"),
                 QStringLiteral(u"frieren"),
                 2023,
                 8.7,
                 28,
                 12,
                 QStringLiteral(u"ongoing"),
                 QStringLiteral(u"tv"),
                 {Genre{7, QStringLiteral(u"Драма"), QStringLiteral(u"drama")},
                  Genre{3, QStringLiteral(u"Фэнтези"), QStringLiteral(u"fantasy")}},
                 true};
}

} // namespace

class TestAnime : public QObject
{
    Q_OBJECT
private slots:
    void readsService_data();
    void readsService();
    void refusesWithoutId_data();
    void refusesWithoutId();
    void readsGenres();
    void longSynopsisIsShortened();
    void readsSubtitles_data();
    void readsSubtitles();
    void nonFiniteRatingReadsAsZero_data();
    void nonFiniteRatingReadsAsZero();
    void statusTitle_data();
    void statusTitle();
    void metadata_data();
    void metadata();
    void equalityCoversEveryField();
    void localRoundTrip();
    void localFormHasFieldNames();
    void localFailsOnBrokenMember_data();
    void localFailsOnBrokenMember();
    void localFailsOnBrokenGenre_data();
    void localFailsOnBrokenGenre();
    void localIgnoresExtraMembers();
    void localAcceptsIntegralNumbers();
};

void TestAnime::readsService_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<QByteArray>("field");
    QTest::addColumn<QVariant>("expected");

    // Each row names the Anime property to read through readProperty, and the expected value is
    // given in that property's own type, such as qint64 for whole numbers.
    auto row = [](const char *name, const QByteArray &json, const char *field, const QVariant &expected) {
        QTest::newRow(name) << json << QByteArray(field) << expected;
    };
    // Numeric text is accepted for id, and a fractional number is truncated, so 15.9 becomes 15.
    row("id as text", R"({"id": "15"})", "id", qint64(15));
    row("id fraction truncates", R"({"id": 15.9})", "id", qint64(15));

    // The Russian title is kept exactly as sent, spaces included. It is only tested for blankness,
    // and when it is blank the original title takes its place.
    row("title from russian", R"({"id": 1, "title_ru": " Фрирен ", "title_original": "Frieren"})", "title",
        QStringLiteral(u" Фрирен "));
    row("blank russian title falls back", R"({"id": 1, "title_ru": "   ", "title_original": "Frieren"})", "title",
        QStringLiteral("Frieren"));
    row("original title kept", R"({"id": 1, "title_ru": "   ", "title_original": "Frieren"})", "originalTitle",
        QStringLiteral("Frieren"));
    // When both titles are blank, title falls back to a fixed placeholder, while originalTitle
    // still keeps the raw blank text.
    row("no titles", R"({"id": 1, "title_ru": " ", "title_original": "\n"})", "title",
        QStringLiteral(u"Без названия"));
    row("blank original title as sent", R"({"id": 1, "title_original": "\n"})", "originalTitle", QStringLiteral("\n"));
    row("missing original title", R"({"id": 1})", "originalTitle", QString());

    // Tags are removed, entities are decoded and the outer spaces are trimmed. The two spaces
    // after the first word show that </p> and <br> each left a space, and that inner runs of
    // spaces are not collapsed.
    row("synopsis as plain text", R"({"id": 1, "description": " <p>Эльфы</p><br>&amp; люди "})", "synopsis",
        QStringLiteral(u"Эльфы  & люди"));
    row("poster", R"({"id": 1, "poster": "/p.jpg"})", "poster", QStringLiteral("/p.jpg"));
    row("banner", R"({"id": 1, "poster": "/p.jpg", "banner": "/b.jpg"})", "banner", QStringLiteral("/b.jpg"));
    // A banner that is blank or missing falls back to the poster.
    row("blank banner takes poster", R"({"id": 1, "poster": "/p.jpg", "banner": "  "})", "banner",
        QStringLiteral("/p.jpg"));
    row("missing banner takes poster", R"({"id": 1, "poster": "/p.jpg"})", "banner", QStringLiteral("/p.jpg"));
    row("slug", R"({"id": 1, "slug": "frieren"})", "slug", QStringLiteral("frieren"));

    row("year as text", R"({"id": 1, "year": "2023"})", "year", qint64(2023));
    // A missing number reads as 0 rather than refusing the whole record.
    row("no year", R"({"id": 1})", "year", qint64(0));

    row("rating number", R"({"id": 1, "rating": 8.5})", "rating", 8.5);
    row("rating text", R"({"id": 1, "rating": "8.5"})", "rating", 8.5);
    // Rating text must be a plain number. A comma or a trailing space gives 0, an exponent form is
    // accepted, null gives 0 and true gives 1.
    row("rating text with comma", R"({"id": 1, "rating": "8,5"})", "rating", 0.0);
    row("rating text with space", R"({"id": 1, "rating": "8.5 "})", "rating", 0.0);
    row("rating exponent text", R"({"id": 1, "rating": "7.5e0"})", "rating", 7.5);
    row("rating null", R"({"id": 1, "rating": null})", "rating", 0.0);
    row("rating bool", R"({"id": 1, "rating": true})", "rating", 1.0);

    // The episode count is the larger of total_episodes and episodes_count, whichever key holds it
    // and whether it is text or a number. For example, 12 and "24" give 24.
    row("episode count larger of two", R"({"id": 1, "total_episodes": 12, "episodes_count": "24"})", "episodeCount",
        qint64(24));
    row("episode count first larger", R"({"id": 1, "total_episodes": 26, "episodes_count": 24})", "episodeCount",
        qint64(26));
    row("no episode count", R"({"id": 1})", "episodeCount", qint64(0));
    // Aired uses the same rule as the episode count, applied to released_episodes and
    // episodes_aired.
    row("aired larger of two", R"({"id": 1, "released_episodes": "3", "episodes_aired": 5})", "aired", qint64(5));
    row("aired first larger", R"({"id": 1, "released_episodes": 9, "episodes_aired": 5})", "aired", qint64(9));
    row("no aired", R"({"id": 1})", "aired", qint64(0));

    row("status", R"({"id": 1, "status": "ongoing"})", "status", QStringLiteral("ongoing"));
    // When both type and kind are present, type wins.
    row("kind from type", R"({"id": 1, "type": "tv", "kind": "movie"})", "kind", QStringLiteral("tv"));
}

void TestAnime::readsService()
{
    QFETCH(QByteArray, json);
    QFETCH(QByteArray, field);
    QFETCH(QVariant, expected);

    // Every row carries a valid id, so a missing result is itself a failure.
    const std::optional<Anime> anime = Anime::from(parsed(json));
    QVERIFY(anime);
    QCOMPARE(readProperty(*anime, field.constData()), expected);
}

void TestAnime::refusesWithoutId_data()
{
    QTest::addColumn<QByteArray>("json");
    // An id is required and must be at least 1 after truncation, so 0.9 truncates to 0 and is
    // refused. Letters, a missing id and a top level that is not an object are refused as well.
    QTest::newRow("zero") << QByteArray(R"({"id": 0, "title_ru": "x"})");
    QTest::newRow("negative") << QByteArray(R"({"id": -3})");
    QTest::newRow("letters") << QByteArray(R"({"id": "abc"})");
    QTest::newRow("fraction below one") << QByteArray(R"({"id": 0.9})");
    QTest::newRow("missing") << QByteArray(R"({"title_ru": "x"})");
    QTest::newRow("not an object") << QByteArray(R"([{"id": 5}])");
}

void TestAnime::refusesWithoutId()
{
    QFETCH(QByteArray, json);
    QVERIFY(!Anime::from(parsed(json)));
}

void TestAnime::readsGenres()
{
    // Genres with an id of 0 or below are dropped, as is the bare string entry. A genre without a
    // name is kept with an empty name, text ids are accepted, and duplicates stay in their
    // original order.
    const std::optional<Anime> anime = Anime::from(parsed(R"({"id": 1, "genres": [
        {"id": 0, "name": "Ноль", "slug": "zero"},
        {"id": "7", "name": "Драма", "slug": "drama"},
        {"id": -2, "name": "Минус", "slug": "minus"},
        "fantasy",
        {"id": 3, "slug": "fantasy"},
        {"id": 7, "name": "Драма", "slug": "drama"}
    ]})"));
    QVERIFY(anime);
    const QList<Genre> expected{Genre{7, QStringLiteral(u"Драма"), QStringLiteral("drama")},
                                Genre{3, QString(), QStringLiteral("fantasy")},
                                Genre{7, QStringLiteral(u"Драма"), QStringLiteral("drama")}};
    QCOMPARE(anime->genres, expected);

    // A genres value that is not an array yields an empty list rather than a refusal.
    QVERIFY(Anime::from(parsed(R"({"id": 1, "genres": {"id": 7}})"))->genres.isEmpty());
}

void TestAnime::longSynopsisIsShortened()
{
    // A multi-megabyte description would stall the page that lays it out: the synopsis keeps
    // the first part, cut between characters.
    const QString flag = QStringLiteral("\U0001F1F7\U0001F1FA"); // one character of four units
    const QString description = QStringLiteral("<p>") + QString(Anime::kMaxSynopsisLength - 2, u'a') + flag
        + QStringLiteral("&amp;").repeated(1'000'000) + QStringLiteral("</p>");
    const auto anime = Anime::from(JSONValue::object({{"id", 1}, {"description", description}}));
    QVERIFY(anime);
    QCOMPARE(anime->synopsis, QString(Anime::kMaxSynopsisLength - 2, u'a') + u'…');

    // Text that is exactly at the limit comes back unchanged, with no ellipsis.
    const QString fits = QString(Anime::kMaxSynopsisLength, u'b');
    QCOMPARE(Anime::from(JSONValue::object({{"id", 1}, {"description", fits}}))->synopsis, fits);
}

void TestAnime::readsSubtitles_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<bool>("subtitles");

    QTest::newRow("flag true") << QByteArray(R"({"id": 1, "is_subtitles": true})") << true;
    QTest::newRow("flag text yes") << QByteArray(R"({"id": 1, "is_subtitles": "Yes"})") << true;
    // The number 1 counts as true but 2 does not, and the text "Yes" counts as true.
    QTest::newRow("flag number 1") << QByteArray(R"({"id": 1, "is_subtitles": 1})") << true;
    QTest::newRow("flag number 2") << QByteArray(R"({"id": 1, "is_subtitles": 2})") << false;
    QTest::newRow("no flag") << QByteArray(R"({"id": 1, "title_ru": "Фрирен"})") << false;
    // A bracketed subtitle mark in the title sets the flag even when the service says false. The
    // mark matches in any letter case, in Latin or Cyrillic, in either singular or plural form,
    // and with spaces inside the square brackets.
    QTest::newRow("title mark overrides false flag")
        << QByteArray(R"({"id": 1, "is_subtitles": false, "title_ru": "Фрирен [Субтитры]"})") << true;
    QTest::newRow("upper-case cyrillic mark") << QByteArray(R"({"id": 1, "title_ru": "Фрирен [СУБТИТРЫ]"})") << true;
    QTest::newRow("spaced SUBS") << QByteArray(R"({"id": 1, "title_ru": "Frieren [ SUBS ]"})") << true;
    QTest::newRow("sub") << QByteArray(R"({"id": 1, "title_ru": "[sub] Frieren"})") << true;
    QTest::newRow("Subtitle") << QByteArray(R"({"id": 1, "title_ru": "Frieren [Subtitle]"})") << true;
    QTest::newRow("subtitles") << QByteArray(R"({"id": 1, "title_ru": "Frieren [subtitles]"})") << true;
    // An ordinary string literal is used so the no-break and ideographic spaces appear inside the
    // brackets, showing that non-ASCII spaces are also allowed around the word.
    QTest::newRow("unicode spaces") << QByteArray("{\"id\": 1, \"title_ru\": \"Frieren [\u00a0subs\u3000]\"}") << true;
    // Round brackets, other words such as "subbed" and an unbracketed word do not count as a mark.
    QTest::newRow("round brackets") << QByteArray(R"j({"id": 1, "title_ru": "Фрирен (субтитры)"})j") << false;
    QTest::newRow("other word") << QByteArray(R"({"id": 1, "title_ru": "Frieren [subbed]"})") << false;
    QTest::newRow("word without brackets") << QByteArray(R"({"id": 1, "title_ru": "Frieren subtitles"})") << false;
    // The mark is looked for in the resolved title only. It counts from the original title when
    // that title replaced a blank Russian one, and not otherwise.
    QTest::newRow("mark in original title used as title")
        << QByteArray(R"({"id": 1, "title_ru": " ", "title_original": "Frieren [Subs]"})") << true;
    QTest::newRow("mark only in original title")
        << QByteArray(R"({"id": 1, "title_ru": "Фрирен", "title_original": "Frieren [Subs]"})") << false;
}

void TestAnime::readsSubtitles()
{
    QFETCH(QByteArray, json);
    QFETCH(bool, subtitles);
    // Every row has id 1, so the result is dereferenced directly.
    QCOMPARE(Anime::from(parsed(json))->subtitles, subtitles);
}

void TestAnime::nonFiniteRatingReadsAsZero_data()
{
    QTest::addColumn<QString>("rating");
    // NaN, infinities in any letter case, and "1e400", which overflows a double, must all read as
    // 0.
    for (const char *text : {"nan", "inf", "infinity", "-inf", "INF", "NaN", "1e400"})
        QTest::newRow(text) << QString::fromLatin1(text);
}

void TestAnime::nonFiniteRatingReadsAsZero()
{
    QFETCH(QString, rating);
    const std::optional<Anime> anime = Anime::from(JSONValue::object({{"id", 5}, {"rating", rating}}));
    QVERIFY(anime);
    QCOMPARE(anime->rating, 0.0);
    // A stored NaN would make the value unequal to itself, so self-comparison checks that no
    // non-finite number survived. The local form must also encode.
    QCOMPARE(*anime, *anime);
    QVERIFY(anime->localJSON().encode());
}

void TestAnime::statusTitle_data()
{
    QTest::addColumn<QString>("status");
    QTest::addColumn<QString>("title");
    QTest::newRow("ongoing") << QStringLiteral("ongoing") << QStringLiteral(u"Онгоинг");
    QTest::newRow("finished") << QStringLiteral("finished") << QStringLiteral(u"Завершён");
    QTest::newRow("announced") << QStringLiteral("announced") << QStringLiteral(u"Анонс");
    // Status matching is case-sensitive. Unknown or differently cased text is returned as it is,
    // and empty stays empty.
    QTest::newRow("case matters") << QStringLiteral("Ongoing") << QStringLiteral("Ongoing");
    QTest::newRow("unknown") << QStringLiteral("paused") << QStringLiteral("paused");
    QTest::newRow("empty") << QString() << QString();
}

void TestAnime::statusTitle()
{
    QFETCH(QString, status);
    QFETCH(QString, title);
    Anime anime;
    anime.status = status;
    QCOMPARE(anime.statusTitle(), title);
}

void TestAnime::metadata_data()
{
    QTest::addColumn<qint64>("year");
    QTest::addColumn<QString>("kind");
    QTest::addColumn<qint64>("aired");
    QTest::addColumn<QString>("line");

    // The line joins the year, the upper-cased kind and "N сер." with " · ". Parts that are zero,
    // negative or blank are left out, and Cyrillic kinds are upper-cased too.
    QTest::newRow("all parts") << qint64(2023) << QStringLiteral("tv") << qint64(12)
                               << QStringLiteral(u"2023 · TV · 12 сер.");
    QTest::newRow("none") << qint64(0) << QString() << qint64(0) << QString();
    QTest::newRow("aired only") << qint64(0) << QString() << qint64(5) << QStringLiteral(u"5 сер.");
    QTest::newRow("blank kind") << qint64(2001) << QStringLiteral("  ") << qint64(0) << QStringLiteral("2001");
    QTest::newRow("cyrillic kind") << qint64(0) << QStringLiteral(u"фильм") << qint64(1)
                                   << QStringLiteral(u"ФИЛЬМ · 1 сер.");
    QTest::newRow("negative numbers") << qint64(-1) << QStringLiteral("ova") << qint64(-4) << QStringLiteral("OVA");
}

void TestAnime::metadata()
{
    QFETCH(qint64, year);
    QFETCH(QString, kind);
    QFETCH(qint64, aired);
    QFETCH(QString, line);
    Anime anime;
    anime.year = year;
    anime.kind = kind;
    anime.aired = aired;
    anime.episodeCount = 24; // never part of the line
    QCOMPARE(anime.metadata(), line);
}

void TestAnime::equalityCoversEveryField()
{
    const Anime base = fullAnime();
    // Two separately built values must be equal and must hash alike.
    QCOMPARE(base, fullAnime());
    QCOMPARE(qHash(base), qHash(fullAnime()));

    // Each lambda changes exactly one field of a copy. That covers swapping the genres, so their
    // order counts, and changing just one genre's slug.
    const QList<std::function<void(Anime &)>> changes{
        [](Anime &a) { a.id = 43; },
        [](Anime &a) { a.title += u'!'; },
        [](Anime &a) { a.originalTitle.clear(); },
        [](Anime &a) { a.synopsis += u'.'; },
        [](Anime &a) { a.poster = QStringLiteral("/other.jpg"); },
        [](Anime &a) { a.banner = a.poster; },
        [](Anime &a) { a.slug = QStringLiteral("sousou"); },
        [](Anime &a) { a.year = 2024; },
        [](Anime &a) { a.rating = 8.8; },
        [](Anime &a) { a.episodeCount = 0; },
        [](Anime &a) { a.aired = 13; },
        [](Anime &a) { a.status = QStringLiteral("finished"); },
        [](Anime &a) { a.kind = QStringLiteral("TV"); },
        [](Anime &a) { std::swap(a.genres[0], a.genres[1]); },
        [](Anime &a) { a.genres[1] = Genre{3, QStringLiteral(u"Фэнтези"), QStringLiteral("fantasy-2")}; },
        [](Anime &a) { a.subtitles = false; },
    };
    for (qsizetype i = 0; i < changes.size(); ++i) {
        Anime changed = base;
        changes[i](changed);
        // Every single-field change must break equality and also change the hash. The index in the
        // message identifies which lambda failed.
        QVERIFY2(!(changed == base), qPrintable(QStringLiteral("change %1").arg(i)));
        QVERIFY2(qHash(changed) != qHash(base), qPrintable(QStringLiteral("change %1").arg(i)));
    }

    // Negative and positive zero differ in their bits, but they must compare equal and hash alike.
    Anime negativeZero = base;
    Anime zero = base;
    negativeZero.rating = -0.0;
    zero.rating = 0.0;
    QCOMPARE(negativeZero, zero);
    QCOMPARE(qHash(negativeZero), qHash(zero));
}

void TestAnime::localRoundTrip()
{
    const Anime anime = fullAnime();
    const std::optional<QByteArray> text = anime.localJSON().encode();
    QVERIFY(text);
    const std::optional<JSONValue> decoded = JSONValue::decode(*text);
    QVERIFY(decoded);
    // Encoding, decoding and reading back the local form must give a value equal to the original.
    // Genre must round-trip on its own as well.
    QCOMPARE(Anime::fromLocalJSON(*decoded), std::optional<Anime>(anime));

    const Genre genre{9, QStringLiteral(u"Меха"), QStringLiteral("mecha")};
    QCOMPARE(Genre::fromLocalJSON(genre.localJSON()), std::optional<Genre>(genre));
}

void TestAnime::localFormHasFieldNames()
{
    const JSONValue json = fullAnime().localJSON();
    // The local form stores each field under its member name. The keys are compared in the sorted
    // order that keys() returns.
    QCOMPARE(json.keys(), (QStringList{"aired", "banner", "episodeCount", "genres", "id", "kind", "originalTitle",
                                       "poster", "rating", "slug", "status", "subtitles", "synopsis", "title", "year"}));
    QCOMPARE(json["id"], JSONValue(42));
    QCOMPARE(json["rating"], JSONValue(8.7));
    QCOMPARE(json["subtitles"], JSONValue(true));
    QCOMPARE(json["genres"].items().first(),
             JSONValue::object({{"id", 7}, {"name", QStringLiteral(u"Драма")}, {"slug", "drama"}}));
}

void TestAnime::localFailsOnBrokenMember_data()
{
    QTest::addColumn<JSONValue>("json");
    // Rows are derived from the valid local form for the listed whole-number members, and every
    // one of them must make fromLocalJSON fail.
    BrokenMembers::addRows(fullAnime().localJSON(), {"id", "year", "episodeCount", "aired"});
}

void TestAnime::localFailsOnBrokenMember()
{
    QFETCH(JSONValue, json);
    QVERIFY(!Anime::fromLocalJSON(json));
}

void TestAnime::localFailsOnBrokenGenre_data()
{
    QTest::addColumn<JSONValue>("json");
    BrokenMembers::addRows(fullAnime().genres.first().localJSON(), {"id"});
    QTest::newRow("genre not an object") << JSONValue("drama");
}

void TestAnime::localFailsOnBrokenGenre()
{
    QFETCH(JSONValue, json);
    QVERIFY(!Genre::fromLocalJSON(json));
    // One bad genre fails the whole Anime, unlike the service form, which quietly drops bad
    // genres.
    const JSONValue anime = fullAnime().localJSON();
    JSONValue::Array genres = anime["genres"].items();
    genres.append(json);
    QVERIFY(!Anime::fromLocalJSON(anime.inserting("genres", JSONValue(genres))));
}

void TestAnime::localIgnoresExtraMembers()
{
    // Unknown members are ignored, even one named like a service key and holding a wrong type.
    const JSONValue json = fullAnime().localJSON().inserting("favorite", true).inserting("title_ru", 5);
    QCOMPARE(Anime::fromLocalJSON(json), std::optional<Anime>(fullAnime()));
}

void TestAnime::localAcceptsIntegralNumbers()
{
    // Whole-number fields accept integral doubles such as 4.0, 2e3 and -0.0, and the rating
    // accepts the integer 7.
    const JSONValue json = parsed(R"({"id": 4.0, "title": "", "originalTitle": "", "synopsis": "", "poster": "",
        "banner": "", "slug": "", "year": 2e3, "rating": 7, "episodeCount": -0.0, "aired": 0, "status": "",
        "kind": "", "genres": [], "subtitles": false})");
    const std::optional<Anime> anime = Anime::fromLocalJSON(json);
    QVERIFY(anime);
    QCOMPARE(anime->id, 4);
    QCOMPARE(anime->year, 2000);
    QCOMPARE(anime->rating, 7.0);
    QVERIFY(anime->genres.isEmpty());
}

// QTEST_GUILESS_MAIN runs every private slot without a GUI. The moc include is needed because the
// Q_OBJECT class is declared in this source file.
QTEST_GUILESS_MAIN(TestAnime)
#include "tst_Anime.moc"
