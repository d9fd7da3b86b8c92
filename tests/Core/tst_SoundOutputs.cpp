// Which sound outputs a machine has, told from the session's sockets and ALSA's device nodes
// without opening any.

#include "Core/SoundOutputs.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

class tst_SoundOutputs : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void probe_data();
    void probe();
    void serverNamedByTheEnvironment();
};

namespace {

// Makes any missing parent folders first, so names such as pulse/native work; returns whether the
// file could be opened for writing, which creates it empty.
bool touch(const QString &path)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly);
}

} // namespace

void tst_SoundOutputs::init()
{
    // Clears both variables before every row, because serverNamedByTheEnvironment sets
    // PULSE_SERVER and a leftover value could decide a probe.
    qunsetenv("PIPEWIRE_REMOTE");
    qunsetenv("PULSE_SERVER");
}

void tst_SoundOutputs::probe_data()
{
    QTest::addColumn<QStringList>("runtime");
    QTest::addColumn<QStringList>("devices");
    QTest::addColumn<QString>("expected");
    // expected is the mpvOutputs text: found outputs joined by commas in the order pipewire,
    // pulse, alsa, or "null" when none is found.
    QTest::newRow("nothing at all") << QStringList() << QStringList() << "null";
    // A card whose only PCM records (a microphone) plays nothing.
    QTest::newRow("capture device only") << QStringList() << QStringList{"controlC0", "pcmC0D0c", "timer"} << "null";
    // A PCM node ending in p counts as playback, so one such node beside a capture node is enough
    // for ALSA.
    QTest::newRow("ALSA playback") << QStringList() << QStringList{"controlC0", "pcmC0D0c", "pcmC0D3p"} << "alsa";
    QTest::newRow("PulseAudio") << QStringList{"pulse/native"} << QStringList() << "pulse";
    QTest::newRow("PipeWire with its Pulse server and a card")
        << QStringList{"pipewire-0", "pulse/native"} << QStringList{"pcmC1D0p"} << "pipewire,pulse,alsa";
    // A folder named pulse with no native socket inside counts as nothing.
    QTest::newRow("a folder named like a socket's, empty") << QStringList{"pulse/"} << QStringList() << "null";
}

void tst_SoundOutputs::probe()
{
    QFETCH(QStringList, runtime);
    QFETCH(QStringList, devices);
    QFETCH(QString, expected);
    QTemporaryDir root;
    const QString runtimeFolder = root.filePath(QStringLiteral("runtime"));
    const QString deviceFolder = root.filePath(QStringLiteral("snd"));
    QDir().mkpath(runtimeFolder);
    QDir().mkpath(deviceFolder);
    // A trailing slash makes a folder, and any other name makes an empty file.
    for (const QString &name : runtime) {
        if (name.endsWith(QLatin1Char('/')))
            QVERIFY(QDir().mkpath(QDir(runtimeFolder).filePath(name)));
        else
            QVERIFY(touch(QDir(runtimeFolder).filePath(name)));
    }
    for (const QString &name : devices)
        QVERIFY(touch(QDir(deviceFolder).filePath(name)));
    const SoundOutputs outputs = SoundOutputs::probe(runtimeFolder, deviceFolder);
    QCOMPARE(outputs.mpvOutputs(), expected);
    // any() is true exactly when the expected text is not "null".
    QCOMPARE(outputs.any(), expected != QLatin1String("null"));
}

void tst_SoundOutputs::serverNamedByTheEnvironment()
{
    QTemporaryDir root;
    qputenv("PULSE_SERVER", "tcp:sound.local");
    // PULSE_SERVER alone reports pulse, even though both folders are empty.
    QCOMPARE(SoundOutputs::probe(root.path(), root.path()).mpvOutputs(), QStringLiteral("pulse"));
    // No session folder: no socket to look for.
    qunsetenv("PULSE_SERVER");
    QVERIFY(!SoundOutputs::probe(QString(), root.path()).any());
}

QTEST_GUILESS_MAIN(tst_SoundOutputs)
#include "tst_SoundOutputs.moc"
