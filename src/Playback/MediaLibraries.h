#pragma once

// MediaLibraries: libmpv and libav* are opened when the app first calls into them (see
// MediaLibraries.cpp), not at start-up. Tests ask whether that has happened yet:
//
//   MediaLibraries::isOpen(MediaLibraries::Kind::Player)       // libmpv
//   MediaLibraries::isOpen(MediaLibraries::Kind::Downloader)   // libavformat

namespace MediaLibraries {

enum class Kind { Player, Downloader };

bool isOpen(Kind kind);

} // namespace MediaLibraries
