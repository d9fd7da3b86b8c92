/*
 * Data-driven QTest cases pin down the helpers from Core/Text.h. They cover reading non-blank
 * text, strict integer parsing, turning HTML into plain text, decoding character references,
 * grapheme-aware counting and shortening, strict UTF-8 decoding, and trimming spaces and tabs.
 * Each name_data slot fills a table of named rows, and QTest runs the matching slot once per row,
 * fetching the columns and comparing one helper's result. Two slots use no table: one feeds inputs
 * of millions of units to show that decoding and tag stripping take a single pass, and one checks
 * shortenedPlainText against shortenedText(plainText(...)) on seeded random texts. No state is
 * shared between slots.
 */
#include "Core/Text.h"

#include <QRandomGenerator>
#include <QTest>

// Every private slot is found by moc, and QTest pairs each name_data slot with the slot of the
// same name as its row table.
class TestText : public QObject
{
    Q_OBJECT
private slots:
    void nonemptyReading_data();
    void nonemptyReading();
    void asIntReading_data();
    void asIntReading();
    void plainTextReading_data();
    void plainTextReading();
    void htmlDecodedReading_data();
    void htmlDecodedReading();
    void longTextsInOneScan();
    void shortened_data();
    void shortened();
    void shortenedPlainText_data();
    void shortenedPlainText();
    void shortenedPlainTextOfGeneratedTexts();
    void utf8Reading_data();
    void utf8Reading();
    void characters_data();
    void characters();
    void firstCharacters_data();
    void firstCharacters();
    void spacesAndTabs_data();
    void spacesAndTabs();
};

// Every form of white space, ASCII or Unicode, counts as absent; only rows with some
// non-white-space character expect a value.
void TestText::nonemptyReading_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("present");

    QTest::newRow("empty") << QString() << false;
    QTest::newRow("three spaces") << QStringLiteral("   ") << false;
    QTest::newRow("line break") << QStringLiteral("\n") << false;
    QTest::newRow("tabs and returns") << QStringLiteral("\t\r\n\v\f") << false;
    // U+0085 is a white-space character even though no ASCII line break appears, so a text of it
    // alone is still blank.
    QTest::newRow("next line") << u"\u0085"_qs << false;
    QTest::newRow("no-break and ideographic spaces") << u"\u00a0\u3000\u2009"_qs << false;
    QTest::newRow("line and paragraph separators") << u"\u2028\u2029"_qs << false;
    QTest::newRow("x between spaces") << QStringLiteral(" x ") << true;
    // U+200B is a format character rather than white space, so a text of only it counts as present
    // although it shows nothing.
    QTest::newRow("zero-width space is not white space") << u"\u200b"_qs << true;
    QTest::newRow("word") << QStringLiteral("аниме") << true;
}

void TestText::nonemptyReading()
{
    QFETCH(QString, text);
    QFETCH(bool, present);
    const auto result = nonempty(text);
    // Rows expecting absence stop here, so the dereference below only runs when a value exists.
    QCOMPARE(result.has_value(), present);
    if (present)
        QCOMPARE(*result, text); // untrimmed
}

// Zero doubles as the failure value, so "-0", garbage, signs alone, overflow and surrounding
// spaces all read as 0 and cannot be told apart from a real zero.
void TestText::asIntReading_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<qint64>("value");

    QTest::newRow("12") << "12" << qint64(12);
    QTest::newRow("-5") << "-5" << qint64(-5);
    // A single leading plus is accepted and leading zeros are ignored, but only ASCII digits
    // count, as the last two rows show.
    QTest::newRow("+7") << "+7" << qint64(7);
    QTest::newRow("007") << "007" << qint64(7);
    QTest::newRow("-0") << "-0" << qint64(0);
    QTest::newRow("max") << "9223372036854775807" << std::numeric_limits<qint64>::max();
    // One past 2^63−1 must give 0 rather than wrap to the minimum, so overflow is detected before
    // it happens.
    QTest::newRow("max + 1") << "9223372036854775808" << qint64(0);
    QTest::newRow("min") << "-9223372036854775808" << std::numeric_limits<qint64>::min();
    QTest::newRow("min - 1") << "-9223372036854775809" << qint64(0);
    QTest::newRow("twenty digits") << "12345678901234567890" << qint64(0);
    QTest::newRow("12a") << "12a" << qint64(0);
    QTest::newRow("1.5") << "1.5" << qint64(0);
    QTest::newRow("space before") << " 12" << qint64(0);
    QTest::newRow("space after") << "12 " << qint64(0);
    QTest::newRow("empty") << "" << qint64(0);
    QTest::newRow("lone minus") << "-" << qint64(0);
    QTest::newRow("lone plus") << "+" << qint64(0);
    QTest::newRow("two signs") << "+-1" << qint64(0);
    QTest::newRow("Arabic-Indic digits") << u"\u0661\u0662"_qs << qint64(0);
    QTest::newRow("fullwidth digits") << u"\uff11"_qs << qint64(0);
}

void TestText::asIntReading()
{
    QFETCH(QString, text);
    QFETCH(qint64, value);
    QCOMPARE(asInt(text), value);
}

// Each tag becomes exactly one space, references are decoded after the tags are gone, and only the
// ends are trimmed, so runs of spaces inside the text survive.
void TestText::plainTextReading_data()
{
    QTest::addColumn<QString>("html");
    QTest::addColumn<QString>("text");

    // The four tags give four spaces; the outer two are trimmed away and the inner two stay,
    // giving "a  b".
    QTest::newRow("each tag one space") << "<p>a</p><p>b</p>" << "a  b";
    QTest::newRow("only tags and white space") << "<br/> <p>\n</p>\t" << "";
    QTest::newRow("attributes and line breaks inside a tag") << "x<a\nhref=\"y\">z</a>" << "x z";
    // The escaped brackets only become real ones after tag stripping, so "<b>" shows as text
    // rather than being taken as a tag.
    QTest::newRow("escaped tag stays visible") << "&lt;b&gt;bold&lt;/b&gt;" << "<b>bold</b>";
    QTest::newRow("runs of spaces are kept") << "a   <i>b</i>" << "a    b";
    QTest::newRow("empty angle brackets are not a tag") << "a<>b" << "a<>b";
    QTest::newRow("references resolved") << "<p>Tom &amp; Jerry&#33;</p>" << "Tom & Jerry!";
    // &nbsp; decodes to a plain space, which the final trim then removes from both ends.
    QTest::newRow("nbsp at the ends trimmed") << "&nbsp;x&nbsp;" << "x";
    QTest::newRow("quotes of a description") << "<p>&laquo;Стальной алхимик&raquo;&nbsp;&mdash; 2003</p>" << u"«Стальной алхимик» — 2003"_qs;
    QTest::newRow("unclosed tag stays") << "a < b" << "a < b";
    // The tag runs from the first '<' to the first '>', so "<b<c>" becomes one space and the later
    // "d>e" stays as text.
    QTest::newRow("a tag runs to its first closing bracket") << "a<b<c>d>e" << "a d>e";
    // A '<' with no '>' after it anywhere is kept as text, which is also what keeps an unclosed
    // bracket from swallowing the rest.
    QTest::newRow("after the last closing bracket nothing is a tag") << "<i>x</i> <y <z" << "x  <y <z";
    // A hostile page of brackets without an end stays as it is.
    QTest::newRow("many opening brackets") << QString(200000, u'<') + u'x' << QString(200000, u'<') + u'x';
    // The second '<' lies inside the tag opened by the first, so "<<a>" is replaced by one space.
    QTest::newRow("an open bracket inside a tag") << "x<<a>y" << "x y";
    // "<>" is not a tag, so the scan goes on and the following "<b>" is replaced as usual.
    QTest::newRow("empty brackets then a tag") << "<><b>c" << "<> c";
    QTest::newRow("empty brackets twice closed") << "a<>>b" << "a<>>b";
    QTest::newRow("many opens, no close") << "a<<<b" << "a<<<b";
}

void TestText::plainTextReading()
{
    QFETCH(QString, html);
    QFETCH(QString, text);
    QCOMPARE(plainText(html), text);
}

// Numeric references are decoded in one pass and named ones in a second pass over that result.
// Neither pass rescans its own output. Rows below use this order: a numeric & can start a named
// reference, and a numeric letter can complete one.
void TestText::htmlDecodedReading_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("decoded");

    // Hex needs a lowercase x; "&#X43;" is left untouched.
    QTest::newRow("decimal, hex, upper X") << "&#65;&#x42;&#X43;" << "AB&#X43;";
    QTest::newRow("hex digits of either case") << "&#x4a;&#x4A;" << "JJ";
    // Surrogate code points and values past U+10FFFF are not scalar values, so the reference stays
    // as written.
    QTest::newRow("surrogate stays") << "&#xD800;" << "&#xD800;";
    QTest::newRow("beyond Unicode stays") << "&#1114112;" << "&#1114112;";
    QTest::newRow("largest scalar") << "&#x10FFFF;" << QString::fromUcs4(U"\U0010FFFF", 1);
    // Values too large for 32 bits stay as text instead of wrapping into a valid code point.
    QTest::newRow("over 32 bits stays") << "&#99999999999;" << "&#99999999999;";
    QTest::newRow("hex over 32 bits stays") << "&#x100000041;" << "&#x100000041;";
    QTest::newRow("leading zeros fit") << "&#0000000000065;" << "A";
    // U+0000 is produced, so the result is three units long, with a null between the letters.
    QTest::newRow("zero is U+0000") << "a&#0;b" << QString::fromUtf16(u"a\u0000b", 3);
    QTest::newRow("emoji") << "&#x1F600;" << u"\U0001F600"_qs;
    QTest::newRow("Cyrillic") << "&#1040;&#x431;" << "Аб";
    QTest::newRow("no digits") << "&#x;&#;" << "&#x;&#;";
    QTest::newRow("no semicolon") << "&#65 &#66" << "&#65 &#66";
    // The & from "&amp;" is not rescanned, so "&amp;amp;" decodes only once, to "&amp;".
    QTest::newRow("double amp once") << "&amp;amp;" << "&amp;";
    QTest::newRow("escaped lt once") << "&amp;lt;" << "&lt;";
    QTest::newRow("escaped numeric once") << "&amp;#65;" << "&#65;";
    QTest::newRow("named set") << "&nbsp;&quot;&apos;&lt;&gt;&amp;" << " \"'<>&";
    QTest::newRow("nbsp is a plain space") << "a&nbsp;b" << "a b";
    // Names match case-sensitively; "&Lt;" is itself a valid name, which is why only it turns into
    // U+226A.
    QTest::newRow("names are case-sensitive") << "&Amp;&lT;&AMP;&Lt;" << u"&Amp;&lT;&\u226A"_qs;
    QTest::newRow("other names") << "&mdash;&hellip;&copy;&laquo;x&raquo;" << u"\u2014\u2026\u00A9\u00ABx\u00BB"_qs;
    // One name can expand to two code points, so replacements are strings rather than single
    // characters.
    QTest::newRow("name of two code points") << "&NotEqualTilde;" << u"\u2242\u0338"_qs;
    QTest::newRow("name beyond the BMP") << "&Afr;" << u"\U0001D504"_qs;
    QTest::newRow("longest name") << "&CounterClockwiseContourIntegral;" << u"\u2233"_qs;
    QTest::newRow("unknown name stays") << "&notaname;&;&la quo;" << "&notaname;&;&la quo;";
    QTest::newRow("name without semicolon stays") << "&laquo x &copy" << "&laquo x &copy";
    // A run longer than the longest known name is rejected without a match, which also bounds how
    // far a lookup reads.
    QTest::newRow("name longer than any stays") << "&CounterClockwiseContourIntegrals;" << "&CounterClockwiseContourIntegrals;";
    // "&amp" lacks its semicolon; the ";" from "&semi;" comes too late to complete it, so "&amp;"
    // remains.
    QTest::newRow("semicolon made by a name ends nothing") << "&amp&semi;" << "&amp;";
    QTest::newRow("replacement makes no new reference") << "&#38;#65;" << "&#65;";
    QTest::newRow("many in a row") << "&#49;&#50;&#51;&#52;" << "1234";
    // The numeric pass turns &#38; into &, and the named pass then reads "&lt;" as a reference.
    QTest::newRow("numeric amp starts a named reference") << "&#38;lt;" << "<";
    QTest::newRow("numeric letter completes a named reference") << "&l&#116;;" << "<";
    // After the numeric pass the text is "&amp;lt;", and the named pass decodes only "&amp;",
    // leaving "&lt;".
    QTest::newRow("numeric amp before an escaped amp") << "&#38;amp;lt;" << "&lt;";
    QTest::newRow("amp at the very end") << "a&" << "a&";
    QTest::newRow("reference at the very end") << "a&#5" << "a&#5";
}

void TestText::htmlDecodedReading()
{
    QFETCH(QString, text);
    QFETCH(QString, decoded);
    QCOMPARE(htmlDecoded(text), decoded);
}

// Each of the 4,194,304 repetitions below is decoded or kept in linear time overall; "&#65;" alone
// makes an input of over twenty million units.
void TestText::longTextsInOneScan()
{
    // Millions of references or brackets, as a hostile description can carry: each reading
    // is one scan (a quadratic one would take minutes here).
    const qsizetype count = 4 * 1024 * 1024;
    QCOMPARE(htmlDecoded(QStringLiteral("&#65;").repeated(count)), QStringLiteral("A").repeated(count));
    QCOMPARE(htmlDecoded(QStringLiteral("&lt;").repeated(count)), QStringLiteral("<").repeated(count));
    QCOMPARE(htmlDecoded(QStringLiteral("&laquo;").repeated(count)), QString(QChar(0xAB)).repeated(count));
    // Each piece is the longest name less its last letter, so every lookup goes nearly to its
    // limit before failing, and the text stays unchanged.
    QCOMPARE(htmlDecoded(QStringLiteral("&CounterClockwiseContourIntegra").repeated(count)),
             QStringLiteral("&CounterClockwiseContourIntegra").repeated(count));
    // Sixteen million '<' with no '>' must be kept without searching for a close bracket from each
    // one.
    QCOMPARE(plainText(QStringLiteral("x") + QStringLiteral("<").repeated(4 * count)), QStringLiteral("x") + QStringLiteral("<").repeated(4 * count));
    // Each "<b>&amp;</b>" becomes " & ", and only the two outer spaces of the whole result are
    // trimmed.
    QCOMPARE(plainText(QStringLiteral("<b>&amp;</b>").repeated(count)), (QStringLiteral(" & ").repeated(count)).trimmed());
}

// The limit counts UTF-16 units; a text within it is returned unchanged, and a longer one is cut
// at the last grapheme boundary within the limit and given an ellipsis that is not counted.
void TestText::shortened_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<qsizetype>("limit");
    QTest::addColumn<QString>("shortened");
    QTest::newRow("fits") << "abc" << qsizetype(3) << "abc";
    QTest::newRow("cut") << "abcd" << qsizetype(3) << "abc…";
    QTest::newRow("empty") << "" << qsizetype(0) << "";
    // The emoji takes two units, so "ab😀" is four units; cutting at three would split the pair, so
    // the cut falls after "ab".
    QTest::newRow("surrogate pair kept whole") << u"ab😀"_qs << qsizetype(3) << "ab…";
    // A letter followed by a combining mark makes two units; cutting at two would separate the
    // mark, so only "a" is kept.
    QTest::newRow("combining mark kept with its letter") << u"aéx"_qs << qsizetype(2) << "a…";
}

void TestText::shortened()
{
    QFETCH(QString, text);
    QFETCH(qsizetype, limit);
    QFETCH(QString, shortened);
    QCOMPARE(shortenedText(text, limit), shortened);
}

// Each expected value equals shortenedText of plainText of the same HTML; the rows target spots
// where reading only a prefix of the HTML could go wrong.
void TestText::shortenedPlainText_data()
{
    QTest::addColumn<QString>("html");
    QTest::addColumn<qsizetype>("limit");
    QTest::addColumn<QString>("shortened");
    const QString words = QStringLiteral("слово ").repeated(50);
    QTest::newRow("fits") << "<p>a &amp; b</p>" << qsizetype(20) << "a & b";
    // Two hundred tags collapse to spaces that are then trimmed, so the plain text is just "ab"
    // and fits.
    QTest::newRow("tags make it fit") << QStringLiteral("<b></b>").repeated(100) + "ab" << qsizetype(5) << "ab";
    QTest::newRow("cut in plain text") << words << qsizetype(11) << u"слово слово…"_qs;
    QTest::newRow("cut after references") << QStringLiteral("&#1040;").repeated(40) << qsizetype(3) << u"ААА…"_qs;
    QTest::newRow("numeric reference made into a named one")
        << QStringLiteral("&#38;lt;").repeated(40) << qsizetype(4) << "<<<<…";
    // Five hundred leading zeros still decode to "A", and with "сло" that makes four units before
    // the cut.
    QTest::newRow("reference with many leading zeros")
        << QStringLiteral("&#") + QString(500, u'0') + QStringLiteral("65;") + words << qsizetype(4) << u"Aсло…"_qs;
    // The whole span between the brackets is one tag, so it becomes one space: "ab cd" plus the
    // first letter of the words makes six units.
    QTest::newRow("tag spanning far") << QStringLiteral("ab<") + words + QStringLiteral(">cd") + words
                                      << qsizetype(6) << u"ab cdс…"_qs;
    QTest::newRow("leading white space and tags dropped")
        << QStringLiteral("<p> \n").repeated(200) + words << qsizetype(5) << u"слово…"_qs;
    // The plain text trims to "abc", three units, so the trailing spaces and breaks are not
    // counted against the limit of five.
    QTest::newRow("trailing white space is no reason to cut")
        << QStringLiteral("abc") + QString(300, u' ') + QStringLiteral("<br>").repeated(50) << qsizetype(5) << "abc";
    QTest::newRow("surrogate pair from a reference kept whole")
        << QStringLiteral("ab&#x1F600;") + words << qsizetype(3) << "ab…";
    // With no '>' anywhere, the '<' stays as text and counts toward the limit.
    QTest::newRow("unclosed bracket runs to the end")
        << QStringLiteral("x<") + words << qsizetype(4) << u"x<сл…"_qs;
}

void TestText::shortenedPlainText()
{
    QFETCH(QString, html);
    QFETCH(qsizetype, limit);
    QFETCH(QString, shortened);
    QCOMPARE(::shortenedPlainText(html, limit), shortened);
    // The second comparison is checked for every row, so the function stays the same as the
    // two-step reading, not only the listed outputs.
    QCOMPARE(::shortenedPlainText(html, limit), shortenedText(plainText(html), limit));
}

void TestText::shortenedPlainTextOfGeneratedTexts()
{
    // Texts made of the pieces that tags, references, white space and characters of several
    // units are made of, cut at every small limit: the same as reading the whole text.
    const QStringList pieces = {
        "<", ">", "<b>", "&", "#", "x", "4", "1", "0", ";", "&#", "&#x", "&#38;", "lt;", "amp;", "&lt;", "&amp;",
        "&nb", "sp;", " ", " ", "\n", "a", "я", u"é"_qs, u"😀"_qs, u"\u200D"_qs, u"🇷🇺"_qs, "&#x1F600;", "&#55357;",
    };
    // A fixed seed makes every run produce the same texts, so any failure reported below can be
    // reproduced.
    QRandomGenerator random(2026);
    for (int round = 0; round < 4000; ++round) {
        QString html;
        // Between 20 and 419 pieces are joined; fragments such as "&nb" and "sp;" only form
        // references, tags or multi-unit characters when they happen to meet.
        const int count = 20 + random.bounded(400);
        for (int i = 0; i < count; ++i)
            html += pieces[random.bounded(int(pieces.size()))];
        // Limits run from 1 to 59 units.
        const qsizetype limit = random.bounded(1, 60);
        const QString expected = shortenedText(plainText(html), limit);
        // On a mismatch the limit and the full HTML are printed, so the failing case can be turned
        // into a table row.
        if (::shortenedPlainText(html, limit) != expected)
            QFAIL(qPrintable(QStringLiteral("limit %1, html: %2").arg(QString::number(limit), html)));
    }
}

// Only well-formed UTF-8 decodes; truncated, overlong, surrogate-encoding or out-of-range
// sequences and Latin-1 bytes all give no value.
void TestText::utf8Reading_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QVariant>("text"); // invalid: not UTF-8

    QTest::newRow("Cyrillic") << QByteArray("уже") << QVariant(QStringLiteral("уже"));
    // Empty bytes are valid UTF-8, and QVariant(QString()) is a valid variant, so this row expects
    // a present empty string.
    QTest::newRow("empty") << QByteArray() << QVariant(QString());
    // A leading byte-order mark is removed rather than kept as U+FEFF.
    QTest::newRow("byte-order mark dropped") << QByteArray("\xef\xbb\xbfok") << QVariant(QStringLiteral("ok"));
    QTest::newRow("four-byte scalar") << QByteArray("\xf0\x9f\x98\x80") << QVariant(QStringLiteral("\U0001F600"));
    QTest::newRow("Latin-1 byte") << QByteArray("caf\xe9") << QVariant();
    QTest::newRow("cut at the end") << QByteArray("\xd0") << QVariant();
    QTest::newRow("overlong") << QByteArray("\xc0\xaf") << QVariant();
    QTest::newRow("encoded surrogate") << QByteArray("\xed\xa0\x80") << QVariant();
    QTest::newRow("beyond U+10FFFF") << QByteArray("\xf4\x90\x80\x80") << QVariant();
}

void TestText::utf8Reading()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QVariant, text);
    const std::optional<QString> decoded = utf8Text(bytes);
    // An invalid variant in the table means decoding must fail, and a valid one means it must
    // succeed.
    QCOMPARE(decoded.has_value(), text.isValid());
    if (decoded)
        QCOMPARE(*decoded, text.toString());
}

// Counts are of grapheme clusters: a combining mark, a regional-indicator pair and a sequence
// joined by U+200D each count as one.
void TestText::characters_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<qsizetype>("count");

    QTest::newRow("empty") << QString() << qsizetype(0);
    QTest::newRow("cyrillic") << QStringLiteral("аниме") << qsizetype(5);
    QTest::newRow("e and combining acute") << u"e\u0301e\u0301"_qs << qsizetype(2);
    QTest::newRow("flag is two code points") << u"\U0001F1EF\U0001F1F5ab"_qs << qsizetype(3);
    QTest::newRow("family emoji with joiners") << u"\U0001F468\u200D\U0001F469\u200D\U0001F467"_qs << qsizetype(1);
    QTest::newRow("astral letter is one") << u"\U0001D400\U0001D401"_qs << qsizetype(2);
    // CR LF is one cluster, so "a\r\nb" counts three, not four.
    QTest::newRow("carriage return and line feed") << QStringLiteral("a\r\nb") << qsizetype(3);
}

void TestText::characters()
{
    QFETCH(QString, text);
    QFETCH(qsizetype, count);
    QCOMPARE(characterCount(text), count);
}

// The prefix keeps whole grapheme clusters; a count past the end gives the whole text and zero
// gives an empty string.
void TestText::firstCharacters_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<qsizetype>("count");
    QTest::addColumn<QString>("prefix");

    QTest::newRow("shorter") << QStringLiteral("аниме") << qsizetype(10) << QStringLiteral("аниме");
    QTest::newRow("exact") << QStringLiteral("аниме") << qsizetype(5) << QStringLiteral("аниме");
    QTest::newRow("cut") << QStringLiteral("аниме") << qsizetype(2) << QStringLiteral("ан");
    QTest::newRow("accent stays with its letter") << u"e\u0301e\u0301"_qs << qsizetype(1) << u"e\u0301"_qs;
    QTest::newRow("flag is not split") << u"\U0001F1EF\U0001F1F5\U0001F1EF\U0001F1F5"_qs << qsizetype(1) << u"\U0001F1EF\U0001F1F5"_qs;
    QTest::newRow("none") << QStringLiteral("аниме") << qsizetype(0) << QString();
}

void TestText::firstCharacters()
{
    QFETCH(QString, text);
    QFETCH(qsizetype, count);
    QFETCH(QString, prefix);
    QCOMPARE(::firstCharacters(text, count), prefix);
}

// Only horizontal spaces are trimmed, Unicode ones included; \n, \r, \v and \f are kept and stop
// the trim, so spaces inside them survive.
void TestText::spacesAndTabs_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("trimmed");

    QTest::newRow("spaces and tabs") << QStringLiteral(" \t ab \t") << QStringLiteral("ab");
    QTest::newRow("unicode spaces") << u"\u00a0\u3000ab\u2009"_qs << QStringLiteral("ab");
    QTest::newRow("line breaks stay") << QStringLiteral("\nab\r\n") << QStringLiteral("\nab\r\n");
    // Trimming stops at each line break, so only the outer space on each side goes and "\n ab \n"
    // remains.
    QTest::newRow("spaces around line breaks") << QStringLiteral(" \n ab \n ") << QStringLiteral("\n ab \n");
    QTest::newRow("vertical tab and form feed stay") << QStringLiteral("\v\fab") << QStringLiteral("\v\fab");
    QTest::newRow("inner spaces stay") << QStringLiteral("  a b  ") << QStringLiteral("a b");
    // A text of spaces only trims to an empty string.
    QTest::newRow("only spaces") << QStringLiteral("   ") << QString();
}

void TestText::spacesAndTabs()
{
    QFETCH(QString, text);
    QFETCH(QString, trimmed);
    QCOMPARE(trimmedSpacesAndTabs(text), trimmed);
}

QTEST_GUILESS_MAIN(TestText)
#include "tst_Text.moc"
