#pragma once

// The interface speaks Russian whatever the system's language: our own texts are Russian, and
// Qt's (dialogs, context menus, its error texts) are loaded in Russian. Numbers, on the other
// hand, follow the user's own locale (a rating reads "8,7" in a Russian one, "8.7" in an English
// one), so the default locale is left as the system sets it.
//
//   QTranslator qtTexts;
//   installInterfaceLanguage(qtTexts);   // after the application object exists

class QTranslator;

// Loads Qt's Russian texts into `translator` and installs it; false when they are missing.
bool installInterfaceLanguage(QTranslator &translator);
