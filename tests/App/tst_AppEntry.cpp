/*
 * Tests the app's start-up and shutdown: launch-argument parsing, the one-instance socket that
 * hands a second launch's links and activation to the running instance, trusting a development CA,
 * raising a window, locale-driven number formatting, and quitting while the keychain still holds a
 * deletion. Each socket test uses a folder of its own, and the tests that pose as another user
 * need root and skip without it. The two helpers in the anonymous namespace build a listener whose
 * listen() belongs to another uid and drain what it was sent, so a test can show nothing reached a
 * foreign socket. The last test runs the whole program through appMain, which is why the QML
 * plugins are imported here.
 */
#include "App/AppMain.h"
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
#include "Support/TemporaryHome.h"

#include <QDir>
#include <QGuiApplication>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QProcess>
#include <QSignalSpy>
#include <QSslConfiguration>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTranslator>
#include <QWindow>
#include <QtQml/QQmlExtensionPlugin>

#include <algorithm>
#include <cstring>

#include <fcntl.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

// Q_IMPORT_QML_PLUGIN links these statically built QML modules into the test binary so the app's
// QML loads in it.
Q_IMPORT_QML_PLUGIN(Mivora_UIPlugin)
Q_IMPORT_QML_PLUGIN(Mivora_FeaturesPlugin)
Q_IMPORT_QML_PLUGIN(Mivora_AppPlugin)

namespace {

// Another user's uid, used wherever a row needs an owner other than the test itself.
constexpr uid_t kNobody = 65534;

// A listening socket at `path` that nobody answers on: what another user may have put there.
// `owner`: the user whose listen() it is (SO_PEERCRED reports that user).
int listenAt(const QString &path, uid_t owner)
{
    // Non-blocking, so accept4 in receivedBy returns at once when no connection is waiting.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray name = QFile::encodeName(path);
    std::memcpy(address.sun_path, name.constData(), size_t(name.size()));
    // bind runs as the test's own user; only listen() runs as owner.
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof(address)) != 0)
        return -1;
    const uid_t self = ::geteuid();
    // seteuid to another user needs root; the tests calling this with another owner skip without
    // it.
    if (owner != self && ::seteuid(owner) != 0)
        return -1;
    const int listening = ::listen(fd, 8);
    // Failing to switch back would leave the rest of the run under the other user, so the run
    // stops.
    if (owner != self && ::seteuid(self) != 0)
        qFatal("cannot return to the test's own user");
    return listening == 0 ? fd : -1;
}

// Everything sent to `listener` so far, over every connection made to it.
QByteArray receivedBy(int listener)
{
    QByteArray received;
    while (true) {
        // The listener is non-blocking: accept4 fails once no connection is pending, and that ends
        // the loop with all bytes so far.
        const int connection = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0)
            return received;
        char buffer[4096];
        ssize_t count = 0;
        while ((count = ::read(connection, buffer, sizeof buffer)) > 0)
            received.append(buffer, count);
        ::close(connection);
    }
}

} // namespace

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
    void foreignSocketReceivesNothing_data();
    void foreignSocketReceivesNothing();
    void defaultSocketStaysInAPrivateFolder_data();
    void defaultSocketStaysInAPrivateFolder();
    void raiseKeepsTheWindowState_data();
    void raiseKeepsTheWindowState();
    void developmentCA();
    void numbersFollowTheUserLocale_data();
    void numbersFollowTheUserLocale();
    void quitWaitsForTheKeychain_data();
    void quitWaitsForTheKeychain();
    void closingTheWindowWaitsForTheKeychain();
};

void tst_AppEntry::launchOptions()
{
    // Only the program name: every flag off and no links.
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
    // running listens first; second, on the same name, only forwards to it.
    LinkReceiver running(name);
    QVERIFY(running.listen());
    QSignalSpy received(&running, &LinkReceiver::linkReceived);

    LinkReceiver second(name);
    // Both links arrive in order, one signal each, and the second keeps its upper case.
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
    // Forwarding fails with nobody listening, and the name is then free to listen on.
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
    // A key file and a missing file are both refused and leave the default CA list as it was.
    QVERIFY(!trustDevelopmentCA(dir.filePath(QStringLiteral("key.pem"))));
    QVERIFY(!trustDevelopmentCA(dir.filePath(QStringLiteral("missing.pem"))));
    QCOMPARE(QSslConfiguration::defaultConfiguration().caCertificates().size(), before);

    QVERIFY(trustDevelopmentCA(cert));
    const QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    QCOMPARE(configuration.caCertificates().size(), before + 1);
    // Trusting adds exactly one root and keeps AutoVerifyPeer.
    QCOMPARE(configuration.peerVerifyMode(), QSslSocket::AutoVerifyPeer);
    QCOMPARE(trustedDevelopmentCA(), cert);

    // The same on a thread of its own: a file without certificates leaves the roots and the
    // trusted file as they were; a good one is trusted once it has been awaited.
    trustDevelopmentCALater(dir.filePath(QStringLiteral("key.pem")));
    QVERIFY(!awaitDevelopmentTrust());
    QCOMPARE(QSslConfiguration::defaultConfiguration().caCertificates().size(), before + 1);
    QCOMPARE(trustedDevelopmentCA(), cert);

    // Same certificate under a second path, so the trusted file visibly changes and the root list
    // grows to before + 2.
    const QString copy = dir.filePath(QStringLiteral("copy.pem"));
    QVERIFY(QFile::copy(cert, copy));
    trustDevelopmentCALater(copy);
    QCOMPARE(trustedDevelopmentCA(), copy); // waits for it
    QVERIFY(awaitDevelopmentTrust());       // nothing left under way
    QCOMPARE(QSslConfiguration::defaultConfiguration().caCertificates().size(), before + 2);
    QCOMPARE(QSslConfiguration::defaultConfiguration().peerVerifyMode(), QSslSocket::AutoVerifyPeer);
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
    // True: another instance took the request; with no links only activation is signalled, no
    // linkReceived.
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
    // The first instance still answers after the refused listen.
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
    // Bound and closed without listen: the file stays, but connecting to it is refused.
    QCOMPARE(::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof(address)), 0);
    ::close(fd);
    QVERIFY(QFile::exists(name));

    LinkReceiver first(name);
    // False: nobody answered, so this launch took the name over and now receives links itself.
    QVERIFY(!first.claimOrForward({QStringLiteral("mivora://party/3")}));
    QSignalSpy received(&first, &LinkReceiver::linkReceived);
    // The replaced socket now answers a later launch.
    QVERIFY(LinkReceiver(name).forwardToRunningInstance({QStringLiteral("mivora://party/3")}));
    QTRY_COMPARE(received.count(), 1);
}

void tst_AppEntry::raiseKeepsTheWindowState_data()
{
    QTest::addColumn<Qt::WindowStates>("before");
    QTest::addColumn<Qt::WindowStates>("after");
    // Raising clears only the minimised state: maximised plus minimised becomes maximised,
    // minimised alone becomes no state, and maximised or full screen stay.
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
    // Whatever the state, the window must still be shown afterwards.
    raiseWindow(window);
    QCOMPARE(window.windowStates(), after);
    QVERIFY(window.isVisible());
}

void tst_AppEntry::numbersFollowTheUserLocale_data()
{
    QTest::addColumn<QLocale>("system");
    QTest::addColumn<QString>("rating");
    // 8.66 is expected to round to one decimal: 8.7 with a point in English, 8,7 with a comma in
    // Russian and German.
    QTest::newRow("English") << QLocale(QLocale::English, QLocale::UnitedStates) << QStringLiteral("8.7");
    QTest::newRow("Russian") << QLocale(QLocale::Russian, QLocale::Russia) << QStringLiteral("8,7");
    QTest::newRow("German") << QLocale(QLocale::German, QLocale::Germany) << QStringLiteral("8,7");
}

void tst_AppEntry::numbersFollowTheUserLocale()
{
    QFETCH(QLocale, system);
    QFETCH(QString, rating);
    // Saved so the next row and later tests find the default locale again.
    const QLocale before;
    QLocale::setDefault(system); // what the system's locale settings give
    QTranslator qtTexts;
    // The check below expects the default locale's language to be unchanged after
    // installInterfaceLanguage.
    installInterfaceLanguage(qtTexts);
    QCOMPARE(RatingText::text(8.66).value_or(QString()), rating);
    QCOMPARE(QLocale().language(), system.language());
    QCoreApplication::removeTranslator(&qtTexts);
    QLocale::setDefault(before);
}

void tst_AppEntry::foreignSocketReceivesNothing_data()
{
    QTest::addColumn<int>("folderMode");
    QTest::addColumn<uint>("folderOwner");
    QTest::addColumn<uint>("socketOwner");
    const uint self = ::geteuid();
    // Each row is somewhere another user could have put the socket: a sticky world-writable
    // folder, another user's private folder, a folder others may enter, or a listen() of another
    // user inside the test's own private folder.
    QTest::newRow("in a shared folder") << 01777 << self << self;
    QTest::newRow("in a folder of another user") << 0700 << uint(kNobody) << uint(kNobody);
    QTest::newRow("in a folder others may enter") << 0755 << self << self;
    QTest::newRow("of another user in our own folder") << 0700 << self << uint(kNobody);
}

void tst_AppEntry::foreignSocketReceivesNothing()
{
    QFETCH(int, folderMode);
    QFETCH(uint, folderOwner);
    QFETCH(uint, socketOwner);
    if (::geteuid() != 0)
        QSKIP("needs root to stand for another user");
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("runtime"));
    QVERIFY(QDir().mkdir(folder));
    const QByteArray folderName = QFile::encodeName(folder);
    QCOMPARE(::chmod(folderName.constData(), mode_t(folderMode)), 0);
    const QString name = folder + QStringLiteral("/links");
    // The socket is made while the folder still belongs to the test; the folder owner is changed
    // only afterwards.
    const int listener = listenAt(name, socketOwner);
    QVERIFY(listener >= 0);
    QCOMPARE(::chown(folderName.constData(), folderOwner, gid_t(-1)), 0);

    LinkReceiver second(name);
    // False: the link is not forwarded, and receivedBy then shows the listener got no bytes over
    // any connection.
    QVERIFY(!second.claimOrForward({QStringLiteral("mivora://party/42")}));
    QCOMPARE(receivedBy(listener), QByteArray());
    // Its socket stays: nobody else's file is replaced.
    struct stat info {};
    // lstat, not stat: the path itself must still be the socket file, not something put in its
    // place.
    QCOMPARE(::lstat(QFile::encodeName(name).constData(), &info), 0);
    QVERIFY(S_ISSOCK(info.st_mode));
    ::close(listener);
}

void tst_AppEntry::defaultSocketStaysInAPrivateFolder_data()
{
    QTest::addColumn<bool>("runtimeSet"); // XDG_RUNTIME_DIR names the folder; otherwise $TMPDIR/runtime-<user>
    QTest::addColumn<int>("runtimeMode");
    QTest::addColumn<uint>("runtimeOwner");
    const uint self = ::geteuid();
    // Rows without XDG_RUNTIME_DIR put runtime-<user> under TMPDIR owned by another user, mode
    // 0700 or sticky 01777; the others set XDG_RUNTIME_DIR to another user's folder or the test's
    // own.
    QTest::newRow("no runtime folder, a shared one made by another user") << false << 0700 << uint(kNobody);
    QTest::newRow("no runtime folder, an open one made by another user") << false << 01777 << uint(kNobody);
    QTest::newRow("runtime folder of another user") << true << 0700 << uint(kNobody);
    QTest::newRow("own private runtime folder") << true << 0700 << self;
}

void tst_AppEntry::defaultSocketStaysInAPrivateFolder()
{
    QFETCH(bool, runtimeSet);
    QFETCH(int, runtimeMode);
    QFETCH(uint, runtimeOwner);
    if (::geteuid() != 0)
        QSKIP("needs root to stand for another user");
    QTemporaryDir dir;
    // The guard restores these variables however the test ends, including an early return from a
    // failed QVERIFY.
    const QByteArray oldRuntime = qgetenv("XDG_RUNTIME_DIR");
    const QByteArray oldTemp = qgetenv("TMPDIR");
    const QByteArray oldCache = qgetenv("XDG_CACHE_HOME");
    const auto restore = qScopeGuard([&] {
        qputenv("XDG_RUNTIME_DIR", oldRuntime);
        qputenv("TMPDIR", oldTemp);
        qputenv("XDG_CACHE_HOME", oldCache);
    });
    const QString temp = dir.filePath(QStringLiteral("tmp"));
    QVERIFY(QDir().mkpath(temp));
    // The temporary folder is sticky and world-writable, like a system-wide one.
    QCOMPARE(::chmod(QFile::encodeName(temp).constData(), 01777), 0);
    qputenv("TMPDIR", QFile::encodeName(temp));
    qputenv("XDG_CACHE_HOME", QFile::encodeName(dir.filePath(QStringLiteral("cache"))));
    const QString runtime = runtimeSet ? dir.filePath(QStringLiteral("run"))
                                       : temp + QStringLiteral("/runtime-") + QString::fromLocal8Bit(::getpwuid(::geteuid())->pw_name);
    QVERIFY(QDir().mkpath(runtime));
    QCOMPARE(::chmod(QFile::encodeName(runtime).constData(), mode_t(runtimeMode)), 0);
    QCOMPARE(::chown(QFile::encodeName(runtime).constData(), runtimeOwner, gid_t(-1)), 0);
    if (runtimeSet)
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime));
    else
        qunsetenv("XDG_RUNTIME_DIR");

    // A default receiver picks its name from the environment just set.
    const QString name = LinkReceiver().serverName();
    // A planted folder of another user must not hold the name; the test's own private folder may.
    QVERIFY2(runtimeOwner == ::geteuid() || !name.startsWith(runtime), qPrintable(name));
    // Whatever folder it is in belongs to this user alone: never the shared temporary folder.
    struct stat info {};
    // The socket's folder must be a real directory (lstat, so not a link), owned by this uid, with
    // mode exactly 0700.
    QCOMPARE(::lstat(QFile::encodeName(QFileInfo(name).path()).constData(), &info), 0);
    QVERIFY(S_ISDIR(info.st_mode));
    QCOMPARE(info.st_uid, ::geteuid());
    QCOMPARE(info.st_mode & 0777, mode_t(0700));
    // And it works.
    LinkReceiver first;
    // False: the first receiver claims the name, and the default receiver after it forwards to it.
    QVERIFY(!first.claimOrForward({}));
    QSignalSpy received(&first, &LinkReceiver::linkReceived);
    QVERIFY(LinkReceiver().claimOrForward({QStringLiteral("mivora://party/5")}));
    QTRY_COMPARE(received.count(), 1);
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
    // The server accepts the sign-out, so only the keychain's deletion is left pending.
    fx.server.route("POST", "/api/v1/auth/logout", TestServer::json(200, envelope("null")));
    // Used here as a keychain that keeps each request open until release(), with held() naming the
    // ones still open.
    auto keychain = std::make_shared<HeldKeychain>();
    keychain->item = sessionItem(QStringLiteral("tok"), 42);
    MivoraApp app(LaunchOptions::parse({QStringLiteral("mivora")}),
                  std::make_unique<AppStore>(fx.client(), keychain, fx.dir.path()));
    QVERIFY(app.store()->session());

    // Signing out just before quitting: the keychain has not deleted the item yet.
    awaited(app.store()->logout());
    QVERIFY(!app.store()->session());
    QCOMPARE(keychain->held(), QStringList{QStringLiteral("remove")});

    // finish measures its limit on this clock, so time passes only when the test advances it.
    constexpr Clock::Duration limit = 3s;
    ManualClock clock;
    // Events of the wait: nearly the whole limit passes; then, in a later turn of the loop, the
    // keychain answers or the limit is reached.
    QTimer::singleShot(0, [&] {
        clock.advance(limit - 1ms);
        // Nested: the answer, or the last millisecond, comes in a later turn of the loop, after
        // finish has begun waiting with 1 ms left.
        QTimer::singleShot(0, [&] {
            if (answers)
                keychain->release();
            else
                clock.advance(1ms);
        });
    });
    // True when the keychain answers at 2999 ms; false when the clock reaches 3000 ms first.
    QCOMPARE(app.finish(limit, clock), answers);
    // Unanswered: the item is still stored and the remove still held.
    QCOMPARE(keychain->item.has_value(), !answers);
    QCOMPARE(keychain->held().isEmpty(), answers);
    // Released in both rows so nothing stays open after the test.
    keychain->release();
}

// The whole program in this process, quit as the user quits it: the window closed right after
// signing out, while the keychain still holds the deletion.
void tst_AppEntry::closingTheWindowWaitsForTheKeychain()
{
    StoreFixture fx;
    fx.server.route("POST", "/api/v1/auth/logout", TestServer::json(200, envelope("null")));
    TemporaryHome home;
    QVERIFY(home.isValid());
    // A runtime folder of its own: the program's one-instance socket meets no other app there.
    QTemporaryDir runtime;
    // Mode 0700 so the receiver takes it for the user's own private folder.
    QCOMPARE(::chmod(QFile::encodeName(runtime.path()).constData(), 0700), 0);
    const QByteArray oldRuntime = qgetenv("XDG_RUNTIME_DIR");
    const auto restore = qScopeGuard([&] { qputenv("XDG_RUNTIME_DIR", oldRuntime); });
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime.path()));

    auto keychain = std::make_shared<HeldKeychain>();
    keychain->item = sessionItem(QStringLiteral("tok"), 42);
    auto store = std::make_unique<AppStore>(fx.client(), keychain, fx.dir.path());
    AppStore *signedIn = store.get();
    QVERIFY(signedIn->session());

    QStringList heldAtClose;
    QTimer shown;
    // Polls every 10 ms for the first exposed top-level window, which appMain creates only inside
    // its own run.
    shown.setInterval(10);
    QObject::connect(&shown, &QTimer::timeout, [&] {
        const QWindowList windows = QGuiApplication::topLevelWindows();
        const auto window = std::find_if(windows.begin(), windows.end(), [](QWindow *w) { return w->isExposed(); });
        if (window == windows.end())
            return;
        shown.stop();
        // detach starts the sign-out without waiting; the keychain's remove is then held, and
        // heldAtClose records that just before the window closes.
        detach([signedIn] { return signedIn->logout(); });
        heldAtClose = keychain->held();
        (*window)->close();
    });
    shown.start();
    // The keychain answers only once the program's event loop has ended: in the quit's own wait,
    // or after the program has returned when there is none.
    const QMetaObject::Connection answer = QObject::connect(qApp, &QCoreApplication::aboutToQuit, [keychain] {
        QTimer::singleShot(0, [keychain] { keychain->release(); });
    });
    // Runs the whole program on the prepared store; it returns once the window has closed and the
    // quit has finished.
    const int status = appMain({QStringLiteral("mivora")}, std::move(store));
    // Disconnected so no later quit releases this keychain again.
    QObject::disconnect(answer);
    QCOMPARE(status, 0);
    QCOMPARE(heldAtClose, QStringList{QStringLiteral("remove")});
    // The next start finds nobody signed in.
    QVERIFY(!keychain->item);
    // Nothing is left held once the program has returned.
    QVERIFY(keychain->held().isEmpty());
}

QTEST_MAIN(tst_AppEntry)
#include "tst_AppEntry.moc"
