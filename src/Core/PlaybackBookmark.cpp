/*
 * Works out how much of an episode a bookmark has seen, as a share and as a whole percentage, and
 * converts a bookmark to and from its strict stored JSON, where the time is kept as seconds from
 * the 2001 reference date.
 */
#include "Core/PlaybackBookmark.h"

#include "Core/StrictJSON.h"

#include <algorithm>
#include <cmath>

double PlaybackBookmark::watchedShare() const
{
    // These tests are negated so that NaN also gives 0. Here that covers a NaN duration; below it
    // covers a NaN or negative position.
    if (!(duration > 0))
        return 0;
    const double share = position / duration;
    if (!(share >= 0))
        return 0;
    return std::min(share, 1.0);
}

int wholePercent(double share)
{
    if (!(share > 0))
        return 0;
    const double percent = std::min(share, 1.0) * 100;
    const double nearest = std::round(percent);
    // The tolerance is 1e-7 of a percent. 0.57 gives 56.99999999999999, which is within it, so the
    // result is 57; a product further off, such as 99.5, is cut down to 99.
    if (std::fabs(percent - nearest) <= 1e-9 * 100)
        return int(nearest);
    return int(std::floor(percent));
}

JSONValue PlaybackBookmark::localJSON() const
{
    // 2001-01-01 00:00:01.500 UTC is 1500 ms past the reference date, so it is stored as 1.5.
    const double updated = double(updatedAt.toMSecsSinceEpoch() - kReferenceDateOffset * 1000) / 1000.0;
    return JSONValue::object({
        {QStringLiteral("anime"), anime.localJSON()},
        {QStringLiteral("episode"), episode},
        {QStringLiteral("position"), position},
        {QStringLiteral("duration"), duration},
        {QStringLiteral("updatedAt"), updated},
    });
}

std::optional<PlaybackBookmark> PlaybackBookmark::fromLocalJSON(const JSONValue &json)
{
    std::optional<Anime> anime = Anime::fromLocalJSON(json["anime"]);
    const auto episode = StrictJSON::integer(json, "episode");
    const auto position = StrictJSON::number(json, "position");
    const auto duration = StrictJSON::number(json, "duration");
    const auto updated = StrictJSON::number(json, "updatedAt");
    if (!anime || !episode || !position || !duration || !updated)
        return std::nullopt;
    // Far beyond any real date; keeps the millisecond count inside 64 bits.
    const double msecs = std::round((*updated + double(kReferenceDateOffset)) * 1000.0);
    // Because the test is negated, NaN and infinity are rejected here as well.
    if (!(std::fabs(msecs) < 9.0e15))
        return std::nullopt;
    return PlaybackBookmark{*std::move(anime), *episode, *position, *duration,
                            QDateTime::fromMSecsSinceEpoch(qint64(msecs), Qt::UTC)};
}
