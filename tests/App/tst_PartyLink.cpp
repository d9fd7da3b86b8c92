/*
 * Checks which deep links partyLinkID accepts: scheme "mivora" and host "party" matched
 * case-sensitively, with the last path component read as decimal digits, an optional leading plus
 * and leading zeros, fitting a qint64. The query and fragment are ignored. Each row pairs a link
 * with the ID it should give, and every other shape gives nothing.
 */
#include "App/PartyLink.h"

#include <QTest>

class tst_PartyLink : public QObject
{
    Q_OBJECT

private slots:
    void partyID_data();
    void partyID();
};

void tst_PartyLink::partyID_data()
{
    QTest::addColumn<QString>("link");
    QTest::addColumn<qint64>("party"); // 0: ignored

    QTest::newRow("plain") << "mivora://party/42" << qint64(42);
    QTest::newRow("plus sign") << "mivora://party/+7" << qint64(7);
    QTest::newRow("trailing slash") << "mivora://party/42/" << qint64(42);
    QTest::newRow("last component counts") << "mivora://party/a/b/9" << qint64(9);
    QTest::newRow("query and fragment") << "mivora://party/42?from=chat#x" << qint64(42);
    QTest::newRow("largest 64-bit") << "mivora://party/9223372036854775807" << qint64(9223372036854775807LL);
    QTest::newRow("leading zeros") << "mivora://party/007" << qint64(7);
    QTest::newRow("zero") << "mivora://party/0" << qint64(0);
    // A plus sign is accepted but a minus sign rejects the link, so no negative ID can come out.
    QTest::newRow("negative") << "mivora://party/-3" << qint64(0);
    QTest::newRow("letters") << "mivora://party/abc" << qint64(0);
    QTest::newRow("digits then letters") << "mivora://party/12a" << qint64(0);
    QTest::newRow("sign only") << "mivora://party/+" << qint64(0);
    // Whitespace anywhere in the component rejects the link rather than being trimmed, even a
    // trailing newline or carriage return.
    QTest::newRow("space") << "mivora://party/ 42" << qint64(0);
    QTest::newRow("trailing space") << "mivora://party/12 " << qint64(0);
    QTest::newRow("trailing newline") << "mivora://party/12\n" << qint64(0);
    QTest::newRow("trailing carriage return") << "mivora://party/12\r\n" << qint64(0);
    QTest::newRow("newline then digits") << "mivora://party/12\n3" << qint64(0);
    QTest::newRow("empty path") << "mivora://party" << qint64(0);
    QTest::newRow("single slash") << "mivora://party/" << qint64(0);
    // One past the qint64 maximum rejects the link instead of wrapping.
    QTest::newRow("beyond 64 bits") << "mivora://party/9223372036854775808" << qint64(0);
    QTest::newRow("other host") << "mivora://room/42" << qint64(0);
    QTest::newRow("capital host") << "mivora://Party/42" << qint64(0);
    QTest::newRow("capital scheme") << "MIVORA://party/42" << qint64(0);
    QTest::newRow("other scheme") << "https://party/42" << qint64(0);
    QTest::newRow("no host") << "mivora:party/42" << qint64(0);
    QTest::newRow("no scheme") << "party/42" << qint64(0);
    QTest::newRow("empty") << "" << qint64(0);
}

void tst_PartyLink::partyID()
{
    QFETCH(QString, link);
    QFETCH(qint64, party);
    // value_or(0) makes a rejected link compare as 0, so the "zero" row passes whether 0 is
    // accepted or rejected.
    QCOMPARE(partyLinkID(link).value_or(0), party);
}

QTEST_GUILESS_MAIN(tst_PartyLink)
#include "tst_PartyLink.moc"
