#pragma once

// CharacterPage: reads the character cards out of the site's public anime page
// (APIClient::publicAnimePage), in the same JSON shape as the service's own character list:
// {"id", "name_ru", "name", "image", "role", "voices": [{"id": 1, "name": ...}, ...]}.
//
//   QList<Record> cast = CharacterPage::characters(html);   // or throws APIError
//
// A page without the cast section throws APIError::server(0, ...) with the "no characters yet"
// text; cards that are all unreadable throw invalidResponse; a cast section without cards gives
// an empty list. Pure, safe on any thread.

#include "Core/Record.h"

#include <QList>
#include <QString>

namespace CharacterPage {

// Only this much of a page is read: real pages are a few hundred KiB, and the lazy card
// patterns must not get the chance to run for minutes over a hostile one.
inline constexpr qsizetype kMaxScannedLength = 4 * 1024 * 1024; // characters

QList<Record> characters(const QString &html);

} // namespace CharacterPage
