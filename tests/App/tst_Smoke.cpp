// End to end: the real stand-in and the real mivora binary, offscreen. The app must come up with
// the home tab showing, save its window as a PNG in the build tree and quit cleanly.

#include "Core/JSONValue.h"
#include "Support/TestPaths.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

class tst_Smoke : public QObject
{
    Q_OBJECT

private slots:
    void homeTabShows();
};

void tst_Smoke::homeTabShows()
{
    QTemporaryDir bundle;
    QVERIFY(bundle.isValid());
    QDir().mkpath(TestPaths::build(QStringLiteral("smoke")));
    const QString standinData = TestPaths::build(QStringLiteral("smoke/standin-data"));
    const QString standinInfo = bundle.filePath(QStringLiteral("standin.json"));

    QProcess standin;
    standin.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    standin.start(QStringLiteral(MIVORA_STANDIN_EXECUTABLE),
                  {QStringLiteral("--data"), standinData, QStringLiteral("--port"), QStringLiteral("0"),
                   QStringLiteral("--info-file"), standinInfo});
    QVERIFY(standin.waitForStarted());
    // The first start prepares certificate, artwork and clip.
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(standinInfo).size() > 0, 120000);

    QFile infoFile(standinInfo);
    QVERIFY(infoFile.open(QIODevice::ReadOnly));
    const auto info = JSONValue::decode(infoFile.readAll());
    QVERIFY(info);

    // A bundle of its own: the binary with an info file pointing at this stand-in.
    const QString app = bundle.filePath(QStringLiteral("mivora"));
    QVERIFY(QFile::copy(QStringLiteral(MIVORA_APP_EXECUTABLE), app));
    const JSONValue bundleInfo = JSONValue::object({
        {"CFBundleShortVersionString", "1.0"},
        {"MivoraBaseURL", (*info)["base_url"]},
        {"MivoraAPIKey", (*info)["api_key"]},
        {"MivoraDevelopmentCA", (*info)["ca_file"]},
    });
    QFile bundleFile(bundle.filePath(QStringLiteral("Info.json")));
    QVERIFY(bundleFile.open(QIODevice::WriteOnly));
    bundleFile.write(bundleInfo.encode().value_or(QByteArray()));
    bundleFile.close();

    const QString screenshot = TestPaths::build(QStringLiteral("smoke/home.png"));
    QFile::remove(screenshot);
    QProcess mivora;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    // No keychain of the user's own: the app starts as the guest.
    environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("unix:path=/nonexistent"));
    mivora.setProcessEnvironment(environment);
    mivora.setProcessChannelMode(QProcess::ForwardedChannels);
    mivora.start(app, {QStringLiteral("--smoke-screenshot"), screenshot});
    QVERIFY(mivora.waitForStarted());
    const bool finished = mivora.waitForFinished(60000);
    if (!finished)
        mivora.kill();
    standin.terminate();
    standin.waitForFinished(10000);

    QVERIFY(finished);
    QCOMPARE(mivora.exitStatus(), QProcess::NormalExit);
    QCOMPARE(mivora.exitCode(), 0);

    const QImage image(screenshot);
    QVERIFY(!image.isNull());
    QCOMPARE(image.size(), QSize(390, 844));
    // Dark by default: the top left corner is the black background.
    QCOMPARE(image.pixelColor(2, 2), QColor(Qt::black));
    // The first tab of the bar, the selected one, is drawn in mint.
    bool mint = false;
    for (int y = image.height() - 80; y < image.height() && !mint; ++y)
        for (int x = 0; x < image.width() / 5 && !mint; ++x) {
            const QColor pixel = image.pixelColor(x, y);
            mint = pixel.red() < 90 && pixel.green() > 150 && pixel.blue() > 140;
        }
    QVERIFY(mint);
}

QTEST_GUILESS_MAIN(tst_Smoke)
#include "tst_Smoke.moc"
