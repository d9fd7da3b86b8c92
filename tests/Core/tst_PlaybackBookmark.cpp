/*
 * Checks how a playback bookmark (an anime with an episode, position, duration and update time) is
 * written to and read back from local JSON, and how watched shares turn into whole percents. The
 * JSON holds exactly five members, with the anime nested in its own local JSON form. updatedAt is
 * stored as seconds counted from the start of 2001 in UTC. Reading fails on a broken member or a
 * broken nested anime but ignores members it does not know.
 */
#include "Core/PlaybackBookmark.h"

#include "Support/BrokenMembers.h"

#include <QTest>

#include <cmath>
#include <QTimeZone>

namespace {

Anime sampleAnime()
{
    Anime anime;
    anime.id = 42;
    anime.title = QStringLiteral(u"Фрирен");
    anime.kind = QStringLiteral("tv");
    anime.rating = 8.7;
    anime.genres = {Genre{7, QStringLiteral(u"Драма"), QStringLiteral("drama")}};
    return anime;
}

PlaybackBookmark sampleBookmark()
{
    // The update time has 250 ms, so the round trip must keep fractions of a second.
    return PlaybackBookmark{sampleAnime(), 3, 754.25, 1420.5,
                            QDateTime(QDate(2024, 3, 9), QTime(18, 30, 15, 250), Qt::UTC)};
}

} // namespace

class TestPlaybackBookmark : public QObject
{
    Q_OBJECT
private slots:
    void roundTrip();
    void updatedAtCountsFromReferenceDate_data();
    void updatedAtCountsFromReferenceDate();
    void failsOnBrokenMember_data();
    void failsOnBrokenMember();
    void failsOnBrokenAnime();
    void ignoresExtraMembers();
    void wholePercentCutsDown_data();
    void wholePercentCutsDown();
    void watchedPercentOfABookmark_data();
    void watchedPercentOfABookmark();
};

void TestPlaybackBookmark::roundTrip()
{
    const PlaybackBookmark bookmark = sampleBookmark();
    // The bookmark's id is the id of its anime.
    QCOMPARE(bookmark.id(), 42);
    const std::optional<QByteArray> text = bookmark.localJSON().encode();
    QVERIFY(text);
    const std::optional<JSONValue> json = JSONValue::decode(*text);
    QVERIFY(json);
    QCOMPARE(json->keys(), (QStringList{"anime", "duration", "episode", "position", "updatedAt"}));
    QCOMPARE((*json)["anime"], sampleAnime().localJSON());

    const std::optional<PlaybackBookmark> read = PlaybackBookmark::fromLocalJSON(*json);
    QVERIFY(read);
    QCOMPARE(read->anime, bookmark.anime);
    QCOMPARE(read->episode, 3);
    QCOMPARE(read->position, 754.25);
    QCOMPARE(read->duration, 1420.5);
    QCOMPARE(read->updatedAt, bookmark.updatedAt);
    QCOMPARE(*read, bookmark);
}

void TestPlaybackBookmark::updatedAtCountsFromReferenceDate_data()
{
    QTest::addColumn<QDateTime>("time");
    QTest::addColumn<double>("seconds");
    QTest::newRow("reference date") << QDateTime(QDate(2001, 1, 1), QTime(0, 0), Qt::UTC) << 0.0;
    // The Unix epoch lies 978307200 seconds before the reference date, so its value is negative.
    QTest::newRow("unix epoch") << QDateTime(QDate(1970, 1, 1), QTime(0, 0), Qt::UTC) << -978307200.0;
    QTest::newRow("fraction") << QDateTime(QDate(2024, 3, 9), QTime(18, 30, 15, 250), Qt::UTC) << 731701815.25;
    // 03:00 at UTC+3 is the same instant as the reference date, so it counts as 0. The read-back
    // time compares equal because QDateTime equality compares instants.
    QTest::newRow("other time zone") << QDateTime(QDate(2001, 1, 1), QTime(3, 0), QTimeZone(3 * 3600)) << 0.0;
}

void TestPlaybackBookmark::updatedAtCountsFromReferenceDate()
{
    QFETCH(QDateTime, time);
    QFETCH(double, seconds);
    PlaybackBookmark bookmark = sampleBookmark();
    bookmark.updatedAt = time;
    const JSONValue json = bookmark.localJSON();
    QCOMPARE(json["updatedAt"], JSONValue(seconds));

    const std::optional<PlaybackBookmark> read = PlaybackBookmark::fromLocalJSON(json);
    QVERIFY(read);
    QCOMPARE(read->updatedAt, time);
}

void TestPlaybackBookmark::failsOnBrokenMember_data()
{
    QTest::addColumn<JSONValue>("json");
    BrokenMembers::addRows(sampleBookmark().localJSON(), {"episode"});
}

void TestPlaybackBookmark::failsOnBrokenMember()
{
    QFETCH(JSONValue, json);
    QVERIFY(!PlaybackBookmark::fromLocalJSON(json));
}

void TestPlaybackBookmark::failsOnBrokenAnime()
{
    const JSONValue json = sampleBookmark().localJSON();
    // The sample anime never sets a synopsis, yet the member must be present: dropping it makes
    // the whole bookmark unreadable. A rating written as a string fails the same way.
    QVERIFY(!PlaybackBookmark::fromLocalJSON(json.inserting("anime", json["anime"].removing("synopsis"))));
    QVERIFY(!PlaybackBookmark::fromLocalJSON(json.inserting("anime", json["anime"].inserting("rating", "8.7"))));
}

void TestPlaybackBookmark::ignoresExtraMembers()
{
    // An unknown null member and a string id are both ignored, and the bookmark reads back equal
    // to the sample.
    const JSONValue json = sampleBookmark().localJSON().inserting("note", JSONValue()).inserting("id", "x");
    const std::optional<PlaybackBookmark> read = PlaybackBookmark::fromLocalJSON(json);
    QVERIFY(read);
    QCOMPARE(*read, sampleBookmark());
}

void TestPlaybackBookmark::wholePercentCutsDown_data()
{
    QTest::addColumn<double>("share");
    QTest::addColumn<int>("percent");
    // In double arithmetic 0.29 * 100 is 28.999999999999996 and 0.57 * 100 is 56.99999999999999,
    // so a plain floor of the product would give 28 and 56. These rows need 29 and 57, while
    // 0.2899 must still cut to 28.
    QTest::newRow("0.29") << 0.29 << 29;
    QTest::newRow("0.57") << 0.57 << 57;
    // Shares below one never reach 100: 0.999 and 2999/3000 both give 99.
    QTest::newRow("0.999") << 0.999 << 99;
    QTest::newRow("2999/3000") << 2999.0 / 3000.0 << 99;
    QTest::newRow("0.5") << 0.5 << 50;
    QTest::newRow("just below a whole") << 0.2899 << 28;
    QTest::newRow("one") << 1.0 << 100;
    // Results are clamped to 0..100, and NaN gives 0.
    QTest::newRow("above one") << 1.7 << 100;
    QTest::newRow("zero") << 0.0 << 0;
    QTest::newRow("negative") << -0.5 << 0;
    QTest::newRow("nan") << std::nan("") << 0;
}

void TestPlaybackBookmark::wholePercentCutsDown()
{
    QFETCH(double, share);
    QFETCH(int, percent);
    QCOMPARE(wholePercent(share), percent);
}

void TestPlaybackBookmark::watchedPercentOfABookmark_data()
{
    QTest::addColumn<double>("position");
    QTest::addColumn<double>("duration");
    QTest::addColumn<int>("percent");
    QTest::newRow("29 of 100") << 29.0 << 100.0 << 29;
    QTest::newRow("2999 of 3000") << 2999.0 << 3000.0 << 99;
    // A zero duration gives 0 instead of a division result.
    QTest::newRow("no length") << 50.0 << 0.0 << 0;
    // A position past the end caps at 100.
    QTest::newRow("past the end") << 120.0 << 100.0 << 100;
}

void TestPlaybackBookmark::watchedPercentOfABookmark()
{
    QFETCH(double, position);
    QFETCH(double, duration);
    QFETCH(int, percent);
    PlaybackBookmark bookmark;
    bookmark.position = position;
    bookmark.duration = duration;
    QCOMPARE(bookmark.watchedPercent(), percent);
}

QTEST_GUILESS_MAIN(TestPlaybackBookmark)
#include "tst_PlaybackBookmark.moc"
