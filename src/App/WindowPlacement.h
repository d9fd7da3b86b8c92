#pragma once

// WindowPlacement: where the main window opens, and keeping where the user puts it. The window
// opens at the size and position it had when the program last quit (AppSettings'
// windowGeometry), when that still lies inside a screen's available area; otherwise phone-sized,
// 390 × 844, centred on the primary screen, or shrunk to the phone's proportions where that does
// not fit (a 1280 × 800 display, a laptop less its panel).
//
//   WindowPlacement placement(settings);
//   placement.apply(*window);   // before show(): its geometry; from then on it follows the window
//   placement.save();           // at quit: the last size and position the user gave it
//
// A maximised, full-screen or minimised window keeps the normal geometry it had before.

#include <QList>
#include <QMargins>
#include <QObject>
#include <QPointer>
#include <QRect>
#include <QSize>

#include <optional>

class AppSettings;
class QWindow;

class WindowPlacement : public QObject
{
    Q_OBJECT

public:
    static constexpr QSize kPhoneSize{390, 844};
    // Room left around the window for the desktop's frame (title bar above).
    static constexpr QMargins kFrame{8, 40, 8, 8};

    explicit WindowPlacement(AppSettings &settings, QObject *parent = nullptr);

    // The geometry to open with: `saved` where it fits inside one of `available` (the screens'
    // available areas), else the phone size fitted to `primary`'s, no smaller than `minimum`
    // unless the area itself is smaller.
    static QRect placed(const QList<QRect> &available, const QRect &primary, const std::optional<QRect> &saved,
                        QSize minimum);

    // Sets `window`'s geometry (and lowers its minimum size where the screen is smaller) and
    // follows it from now on.
    void apply(QWindow &window);
    // Keeps the window's last normal geometry in the settings.
    void save();

private:
    void follow();

    AppSettings &m_settings;
    QPointer<QWindow> m_window;
    std::optional<QRect> m_last;
};
