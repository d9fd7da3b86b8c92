#pragma once

// Appearance: the colour scheme and the two accessibility wishes the window draws with.
// The scheme follows the "appearance" setting: "system" follows the desktop, "light" is light,
// any other value (exact comparison) is dark. Reduce Motion and Reduce Transparency come from
// the settings keys "reduceMotion" / "reduceTransparency" when present, else from the desktop
// (only motion has a desktop source), else off.
//
//   Appearance appearance(&settings, DesktopSettings::fromDesktop(&app));
//   Ora.dark <- appearance.dark   (Main.qml)

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <optional>

class AppSettings;
class DesktopSettings;

enum class ColorScheme { Light, Dark };

// The scheme an appearance value asks for; none means "follow the desktop".
std::optional<ColorScheme> preferredColorScheme(const QString &appearance);

class Appearance : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the app")
    Q_PROPERTY(bool dark READ dark NOTIFY darkChanged)
    Q_PROPERTY(bool reduceMotion READ reduceMotion NOTIFY reduceMotionChanged)
    Q_PROPERTY(bool reduceTransparency READ reduceTransparency NOTIFY reduceTransparencyChanged)

public:
    Appearance(AppSettings *settings, DesktopSettings *desktop, QObject *parent = nullptr);

    bool dark() const { return m_dark; }
    bool reduceMotion() const { return m_reduceMotion; }
    bool reduceTransparency() const { return m_reduceTransparency; }

signals:
    void darkChanged();
    void reduceMotionChanged();
    void reduceTransparencyChanged();

private:
    void update();

    AppSettings *m_settings;
    DesktopSettings *m_desktop;
    bool m_dark = true;
    bool m_reduceMotion = false;
    bool m_reduceTransparency = false;
};
