#pragma once

// DesktopSettings: what the desktop says about light or dark mode and animations. Qt 6.4 has no
// API for either, so the real backend asks the XDG desktop portal (org.freedesktop.appearance
// "color-scheme", org.gnome.desktop.interface "enable-animations") and follows its changes; when
// the portal has no answer, dark mode is read from the palette's window colour. Tests set the
// values directly.

#include <QDBusVariant>
#include <QObject>

#include <optional>

class DesktopSettings : public QObject
{
    Q_OBJECT

public:
    // Asks nothing: every value is unknown until set (the test backend).
    explicit DesktopSettings(QObject *parent = nullptr);

    // The real backend: the portal on the session bus, then the palette.
    static DesktopSettings *fromDesktop(QObject *parent = nullptr);

    bool prefersDark() const;
    std::optional<bool> reduceMotion() const { return m_reduceMotion; }

    void setPrefersDark(std::optional<bool> dark);
    void setReduceMotion(std::optional<bool> reduce);

signals:
    void changed();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private slots:
    void portalSettingChanged(const QString &group, const QString &key, const QDBusVariant &value);

private:
    void apply(const QString &group, const QString &key, const QVariant &value);

    std::optional<bool> m_prefersDark;
    std::optional<bool> m_reduceMotion;
    bool m_followPalette = false;
};
