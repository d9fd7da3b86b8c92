#pragma once

// PictureHelpers: pictures from outside are decoded in helper processes (mivora-picture-helper),
// never in the app. Each helper runs the decoder (ArtworkDecoder) one picture at a time under
// limits of memory and CPU time the kernel enforces and behind a system-call filter, and sends
// back only the thumbnail's pixels. One helper is kept; more, up to as many as the picture
// threads, start while pictures wait for one, and end again after a quiet spell.
//
//   std::optional<PictureHelpers::Decoded> made = PictureHelpers::decode(bytes, QSize(150, 225));
//   // blocking: on a picture thread (PictureWork), never the GUI thread
//
// A helper that fails a picture (a limit passed, a crash, no answer within kWallLimit, the
// caller giving up) is killed and replaced, and costs that picture alone: it gives nothing, now
// and for the rest of the run (the bytes are remembered by their digest), with one log line.
// A picture whose decode ran into the memory limit is refused too, even where the decoder went
// on without what it could not allocate.
// The first helper starts when a picture needs one, or by start(); the app holds it back until
// its first frame is shown. Helpers end with the app: at its end (endAll), when the app's thread
// that started them ends, or when the app is killed.

#include "UI/Artwork/ArtworkDecoder.h"
#include "UI/Artwork/PictureChannel.h"

#include <QByteArray>
#include <QImage>
#include <QList>
#include <QSize>

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>

#include <sys/types.h>

class Clock;

namespace PictureHelpers {

// How long a helper may take over one picture, whatever it spends its time on.
constexpr std::chrono::seconds kWallLimit{10};
// How long the helpers beyond the first are kept once every helper is idle: a screen's posters
// come in bursts, and an idle helper costs a few MiB.
constexpr std::chrono::seconds kQuietSpell{5};

struct Decoded
{
    QImage image;
    bool reduced = false; // smaller than the picture's own thumbnail, for the box asked
};

// Lets another thread give up one decode (its caller's own time limit): the helper working on
// it is killed, and the picture counts as failed.
class Abandon
{
public:
    void now();
    bool abandoned() const;

private:
    friend struct Busy;
    mutable std::mutex m_mutex;
    pid_t m_helper = 0;
    bool m_abandoned = false;
};

// The thumbnail of `bytes` (as ArtworkDecoder::thumbnail(bytes, cover, reduced, maxPixelSize)
// makes it) decoded in a helper; nothing for bytes that are no picture it reads, or that made a
// helper fail. Blocks; safe from any thread but the GUI's.
std::optional<Decoded> decode(const QByteArray &bytes, QSize cover = QSize(),
                              int maxPixelSize = ArtworkDecoder::maxPixelSize,
                              const std::shared_ptr<Abandon> &abandon = {});

// Holds every helper's start back until start().
void holdUntilStarted();
// Starts the first helper if none runs, from the calling thread, which must live as long as the
// process (the GUI thread or a picture thread): a helper dies with the thread that started it.
void start();
// Ends every helper now, idle or busy; no decode starts after this.
void endAll();

// --- for tests

// The quiet spell is told on `clock` (which rings on the GUI thread) and lasts `spell`.
void setQuietSpell(Clock &clock, std::chrono::milliseconds spell);

// Helpers started from now on take the test-only actions (PictureChannel::Action), and act as
// where the kernel refuses their filter if so asked.
void enableTestHooks(bool withoutFilter = false);
// Sends one test-only action with `bytes` to a helper; the reply's outcome and its `format`
// field, or nothing when the helper failed.
std::optional<std::pair<PictureChannel::Outcome, int>> testAction(PictureChannel::Action action, const QByteArray &bytes,
                                                                  const std::shared_ptr<Abandon> &abandon = {});
// The helpers running now.
QList<pid_t> running();
// The helpers that have failed a picture since the process started.
int failures();
// The helpers working on a picture now.
int busy();
// Whether the helpers run behind their system-call filter (false before one has started).
bool filtered();
// The helpers' memory limit, in MiB (0: none, or none started yet).
int memoryLimitMiB();

} // namespace PictureHelpers
