#pragma once

// PictureChannel: what the app and a picture helper process say to each other over the helper's
// standard input and output. Both ends are built from this tree and run on one machine, so the
// fields go as they lie in memory. The helper starts by sending a Hello; then, for each Request
// and its bytes, a Reply and, for a picture, its pixels (bytesPerLine * height bytes).
//
// The app trusts none of what comes back: a reply's size, format and byte count are checked
// against what it asked for before a single pixel is taken.

#include <cerrno>
#include <cstddef>
#include <cstdint>

#include <sys/socket.h>

namespace PictureChannel {

// Sends all of `size` bytes on the channel (a socket); false once the other end has gone, with
// no SIGPIPE.
inline bool sendAll(int channel, const void *from, size_t size)
{
    const auto *at = static_cast<const char *>(from);
    while (size > 0) {
        const ssize_t put = ::send(channel, at, size, MSG_NOSIGNAL);
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0)
            return false;
        at += put;
        size -= size_t(put);
    }
    return true;
}

constexpr std::uint32_t kMagic = 0x4d565043; // "CPVM"

// Test-only actions, honoured only by a helper started with kTestHooksArgument.
enum class Action : std::uint32_t {
    Decode = 0,
    AbortMidPicture = 1, // the helper aborts once it has the bytes
    Hang = 2,            // the helper waits for ever, using no CPU
    OpenFile = 3,        // the bytes are a path: the helper tries to open it and says what came of it
    Allocate = 4,        // the bytes are a number of MiB: the helper tries to allocate and fill them
    Spin = 5,            // the helper spends CPU time for ever
    Hold = 6,            // the helper answers Refused once it is sent SIGUSR1
};

struct Hello
{
    std::uint32_t magic = kMagic;
    std::uint32_t filtered = 0;     // the system-call filter is in force
    std::int32_t filterError = 0;   // why not, where it is not (an errno)
    std::uint32_t memoryLimitMiB = 0;
};

struct Request
{
    std::uint32_t magic = kMagic;
    Action action = Action::Decode;
    std::int32_t coverWidth = 0;
    std::int32_t coverHeight = 0;
    std::int32_t maxPixelSize = 0;
    std::uint32_t byteCount = 0;
};

enum class Outcome : std::uint32_t {
    Refused = 0, // no picture: the bytes are none, or one the decoder will not read
    Picture = 1, // pixels follow
    Opened = 2,  // OpenFile: the file opened (the filter is not in force)
    NotOpened = 3, // OpenFile: it did not; `format` holds the errno
    Allocated = 4,    // Allocate: the memory was had
    NotAllocated = 5, // Allocate: it was refused
};

struct Reply
{
    std::uint32_t magic = kMagic;
    Outcome outcome = Outcome::Refused;
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::int32_t format = 0; // a QImage::Format
    std::int32_t bytesPerLine = 0;
    std::uint32_t reduced = 0;
    std::uint32_t pixelBytes = 0;
};

// The helper's executable file name, and its arguments.
constexpr const char *kExecutable = "mivora-picture-helper";
constexpr const char *kParentArgument = "--parent";
constexpr const char *kTestHooksArgument = "--test-hooks";
// With the test hooks: the helper acts as where the kernel refuses its filter.
constexpr const char *kWithoutFilterArgument = "--without-filter";

} // namespace PictureChannel
