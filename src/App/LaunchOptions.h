#pragma once

// LaunchOptions: what the command line asks of the screens and of this run.
//   -testArtwork   artwork stays visible to accessibility with its loading state
//   -testPlayback  the player shows a playback-state label
//   --smoke-screenshot FILE   once the home tab shows, save the window there and quit (tests)
//   --report-first-frame      print "first-frame" on standard output once the window has drawn, and
//                             "home-settled" once the home tab shows its content and pictures (bench)
//   --report-account          print "account <user id>" (0 for the guest) once the saved session has
//                             been read from the keychain (tests)
// Every other argument that does not start with "-" is a link to open.

#include <QObject>
#include <QStringList>
#include <QtQml/qqmlregistration.h>

class LaunchOptions
{
    Q_GADGET
    QML_VALUE_TYPE(launchOptions)
    Q_PROPERTY(bool testArtwork MEMBER testArtwork CONSTANT)
    Q_PROPERTY(bool testPlayback MEMBER testPlayback CONSTANT)

public:
    static LaunchOptions parse(const QStringList &arguments); // arguments()[0] is the program

    bool testArtwork = false;
    bool testPlayback = false;
    QString smokeScreenshot;
    bool reportFirstFrame = false;
    bool reportAccount = false;
    QStringList links;
};
