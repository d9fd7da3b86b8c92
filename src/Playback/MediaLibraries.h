#pragma once

// MediaLibraries: libmpv and libav* are opened when the app first calls into them (see
// MediaLibraries.cpp), not at start-up. Tests ask whether that has happened yet:
//
//   MediaLibraries::isOpen(MediaLibraries::Kind::Player)       // libmpv
//   MediaLibraries::isOpen(MediaLibraries::Kind::Downloader)   // libavformat

#include <QLoggingCategory>

// "mivora.media": the media libraries' own messages at debug level (hidden unless asked for, as
// QT_LOGGING_RULES="mivora.media.debug=true"); what the machine lacks for them, once, at info.
Q_DECLARE_LOGGING_CATEGORY(lcMediaLibraries)

namespace MediaLibraries {

enum class Kind { Player, Downloader };

bool isOpen(Kind kind);

} // namespace MediaLibraries
