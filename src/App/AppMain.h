#pragma once

// appMain: the program once its application object exists: one instance per user, Russian
// platform texts (numbers in the user's locale), the development CA when the bundle info file
// names one (read meanwhile on a thread), the window with the root view, the event loop, and the
// quit that lets the keychain finish. main() only prepares the process and makes the application.
//
//   QGuiApplication application(argc, argv);
//   return appMain(QGuiApplication::arguments());
//
// In-process tests hand in a store of their own (a test client, a held keychain).

#include <QStringList>

#include <memory>

class AppStore;

// `arguments`: the command line, the program first. The exit status.
int appMain(const QStringList &arguments);
// The same over the given store instead of the app's own.
int appMain(const QStringList &arguments, std::unique_ptr<AppStore> store);
