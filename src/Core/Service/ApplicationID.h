#pragma once

// The application's one reverse-DNS identifier: the keychain service of the session item,
// and the name the app gives itself at start-up (QCoreApplication, D-Bus, desktop file).

namespace Mivora {

inline constexpr char kApplicationID[] = "org.mivora.app";

} // namespace Mivora
