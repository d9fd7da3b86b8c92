#pragma once

// APIConfiguration: the service's base URL and API key, and the rule that turns the
// service's media paths into absolute https URLs.
//
// The app reads it once with bundled(), from "Info.json" beside the executable (written at
// build time from the CMake cache values MIVORA_BASE_URL and MIVORA_API_KEY, see
// cmake/MivoraBundleInfo.cmake). Tests build configurations directly.

#include "Core/JSONValue.h"

#include <QString>
#include <QUrl>

#include <optional>

struct APIConfiguration
{
    QUrl baseURL;
    QString apiKey; // empty: this build has no key

    static APIConfiguration bundled();
    // From an information dictionary: keys "MivoraBaseURL" and "MivoraAPIKey"; a value that
    // is not text, or holds an unexpanded "$(", counts as missing.
    static APIConfiguration fromInfo(const JSONValue &info);
    // The dictionary in a bundle info file; an empty object when missing or unreadable.
    static JSONValue readInfoFile(const QString &path);
    static QString infoFilePath();
    static QUrl defaultBaseURL();

    std::optional<QUrl> mediaURL(const QString &text) const;
};

// `base` with `path` appended below it ("/" inserted when needed); characters a URL path
// cannot hold are percent-encoded, so "?" and "#" stay part of the path.
QUrl appendingPath(const QUrl &base, const QString &path);

// The only kind of address the app opens: a valid https URL with a host ("https:/a/b" and
// "https:///b" have none).
bool isHTTPSAddress(const QUrl &url);
