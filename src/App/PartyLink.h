#pragma once

// The watch-party link "mivora://party/<id>", read from the raw text a desktop or a second
// launch hands the program (QUrl would lower-case the scheme and host, which must match exactly).

#include <QString>

#include <optional>

// The party id of a link, or nothing when the text is not a party link: the scheme exactly
// "mivora", the host exactly "party", and a last path component (a trailing slash starts no new
// one) that is a decimal integer of at least 1 with an optional sign, within 64 bits.
std::optional<qint64> partyLinkID(const QString &link);
