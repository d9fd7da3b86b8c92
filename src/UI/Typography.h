#pragma once

// Typography: the app's one choice of fonts, made once at start, before any window shows:
//
//   QGuiApplication application(argc, argv);
//   installTypography();            // MivoraApp::show(), and every harness that stands for it
//   Text { font.family: Ora.fontFamily }   // QML: the same family, read from the application font
//
// Every text is set in the interface family, and an emoji in any of them is drawn in colour
// from the emoji family, whether the text names the family or takes the default.

#include <QString>

inline const QString kInterfaceFamily = QStringLiteral("Noto Sans");
inline const QString kEmojiFamily = QStringLiteral("Noto Color Emoji");

// Sets the application font to the interface family and puts the emoji family first among its
// substitutes. Idempotent; GUI thread only.
void installTypography();
