// libmpv and libav* are opened when a player or a download first needs them, not when the program
// starts or its engines' owners are built.

#include "Playback/HLSDownloadSession.h"
#include "Playback/MediaLibraries.h"
#include "Playback/MpvEngine.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/log.h>
}

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Whether the dynamic loader has mapped a library whose file name starts with `name`.
bool mapped(const QByteArray &name)
{
    QFile maps(QStringLiteral("/proc/self/maps"));
    if (!maps.open(QIODevice::ReadOnly))
        return false;
    return maps.readAll().contains("/" + name);
}

} // namespace

class TestMediaLibraries : public QObject
{
    Q_OBJECT
private slots:
    void openedOnFirstUse();
};

void TestMediaLibraries::openedOnFirstUse()
{
    QVERIFY(!MediaLibraries::isOpen(MediaLibraries::Kind::Player));
    QVERIFY(!MediaLibraries::isOpen(MediaLibraries::Kind::Downloader));
    QVERIFY(!mapped("libmpv.so"));
    QVERIFY(!mapped("libavformat.so"));

    // The download session is built at start-up; building it opens nothing.
    QTemporaryDir folder;
    HLSDownloadSession downloads(HLSDownloadSession::Options{folder.path(), {}, 1000});
    QVERIFY(!MediaLibraries::isOpen(MediaLibraries::Kind::Downloader));
    QVERIFY(!mapped("libavformat.so"));

    // The first call opens the library, with the log level the session asked for meanwhile.
    AVFormatContext *context = avformat_alloc_context();
    QVERIFY(context);
    avformat_free_context(context);
    QVERIFY(MediaLibraries::isOpen(MediaLibraries::Kind::Downloader));
    QVERIFY(mapped("libavformat.so"));
    QCOMPARE(av_log_get_level(), AV_LOG_QUIET);
    QVERIFY(!mapped("libmpv.so"));

    MpvEngine::Options options;
    options.headless = true;
    options.video = MpvEngine::VideoOutput::None;
    MpvEngine player(options);
    QVERIFY(MediaLibraries::isOpen(MediaLibraries::Kind::Player));
    QVERIFY(mapped("libmpv.so"));
}

QTEST_GUILESS_MAIN(TestMediaLibraries)
#include "tst_MediaLibraries.moc"
