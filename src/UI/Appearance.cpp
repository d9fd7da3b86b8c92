/*
 * Turns the appearance setting and the desktop's preferences into the window's three flags. All
 * three are worked out again whenever either source signals a change, and each flag's signal is
 * emitted only when its value actually changes.
 */
#include "UI/Appearance.h"

#include "Data/AppSettings.h"
#include "UI/DesktopSettings.h"

std::optional<ColorScheme> preferredColorScheme(const QString &appearance)
{
    if (appearance == QLatin1String("system"))
        return std::nullopt;
    if (appearance == QLatin1String("light"))
        return ColorScheme::Light;
    // Any value other than "system" or an exact "light" lands here, so "Light" or "" gives dark.
    return ColorScheme::Dark;
}

Appearance::Appearance(AppSettings *settings, DesktopSettings *desktop, QObject *parent)
    : QObject(parent), m_settings(settings), m_desktop(desktop)
{
    connect(settings, &AppSettings::appearanceChanged, this, &Appearance::update);
    connect(desktop, &DesktopSettings::changed, this, &Appearance::update);
    // Sets the starting values. Since m_dark starts true, a light result emits darkChanged here
    // already.
    update();
}

void Appearance::update()
{
    const auto scheme = preferredColorScheme(m_settings->appearance());
    const bool dark = scheme ? *scheme == ColorScheme::Dark : m_desktop->prefersDark();
    // The setting wins when it is present, then the desktop's wish, then off.
    const bool reduceMotion = m_settings->flag(QStringLiteral("reduceMotion"))
                                  .value_or(m_desktop->reduceMotion().value_or(false));
    const bool reduceTransparency = m_settings->flag(QStringLiteral("reduceTransparency")).value_or(false);

    if (dark != m_dark) {
        m_dark = dark;
        emit darkChanged();
    }
    if (reduceMotion != m_reduceMotion) {
        m_reduceMotion = reduceMotion;
        emit reduceMotionChanged();
    }
    if (reduceTransparency != m_reduceTransparency) {
        m_reduceTransparency = reduceTransparency;
        emit reduceTransparencyChanged();
    }
}
