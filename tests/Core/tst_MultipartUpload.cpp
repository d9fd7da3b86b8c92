/*
 * Checks the client's multipart/form-data uploads against a local test server that init starts and
 * cleanup stops around every test. The static body builder is compared byte for byte with literals
 * and a fixture file, and file names are checked for sanitizing. Full uploads are checked for
 * their headers and body, and the body is read back into the same parts by a separate Python MIME
 * parser. Further tests check that each call draws a new boundary, that a bad configuration stops
 * the request before sending, and how error replies and a dropped connection reach the caller.
 */
#include "Core/Service/APIClient.h"

#include "Support/Awaited.h"
#include "Support/ChildProcess.h"
#include "Support/ServedClient.h"
#include "Support/TestPaths.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTest>

namespace {

// Fixed UUID handed to the served client in init. The boundary is built from it, so kBoundary is
// the fixed prefix plus this UUID in upper case without braces, and whole bodies can be compared
// byte for byte.
const QUuid kUUID("{0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0}");
const QByteArray kBoundary = "Mivora-0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0";
// The file payload holds CR LF, NUL and 0xff bytes and a run that looks like the start of a
// delimiter line, so a body that splits or alters binary data fails. The explicit length of 22
// keeps the bytes after the NUL, which the C-string constructor would drop.
const QByteArray kPNG("\x89PNG\r\n\x1a\n\x00\x01\xff--Mivora-\r\n", 22);

using Fields = QMap<QString, QString>;

// The fields and file of the fixture multipart-fields-and-file.bin.
Fields fixtureFields()
{
    // The value holds Cyrillic, a CR LF and double quotes, and all of them must reach the body
    // unchanged.
    return {{"name", "abc"}, {"about", "Привет\r\n\"мир\""}};
}

UploadFile fixtureFile()
{
    // Cyrillic, spaces and brackets in the name, so bodies carry its sanitized form
    // __________1_.png instead.
    return UploadFile{"avatar", "мой файл (1).png", "image/png", kPNG};
}

struct Part
{
    QString name;
    QVariant filename; // invalid: no filename parameter
    QVariant contentType;
    // Decoded from the base64 the script prints, so binary bytes survive the trip through JSON.
    QByteArray data;
};

// The body as Python's MIME parser reads it; fails the test when it finds anything amiss.
QList<Part> parsedByPython(const QByteArray &contentType, const QByteArray &body)
{
    // Debian's own interpreter first: a user's PATH may put another one in front.
    QString python = QStandardPaths::findExecutable(QStringLiteral("python3"), {QStringLiteral("/usr/bin")});
    if (python.isEmpty())
        python = QStandardPaths::findExecutable(QStringLiteral("python3"));
    // qFatal ends the whole test process, not just the current test.
    if (python.isEmpty())
        qFatal("python3 is missing (scripts/install-deps installs it)");
    QProcess process;
    ChildProcess::endWithTest(process);
    // The script takes the Content-Type header as its argument and the body on stdin. Closing the
    // write channel marks the end of input so the script can finish.
    process.start(python, {TestPaths::data(QStringLiteral("parse-multipart.py")), QString::fromLatin1(contentType)});
    process.write(body);
    process.closeWriteChannel();
    // A timeout and a non-zero exit both count as failure.
    if (!process.waitForFinished(TestTime::eventLimitMs()) || process.exitCode() != 0)
        qFatal("the multipart parser failed: %s", process.readAllStandardError().constData());

    const QJsonObject result = QJsonDocument::fromJson(process.readAllStandardOutput()).object();
    // A body is accepted only if the parser saw it as multipart and logged no defects.
    if (!result.value("multipart").toBool() || !result.value("defects").toArray().isEmpty())
        qFatal("not a valid multipart body: %s", QJsonDocument(result).toJson().constData());
    QList<Part> parts;
    for (const QJsonValue &value : result.value("parts").toArray()) {
        const QJsonObject part = value.toObject();
        parts.append(Part{part.value("name").toString(), part.value("filename").toVariant(),
                          part.value("content_type").toVariant(),
                          QByteArray::fromBase64(part.value("data").toString().toLatin1())});
    }
    return parts;
}

} // namespace

class TestMultipartUpload : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void body_data();
    void body();
    void sanitizedFileName_data();
    void sanitizedFileName();
    void uploadOverHTTPS();
    void parsedBackByAnIndependentReader();
    void everyCallHasAFreshBoundary();
    void refusedBeforeSending_data();
    void refusedBeforeSending();
    void repliesGoThroughTheEnvelope_data();
    void repliesGoThroughTheEnvelope();
    void transportFailurePassesThrough();

private:
    ServedClient m_served;
};

void TestMultipartUpload::init()
{
    m_served.start();
    m_served.client->setUUIDSource([] { return kUUID; });
    // Only this path is routed by default. Its success envelope carries data with id 7.
    m_served.server->route("POST", "/api/v1/mobile/profile/update", TestServer::json(200, R"({"success":true,"data":{"id":7}})"));
}

void TestMultipartUpload::cleanup()
{
    m_served.stop();
}

void TestMultipartUpload::body_data()
{
    QTest::addColumn<Fields>("fields");
    QTest::addColumn<bool>("withFile");
    QTest::addColumn<QByteArray>("expected");

    const QByteArray b = kBoundary;
    // With no fields and no file, the body is the closing delimiter alone.
    QTest::newRow("nothing: the closing line alone") << Fields{} << false << QByteArray("--" + b + "--\r\n");
    // Fields come out in key order, a before b, because the map sorts them. An empty value still
    // gets its own part, with an empty line before the next delimiter.
    QTest::newRow("sorted, empty value kept")
        << Fields{{"b", "2"}, {"a", ""}} << false
        << QByteArray("--" + b + "\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\n\r\n" //
                      "--" + b + "\r\nContent-Disposition: form-data; name=\"b\"\r\n\r\n2\r\n" //
                      "--" + b + "--\r\n");
    QTest::newRow("file alone")
        << Fields{} << true
        << QByteArray("--" + b + "\r\nContent-Disposition: form-data; name=\"avatar\"; filename=\"__________1_.png\"\r\n"
                      "Content-Type: image/png\r\n\r\n" + kPNG + "\r\n--" + b + "--\r\n");
    // The fixture holds the expected bytes for fixtureFields plus fixtureFile, and uploadOverHTTPS
    // reuses it.
    QTest::newRow("fields and file (fixture)") << fixtureFields() << true << TestPaths::readData("multipart-fields-and-file.bin");
}

void TestMultipartUpload::body()
{
    QFETCH(Fields, fields);
    QFETCH(bool, withFile);
    QFETCH(QByteArray, expected);
    // multipartBody is called without an instance and takes the boundary as an argument, so no
    // UUID source is involved.
    QCOMPARE(APIClient::multipartBody(kBoundary, fields, withFile ? std::optional(fixtureFile()) : std::nullopt),
             expected);
}

void TestMultipartUpload::sanitizedFileName_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("expected");

    // Each character outside the kept set becomes one underscore: мой (3), a space, файл (4), a
    // space and the opening bracket give ten. Then 1 stays and the closing bracket gives one more
    // before .png.
    QTest::newRow("Cyrillic, space, brackets") << "мой файл (1).png" << "__________1_.png";
    QTest::newRow("Cyrillic keeps its extension") << "фото.jpg" << "____.jpg";
    QTest::newRow("allowed characters stay") << "Scan_2024-01.v2.JPG" << "Scan_2024-01.v2.JPG";
    // The emoji is two UTF-16 units but one code point, so it yields one underscore.
    QTest::newRow("one underscore per code point") << "\U0001F600.png" << "_.png";
    // Quote, CR, LF, slash and backslash each become an underscore while dots stay. A name can
    // therefore neither close the quoted parameter nor start a new header line.
    QTest::newRow("quotes and line breaks cannot escape") << "a\"b\r\nc/..\\d" << "a_b__c_.._d";
    QTest::newRow("empty") << "" << "";
}

void TestMultipartUpload::sanitizedFileName()
{
    QFETCH(QString, name);
    QFETCH(QString, expected);
    QCOMPARE(APIClient::sanitizedFileName(name), expected);
}

void TestMultipartUpload::uploadOverHTTPS()
{
    // multipart resolves to the data member of the success envelope, here id 7 from the route set
    // in init.
    const JSONValue data = awaited(m_served.client->multipart("mobile/profile/update", "t0k", fixtureFields(), fixtureFile()));
    QCOMPARE(data["id"].integer(), 7);

    QCOMPARE(m_served.server->requests().size(), 1);
    const TestServer::Request sent = m_served.server->requests().first();
    QCOMPARE(sent.method, QByteArray("POST"));
    // The client puts /api/v1/ in front of the relative path and adds no query string.
    QCOMPARE(sent.path, QStringLiteral("/api/v1/mobile/profile/update"));
    QVERIFY(!sent.hasQuery);
    QCOMPARE(sent.header("Accept"), QByteArray("application/json"));
    QCOMPARE(sent.header("User-Agent"), QByteArray("Mivora-iOS/1.0"));
    QCOMPARE(sent.header("X-API-Key"), QByteArray("test-key"));
    QCOMPARE(sent.header("Authorization"), QByteArray("Bearer t0k"));
    // The bearer token is sent in both the standard and the custom authorization header.
    QCOMPARE(sent.header("X-Mivora-Authorization"), QByteArray("Bearer t0k"));
    QCOMPARE(sent.header("Content-Type"), QByteArray("multipart/form-data; boundary=" + kBoundary));
    const QByteArray expected = TestPaths::readData("multipart-fields-and-file.bin");
    QCOMPARE(sent.body, expected);
    // The declared length must equal the fixture's byte count.
    QCOMPARE(sent.header("Content-Length").toLongLong(), expected.size());
}

void TestMultipartUpload::parsedBackByAnIndependentReader()
{
    awaited(m_served.client->multipart("mobile/profile/update", "t0k", fixtureFields(), fixtureFile()));
    const TestServer::Request sent = m_served.server->requests().last();

    const QList<Part> parts = parsedByPython(sent.header("Content-Type"), sent.body);
    // Fields come first in key order, about before name, and the file part comes last.
    QCOMPARE(parts.size(), 3);
    QCOMPARE(parts[0].name, QStringLiteral("about"));
    QVERIFY(parts[0].filename.isNull());
    QCOMPARE(QString::fromUtf8(parts[0].data), QStringLiteral("Привет\r\n\"мир\""));
    QCOMPARE(parts[1].name, QStringLiteral("name"));
    QCOMPARE(parts[1].data, QByteArray("abc"));
    QCOMPARE(parts[2].name, QStringLiteral("avatar"));
    QCOMPARE(parts[2].filename.toString(), QStringLiteral("__________1_.png"));
    QCOMPARE(parts[2].contentType.toString(), QStringLiteral("image/png"));
    QCOMPARE(parts[2].data, kPNG);

    // Fields only, with an empty value.
    awaited(m_served.client->multipart("mobile/profile/update", "t0k", {{"b", "2"}, {"a", ""}}));
    const TestServer::Request fieldsOnly = m_served.server->requests().last();
    const QList<Part> fieldParts = parsedByPython(fieldsOnly.header("Content-Type"), fieldsOnly.body);
    QCOMPARE(fieldParts.size(), 2);
    QCOMPARE(fieldParts[0].name, QStringLiteral("a"));
    // An empty value survives as an empty part rather than being dropped.
    QCOMPARE(fieldParts[0].data, QByteArray());
    QCOMPARE(fieldParts[1].name, QStringLiteral("b"));
    QCOMPARE(fieldParts[1].data, QByteArray("2"));
}

void TestMultipartUpload::everyCallHasAFreshBoundary()
{
    // Built without setUUIDSource, so the client's default UUID source supplies the boundaries.
    const APIClient client(APIConfiguration{m_served.server->baseURL(), "test-key"}, m_served.session); // the real source
    awaited(client.multipart("mobile/profile/update", "t", {{"a", "1"}}));
    awaited(client.multipart("mobile/profile/update", "t", {{"a", "1"}}));

    static const QRegularExpression form(
        "^multipart/form-data; boundary=(Mivora-[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12})$");
    QStringList boundaries;
    for (const auto &sent : m_served.server->requests()) {
        const auto match = form.match(QString::fromLatin1(sent.header("Content-Type")));
        QVERIFY2(match.hasMatch(), sent.header("Content-Type").constData());
        QVERIFY(sent.body.startsWith("--" + match.captured(1).toLatin1() + "\r\n"));
        QVERIFY(sent.body.endsWith("--" + match.captured(1).toLatin1() + "--\r\n"));
        boundaries.append(match.captured(1));
    }
    QCOMPARE(boundaries.size(), 2);
    // Two calls on one client must not reuse a boundary.
    QVERIFY(boundaries[0] != boundaries[1]);
}

void TestMultipartUpload::refusedBeforeSending_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("path");

    // Each row must be refused with APIError::configuration: an empty API key, a path climbing
    // with .., and a path starting with a slash.
    QTest::newRow("no API key") << "" << "mobile/profile/update";
    QTest::newRow("path climbing up") << "test-key" << "../admin";
    QTest::newRow("absolute path") << "test-key" << "/mobile/profile/update";
}

void TestMultipartUpload::refusedBeforeSending()
{
    QFETCH(QString, key);
    QFETCH(QString, path);
    const APIClient client(APIConfiguration{m_served.server->baseURL(), key}, m_served.session);
    Running run(client.multipart(path, "t", {{"a", "1"}}, fixtureFile()));
    QVERIFY(run.wait());
    QCOMPARE(run.errorAs<APIError>(), std::optional(APIError::configuration()));
    // The server saw no request, so the refusal happens before anything is sent.
    QVERIFY(m_served.server->requests().isEmpty());
}

void TestMultipartUpload::repliesGoThroughTheEnvelope_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<APIError>("expected");

    // A 422 envelope with success false becomes a server error carrying the status and the error
    // text.
    QTest::newRow("refused") << 422 << QByteArray(R"({"success":false,"error":"Файл слишком большой"})")
                             << APIError::server(422, "Файл слишком большой");
    // success false inside a 200 reply is still an error, and its text is taken from message.
    QTest::newRow("failure in a 200") << 200 << QByteArray(R"({"success":false,"message":"Нет"})")
                                      << APIError::server(200, "Нет");
    // A reply that is not JSON gives invalidResponse rather than a server error.
    QTest::newRow("not JSON") << 200 << QByteArray("<html></html>") << APIError::invalidResponse();
}

void TestMultipartUpload::repliesGoThroughTheEnvelope()
{
    QFETCH(int, status);
    QFETCH(QByteArray, reply);
    QFETCH(APIError, expected);
    // init does not route this path, so each row installs its own reply.
    m_served.server->route("POST", "/api/v1/chats/1/attachments", TestServer::json(status, reply));
    Running run(m_served.client->multipart("chats/1/attachments", "t", {}, fixtureFile()));
    QVERIFY(run.wait());
    QCOMPARE(run.errorAs<APIError>(), std::optional(expected));
}

void TestMultipartUpload::transportFailurePassesThrough()
{
    // The server drops the connection, and the failure reaches the caller as a TransportError, not
    // an APIError.
    m_served.server->route("POST", "/api/v1/chats/1/attachments", TestServer::closeConnection());
    Running run(m_served.client->multipart("chats/1/attachments", "t", {}, fixtureFile()));
    QVERIFY(run.wait());
    QVERIFY(run.errorAs<TransportError>());
}

QTEST_GUILESS_MAIN(TestMultipartUpload)
#include "tst_MultipartUpload.moc"
