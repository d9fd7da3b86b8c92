#pragma once

// AppSettings: the user's settings kept in QSettings, "appearance" ("dark", "light" or "system",
// default "dark") and "autoNext" (default true), and the main window's last geometry. The app creates one and hands it to the window,
// the profile screen and every player, so a change reaches all of them at once.
//
//   AppSettings settings;                        // the app's own QSettings
//   AppSettings settings(dir.filePath("s.ini")); // tests: a file of their own

#include <QDateTime>
#include <QObject>
#include <QRect>
#include <QString>

#include <memory>
#include <optional>

class QSettings;

class AppSettings : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString appearance READ appearance WRITE setAppearance NOTIFY appearanceChanged)
    Q_PROPERTY(bool autoNext READ autoNext WRITE setAutoNext NOTIFY autoNextChanged)

public:
    explicit AppSettings(QObject *parent = nullptr);
    explicit AppSettings(const QString &iniFile, QObject *parent = nullptr);
    ~AppSettings() override;

    QString appearance() const { return m_appearance; }
    void setAppearance(const QString &appearance);
    bool autoNext() const { return m_autoNext; }
    void setAutoNext(bool autoNext);

    // The main window's size and position when the program last quit; nothing before the first
    // quit or for a stored value that is not a rectangle.
    std::optional<QRect> windowGeometry() const;
    void setWindowGeometry(const QRect &geometry);

    // Settings the app reads but never writes ("reduceMotion", "reduceTransparency"): absent
    // keys give nothing, so the desktop's own preference can decide.
    std::optional<bool> flag(const QString &key) const;

    // Removes what an interrupted write of the settings file left beside it: files named like
    // the settings file plus "." and six letters (the save's temporary file), only while the
    // write's lock ("<file>.lock") is still there, stale, and only those written during that
    // write. The user's own files beside it ("s.ini.backup") stay; so does a file changed within
    // the last minute. Both constructors call it for their own file.
    static void removeWriteLeftovers(const QString &settingsFile, const QDateTime &now);

signals:
    void appearanceChanged();
    void autoNextChanged();

private:
    void load();

    std::unique_ptr<QSettings> m_settings;
    QString m_appearance;
    bool m_autoNext = true;
};
