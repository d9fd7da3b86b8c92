/*
 * Formats a positive, finite rating with one fractional digit in the given locale; any other
 * rating gives nothing.
 */
#include "UI/RatingText.h"

#include <cmath>

std::optional<QString> RatingText::text(double rating, const QLocale &locale)
{
    if (!std::isfinite(rating) || !(rating > 0))
        return std::nullopt;
    return locale.toString(rating, 'f', 1);
}
