/*
 * Presents the signed-in account, the profile figures and the achievements, all read from the
 * store, plus two device settings passed through to AppSettings. storeReplaced points the store's
 * session, favorites and profile signals at readAccount and readFigures, then runs both readers at
 * once. Each reader compares every field with assignIfChanged and emits one grouped signal only
 * when something differs. setSettings rewires the settings' signals the same way and re-announces
 * every property derived from them. refresh and logout hand the store's own tasks to PullRefresh
 * and detach, capturing the store pointer rather than the model.
 */
#include "Features/Profile/ProfileModel.h"

#include "Core/Async.h"
#include "Core/Observable.h"
#include "Core/Record.h"
#include "Core/Service/APIConfiguration.h"
#include "Data/AppSettings.h"
#include "Data/AppStore.h"

#include <QDesktopServices>

// The version is read once, here, from the info file, so it is CONSTANT for the model's life. The
// opener defaults to the system browser until setOpener replaces it.
ProfileModel::ProfileModel(QObject *parent)
    : ScreenModel(parent),
      m_version(versionOf(APIConfiguration::readInfoFile(APIConfiguration::infoFilePath()))),
      m_opener([](const QUrl &url) { QDesktopServices::openUrl(url); })
{
}

ProfileModel::~ProfileModel() = default;

QObject *ProfileModel::settingsObject() const
{
    return m_settings.data();
}

void ProfileModel::setSettingsObject(QObject *settings)
{
    // qobject_cast gives null for any object that is not an AppSettings, so a wrong object from
    // QML clears the settings rather than keeping the old ones.
    setSettings(qobject_cast<AppSettings *>(settings));
}

void ProfileModel::storeReplaced(AppStore *previous)
{
    // Passing nullptr for both the signal and the slot drops every connection from the old store
    // to this model, so a replaced store can no longer trigger reads.
    if (previous)
        disconnect(previous, nullptr, this, nullptr);
    if (AppStore *store = m_store) {
        connect(store, &AppStore::sessionChanged, this, &ProfileModel::readAccount);
        connect(store, &AppStore::favoriteIDsChanged, this, &ProfileModel::readFigures);
        connect(store, &AppStore::profileChanged, this, &ProfileModel::readFigures);
    }
    // Both readers run even when the new store is null; the model then falls back to signed out,
    // empty strings and zero counts, notifying only if something was set before.
    readAccount();
    readFigures();
}

void ProfileModel::setSettings(AppSettings *settings)
{
    if (m_settings == settings)
        return;
    if (m_settings)
        disconnect(m_settings, nullptr, this, nullptr);
    m_settings = settings;
    if (settings) {
        connect(settings, &AppSettings::appearanceChanged, this, &ProfileModel::appearanceIndexChanged);
        connect(settings, &AppSettings::autoNextChanged, this, &ProfileModel::autoNextChanged);
    }
    // All three signals fire because appearanceIndex and autoNext derive from the settings; with
    // no settings they read -1 and true.
    emit settingsChanged();
    emit appearanceIndexChanged();
    emit autoNextChanged();
}

void ProfileModel::readAccount()
{
    // With no store or no session, signedIn becomes false and the user fields are read from an
    // empty JSONValue.
    const std::optional<AccountSession> session = m_store ? m_store->session() : std::nullopt;
    const JSONValue user = session ? session->user : JSONValue();
    // The |= operator keeps every assignment running; with || the later fields would be skipped as
    // soon as one earlier field had changed.
    bool changed = assignIfChanged(m_signedIn, session.has_value());
    changed |= assignIfChanged(m_username, user["username"].string());
    changed |= assignIfChanged(m_email, user["email"].string());
    changed |= assignIfChanged(m_avatarPath, user["avatar"].string());
    if (changed)
        emit accountChanged();
}

void ProfileModel::readFigures()
{
    const JSONValue profile = m_store ? m_store->profile() : JSONValue();
    // The favorite count comes from the store's favorite IDs, not from the profile, so
    // favoriteIDsChanged alone updates it.
    bool changed = assignIfChanged(m_favoriteCount, qint64(m_store ? m_store->favoriteIDs().size() : 0));
    changed |= assignIfChanged(m_watchedCount, profile["stats"]["total_episodes"].integer());
    changed |= assignIfChanged(m_friendsCount, profile["stats"]["friends"].integer());
    if (changed)
        emit figuresChanged();

    // Achievements have their own signal, separate from figuresChanged. showsAchievements looks at
    // the raw array being non-empty, not at the mapped list.
    const JSONValue &list = profile["achievements"];
    QVariantList achievements;
    for (const Record &record : Record::list(list, QStringLiteral("achievement_id")))
        achievements.append(QVariantMap{{QStringLiteral("id"), record.id},
                                        {QStringLiteral("title"), record["title"].string()},
                                        {QStringLiteral("message"), record["message"].string()}});
    bool listChanged = assignIfChanged(m_showsAchievements, list.isArray() && list.size() > 0);
    listChanged |= assignIfChanged(m_achievements, achievements);
    if (listChanged)
        emit achievementsChanged();
}

QStringList ProfileModel::appearanceValues()
{
    return {QStringLiteral("dark"), QStringLiteral("light"), QStringLiteral("system")};
}

int ProfileModel::appearanceIndex() const
{
    // indexOf gives -1 for a stored value outside the three; for example, "sepia" reads as -1, the
    // same as having no settings.
    return m_settings ? int(appearanceValues().indexOf(m_settings->appearance())) : -1;
}

void ProfileModel::setAppearanceIndex(int index)
{
    // Indices outside 0..2, such as -1 or 3, are ignored. A valid change comes back through
    // appearanceChanged rather than being emitted here.
    if (m_settings && index >= 0 && index < appearanceValues().size())
        m_settings->setAppearance(appearanceValues().at(index));
}

bool ProfileModel::autoNext() const
{
    // Without settings the toggle reads true, and setAutoNext then does nothing.
    return m_settings ? m_settings->autoNext() : true;
}

void ProfileModel::setAutoNext(bool autoNext)
{
    if (m_settings)
        m_settings->setAutoNext(autoNext);
}

QString ProfileModel::versionOf(const JSONValue &info)
{
    // asString gives no value when the key is missing or not text, which leads to "1.0".
    return info["CFBundleShortVersionString"].asString().value_or(QStringLiteral("1.0"));
}

QUrl ProfileModel::siteURL() const
{
    return m_store ? m_store->api().configuration().baseURL : QUrl();
}

void ProfileModel::openSite() const
{
    const QUrl url = siteURL();
    if (url.scheme() == QLatin1String("https") && !url.host().isEmpty())
        m_opener(url);
}

void ProfileModel::refresh()
{
    // The task captures the store, not the model. PullRefresh is handed refreshingChanged, so it
    // can report the refresh state through this model.
    m_pull.start(this, &ProfileModel::refreshingChanged, [store = m_store]() -> QCoro::Task<void> {
        if (store) {
            QCoro::Task<void> account = store->refreshAccount();
            co_await account;
        }
    });
}

void ProfileModel::logout()
{
    // Not tied to this screen: the sign-out rebuilds the tabs, this one included.
    detach([store = m_store]() -> QCoro::Task<void> {
        // The store is checked inside the task, so a store destroyed before the task runs is
        // skipped.
        if (store) {
            QCoro::Task<void> leaving = store->logout();
            co_await leaving;
        }
    });
}

