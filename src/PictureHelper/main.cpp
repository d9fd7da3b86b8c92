// mivora-picture-helper: decodes pictures from outside for the app, one at a time, in a process
// the kernel holds to limits of memory and CPU time and, once its image plugins are loaded, to a
// system-call filter that leaves it no file to open, no socket, no program to start and no
// process to trace. Whatever a hostile picture does to a decoder here, the app loses one picture.
//
//   mivora-picture-helper --parent <the app's pid> [--test-hooks]
//
// It talks over its standard input and output (PictureChannel) and holds no other descriptor;
// it ends when the app closes its input or the app's thread that started it ends.

#include "UI/Artwork/ArtworkDecoder.h"
#include "UI/Artwork/PictureChannel.h"

#include <QBuffer>
#include <QByteArray>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QThreadPool>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include <fcntl.h>
#include <malloc.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#if MIVORA_HAVE_SECCOMP
#include <seccomp.h>
#endif

// Allocations the memory limit refused. The decoders' own calls come here too (the program's
// definitions come before the C library's), so a decoder that goes on without what it could not
// allocate (libpng drops a text it cannot hold) still has its picture refused.
namespace {
std::atomic<unsigned> refusedAllocations{0};
}

extern "C" {
void *__libc_malloc(size_t size);
void *__libc_calloc(size_t count, size_t size);
void *__libc_realloc(void *block, size_t size);

void *malloc(size_t size)
{
    void *block = __libc_malloc(size);
    if (!block && size > 0)
        refusedAllocations.fetch_add(1, std::memory_order_relaxed);
    return block;
}

void *calloc(size_t count, size_t size)
{
    void *block = __libc_calloc(count, size);
    if (!block && count > 0 && size > 0)
        refusedAllocations.fetch_add(1, std::memory_order_relaxed);
    return block;
}

void *realloc(void *block, size_t size)
{
    void *moved = __libc_realloc(block, size);
    if (!moved && size > 0)
        refusedAllocations.fetch_add(1, std::memory_order_relaxed);
    return moved;
}
}

namespace {

using namespace PictureChannel;

// What a picture may take beyond the helper's own memory once its plugins are in: its bytes
// (up to 32 MiB from the network), what the decoder may allocate (48 MiB) or a multi-scan
// JPEG's coefficients (48 MiB), and the thumbnail with its copies.
constexpr rlim_t kPictureMemory = 144ull * 1024 * 1024;
// CPU time a picture may take: the kernel ends the helper between this and a second more.
constexpr double kPictureCPUSeconds = 2;
// The largest request taken: the largest picture file the app fetches, and a little.
constexpr std::uint32_t kMaxRequestBytes = 33 * 1024 * 1024;

bool readAll(void *into, size_t size)
{
    auto *at = static_cast<char *>(into);
    while (size > 0) {
        const ssize_t got = ::read(STDIN_FILENO, at, size);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        at += got;
        size -= size_t(got);
    }
    return true;
}

bool writeAll(const void *from, size_t size)
{
    return sendAll(STDOUT_FILENO, from, size);
}

void closeAllButTheChannel()
{
#ifdef SYS_close_range
    if (::syscall(SYS_close_range, 3u, ~0u, 0u) == 0)
        return;
#endif
    rlimit files{};
    ::getrlimit(RLIMIT_NOFILE, &files);
    const long last = files.rlim_cur == RLIM_INFINITY ? 65536 : long(files.rlim_cur);
    for (long fd = 3; fd < last; ++fd)
        ::close(int(fd));
}

// Private writable memory as the kernel counts it against RLIMIT_DATA, in bytes.
rlim_t dataBytes()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmData:"))
            return rlim_t(line.mid(7).trimmed().split(' ').value(0).toULongLong()) * 1024;
    }
    return 0;
}

// A picture of 8 x 8 pixels in each format the decoder reads (a GIF of 1 x 1), made once by an
// encoder: writing one here would have Qt load every plugin it has, SVG's among them.
const char *const kSamples[] = {
    // JPEG
        "ffd8ffe000104a46494600010200000100010000fffe00104c61766335392e33372e31303000ffdb0043000804040404"
        "040505050505050606060606060606060606060607070708080807070706060707080808080909090808080809090a0a"
        "0a0c0c0b0b0e0e0e111114ffc4004c000101000000000000000000000000000000060101010000000000000000000000"
        "0000000507100100000000000000000000000000000000110100000000000000000000000000000000ffc00011080008"
        "000803012200021100031100ffda000c03010002110311003f009900b27effd9",
    // PNG
        "89504e470d0a1a0a0000000d49484452000000080000000808020000004b6d29dc000000097048597300000001000000"
        "01004f25c4d60000001049444154789c6360a8abc78e8696040097703f4120f7e65d0000000049454e44ae426082",
    // BMP
        "424df600000000000000360000002800000008000000080000000100180000000000c000000000000000000000000000"
        "0000000000007f7e007f7e007f7e007f7e007f7e007f7e007f7e007f7e007f7e007f7e007f7e007f7e007f7e007f7e00"
        "7f7e007f7e007f7e007f7e007f7e007f7e007f7e007f7e007f7e007f7e007f7e007f7e007f7e007f7e007f7e007f7e00"
        "7f7e007f7e007f7e007f7e007f7e007f7e007f7e007f7e007f7e007f7e007f7e007f7e007f7e007f7e007f7e007f7e00"
        "7f7e007f7e007f7e007f7e007f7e007f7e007f7e007f7e007f7e007f7e007f7e007f7e007f7e007f7e007f7e007f7e00"
        "7f7e007f7e00",
    // WebP
        "524946463800000057454250565038202c0000009001009d012a0800080002003425a00274ba00039800feef2947c4f1"
        "76f21bffa30fff1a47fc691f0e600000",
    // GIF
        "47494638396101000100800000ff00000000002c000000000100010000020244010" "03b",
};

// Qt loads a format's plugin at its first picture: decode one of each now, while files open.
void loadEveryDecoder()
{
    for (const char *sample : kSamples) {
        bool reduced = false;
        if (!ArtworkDecoder::thumbnail(QByteArray::fromHex(sample), QSize(4, 4), reduced))
            std::fprintf(stderr, "mivora-picture-helper: a sample picture did not decode\n");
    }
    // AVIF, where a plugin reads it.
    ArtworkDecoder::hasReader("avif");
    // The smooth scale and the conversions hand parts of large pictures to the thread pool.
    QImage sample(320, 320, QImage::Format_RGB32);
    sample.fill(Qt::darkCyan);
    const QImage scaled = sample.scaled(300, 300, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    [[maybe_unused]] const QImage converted = scaled.convertToFormat(QImage::Format_ARGB32);
}

#if MIVORA_HAVE_SECCOMP
// Refuses, with an error, every way out of the process: files by name, sockets, programs,
// processes of its own or others'. Threads stay (the scale uses them).
int installFilter()
{
    scmp_filter_ctx filter = seccomp_init(SCMP_ACT_ALLOW);
    if (!filter)
        return ENOMEM;
    const uint32_t refuse = SCMP_ACT_ERRNO(EPERM);
    static const char *const refused[] = {
        "open", "openat", "openat2", "creat", "open_by_handle_at", "name_to_handle_at", "open_tree", "fsopen",
        "fsmount", "move_mount", "mknod", "mknodat", "mkdir", "mkdirat", "rmdir", "unlink", "unlinkat", "rename",
        "renameat", "renameat2", "link", "linkat", "symlink", "symlinkat", "chmod", "fchmodat", "chown", "lchown",
        "fchownat", "truncate", "utimes", "utimensat", "execve", "execveat", "fork", "vfork", "ptrace",
        "process_vm_readv", "process_vm_writev", "socket", "socketpair", "connect", "bind", "listen", "accept",
        "accept4", "io_uring_setup", "bpf", "perf_event_open", "userfaultfd", "pidfd_open", "pidfd_getfd",
        "pidfd_send_signal", "mount", "umount2", "pivot_root", "chroot", "unshare", "setns", "keyctl", "add_key",
        "request_key", "init_module", "finit_module", "delete_module", "kexec_load", "kexec_file_load", "reboot",
        "swapon", "swapoff", "acct", "quotactl", "tkill", "memfd_create", "inotify_init", "inotify_init1",
        "fanotify_init",
    };
    int result = 0;
    for (const char *name : refused) {
        const int call = seccomp_syscall_resolve_name(name);
        if (call != __NR_SCMP_ERROR && (result = seccomp_rule_add(filter, refuse, call, 0)) < 0)
            break;
    }
    const scmp_datum_t self = scmp_datum_t(::getpid());
    if (result >= 0) // a process of its own: clone without CLONE_THREAD
        result = seccomp_rule_add(filter, refuse, SCMP_SYS(clone), 1, SCMP_A0(SCMP_CMP_MASKED_EQ, CLONE_THREAD, 0));
    if (result >= 0) // clone3's flags lie out of the filter's reach: the C library then uses clone
        result = seccomp_rule_add(filter, SCMP_ACT_ERRNO(ENOSYS), SCMP_SYS(clone3), 0);
    if (result >= 0) // signals to itself only
        result = seccomp_rule_add(filter, refuse, SCMP_SYS(kill), 1, SCMP_A0(SCMP_CMP_NE, self));
    if (result >= 0)
        result = seccomp_rule_add(filter, refuse, SCMP_SYS(tgkill), 1, SCMP_A0(SCMP_CMP_NE, self));
    if (result >= 0)
        result = seccomp_load(filter);
    seccomp_release(filter);
    return result < 0 ? -result : 0;
}
#endif

void limitCPUForOnePicture()
{
    timespec used{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &used);
    rlimit cpu{};
    ::getrlimit(RLIMIT_CPU, &cpu);
    cpu.rlim_cur = rlim_t(std::ceil(double(used.tv_sec) + used.tv_nsec / 1e9 + kPictureCPUSeconds));
    if (cpu.rlim_max != RLIM_INFINITY && cpu.rlim_cur > cpu.rlim_max)
        cpu.rlim_cur = cpu.rlim_max;
    ::setrlimit(RLIMIT_CPU, &cpu);
}

// Only formats without a colour table go back: the app takes rows of pixels and nothing else.
QImage withoutColourTable(QImage image)
{
    if (image.colorCount() == 0 && image.depth() >= 8)
        return image;
    return image.convertToFormat(image.hasAlphaChannel() ? QImage::Format_ARGB32 : QImage::Format_RGB32);
}

// What releases a held helper (test hooks only); blocked from the start, so that it waits.
const sigset_t &releaseSignal()
{
    static const sigset_t made = [] {
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, SIGUSR1);
        return set;
    }();
    return made;
}

bool answer(const Request &request, const QByteArray &bytes, bool testHooks)
{
    Reply reply;
    if (testHooks && request.action == Action::AbortMidPicture)
        std::abort();
    if (testHooks && request.action == Action::Hang) {
        for (;;)
            ::pause();
    }
    if (testHooks && request.action == Action::Hold) {
        int signal = 0;
        ::sigwait(&releaseSignal(), &signal);
        return writeAll(&reply, sizeof reply);
    }
    if (testHooks && request.action == Action::OpenFile) {
        const int fd = ::open(bytes.constData(), O_RDONLY | O_CLOEXEC);
        reply.outcome = fd >= 0 ? Outcome::Opened : Outcome::NotOpened;
        reply.format = fd >= 0 ? 0 : errno;
        if (fd >= 0)
            ::close(fd);
        return writeAll(&reply, sizeof reply);
    }

    if (testHooks && request.action == Action::Allocate) {
        const size_t size = size_t(bytes.toULongLong()) << 20;
        void *block = std::malloc(size);
        if (block)
            std::memset(block, 1, size);
        reply.outcome = block ? Outcome::Allocated : Outcome::NotAllocated;
        std::free(block);
        return writeAll(&reply, sizeof reply);
    }
    limitCPUForOnePicture();
    if (testHooks && request.action == Action::Spin) {
        static volatile unsigned long turns = 0;
        for (;;) {
            const unsigned long turn = turns;
            turns = turn + 1;
        }
    }
    const unsigned refusedBefore = refusedAllocations.load();
    bool reduced = false;
    const int maxPixelSize = request.maxPixelSize > 0 ? request.maxPixelSize : ArtworkDecoder::maxPixelSize;
    std::optional<QImage> decoded = ArtworkDecoder::thumbnail(
        bytes, QSize(std::max(0, request.coverWidth), std::max(0, request.coverHeight)), reduced, maxPixelSize);
    if (!decoded || decoded->isNull() || refusedAllocations.load() != refusedBefore)
        return writeAll(&reply, sizeof reply);
    const QImage image = withoutColourTable(std::move(*decoded));
    if (image.isNull())
        return writeAll(&reply, sizeof reply);
    reply.outcome = Outcome::Picture;
    reply.width = image.width();
    reply.height = image.height();
    reply.format = int(image.format());
    reply.bytesPerLine = int(image.bytesPerLine());
    reply.reduced = reduced ? 1 : 0;
    reply.pixelBytes = std::uint32_t(image.sizeInBytes());
    return writeAll(&reply, sizeof reply) && writeAll(image.constBits(), reply.pixelBytes);
}

} // namespace

int main(int argc, char **argv)
{
    pid_t parent = 0;
    bool testHooks = false;
    bool withoutFilter = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], kParentArgument) == 0 && i + 1 < argc)
            parent = pid_t(std::atoi(argv[++i]));
        else if (std::strcmp(argv[i], kTestHooksArgument) == 0)
            testHooks = true;
        else if (std::strcmp(argv[i], kWithoutFilterArgument) == 0)
            withoutFilter = true;
    }
    // Dies with the app's thread that started it; the app may be gone already.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (parent <= 0 || ::getppid() != parent)
        return 1;
    if (testHooks)
        ::pthread_sigmask(SIG_BLOCK, &releaseSignal(), nullptr);
    closeAllButTheChannel();

    const rlimit noCore{0, 0};
    ::setrlimit(RLIMIT_CORE, &noCore);
    ::mallopt(M_ARENA_MAX, 1);
    // Fixed, so that a large picture's buffers are mapped and given back as they are freed, and an
    // idle helper keeps little heap without trimming after every picture.
    ::mallopt(M_MMAP_THRESHOLD, 256 * 1024);
    ::mallopt(M_TRIM_THRESHOLD, 1024 * 1024);
    // Qt's image code splits large conversions and scales over the global pool: one thread, kept,
    // with a small stack, so a picture's cost stays within what the memory limit counts.
    QThreadPool::globalInstance()->setMaxThreadCount(1);
    QThreadPool::globalInstance()->setExpiryTimeout(-1);
    QThreadPool::globalInstance()->setStackSize(1024 * 1024);
    ArtworkDecoder::limitAllocations();
    loadEveryDecoder();
    ::malloc_trim(0);

    Hello hello;
    const rlim_t own = dataBytes();
    if (own > 0) {
        const rlimit memory{own + kPictureMemory, own + kPictureMemory};
        if (::setrlimit(RLIMIT_DATA, &memory) == 0)
            hello.memoryLimitMiB = std::uint32_t((own + kPictureMemory) >> 20);
    }
    // No core dump, not even to a dump handler, and no tracing by other processes of the user.
    ::prctl(PR_SET_DUMPABLE, 0);
#if MIVORA_HAVE_SECCOMP
    hello.filterError = testHooks && withoutFilter ? EPERM : installFilter();
#else
    hello.filterError = ENOSYS;
#endif
    hello.filtered = hello.filterError == 0 ? 1 : 0;
    if (!writeAll(&hello, sizeof hello))
        return 0;

    QByteArray bytes;
    for (;;) {
        Request request;
        if (!readAll(&request, sizeof request) || request.magic != kMagic || request.byteCount > kMaxRequestBytes)
            return 0;
        bytes.resize(request.byteCount);
        if (!readAll(bytes.data(), bytes.size()))
            return 0;
        if (!answer(request, bytes, testHooks))
            return 0;
        bytes.clear();
        bytes.squeeze();
    }
}
