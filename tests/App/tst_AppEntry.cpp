#include "App/DevelopmentTrust.h"
#include "App/LaunchOptions.h"
#include "App/LinkReceiver.h"

#include <QProcess>
#include <QSignalSpy>
#include <QSslConfiguration>
#include <QTemporaryDir>
#include <QTest>

class tst_AppEntry : public QObject
{
    Q_OBJECT

private slots:
    void launchOptions();
    void secondLaunchHandsItsLinksOver();
    void noRunningInstance();
    void developmentCA();
};

void tst_AppEntry::launchOptions()
{
    const LaunchOptions none = LaunchOptions::parse({QStringLiteral("mivora")});
    QVERIFY(!none.testArtwork);
    QVERIFY(!none.testPlayback);
    QVERIFY(none.links.isEmpty());

    const LaunchOptions all = LaunchOptions::parse({QStringLiteral("mivora"), QStringLiteral("-testArtwork"),
                                                    QStringLiteral("mivora://party/4"), QStringLiteral("-testPlayback"),
                                                    QStringLiteral("-TestArtwork"), QStringLiteral("--smoke-screenshot"),
                                                    QStringLiteral("/tmp/shot.png")});
    QVERIFY(all.testArtwork);
    QVERIFY(all.testPlayback);
    QCOMPARE(all.links, QStringList{QStringLiteral("mivora://party/4")});
    QCOMPARE(all.smokeScreenshot, QStringLiteral("/tmp/shot.png"));
}

void tst_AppEntry::secondLaunchHandsItsLinksOver()
{
    QTemporaryDir dir;
    const QString name = dir.filePath(QStringLiteral("links"));
    LinkReceiver running(name);
    QVERIFY(running.listen());
    QSignalSpy received(&running, &LinkReceiver::linkReceived);

    LinkReceiver second(name);
    QVERIFY(second.forwardToRunningInstance({QStringLiteral("mivora://party/42"), QStringLiteral("MIVORA://Party/1\n")}));
    QTRY_COMPARE(received.count(), 2);
    QCOMPARE(received.at(0).at(0).toString(), QStringLiteral("mivora://party/42"));
    // Line breaks cannot split one link into two.
    QCOMPARE(received.at(1).at(0).toString(), QStringLiteral("MIVORA://Party/1"));
}

void tst_AppEntry::noRunningInstance()
{
    QTemporaryDir dir;
    const QString name = dir.filePath(QStringLiteral("links"));
    LinkReceiver first(name);
    QVERIFY(!first.forwardToRunningInstance({QStringLiteral("mivora://party/42")}));
    QVERIFY(first.listen());
}

void tst_AppEntry::developmentCA()
{
    QTemporaryDir dir;
    const QString cert = dir.filePath(QStringLiteral("cert.pem"));
    const int made = QProcess::execute(QStringLiteral("openssl"),
                                       {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"),
                                        QStringLiteral("rsa:2048"), QStringLiteral("-nodes"), QStringLiteral("-days"),
                                        QStringLiteral("1"), QStringLiteral("-subj"), QStringLiteral("/CN=127.0.0.1"),
                                        QStringLiteral("-keyout"), dir.filePath(QStringLiteral("key.pem")),
                                        QStringLiteral("-out"), cert});
    QCOMPARE(made, 0);

    const qsizetype before = QSslConfiguration::defaultConfiguration().caCertificates().size();
    QVERIFY(!trustDevelopmentCA(dir.filePath(QStringLiteral("key.pem"))));
    QVERIFY(!trustDevelopmentCA(dir.filePath(QStringLiteral("missing.pem"))));
    QCOMPARE(QSslConfiguration::defaultConfiguration().caCertificates().size(), before);

    QVERIFY(trustDevelopmentCA(cert));
    const QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    QCOMPARE(configuration.caCertificates().size(), before + 1);
    QCOMPARE(configuration.peerVerifyMode(), QSslSocket::AutoVerifyPeer);
}

QTEST_GUILESS_MAIN(tst_AppEntry)
#include "tst_AppEntry.moc"
