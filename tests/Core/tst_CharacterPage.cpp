/*
 * Tests CharacterPage::characters, which reads the cast-card articles inside a page's anime-cast
 * section into Records carrying an id, a name and an ordered list of voices. A fixture page is
 * checked against expected JSON, table rows build small pages from the cast and card helpers, and
 * further rows check the errors. A page without the section marker throws APIError::server(0,
 * kNoCast), while a page whose cards are all unreadable throws invalidResponse. Only the first
 * kMaxScannedLength characters are looked at.
 */
#include "Core/CharacterPage.h"
#include "Core/Service/APIError.h"

#include "Support/JSONText.h"
#include "Support/TestPaths.h"

#include <QTest>

namespace {

// The message expected inside the server error with code 0 when a page has no cast section.
const QString kNoCast = QStringLiteral("На сайте пока нет списка персонажей для этого аниме.");

// Wraps card markup in the section element that the reader looks for.
QString cast(const QString &cards)
{
    return QStringLiteral("<section class=\"anime-cast\">") + cards + QStringLiteral("</section>");
}

// Attributes are passed raw so rows can drop, alter or misspell class and data-cast-open.
QString card(const QString &attributes, const QString &inner)
{
    return QStringLiteral("<article %1>%2</article>").arg(attributes, inner);
}

} // namespace

class TestCharacterPage : public QObject
{
    Q_OBJECT
private slots:
    void realisticPage();
    void pageWithoutCastSection();
    void cards_data();
    void cards();
    void failures_data();
    void failures();
    void onlyTheCappedPrefixIsScanned();
};

void TestCharacterPage::realisticPage()
{
    const QList<Record> characters = CharacterPage::characters(QString::fromUtf8(TestPaths::readData("character-page.html")));
    const QList<Record> expected = Record::list(parsed(TestPaths::readData("character-page.expected.json")));
    QCOMPARE(expected.size(), 3);
    QCOMPARE(characters, expected);
    // Every member is there, with its JSON type, even when the card lacks the part.
    QVERIFY(characters[1]["voices"].isArray());
    QVERIFY(characters[1]["image"].isString());
    QVERIFY(characters[0]["id"].isNumber());
}

void TestCharacterPage::pageWithoutCastSection()
{
    try {
        CharacterPage::characters(QString::fromUtf8(TestPaths::readData("character-page-no-cast.html")));
        QFAIL("cards were read from a page without the cast section");
    } catch (const APIError &error) {
        QCOMPARE(error, APIError::server(0, kNoCast));
        QCOMPARE(error.errorDescription(), kNoCast);
    }
}

void TestCharacterPage::cards_data()
{
    QTest::addColumn<QString>("html");
    QTest::addColumn<QList<qint64>>("ids");
    QTest::addColumn<QStringList>("names"); // of the first record's voices

    const QString name = QStringLiteral("<div class=\"cast-card__name\">Имя</div>");
    // %1 becomes the character id read from data-cast-open, so cast-character-6 gives id 6.
    const QString open = QStringLiteral("class=\"cast-card\" data-cast-open=\"cast-character-%1\"");

    // A section with no cards gives an empty list, not the no-cast error.
    QTest::newRow("cast section without cards") << cast("<h2>Персонажи</h2><p>Скоро</p>") << QList<qint64>{}
                                                << QStringList{};
    // The marker appears only in a script and a comment; the row expects an empty list, not the
    // no-cast error.
    QTest::newRow("marker only in a script") << QString("<script>var s = 'anime-cast';</script><!-- anime-cast -->")
                                             << QList<qint64>{} << QStringList{};
    // The class must be exactly cast-card; an extra class name makes the article not a card.
    QTest::newRow("second class name is not a card")
        << cast(card("class=\"cast-card cast-card--main\" data-cast-open=\"cast-character-1\"", name)
                + card(open.arg(2), name))
        << QList<qint64>{2} << QStringList{};
    // Ids of 0 and articles without data-cast-open are skipped, leaving only id 3.
    QTest::newRow("id 0 and missing id skipped")
        << cast(card(open.arg(0), name) + card("class=\"cast-card\"", name) + card(open.arg(3), name))
        << QList<qint64>{3} << QStringList{};
    QTest::newRow("name of tags and spaces skipped")
        << cast(card(open.arg(4), "<div class=\"cast-card__name\"> <i> </i>&nbsp;</div>") + card(open.arg(5), name))
        << QList<qint64>{5} << QStringList{};
    // Voices come from strong elements in card order, with tags inside them stripped.
    QTest::newRow("three voices in card order")
        << cast(card(open.arg(6), name + "<strong>А</strong>, <strong>Б</strong> и <strong data-x=\"1\"><em>В</em></strong>"))
        << QList<qint64>{6} << QStringList{"А", "Б", "В"};
    // Of two cards with the same id only the first is kept.
    QTest::newRow("repeated id: the first card")
        << cast(card(open.arg(7), name + "<strong>Первый</strong>") + card(open.arg(7), name + "<strong>Второй</strong>"))
        << QList<qint64>{7} << QStringList{"Первый"};
    QTest::newRow("card and values across lines")
        << cast("<article\nclass=\"cast-card\"\ndata-cast-open=\"cast-character-8\">\n<div class=\"cast-card__name\">\nИмя\n</div>\n"
                "<strong>\nГолос\n</strong>\n</article>")
        << QList<qint64>{8} << QStringList{"Голос"};
    // Uppercase CLASS does not match, so only id 10 is read.
    QTest::newRow("patterns are case-sensitive")
        << cast(card("CLASS=\"cast-card\" data-cast-open=\"cast-character-9\"", name) + card(open.arg(10), name))
        << QList<qint64>{10} << QStringList{};
}

void TestCharacterPage::cards()
{
    QFETCH(QString, html);
    QFETCH(QList<qint64>, ids);
    QFETCH(QStringList, names);

    const QList<Record> characters = CharacterPage::characters(html);
    QList<qint64> got;
    for (const Record &record : characters) {
        got.append(record.id);
        // The record's id and its JSON id member must agree.
        QCOMPARE(record["id"].integer(), record.id);
    }
    QCOMPARE(got, ids);
    if (!characters.isEmpty()) {
        QStringList voices;
        qint64 position = 0;
        for (const JSONValue &voice : characters[0]["voices"].items()) {
            // Voices are numbered from 1 in the order they appear.
            QCOMPARE(voice["id"].integer(), ++position);
            voices.append(voice["name"].string());
        }
        QCOMPARE(voices, names);
        QCOMPARE(characters[0]["name_ru"].string(), QStringLiteral("Имя"));
    }
}

void TestCharacterPage::failures_data()
{
    QTest::addColumn<QString>("html");
    QTest::addColumn<APIError>("expected");

    QTest::newRow("no marker") << "<html><body><p>Нет персонажей</p></body></html>" << APIError::server(0, kNoCast);
    QTest::newRow("empty page") << "" << APIError::server(0, kNoCast);
    // Cards exist but neither is readable, the first lacking an id and the second an empty name,
    // so the error is invalidResponse rather than no-cast.
    QTest::newRow("cards, none readable")
        << cast(card("class=\"cast-card\"", "<div class=\"cast-card__name\">Имя</div>")
                + card("class=\"cast-card\" data-cast-open=\"cast-character-2\"", "<div class=\"cast-card__name\"></div>"))
        << APIError::invalidResponse();
}

void TestCharacterPage::failures()
{
    QFETCH(QString, html);
    QFETCH(APIError, expected);
    try {
        CharacterPage::characters(html);
        QFAIL("the page was read");
    } catch (const APIError &error) {
        QCOMPARE(error, expected);
    }
}

void TestCharacterPage::onlyTheCappedPrefixIsScanned()
{
    // Exactly kMaxScannedLength spaces: after the section it hides the second card, and placed
    // first it pushes the whole section past the cap, so no marker is found and an APIError
    // follows.
    const QString padding(CharacterPage::kMaxScannedLength, u' ');
    const QString inside = card("class=\"cast-card\" data-cast-open=\"cast-character-1\"",
                                "<div class=\"cast-card__name\">Имя</div>");
    const QString beyond = card("class=\"cast-card\" data-cast-open=\"cast-character-2\"",
                                "<div class=\"cast-card__name\">Имя</div>");

    const QList<Record> characters = CharacterPage::characters(cast(inside) + padding + beyond);
    QCOMPARE(characters.size(), 1);
    QCOMPARE(characters[0].id, 1);

    QVERIFY_THROWS_EXCEPTION(APIError, CharacterPage::characters(padding + cast(inside)));
}

QTEST_GUILESS_MAIN(TestCharacterPage)
#include "tst_CharacterPage.moc"
