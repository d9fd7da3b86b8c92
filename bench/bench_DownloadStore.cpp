// The download store with a list of 100 episodes: one progress report (the path every running
// download takes about once a second) and one save of the whole list to the settings.

#include "Playback/DownloadStore.h"

#include "Core/Anime.h"
#include "Core/Stream.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

namespace {

// Makes tasks and nothing else; the benchmark sends the events itself.
class IdleSession : public DownloadSession
{
public:
    TaskId createTask(const DownloadRequest &, const QString &) override { return ++m_last; }
    QCoro::Task<QList<TaskInfo>> allTasks() override { co_return QList<TaskInfo>(); }
    void resume(TaskId) override {}
    void cancel(TaskId) override {}

    void report(TaskId task, const QString &description, double loaded)
    {
        emit progressed(task, description, {loaded}, 1440);
    }

private:
    TaskId m_last = 0;
};

struct Rig
{
    Rig()
    {
        auto owned = std::make_unique<IdleSession>();
        session = owned.get();
        store = std::make_unique<DownloadStore>(std::move(owned), dir.filePath(QStringLiteral("settings.ini")));
        Anime anime;
        anime.title = QStringLiteral("Хроники ветра");
        anime.synopsis = QString(600, u'ж');
        anime.genres = {Genre{1, QStringLiteral("Драма"), QStringLiteral("drama")}};
        const Stream stream{QUrl(QStringLiteral("https://cdn.example/v/master.m3u8")), QStringLiteral("720p"),
                            QStringLiteral("Mivora"), {}};
        for (int id = 1; id <= 100; ++id) {
            anime.id = id;
            store->start(anime, 1, stream);
        }
    }

    QTemporaryDir dir;
    IdleSession *session = nullptr;
    std::unique_ptr<DownloadStore> store;
};

void progressReport(benchmark::State &state)
{
    Rig rig;
    double loaded = 0;
    // The oldest entry: the last of the list.
    const QString description = QStringLiteral("1-1");
    for (auto _ : state) {
        loaded = loaded >= 1440 ? 0 : loaded + 1;
        rig.session->report(1, description, loaded);
    }
}
BENCHMARK(progressReport);

void saveList(benchmark::State &state)
{
    Rig rig;
    for (auto _ : state)
        rig.store->save();
}
BENCHMARK(saveList)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
