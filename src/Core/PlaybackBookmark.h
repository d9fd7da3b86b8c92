#pragma once

// PlaybackBookmark: where the viewer stopped in a title, kept whole with its Anime so that
// history and the continue row need no request. Identified by its anime's id.
//
// localJSON() / fromLocalJSON() are the strict stored form; "updatedAt" is stored as
// fractional seconds since 2001-01-01 00:00:00 UTC. QDateTime keeps milliseconds, so a
// stored time is read back to the nearest millisecond.

#include "Core/Anime.h"

#include <QDateTime>
#include <QMetaType>

#include <optional>

// A share within 0...1 as a whole percentage with the fraction cut off. Shares such as 0.29 are
// not exact in binary (0.29 * 100 is 28.999…), so a product within rounding noise of a whole
// number counts as that number; anything else is cut down. Not a number or below 0 gives 0.
int wholePercent(double share);

struct PlaybackBookmark
{
    Q_GADGET
    Q_PROPERTY(Anime anime MEMBER anime CONSTANT)
    Q_PROPERTY(qint64 episode MEMBER episode CONSTANT)
    Q_PROPERTY(double position MEMBER position CONSTANT)
    Q_PROPERTY(double duration MEMBER duration CONSTANT)
    Q_PROPERTY(QDateTime updatedAt MEMBER updatedAt CONSTANT)

public:
    Anime anime;
    qint64 episode = 0;
    double position = 0; // seconds
    double duration = 0; // seconds
    QDateTime updatedAt;

    qint64 id() const { return anime.id; }

    // Share of the episode seen: position / duration within 0...1; 0 without a length.
    double watchedShare() const;
    // watchedShare() as a whole percentage, cut down (0.999 shows 99, 0.29 shows 29).
    int watchedPercent() const { return wholePercent(watchedShare()); }
    // Seen far enough that resuming starts the episode over.
    bool isWatched() const { return duration > 0 && watchedShare() >= kWatchedShare; }
    static constexpr double kWatchedShare = 0.97;

    JSONValue localJSON() const;
    static std::optional<PlaybackBookmark> fromLocalJSON(const JSONValue &json);

    // Seconds between 1970-01-01 and 2001-01-01, both UTC.
    static constexpr qint64 kReferenceDateOffset = 978307200;

    // Lets a list of bookmarks tell a real change from a rewrite of the same values.
    friend bool operator==(const PlaybackBookmark &, const PlaybackBookmark &) = default;
};

Q_DECLARE_METATYPE(PlaybackBookmark)
