#include "UI/Artwork/PictureHelpers.h"

#include "Core/Async.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QSet>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

Q_LOGGING_CATEGORY(lcPictureHelpers, "mivora.pictures")

namespace PictureHelpers {

namespace {

using namespace PictureChannel;
using SteadyClock = std::chrono::steady_clock;

// How long a helper may take to load its decoders and say it is ready.
constexpr std::chrono::seconds kStartLimit{10};

struct Helper
{
    pid_t pid = 0;
    int channel = -1;
};

struct Starting
{
    Helper helper;
    std::chrono::steady_clock::time_point deadline;
};

// How often a picture waiting for a helper looks whether one it started is ready.
constexpr std::chrono::milliseconds kStartingPoll{1};

QString helperPath()
{
    const QString beside = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
    const QString installed = QFileInfo(beside).absolutePath() + u'/' + QLatin1String(kExecutable);
    if (QFileInfo(installed).isExecutable())
        return installed;
    return QStringLiteral(MIVORA_PICTURE_HELPER_BUILT);
}

class Pool
{
public:
    static Pool &shared()
    {
        // Never destroyed: a picture thread may still reach it as the process ends.
        static Pool *const pool = new Pool;
        return *pool;
    }

    // A helper of one's own until given back; nothing once the helpers have ended.
    std::optional<Helper> take()
    {
        std::unique_lock lock(m_mutex);
        ++m_activity;
        // One this thread started, not yet ready: whichever is ready first, it or an idle
        // one, takes the picture.
        std::optional<Starting> mine;
        for (;;) {
            if (m_ended) {
                if (mine) {
                    lock.unlock();
                    finish(mine->helper, true);
                }
                return std::nullopt;
            }
            if (!m_held) {
                greetStarted(lock);
                if (!m_idle.empty()) {
                    const Helper helper = m_idle.back();
                    m_idle.pop_back();
                    if (mine)
                        m_starting.push_back(*mine); // for the next picture
                    return helper;
                }
                // None idle: one more, while there is room.
                if (!mine && m_live < m_size) {
                    ++m_live;
                    lock.unlock();
                    const std::optional<Helper> launched = launch();
                    lock.lock();
                    if (!launched) {
                        --m_live;
                        m_changed.notify_all();
                        return std::nullopt; // a helper that cannot start: no picture, rather than waiting
                    }
                    mine = Starting{*launched, SteadyClock::now() + kStartLimit};
                    continue;
                }
                if (mine && (answered(mine->helper) || SteadyClock::now() >= mine->deadline)) {
                    const Starting started = *mine;
                    lock.unlock();
                    const bool ready = greet(started.helper, started.deadline);
                    lock.lock();
                    if (!ready) {
                        --m_live;
                        m_changed.notify_all();
                        return std::nullopt;
                    }
                    if (m_ended) {
                        lock.unlock();
                        finish(started.helper, true);
                        return std::nullopt;
                    }
                    m_pids.append(started.helper.pid);
                    return started.helper;
                }
            }
            if (mine || !m_starting.empty())
                m_changed.wait_for(lock, kStartingPoll);
            else
                m_changed.wait(lock);
        }
    }

    // Helpers started for pictures that another helper took: idle once they say they are ready,
    // their places freed if they do not. Called with the lock held; releases it meanwhile.
    void greetStarted(std::unique_lock<std::mutex> &lock)
    {
        for (;;) {
            const auto ready = std::find_if(m_starting.begin(), m_starting.end(), [](const Starting &each) {
                return answered(each.helper) || SteadyClock::now() >= each.deadline;
            });
            if (ready == m_starting.end())
                return;
            const Starting started = *ready;
            m_starting.erase(ready);
            lock.unlock();
            const bool greeted = greet(started.helper, started.deadline);
            lock.lock();
            if (!greeted) {
                --m_live;
            } else if (m_ended) {
                lock.unlock();
                finish(started.helper, true);
                lock.lock();
            } else {
                m_pids.append(started.helper.pid);
                m_idle.push_back(started.helper);
            }
            m_changed.notify_all();
        }
    }

    void giveBack(const Helper &helper)
    {
        std::unique_lock lock(m_mutex);
        if (m_ended) {
            lock.unlock();
            retire(helper);
            return;
        }
        m_idle.push_back(helper);
        m_changed.notify_one();
        greetStarted(lock);
        if (m_live > 1 && m_idle.size() == size_t(m_live))
            awaitQuiet(m_activity);
    }

    // A helper that failed, or that nobody needs any more: killed and reaped, its place freed.
    void retire(const Helper &helper)
    {
        finish(helper, true);
        release(helper.pid);
    }

    // The place of a helper already reaped.
    void release(pid_t pid)
    {
        std::lock_guard lock(m_mutex);
        m_pids.removeOne(pid);
        --m_live;
        m_changed.notify_all();
        if (m_live > 1 && m_idle.size() == size_t(m_live))
            awaitQuiet(m_activity);
    }

    // Once a failure has left no helper: one is started for the pictures to come, as after the
    // first frame, without waiting for it to be ready.
    void keepOne()
    {
        {
            std::lock_guard lock(m_mutex);
            if (m_ended || m_held || m_live > 0)
                return;
            ++m_live;
        }
        const std::optional<Helper> launched = launch();
        std::unique_lock lock(m_mutex);
        if (launched && !m_ended) {
            m_starting.push_back(Starting{*launched, SteadyClock::now() + kStartLimit});
        } else {
            --m_live;
            if (launched) {
                lock.unlock();
                finish(*launched, true);
                return;
            }
        }
        m_changed.notify_all();
    }

    void hold()
    {
        std::lock_guard lock(m_mutex);
        m_held = true;
    }

    void startFirst()
    {
        {
            std::lock_guard lock(m_mutex);
            m_held = false;
            m_changed.notify_all();
            if (m_ended || m_live > 0)
                return;
            ++m_live;
        }
        const std::optional<Helper> helper = spawn();
        std::unique_lock lock(m_mutex);
        if (!helper || m_ended) {
            --m_live;
            m_changed.notify_all();
            lock.unlock();
            if (helper)
                finish(*helper, true);
            return;
        }
        m_pids.append(helper->pid);
        m_idle.push_back(*helper);
        m_changed.notify_one();
    }

    // On the GUI thread.
    void setQuietSpell(Clock &clock, std::chrono::milliseconds spell)
    {
        m_clock = &clock;
        m_quietSpell = spell;
        m_quiet.reset();
    }

    void endAll()
    {
        std::vector<Helper> idle;
        {
            std::lock_guard lock(m_mutex);
            m_ended = true;
            idle.swap(m_idle);
            for (const Starting &each : std::as_const(m_starting))
                idle.push_back(each.helper);
            m_starting.clear();
            // Busy ones are killed here and reaped by the thread waiting on them.
            for (const pid_t pid : std::as_const(m_pids))
                ::kill(pid, SIGKILL);
            m_changed.notify_all();
        }
        for (const Helper &helper : idle)
            retire(helper);
    }

    bool remembered(const QByteArray &bytes)
    {
        std::lock_guard lock(m_mutex);
        return m_refusedSizes.contains(bytes.size()) && m_refused.contains(digest(bytes));
    }

    // False when the bytes were remembered already (copies decoded side by side).
    bool remember(const QByteArray &bytes)
    {
        const QByteArray made = digest(bytes);
        std::lock_guard lock(m_mutex);
        m_refusedSizes.insert(bytes.size());
        ++m_failures;
        if (m_refused.contains(made))
            return false;
        m_refused.insert(made);
        return true;
    }

    bool ended()
    {
        std::lock_guard lock(m_mutex);
        return m_ended;
    }
    void enableTestHooks(bool withoutFilter)
    {
        m_withoutFilter = withoutFilter;
        m_testHooks = true;
    }
    int busy()
    {
        std::lock_guard lock(m_mutex);
        return m_live - int(m_idle.size());
    }
    QList<pid_t> pids()
    {
        std::lock_guard lock(m_mutex);
        return m_pids;
    }
    int failures()
    {
        std::lock_guard lock(m_mutex);
        return m_failures;
    }
    bool filtered() const { return m_filtered; }
    int memoryLimitMiB() const { return m_memoryLimitMiB; }

private:
    Pool() : m_size(std::clamp(QThread::idealThreadCount(), 2, 4)) {}

    // Every helper is idle, the last picture taken being the `activity`th: once a quiet spell has
    // passed with no picture since, the helpers beyond the first end. The spell is told on the
    // GUI thread; a later call starts it again.
    void awaitQuiet(quint64 activity)
    {
        QCoreApplication *app = QCoreApplication::instance();
        if (!app)
            return;
        QMetaObject::invokeMethod(
            app,
            [this, activity] {
                m_quiet = m_clock->schedule(m_quietSpell, [this, activity] { endQuietHelpers(activity); });
            },
            Qt::QueuedConnection);
    }

    void endQuietHelpers(quint64 activity)
    {
        std::vector<Helper> quiet;
        {
            std::unique_lock lock(m_mutex);
            greetStarted(lock);
            if (m_ended || activity != m_activity || m_idle.size() != size_t(m_live))
                return;
            // The one used last stays.
            quiet.assign(m_idle.begin(), m_idle.end() - std::min<qsizetype>(1, m_idle.size()));
            m_idle.erase(m_idle.begin(), m_idle.end() - std::min<qsizetype>(1, m_idle.size()));
        }
        for (const Helper &helper : quiet)
            retire(helper);
    }

    static QByteArray digest(const QByteArray &bytes)
    {
        return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256);
    }

    // Starts a helper, which then loads its decoders on its own.
    std::optional<Helper> launch()
    {
        static const QByteArray path = QFile::encodeName(helperPath());
        int ends[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0)
            return std::nullopt;
        const QByteArray parent = QByteArray::number(qint64(::getpid()));
        std::vector<char *> arguments{const_cast<char *>(path.constData()), const_cast<char *>(kParentArgument),
                                      const_cast<char *>(parent.constData())};
        if (m_testHooks)
            arguments.push_back(const_cast<char *>(kTestHooksArgument));
        if (m_testHooks && m_withoutFilter)
            arguments.push_back(const_cast<char *>(kWithoutFilterArgument));
        arguments.push_back(nullptr);
        // One malloc arena from the start, as the helper would set it too late for its loader.
        std::vector<QByteArray> variables{QByteArrayLiteral("MALLOC_ARENA_MAX=1")};
        for (char **each = environ; each && *each; ++each) {
            if (std::strncmp(*each, "MALLOC_ARENA_MAX=", 17) != 0)
                variables.emplace_back(*each);
        }
        std::vector<char *> environment;
        for (QByteArray &variable : variables)
            environment.push_back(variable.data());
        environment.push_back(nullptr);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, ends[1], STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, ends[1], STDOUT_FILENO);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        // Signals the app ignores or blocks are the helper's own business again.
        sigset_t none;
        sigemptyset(&none);
        sigset_t all;
        sigfillset(&all);
        posix_spawnattr_setsigmask(&attributes, &none);
        posix_spawnattr_setsigdefault(&attributes, &all);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
        pid_t pid = 0;
        const int failed = ::posix_spawn(&pid, path.constData(), &actions, &attributes, arguments.data(), environment.data());
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
        ::close(ends[1]);
        if (failed != 0) {
            ::close(ends[0]);
            logOnce(m_unstartable, "picture helper %s cannot start: %s", path.constData(), std::strerror(failed));
            return std::nullopt;
        }
        return Helper{pid, ends[0]};
    }

    // Waits for a helper just launched to say it is ready; kills and reaps it if it does not.
    bool greet(const Helper &helper, SteadyClock::time_point deadline)
    {
        Hello hello;
        if (!receive(helper, &hello, sizeof hello, deadline, nullptr) || hello.magic != kMagic) {
            finish(helper, true);
            logOnce(m_unstartable, "picture helper %s did not start", QFile::encodeName(helperPath()).constData());
            return false;
        }
        m_filtered = hello.filtered != 0;
        m_memoryLimitMiB = int(hello.memoryLimitMiB);
        if (!hello.filtered)
            logOnce(m_unfiltered, "picture helpers run without their system-call filter (%s), under their limits only",
                    std::strerror(hello.filterError));
        return true;
    }

    std::optional<Helper> spawn()
    {
        const std::optional<Helper> helper = launch();
        if (!helper || !greet(*helper, SteadyClock::now() + kStartLimit))
            return std::nullopt;
        return helper;
    }

    // Whether a helper has said something, or gone.
    static bool answered(const Helper &helper)
    {
        pollfd ready{helper.channel, POLLIN, 0};
        return ::poll(&ready, 1, 0) > 0;
    }

    template<typename... Arguments>
    static void logOnce(std::atomic<bool> &said, const char *text, Arguments... arguments)
    {
        if (!said.exchange(true))
            qCWarning(lcPictureHelpers, text, arguments...);
    }

public:
    // Waits for all of `size` bytes from the helper, up to `deadline`.
    static bool receive(const Helper &helper, void *into, size_t size, SteadyClock::time_point deadline,
                        const Abandon *abandon)
    {
        auto *at = static_cast<char *>(into);
        while (size > 0) {
            if (abandon && abandon->abandoned())
                return false;
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now());
            if (left.count() <= 0)
                return false;
            pollfd ready{helper.channel, POLLIN, 0};
            const int polled = ::poll(&ready, 1, int(std::min<qint64>(left.count(), 1000)));
            if (polled < 0 && errno == EINTR)
                continue;
            if (polled < 0)
                return false;
            if (polled == 0)
                continue;
            const ssize_t got = ::recv(helper.channel, at, size, 0);
            if (got < 0 && (errno == EINTR || errno == EAGAIN))
                continue;
            if (got <= 0)
                return false;
            at += got;
            size -= size_t(got);
        }
        return true;
    }

    static bool send(const Helper &helper, const void *from, size_t size)
    {
        return sendAll(helper.channel, from, size);
    }

    // Kills (when asked) and reaps the helper; says how it ended.
    static QByteArray finish(const Helper &helper, bool kill)
    {
        if (kill)
            ::kill(helper.pid, SIGKILL);
        ::close(helper.channel);
        int status = 0;
        while (::waitpid(helper.pid, &status, 0) < 0 && errno == EINTR) {
        }
        if (WIFSIGNALED(status)) {
            const int signal = WTERMSIG(status);
            if (signal == SIGXCPU)
                return "it took more than its CPU time";
            if (signal == SIGKILL && kill)
                return "it was stopped";
            return QByteArray("it ended on signal ") + ::sigabbrev_np(signal);
        }
        return "it ended with status " + QByteArray::number(WEXITSTATUS(status));
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    const int m_size;
    int m_live = 0;
    bool m_held = false;
    bool m_ended = false;
    std::vector<Helper> m_idle; // the one used last at the back
    std::vector<Starting> m_starting; // started, not yet ready, no picture waiting on them
    quint64 m_activity = 0;     // helpers taken so far
    // The GUI thread's own.
    Clock *m_clock = &Clock::system();
    std::chrono::milliseconds m_quietSpell = kQuietSpell;
    Clock::Alarm m_quiet;
    QList<pid_t> m_pids;
    QSet<qsizetype> m_refusedSizes;
    QSet<QByteArray> m_refused;
    int m_failures = 0;
    std::atomic<bool> m_testHooks{false};
    std::atomic<bool> m_withoutFilter{false};
    std::atomic<bool> m_filtered{false};
    std::atomic<int> m_memoryLimitMiB{0};
    std::atomic<bool> m_unstartable{false};
    std::atomic<bool> m_unfiltered{false};
};

} // namespace

// Marks the helper as working for an Abandon while it is alive, so that a kill reaches only it.
struct Busy
{
    Busy(const std::shared_ptr<Abandon> &abandon, pid_t helper) : m_abandon(abandon)
    {
        if (m_abandon) {
            std::lock_guard lock(m_abandon->m_mutex);
            m_abandon->m_helper = helper;
            givenUpBefore = m_abandon->m_abandoned;
        }
    }
    ~Busy()
    {
        if (m_abandon) {
            std::lock_guard lock(m_abandon->m_mutex);
            m_abandon->m_helper = 0;
        }
    }
    std::shared_ptr<Abandon> m_abandon;
    // Given up before the helper had it: no fault of the picture's.
    bool givenUpBefore = false;
};

void Abandon::now()
{
    std::lock_guard lock(m_mutex);
    m_abandoned = true;
    if (m_helper > 0)
        ::kill(m_helper, SIGKILL);
}

bool Abandon::abandoned() const
{
    std::lock_guard lock(m_mutex);
    return m_abandoned;
}

namespace {

// One request to a helper and its reply; `pixels` receives a picture's pixels when it has one.
// Nothing: the helper failed the bytes, and has been retired.
std::optional<Reply> ask(const Request &request, const QByteArray &bytes, const std::shared_ptr<Abandon> &abandon,
                         std::optional<QImage> *pixels)
{
    Pool &pool = Pool::shared();
    if (pool.remembered(bytes) || (abandon && abandon->abandoned()))
        return std::nullopt;
    const std::optional<Helper> helper = pool.take();
    if (!helper)
        return std::nullopt;
    std::optional<Reply> answered;
    QByteArray why;
    {
        const Busy busy(abandon, helper->pid);
        if (busy.givenUpBefore) {
            pool.giveBack(*helper);
            return std::nullopt;
        }
        const SteadyClock::time_point deadline = SteadyClock::now() + kWallLimit;
        Reply reply;
        bool ok = Pool::send(*helper, &request, sizeof request) && Pool::send(*helper, bytes.constData(), size_t(bytes.size()))
            && Pool::receive(*helper, &reply, sizeof reply, deadline, abandon.get()) && reply.magic == kMagic;
        if (ok && reply.outcome == Outcome::Picture) {
            // Nothing of the reply is taken on trust: a size the request allows, a format of plain
            // pixels, exactly its rows.
            const auto format = QImage::Format(reply.format);
            static const QList<QImage::Format> plain = {
                QImage::Format_RGB32,       QImage::Format_ARGB32,      QImage::Format_ARGB32_Premultiplied,
                QImage::Format_RGB888,      QImage::Format_BGR888,      QImage::Format_Grayscale8,
                QImage::Format_Grayscale16, QImage::Format_RGBX8888,    QImage::Format_RGBA8888,
                QImage::Format_RGBA8888_Premultiplied, QImage::Format_RGBX64, QImage::Format_RGBA64,
                QImage::Format_RGBA64_Premultiplied,
            };
            const int most = request.maxPixelSize;
            ok = plain.contains(format) && reply.width > 0 && reply.height > 0 && reply.width <= most
                && reply.height <= most;
            if (ok) {
                QImage image(reply.width, reply.height, format);
                ok = !image.isNull() && image.bytesPerLine() == reply.bytesPerLine
                    && qint64(reply.pixelBytes) == image.sizeInBytes()
                    && Pool::receive(*helper, image.bits(), size_t(image.sizeInBytes()), deadline, abandon.get());
                if (ok && pixels)
                    *pixels = std::move(image);
            }
            if (!ok)
                why = "its answer was no thumbnail";
        }
        if (ok)
            answered = reply;
    }
    if (answered) {
        pool.giveBack(*helper);
        return answered;
    }
    const bool abandoned = abandon && abandon->abandoned();
    const QByteArray ended = Pool::finish(*helper, true);
    pool.release(helper->pid);
    pool.keepOne();
    if (pool.ended())
        return std::nullopt; // the app is ending: the picture is not to blame
    if (pool.remember(bytes))
        qCWarning(lcPictureHelpers, "a picture of %lld bytes is refused: %s", qint64(bytes.size()),
                  (why.isEmpty() ? (abandoned ? QByteArray("it was given up") : ended) : why).constData());
    return std::nullopt;
}

} // namespace

std::optional<Decoded> decode(const QByteArray &bytes, QSize cover, int maxPixelSize,
                              const std::shared_ptr<Abandon> &abandon)
{
    if (ArtworkDecoder::rasterFormat(bytes).isEmpty())
        return std::nullopt; // nothing a helper would read: no need to send it
    Request request;
    request.coverWidth = std::max(0, cover.width());
    request.coverHeight = std::max(0, cover.height());
    request.maxPixelSize = maxPixelSize;
    request.byteCount = std::uint32_t(bytes.size());
    std::optional<QImage> image;
    const std::optional<Reply> reply = ask(request, bytes, abandon, &image);
    if (!reply || reply->outcome != Outcome::Picture || !image)
        return std::nullopt;
    return Decoded{std::move(*image), reply->reduced != 0};
}

std::optional<std::pair<Outcome, int>> testAction(Action action, const QByteArray &bytes,
                                                  const std::shared_ptr<Abandon> &abandon)
{
    Request request;
    request.action = action;
    request.maxPixelSize = ArtworkDecoder::maxPixelSize;
    QByteArray sent = bytes;
    if (action == Action::OpenFile)
        sent.append('\0');
    request.byteCount = std::uint32_t(sent.size());
    const std::optional<Reply> reply = ask(request, sent, abandon, nullptr);
    if (!reply)
        return std::nullopt;
    return std::pair(reply->outcome, reply->format);
}

void holdUntilStarted()
{
    Pool::shared().hold();
}

void start()
{
    Pool::shared().startFirst();
}

void endAll()
{
    Pool::shared().endAll();
}

void setQuietSpell(Clock &clock, std::chrono::milliseconds spell)
{
    Pool::shared().setQuietSpell(clock, spell);
}

void enableTestHooks(bool withoutFilter)
{
    Pool::shared().enableTestHooks(withoutFilter);
}

QList<pid_t> running()
{
    return Pool::shared().pids();
}

int failures()
{
    return Pool::shared().failures();
}

int busy()
{
    return Pool::shared().busy();
}

bool filtered()
{
    return Pool::shared().filtered();
}

int memoryLimitMiB()
{
    return Pool::shared().memoryLimitMiB();
}

} // namespace PictureHelpers
