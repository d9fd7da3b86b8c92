/*
 * Table-driven Qt tests for APIConfiguration. They check how mediaURL turns a media reference into
 * an https URL against an https or an http base, and how fromInfo takes the base URL and API key
 * from a decoded info object, falling back to defaultBaseURL and an empty key. They also check
 * that readInfoFile tolerates absent or malformed files, and that bundled() agrees with the info
 * file the build generated. Each _data slot fills the rows that its matching slot reads with
 * QFETCH. Every row builds its own configuration, so rows share no state.
 */
#include "Core/Service/APIConfiguration.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

class TestAPIConfiguration : public QObject
{
    Q_OBJECT
private slots:
    void mediaURL_data();
    void mediaURL();
    void mediaURLWithHttpBase_data();
    void mediaURLWithHttpBase();
    void infoValues_data();
    void infoValues();
    void infoFile_data();
    void infoFile();
    void bundledReadsTheGeneratedFile();
};

void TestAPIConfiguration::mediaURL_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected"); // empty: no URL

    QTest::newRow("absolute path") << "/media/a.jpg" << "https://h.example/media/a.jpg";
    // A reference that starts with two slashes takes its host from the text itself and gets https
    // as its scheme; the base host is not used.
    QTest::newRow("scheme-relative") << "//cdn.h.example/a.jpg" << "https://cdn.h.example/a.jpg";
    QTest::newRow("http becomes https") << "http://cdn.h.example/a.jpg" << "https://cdn.h.example/a.jpg";
    QTest::newRow("every http prefix replaced") << "http://cdn.h.example/?u=http://x" << "https://cdn.h.example/?u=https://x";
    QTest::newRow("bare name") << "a.jpg" << "https://h.example/uploads/a.jpg";
    QTest::newRow("uploads path") << "uploads/a.jpg" << "https://h.example/uploads/a.jpg";
    QTest::newRow("https elsewhere stays") << "https://other.example/p/a.jpg?x=1" << "https://other.example/p/a.jpg?x=1";
    // A scheme other than http or https is not taken as a URL. The whole text is treated as a name
    // under uploads.
    QTest::newRow("other scheme goes under uploads") << "ftp://x/a.jpg" << "https://h.example/uploads/ftp://x/a.jpg";
    // An http, https or scheme-relative reference that names no host yields no URL; it does not
    // fall back to the base.
    QTest::newRow("https without a host") << "https:///x.jpg" << "";
    QTest::newRow("scheme-relative without a host") << "///x.jpg" << "";
    QTest::newRow("http without a host") << "http:///x.jpg" << "";
    // Text that is blank after trimming yields no URL. The "leading space" row below shows that
    // other text is used untrimmed.
    QTest::newRow("spaces only") << "   " << "";
    QTest::newRow("empty") << "" << "";
    QTest::newRow("leading space kept and encoded") << " a.jpg" << "https://h.example/uploads/%20a.jpg";
    // The question mark is percent-encoded as %3F, so it stays part of the path rather than
    // starting a query.
    QTest::newRow("query mark stays in the path") << "a?.jpg" << "https://h.example/uploads/a%3F.jpg";
}

void TestAPIConfiguration::mediaURL()
{
    QFETCH(QString, text);
    QFETCH(QString, expected);
    const APIConfiguration configuration{QUrl("https://h.example/"), "key"};
    const auto url = configuration.mediaURL(text);
    if (expected.isEmpty()) {
        // The message prints the URL that came back when none was expected. value_or keeps the
        // message from dereferencing an empty optional.
        QVERIFY2(!url, qPrintable(url.value_or(QUrl()).toString()));
    } else {
        QVERIFY(url);
        // toEncoded gives the percent-encoded form, so the %20 and %3F rows are compared byte for
        // byte.
        QCOMPARE(QString::fromLatin1(url->toEncoded()), expected);
    }
}

void TestAPIConfiguration::mediaURLWithHttpBase_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");

    // With an http base, a reference that would resolve against the base yields no URL at all; the
    // base is never upgraded. Only references that carry their own host come out, and those are
    // turned into https.
    QTest::newRow("absolute path") << "/media/a.jpg" << "";
    QTest::newRow("bare name") << "a.jpg" << "";
    QTest::newRow("scheme-relative") << "//cdn.h.example/a.jpg" << "https://cdn.h.example/a.jpg";
    QTest::newRow("http URL") << "http://cdn.h.example/a.jpg" << "https://cdn.h.example/a.jpg";
}

void TestAPIConfiguration::mediaURLWithHttpBase()
{
    QFETCH(QString, text);
    QFETCH(QString, expected);
    const APIConfiguration configuration{QUrl("http://h.example/"), "key"};
    const auto url = configuration.mediaURL(text);
    // An absent URL is folded into an empty string, so an empty expected value means "no URL".
    QCOMPARE(url ? QString::fromLatin1(url->toEncoded()) : QString(), expected);
}

void TestAPIConfiguration::infoValues_data()
{
    QTest::addColumn<QByteArray>("info");
    QTest::addColumn<QString>("baseURL");
    QTest::addColumn<QString>("apiKey");

    // Both values are used exactly as given: the key keeps its surrounding spaces.
    QTest::newRow("both given") << QByteArray(R"j({"MivoraBaseURL":"https://s.example/root/","MivoraAPIKey":" k "})j")
                                << "https://s.example/root/" << " k ";
    QTest::newRow("placeholder key") << QByteArray(R"j({"MivoraAPIKey":"$(MIVORA_API_KEY)"})j")
                                     << "https://mivora.example/" << "";
    // A placeholder anywhere in the key voids the whole key, not only a key that is all
    // placeholder.
    QTest::newRow("placeholder inside key") << QByteArray(R"j({"MivoraAPIKey":"abc$(X)def"})j")
                                            << "https://mivora.example/" << "";
    QTest::newRow("placeholder base") << QByteArray(R"j({"MivoraBaseURL":"$(MIVORA_BASE_URL)","MivoraAPIKey":"k"})j")
                                      << "https://mivora.example/" << "k";
    // Values that are not strings are ignored as if they were absent.
    QTest::newRow("values not text") << QByteArray(R"j({"MivoraBaseURL":5,"MivoraAPIKey":true})j")
                                     << "https://mivora.example/" << "";
    // A given base is kept as parsed: no trailing slash is added and its http scheme is not
    // changed.
    QTest::newRow("base parsed unchanged") << QByteArray(R"j({"MivoraBaseURL":"http://s.example"})j")
                                           << "http://s.example" << "";
}

void TestAPIConfiguration::infoValues()
{
    QFETCH(QByteArray, info);
    QFETCH(QString, baseURL);
    QFETCH(QString, apiKey);
    // Every row is a valid JSON object, so the decoded result is dereferenced without a check.
    const auto configuration = APIConfiguration::fromInfo(*JSONValue::decode(info));
    QCOMPARE(configuration.baseURL.toString(), baseURL);
    QCOMPARE(configuration.apiKey, apiKey);
}

void TestAPIConfiguration::infoFile_data()
{
    QTest::addColumn<QByteArray>("content"); // "-" : no file at all
    QTest::addColumn<QString>("apiKey");

    // The absent file, the non-JSON file and the JSON array all end in the same result as an empty
    // object: an empty key and the default base.
    QTest::newRow("missing") << QByteArray("-") << "";
    QTest::newRow("not JSON") << QByteArray("MivoraAPIKey=k") << "";
    QTest::newRow("not an object") << QByteArray(R"j(["k"])j") << "";
    QTest::newRow("readable") << QByteArray(R"j({"MivoraAPIKey":"k"})j") << "k";
}

void TestAPIConfiguration::infoFile()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, apiKey);
    // The temporary directory and the file in it are removed when the directory object goes out of
    // scope at the end of the row.
    QTemporaryDir dir;
    const QString path = dir.filePath("Info.json");
    if (content != "-") {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // The QFile is closed by its destructor at the end of this block, so the content is on
        // disk before readInfoFile opens the path.
        file.write(content);
    }
    const auto configuration = APIConfiguration::fromInfo(APIConfiguration::readInfoFile(path));
    QCOMPARE(configuration.apiKey, apiKey);
    // No row gives a base, so every row must fall back to the default.
    QCOMPARE(configuration.baseURL, APIConfiguration::defaultBaseURL());
}

// The MIVORA_EXPECTED_* macros hold the values the build wrote into the bundled info file.
void TestAPIConfiguration::bundledReadsTheGeneratedFile()
{
    const JSONValue info = APIConfiguration::readInfoFile(APIConfiguration::infoFilePath());
    QCOMPARE(info["CFBundleShortVersionString"].string(), QStringLiteral(MIVORA_EXPECTED_VERSION));
    const QString key = QStringLiteral(MIVORA_EXPECTED_API_KEY);
    const QString base = QStringLiteral(MIVORA_EXPECTED_BASE_URL);
    // When the build had no key, the generated file still holds the placeholder text, and
    // bundled() then reports an empty key. This matches the placeholder rows in infoValues.
    QCOMPARE(info["MivoraAPIKey"].string(), key.isEmpty() ? QStringLiteral("$(MIVORA_API_KEY)") : key);
    QCOMPARE(info["MivoraBaseURL"].string(), base.isEmpty() ? QStringLiteral("$(MIVORA_BASE_URL)") : base);

    const auto configuration = APIConfiguration::bundled();
    QCOMPARE(configuration.apiKey, key);
    // An empty expected base likewise leaves the placeholder in the file, and bundled() falls back
    // to the default base.
    QCOMPARE(configuration.baseURL, base.isEmpty() ? APIConfiguration::defaultBaseURL() : QUrl(base));
}

QTEST_GUILESS_MAIN(TestAPIConfiguration)
#include "tst_APIConfiguration.moc"
