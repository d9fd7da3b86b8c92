// The media libraries, opened on first use. Mivora is built against the headers of libmpv and
// libavformat/libavcodec/libavutil but not linked with them: each function the app calls is
// defined here and forwards to the library's own, which is opened (by its SONAME) the first time
// one of its functions is called. A start that never plays or downloads never loads them, nor the
// ~190 libraries they pull in.
//
// A function newly called elsewhere needs its line below (the link fails without one). The
// definitions carry the headers' declarations, so a wrong signature does not compile.
//
// Two calls the download session makes at construction, av_log_set_level and
// avformat_network_init, are kept and made when the library is opened, so constructing it does not
// load anything.

#include "Playback/MediaLibraries.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
#include <libavutil/log.h>
#include <libavutil/mathematics.h>
#include <libavutil/mem.h>
#include <libavutil/opt.h>
#include <mpv/client.h>
#include <mpv/render.h>
}

#include <QByteArray>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include <dlfcn.h>

// The default threshold is info, so the debug lines routeLog writes stay hidden unless a logging
// rule enables debug for this category.
Q_LOGGING_CATEGORY(lcMediaLibraries, "mivora.media", QtInfoMsg)

namespace {

// One shared library. The once_flag makes dlopen run only once even when threads race on a first
// call. The handle is atomic so isOpen and the deferred setters can read it without going through
// the once_flag.
struct Library
{
    const char *soname;
    std::once_flag opened;
    std::atomic<void *> handle{nullptr};
};

// Constant-initialized globals: each library starts closed with a null handle, and no code runs
// before main.
Library libmpv{MIVORA_SONAME_MPV, {}, {}};
Library libavutil{MIVORA_SONAME_AVUTIL, {}, {}};
Library libavcodec{MIVORA_SONAME_AVCODEC, {}, {}};
Library libavformat{MIVORA_SONAME_AVFORMAT, {}, {}};

// What the download session asked for before libavutil / libavformat were open.
std::atomic<int> pendingLogLevel{-1000};
// The code treats -1000 as "no level requested". The flag records that network init was requested
// while libavformat was closed.
std::atomic<bool> pendingNetworkInit{false};

// A missing library or symbol ends the process here. The forwarders have no way to report a
// failure to callers that expect a working function pointer.
[[noreturn]] void fail(const char *what, const char *name)
{
    std::fprintf(stderr, "mivora: %s %s: %s\n", what, name, dlerror());
    std::abort();
}

// libav's messages, at the level asked for, into the app's log instead of straight to stderr. (mpv,
// once it starts, takes them over into its own log, which the player routes the same way.)
void routeLog(void *libavutilHandle)
{
    using SetCallback = decltype(&::av_log_set_callback);
    using FormatLine = decltype(&::av_log_format_line2);
    using GetLevel = decltype(&::av_log_get_level);
    // These are statics because the callback must be a captureless lambda to convert to a C
    // function pointer, and it reads them on every message.
    static FormatLine format = nullptr;
    static GetLevel level = nullptr;
    auto setCallback = reinterpret_cast<SetCallback>(dlsym(libavutilHandle, "av_log_set_callback"));
    format = reinterpret_cast<FormatLine>(dlsym(libavutilHandle, "av_log_format_line2"));
    level = reinterpret_cast<GetLevel>(dlsym(libavutilHandle, "av_log_get_level"));
    if (!setCallback || !format || !level)
        return;
    // This callback may run on any thread libav logs from. Comparing against level() on each
    // message makes a later av_log_set_level take effect. Messages more verbose than the current
    // level, or arriving while debug output for the category is off, are dropped before any
    // formatting.
    setCallback([](void *context, int messageLevel, const char *text, va_list arguments) {
        if (messageLevel > level() || !lcMediaLibraries().isDebugEnabled())
            return;
        char line[1024];
        // av_log_format_line2 reads this to decide whether to add the context prefix. Resetting it
        // to 1 on every call gives each message its prefix. Longer text is cut to the 1024-byte
        // buffer.
        int prefix = 1;
        // A negative result means formatting failed, and the message is dropped.
        if (format(context, messageLevel, text, arguments, line, sizeof line, &prefix) < 0)
            return;
        // trimmed drops the newline libav ends its lines with, since qCDebug adds its own.
        qCDebug(lcMediaLibraries, "libav: %s", QByteArray(line).trimmed().constData());
    });
}

void *openLibrary(Library &library)
{
    // Concurrent first callers wait until one thread has finished opening. Because fail aborts,
    // the handle is never left null once this returns.
    std::call_once(library.opened, [&library] {
        // RTLD_NOW resolves every symbol at open, so an unresolvable library fails here instead of
        // on a later call. RTLD_GLOBAL makes its symbols visible to libraries loaded afterwards.
        void *handle = dlopen(library.soname, RTLD_NOW | RTLD_GLOBAL);
        if (!handle)
            fail("cannot open", library.soname);
        // The handle is stored before the pending values are read. Each deferred setter stores its
        // request first and then rechecks the handle, so at least one side sees the other and the
        // request is applied.
        library.handle.store(handle);
        if (&library == &libavutil) {
            routeLog(handle);
            // A level stored before the open is applied now. If av_log_set_level already saw the
            // handle, it applies the level itself, and applying it twice is harmless.
            if (const int level = pendingLogLevel.load(); level != -1000) {
                auto setLevel = reinterpret_cast<decltype(&::av_log_set_level)>(dlsym(handle, "av_log_set_level"));
                if (setLevel)
                    setLevel(level);
            }
        } else if (&library == &libavformat && pendingNetworkInit.load()) {
            auto init = reinterpret_cast<decltype(&::avformat_network_init)>(dlsym(handle, "avformat_network_init"));
            if (init)
                init();
        }
    });
    // The handle is non-null here because fail aborts whenever dlopen fails.
    return library.handle.load();
}

// Returns the address of name in library, opening the library first if needed. It aborts rather
// than return null.
void *resolve(Library &library, const char *name)
{
    // libavcodec and libavformat log through libavutil: it is opened first, with its log level.
    if (&library == &libavcodec || &library == &libavformat)
        openLibrary(libavutil);
    // The lookup uses the library's own handle, not a global search. This file defines functions
    // with the same names, and a global lookup could return the forwarder itself, which would call
    // itself forever.
    void *function = dlsym(openLibrary(library), name);
    if (!function)
        fail("no function", name);
    return function;
}

} // namespace

// This only reads the handle and never opens a library, so asking does not load anything.
bool MediaLibraries::isOpen(Kind kind)
{
    switch (kind) {
    case Kind::Player:
        return libmpv.handle.load() != nullptr;
    case Kind::Downloader:
        return libavformat.handle.load() != nullptr;
    }
    // Reached only for a value outside the enum, such as one produced by a cast.
    return false;
}

// Each forwarder resolves its target once, in a function-local static initialized on the first
// call, which is thread-safe. Later calls jump straight to the library function. The first call to
// any forwarder of a library opens that library.
#define FORWARD(library, result, name, parameters, arguments)                                                \
    extern "C" result name parameters                                                                        \
    {                                                                                                        \
        static const auto real = reinterpret_cast<decltype(&::name)>(resolve(library, #name));              \
        return real arguments;                                                                               \
    }

// libmpv
FORWARD(libmpv, int, mpv_command, (mpv_handle *ctx, const char **args), (ctx, args))
FORWARD(libmpv, int, mpv_command_node, (mpv_handle *ctx, mpv_node *args, mpv_node *result), (ctx, args, result))
FORWARD(libmpv, mpv_handle *, mpv_create, (void), ())
FORWARD(libmpv, void, mpv_free, (void *data), (data))
FORWARD(libmpv, void, mpv_free_node_contents, (mpv_node *node), (node))
FORWARD(libmpv, int, mpv_get_property, (mpv_handle *ctx, const char *name, mpv_format format, void *data), (ctx, name, format, data))
FORWARD(libmpv, char *, mpv_get_property_string, (mpv_handle *ctx, const char *name), (ctx, name))
FORWARD(libmpv, int, mpv_hook_add, (mpv_handle *ctx, uint64_t reply_userdata, const char *name, int priority), (ctx, reply_userdata, name, priority))
FORWARD(libmpv, int, mpv_hook_continue, (mpv_handle *ctx, uint64_t id), (ctx, id))
FORWARD(libmpv, int, mpv_initialize, (mpv_handle *ctx), (ctx))
FORWARD(libmpv, int, mpv_observe_property, (mpv_handle *mpv, uint64_t reply_userdata, const char *name, mpv_format format), (mpv, reply_userdata, name, format))
FORWARD(libmpv, int, mpv_render_context_create, (mpv_render_context **res, mpv_handle *mpv, mpv_render_param *params), (res, mpv, params))
FORWARD(libmpv, void, mpv_render_context_free, (mpv_render_context *ctx), (ctx))
FORWARD(libmpv, int, mpv_render_context_render, (mpv_render_context *ctx, mpv_render_param *params), (ctx, params))
FORWARD(libmpv, void, mpv_render_context_set_update_callback, (mpv_render_context *ctx, mpv_render_update_fn callback, void *callback_ctx), (ctx, callback, callback_ctx))
FORWARD(libmpv, uint64_t, mpv_render_context_update, (mpv_render_context *ctx), (ctx))
FORWARD(libmpv, int, mpv_request_log_messages, (mpv_handle *ctx, const char *min_level), (ctx, min_level))
FORWARD(libmpv, int, mpv_set_option_string, (mpv_handle *ctx, const char *name, const char *data), (ctx, name, data))
FORWARD(libmpv, int, mpv_set_property, (mpv_handle *ctx, const char *name, mpv_format format, void *data), (ctx, name, format, data))
FORWARD(libmpv, int, mpv_set_property_string, (mpv_handle *ctx, const char *name, const char *data), (ctx, name, data))
FORWARD(libmpv, void, mpv_set_wakeup_callback, (mpv_handle *ctx, void (*cb)(void *d), void *d), (ctx, cb, d))
FORWARD(libmpv, void, mpv_terminate_destroy, (mpv_handle *ctx), (ctx))
FORWARD(libmpv, mpv_event *, mpv_wait_event, (mpv_handle *ctx, double timeout), (ctx, timeout))

// libavformat
FORWARD(libavformat, const AVInputFormat *, av_find_input_format, (const char *short_name), (short_name))
FORWARD(libavformat, int, av_interleaved_write_frame, (AVFormatContext *s, AVPacket *pkt), (s, pkt))
FORWARD(libavformat, int, av_read_frame, (AVFormatContext *s, AVPacket *pkt), (s, pkt))
FORWARD(libavformat, int, av_write_trailer, (AVFormatContext *s), (s))
FORWARD(libavformat, AVFormatContext *, avformat_alloc_context, (void), ())
FORWARD(libavformat, int, avformat_alloc_output_context2, (AVFormatContext **ctx, const AVOutputFormat *oformat, const char *format_name, const char *filename), (ctx, oformat, format_name, filename))
FORWARD(libavformat, void, avformat_close_input, (AVFormatContext **s), (s))
FORWARD(libavformat, int, avformat_find_stream_info, (AVFormatContext *ic, AVDictionary **options), (ic, options))
FORWARD(libavformat, void, avformat_free_context, (AVFormatContext *s), (s))
FORWARD(libavformat, int, avformat_network_deinit, (void), ())
FORWARD(libavformat, AVStream *, avformat_new_stream, (AVFormatContext *s, const AVCodec *c), (s, c))
FORWARD(libavformat, int, avformat_open_input, (AVFormatContext **ps, const char *url, const AVInputFormat *fmt, AVDictionary **options), (ps, url, fmt, options))
FORWARD(libavformat, int, avformat_write_header, (AVFormatContext *s, AVDictionary **options), (s, options))
FORWARD(libavformat, int, avio_closep, (AVIOContext **s), (s))
FORWARD(libavformat, int, avio_open2, (AVIOContext **s, const char *url, int flags, const AVIOInterruptCB *int_cb, AVDictionary **options), (s, url, flags, int_cb, options))

// libavcodec
FORWARD(libavcodec, AVPacket *, av_packet_alloc, (void), ())
FORWARD(libavcodec, void, av_packet_free, (AVPacket **pkt), (pkt))
FORWARD(libavcodec, void, av_packet_rescale_ts, (AVPacket *pkt, AVRational tb_src, AVRational tb_dst), (pkt, tb_src, tb_dst))
FORWARD(libavcodec, void, av_packet_unref, (AVPacket *pkt), (pkt))
FORWARD(libavcodec, int, avcodec_parameters_copy, (AVCodecParameters *dst, const AVCodecParameters *src), (dst, src))

// libavutil
FORWARD(libavutil, void, av_dict_free, (AVDictionary **m), (m))
FORWARD(libavutil, AVDictionaryEntry *, av_dict_get, (const AVDictionary *m, const char *key, const AVDictionaryEntry *prev, int flags), (m, key, prev, flags))
FORWARD(libavutil, int, av_dict_set, (AVDictionary **pm, const char *key, const char *value, int flags), (pm, key, value, flags))
FORWARD(libavutil, void, av_free, (void *ptr), (ptr))
FORWARD(libavutil, int, av_log_get_level, (void), ())
FORWARD(libavutil, int, av_opt_get, (void *obj, const char *name, int search_flags, uint8_t **out_val), (obj, name, search_flags, out_val))
FORWARD(libavutil, int64_t, av_rescale_q, (int64_t a, AVRational bq, AVRational cq), (a, bq, cq))

#undef FORWARD

extern "C" void av_log_set_level(int level)
{
    // While libavutil is closed, the level is only stored. The second check covers an open that
    // happened between the first check and the store, where openLibrary may already have read the
    // old pending value.
    if (!libavutil.handle.load()) {
        pendingLogLevel.store(level);
        if (!libavutil.handle.load())
            return;
    }
    // libavutil is already open at this point, so resolve only looks up the symbol.
    static const auto real = reinterpret_cast<decltype(&::av_log_set_level)>(resolve(libavutil, "av_log_set_level"));
    real(level);
}

// Network init is deferred the same way as the log level.
extern "C" int avformat_network_init(void)
{
    if (!libavformat.handle.load()) {
        pendingNetworkInit.store(true);
        // Returning 0, the library's success value, lets a caller that checks the result go on as
        // if init had run. The real call happens when libavformat opens.
        if (!libavformat.handle.load())
            return 0;
    }
    // Reached once libavformat is open. Repeated calls forward to the real function each time.
    static const auto real = reinterpret_cast<decltype(&::avformat_network_init)>(resolve(libavformat, "avformat_network_init"));
    return real();
}
