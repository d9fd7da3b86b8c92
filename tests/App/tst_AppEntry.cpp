#include "App/DevelopmentTrust.h"
#include "App/InterfaceLanguage.h"
#include "App/LaunchOptions.h"
#include "App/LinkReceiver.h"
#include "App/MivoraApp.h"
#include "Data/AppStore.h"
#include "UI/RatingText.h"

#include "Support/Awaited.h"
#include "Support/HeldKeychain.h"
#include "Support/ManualClock.h"
#include "Support/StoreFixture.h"

#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QSslConfiguration>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTranslator>
#include <QWindow>

#include <cstring>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

class tst_AppEntry : public QObject
{
    Q_OBJECT

private slots:
    void launchOptions();
    void secondLaunchHandsItsLinksOver();
    void noRunningInstance();
    void secondLaunchWithoutLinksRaisesTheWindow();
    void liveInstanceKeepsItsSocket();
    void staleSocketIsReplaced();
    void raiseKeepsTheWindowState_data();
    void raiseKeepsTheWindowState();
    void developmentCA();
    void numbersFollowTheUserLocale_data();
    void numbersFollowTheUserLocale();
    void quitWaitsForTheKeychain_data();
    void quitWaitsForTheKeychain();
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
                                                    QStringLiteral("/tmp/shot.png"), QStringLiteral("--report-first-frame")});
    QVERIFY(all.reportFirstFrame);
    QVERIFY(!none.reportFirstFrame);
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

void tst_AppEntry::secondLaunchWithoutLinksRaisesTheWindow()
{
    QTemporaryDir dir;
    const QString name = dir.filePath(QStringLiteral("links"));
    LinkReceiver running(name);
    QVERIFY(running.listen());
    QSignalSpy received(&running, &LinkReceiver::linkReceived);
    QSignalSpy raised(&running, &LinkReceiver::activationRequested);

    LinkReceiver second(name);
    QVERIFY(second.claimOrForward({}));
    QTRY_COMPARE(raised.count(), 1);
    QCOMPARE(received.count(), 0);

    // With a link: the link first, then the window.
    QVERIFY(LinkReceiver(name).claimOrForward({QStringLiteral("mivora://party/7")}));
    QTRY_COMPARE(raised.count(), 2);
    QCOMPARE(received.count(), 1);
}

void tst_AppEntry::liveInstanceKeepsItsSocket()
{
    QTemporaryDir dir;
    const QString name = dir.filePath(QStringLiteral("links"));
    LinkReceiver running(name);
    QVERIFY(running.listen());
    QSignalSpy received(&running, &LinkReceiver::linkReceived);

    // A launch that lost the race to the socket must not take it over.
    LinkReceiver late(name);
    QVERIFY(!late.listen());
    QVERIFY(LinkReceiver(name).forwardToRunningInstance({QStringLiteral("mivora://party/1")}));
    QTRY_COMPARE(received.count(), 1);
}

void tst_AppEntry::staleSocketIsReplaced()
{
    QTemporaryDir dir;
    const QString name = dir.filePath(QStringLiteral("links"));
    // What a crashed instance leaves: a socket file nobody listens on.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    QVERIFY(fd >= 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray path = QFile::encodeName(name);
    std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
    QCOMPARE(::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof(address)), 0);
    ::close(fd);
    QVERIFY(QFile::exists(name));

    LinkReceiver first(name);
    QVERIFY(!first.claimOrForward({QStringLiteral("mivora://party/3")}));
    QSignalSpy received(&first, &LinkReceiver::linkReceived);
    QVERIFY(LinkReceiver(name).forwardToRunningInstance({QStringLiteral("mivora://party/3")}));
    QTRY_COMPARE(received.count(), 1);
}

void tst_AppEntry::raiseKeepsTheWindowState_data()
{
    QTest::addColumn<Qt::WindowStates>("before");
    QTest::addColumn<Qt::WindowStates>("after");
    QTest::newRow("maximised") << Qt::WindowStates(Qt::WindowMaximized) << Qt::WindowStates(Qt::WindowMaximized);
    QTest::newRow("maximised, then minimised")
        << (Qt::WindowMaximized | Qt::WindowMinimized) << Qt::WindowStates(Qt::WindowMaximized);
    QTest::newRow("minimised") << Qt::WindowStates(Qt::WindowMinimized) << Qt::WindowStates(Qt::WindowNoState);
    QTest::newRow("full screen") << Qt::WindowStates(Qt::WindowFullScreen) << Qt::WindowStates(Qt::WindowFullScreen);
}

void tst_AppEntry::raiseKeepsTheWindowState()
{
    QFETCH(Qt::WindowStates, before);
    QFETCH(Qt::WindowStates, after);
    QWindow window;
    window.resize(200, 100);
    window.setWindowStates(before);
    window.setVisible(true);
    raiseWindow(window);
    QCOMPARE(window.windowStates(), after);
    QVERIFY(window.isVisible());
}

void tst_AppEntry::numbersFollowTheUserLocale_data()
{
    QTest::addColumn<QLocale>("system");
    QTest::addColumn<QString>("rating");
    QTest::newRow("English") << QLocale(QLocale::English, QLocale::UnitedStates) << QStringLiteral("8.7");
    QTest::newRow("Russian") << QLocale(QLocale::Russian, QLocale::Russia) << QStringLiteral("8,7");
    QTest::newRow("German") << QLocale(QLocale::German, QLocale::Germany) << QStringLiteral("8,7");
}

void tst_AppEntry::numbersFollowTheUserLocale()
{
    QFETCH(QLocale, system);
    QFETCH(QString, rating);
    const QLocale before;
    QLocale::setDefault(system); // what the system's locale settings give
    QTranslator qtTexts;
    installInterfaceLanguage(qtTexts);
    QCOMPARE(RatingText::text(8.66).value_or(QString()), rating);
    QCOMPARE(QLocale().language(), system.language());
    QCoreApplication::removeTranslator(&qtTexts);
    QLocale::setDefault(before);
}

void tst_AppEntry::quitWaitsForTheKeychain_data()
{
    QTest::addColumn<bool>("answers");
    QTest::newRow("the deletion ends before the limit") << true;
    QTest::newRow("the keychain never answers") << false;
}

void tst_AppEntry::quitWaitsForTheKeychain()
{
    QFETCH(bool, answers);
    using namespace std::chrono_literals;
    StoreFixture fx;
    fx.server.route("POST", "/api/v1/auth/logout", TestServer::json(200, envelope("null")));
    auto keychain = std::make_shared<HeldKeychain>();
    keychain->item = sessionItem(QStringLiteral("tok"), 42);
    MivoraApp app(LaunchOptions::parse({QStringLiteral("mivora")}),
                  std::make_unique<AppStore>(fx.client(), keychain, fx.dir.path()));
    QVERIFY(app.store()->session());

    // Signing out just before quitting: the keychain has not deleted the item yet.
    awaited(app.store()->logout());
    QVERIFY(!app.store()->session());
    QCOMPARE(keychain->held(), QStringList{QStringLiteral("remove")});

    constexpr Clock::Duration limit = 3s;
    ManualClock clock;
    // Events of the wait: nearly the whole limit passes; then, in a later turn of the loop, the
    // keychain answers or the limit is reached.
    QTimer::singleShot(0, [&] {
        clock.advance(limit - 1ms);
        QTimer::singleShot(0, [&] {
            if (answers)
                keychain->release();
            else
                clock.advance(1ms);
        });
    });
    QCOMPARE(app.finish(limit, clock), answers);
    QCOMPARE(keychain->item.has_value(), !answers);
    QCOMPARE(keychain->held().isEmpty(), answers);
    keychain->release();
}

QTEST_MAIN(tst_AppEntry)
#include "tst_AppEntry.moc"
