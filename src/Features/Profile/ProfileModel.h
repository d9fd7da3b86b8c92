#pragma once

// ProfileModel: what the profile tab (ProfileView.qml) shows, read from the store as it
// changes, and its two device settings. It loads nothing on its own.
//
//   ProfileModel { id: profile; appears: page.appears; settings: AppEnvironment.settings }   // QML
//   ProfileModel model; model.setStore(&store); model.setSettings(&settings);        // tests
//   model.refresh();           // pull to refresh: the store refreshes the account
//   model.logout();            // the confirmed sign-out, in a task that outlives the screen
//
// Header: username, email, avatarPath from the session's user. Figures: favoriteCount (the
// store's favorites), watchedCount and friendsCount (the profile's "stats", lenient integers).
// Achievements: the profile's "achievements" by "achievement_id", {id, title, message};
// showsAchievements follows the raw array. Everything runs on the GUI thread; properties notify
// only on a real change.

#include "UI/Screens/PullRefresh.h"
#include "Core/JSONValue.h"
#include "UI/Screens/ScreenModel.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

#include <functional>

class AppSettings;
class AppStore;

class ProfileModel : public ScreenModel
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QObject *settings READ settingsObject WRITE setSettingsObject NOTIFY settingsChanged)
    Q_PROPERTY(bool signedIn READ signedIn NOTIFY accountChanged)
    Q_PROPERTY(QString username READ username NOTIFY accountChanged)
    Q_PROPERTY(QString email READ email NOTIFY accountChanged)
    Q_PROPERTY(QString avatarPath READ avatarPath NOTIFY accountChanged)
    Q_PROPERTY(qint64 favoriteCount READ favoriteCount NOTIFY figuresChanged)
    Q_PROPERTY(qint64 watchedCount READ watchedCount NOTIFY figuresChanged)
    Q_PROPERTY(qint64 friendsCount READ friendsCount NOTIFY figuresChanged)
    Q_PROPERTY(bool showsAchievements READ showsAchievements NOTIFY achievementsChanged)
    Q_PROPERTY(QVariantList achievements READ achievements NOTIFY achievementsChanged)
    // The picker's option for the stored appearance: 0 dark, 1 light, 2 system, -1 none.
    Q_PROPERTY(int appearanceIndex READ appearanceIndex WRITE setAppearanceIndex NOTIFY appearanceIndexChanged)
    Q_PROPERTY(bool autoNext READ autoNext WRITE setAutoNext NOTIFY autoNextChanged)
    Q_PROPERTY(QString version READ version CONSTANT)
    Q_PROPERTY(QUrl siteURL READ siteURL NOTIFY storeChanged)
    Q_PROPERTY(bool refreshing READ refreshing NOTIFY refreshingChanged)

public:
    explicit ProfileModel(QObject *parent = nullptr);
    ~ProfileModel() override;

    void setSettings(AppSettings *settings);

    bool signedIn() const { return m_signedIn; }
    QString username() const { return m_username; }
    QString email() const { return m_email; }
    QString avatarPath() const { return m_avatarPath; }
    qint64 favoriteCount() const { return m_favoriteCount; }
    qint64 watchedCount() const { return m_watchedCount; }
    qint64 friendsCount() const { return m_friendsCount; }
    bool showsAchievements() const { return m_showsAchievements; }
    QVariantList achievements() const { return m_achievements; }
    int appearanceIndex() const;
    void setAppearanceIndex(int index);
    bool autoNext() const;
    void setAutoNext(bool autoNext);
    QString version() const { return m_version; }
    QUrl siteURL() const;
    bool refreshing() const { return m_pull.active(); }

    // The picker's values, in its order.
    static QStringList appearanceValues();
    // The version line of an information dictionary: its "CFBundleShortVersionString" when
    // that is text, else "1.0".
    static QString versionOf(const JSONValue &info);

    Q_INVOKABLE void refresh();
    Q_INVOKABLE void logout();
    // The site in the browser; only an https address with a host leaves the app.
    Q_INVOKABLE void openSite() const;
    // Where the site link goes: the system browser unless a test says otherwise.
    void setOpener(std::function<void(const QUrl &)> opener) { m_opener = std::move(opener); }

signals:
    void settingsChanged();
    void accountChanged();
    void figuresChanged();
    void achievementsChanged();
    void appearanceIndexChanged();
    void autoNextChanged();
    void refreshingChanged();

protected:
    void storeReplaced(AppStore *previous) override;

private:
    QObject *settingsObject() const;
    void setSettingsObject(QObject *settings);
    void readAccount();
    void readFigures();

    QPointer<AppSettings> m_settings;
    bool m_signedIn = false;
    QString m_username;
    QString m_email;
    QString m_avatarPath;
    qint64 m_favoriteCount = 0;
    qint64 m_watchedCount = 0;
    qint64 m_friendsCount = 0;
    bool m_showsAchievements = false;
    QVariantList m_achievements;
    QString m_version;
    PullRefresh m_pull;
    std::function<void(const QUrl &)> m_opener;
};
