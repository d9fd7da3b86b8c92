// The stand-in's hostile mode (--hostile), run as the real executable on a free port: its 100 MB
// poster goes out as the client reads it. A client that reads it all gets every byte, and its
// connection serves the next request; a client that stops after the head, or hangs up there as
// the app does at its size limit, leaves the stand-in answering everyone else.

#include "Core/JSONValue.h"
#include "Hostile.h"
#include "Support/EventLimit.h"
#include "Support/StandinProcess.h"
#include "Support/TestPaths.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QSignalSpy>
#include <QSslCertificate>
#include <QSslSocket>
#include <QTest>

#include <memory>
#include <vector>

class tst_HostileStandin : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void sendsThePosterWholeToAClientThatReadsItAll();
    void answersOthersWhileClientsStopReadingThePoster();
    void answersOthersAfterClientsHangUpAtThePosterHead();

private:
    QNetworkRequest request(const QString &path) const;
    // Waits for `reply` to finish; false at the limit.
    static bool finished(QNetworkReply *reply);
    // A TLS connection that has asked for the poster and read its head; then it reads no more.
    std::unique_ptr<QSslSocket> posterHead();
    // An API answer from the stand-in, over a connection of its own.
    void checkAnswering();

    StandinProcess m_standin;
    QNetworkAccessManager m_network;
    QSslConfiguration m_ssl;
    QUrl m_base;
    QString m_key;
};

void tst_HostileStandin::initTestCase()
{
    // The first run of any stand-in test prepares the data folder (certificate, artwork, clip).
    QVERIFY(m_standin.start(TestPaths::build(QStringLiteral("standin-data")), {QStringLiteral("--hostile")}));
    m_base = QUrl(m_standin.info["base_url"].string());
    m_key = m_standin.info["api_key"].string();
    QVERIFY(m_base.isValid() && !m_key.isEmpty());
    QCOMPARE(QSslCertificate::fromPath(m_standin.info["ca_file"].string()).size(), 1);
    m_ssl = m_standin.trusting();
}

void tst_HostileStandin::cleanupTestCase()
{
    m_standin.stop();
    QCOMPARE(m_standin.process.state(), QProcess::NotRunning);
}

QNetworkRequest tst_HostileStandin::request(const QString &path) const
{
    QNetworkRequest request(m_base.resolved(QUrl(path)));
    request.setSslConfiguration(m_ssl);
    request.setRawHeader("X-API-Key", m_key.toUtf8());
    request.setTransferTimeout(TestTime::eventLimitMs());
    return request;
}

bool tst_HostileStandin::finished(QNetworkReply *reply)
{
    if (reply->isFinished())
        return true;
    QSignalSpy done(reply, &QNetworkReply::finished);
    return done.wait(TestTime::eventLimitMs());
}

std::unique_ptr<QSslSocket> tst_HostileStandin::posterHead()
{
    auto socket = std::make_unique<QSslSocket>();
    socket->setSslConfiguration(m_ssl);
    // Qt stops taking bytes from the system once this much waits unread.
    socket->setReadBufferSize(64 * 1024);
    socket->connectToHostEncrypted(m_base.host(), quint16(m_base.port()));
    if (!socket->waitForEncrypted(TestTime::eventLimitMs()))
        return nullptr;
    socket->write("GET /uploads/hostile/poster.jpg HTTP/1.1\r\nHost: " + m_base.authority().toUtf8() + "\r\n\r\n");
    QByteArray head;
    QDeadlineTimer deadline(TestTime::eventLimitMs());
    while (!head.contains("\r\n\r\n") && !deadline.hasExpired()) {
        if (socket->bytesAvailable() == 0 && !socket->waitForReadyRead(int(deadline.remainingTime())))
            break;
        head += socket->read(1024);
    }
    if (!head.startsWith("HTTP/1.1 200") || !head.contains(QByteArray::number(Hostile::kPosterBytes)))
        return nullptr;
    return socket;
}

void tst_HostileStandin::checkAnswering()
{
    QNetworkRequest news = request(QStringLiteral("api/v1/news"));
    // A connection of its own, not one the network layer keeps from an earlier reply.
    news.setRawHeader("Connection", "close");
    std::unique_ptr<QNetworkReply> reply(m_network.get(news));
    QVERIFY(finished(reply.get()));
    QCOMPARE(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 200);
    QVERIFY(JSONValue::decode(reply->readAll()).value_or(JSONValue())["success"].boolean());
}

void tst_HostileStandin::sendsThePosterWholeToAClientThatReadsItAll()
{
    std::unique_ptr<QNetworkReply> poster(m_network.get(request(QStringLiteral("uploads/hostile/poster.jpg"))));
    QVERIFY(finished(poster.get()));
    QCOMPARE(poster->error(), QNetworkReply::NoError);
    QCOMPARE(poster->header(QNetworkRequest::ContentLengthHeader).toLongLong(), Hostile::kPosterBytes);
    const QByteArray bytes = poster->readAll();
    QCOMPARE(bytes.size(), Hostile::kPosterBytes);
    QVERIFY(bytes.startsWith("\xFF\xD8\xFF")); // a JPEG, padded
    QVERIFY(bytes.endsWith(QByteArray(1024, '\0')));

    // The same client goes on over the connection it kept.
    std::unique_ptr<QNetworkReply> next(m_network.get(request(QStringLiteral("uploads/hostile/poster.svg"))));
    QVERIFY(finished(next.get()));
    QCOMPARE(next->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 200);
    QVERIFY(next->readAll().contains("<svg"));
}

void tst_HostileStandin::answersOthersWhileClientsStopReadingThePoster()
{
    std::vector<std::unique_ptr<QSslSocket>> stalled;
    for (int i = 0; i < 3; ++i) {
        stalled.push_back(posterHead());
        QVERIFY(stalled.back());
        checkAnswering();
    }
    // They still hold their connections, unread.
    for (const auto &socket : stalled)
        QCOMPARE(socket->state(), QAbstractSocket::ConnectedState);
}

void tst_HostileStandin::answersOthersAfterClientsHangUpAtThePosterHead()
{
    for (int i = 0; i < 3; ++i) {
        std::unique_ptr<QSslSocket> socket = posterHead();
        QVERIFY(socket);
        socket->abort();
        checkAnswering();
    }
    // As the app's picture loader does: a declared length over its limit ends the load.
    for (int i = 0; i < 3; ++i) {
        std::unique_ptr<QNetworkReply> poster(m_network.get(request(QStringLiteral("uploads/hostile/poster.jpg"))));
        QObject::connect(poster.get(), &QNetworkReply::metaDataChanged, poster.get(), [reply = poster.get()] {
            if (reply->header(QNetworkRequest::ContentLengthHeader).toLongLong() > 32 * 1024 * 1024)
                reply->abort();
        });
        QVERIFY(finished(poster.get()));
        QCOMPARE(poster->error(), QNetworkReply::OperationCanceledError);
        checkAnswering();
    }
}

QTEST_MAIN(tst_HostileStandin)
#include "tst_HostileStandin.moc"
