#include "Data/AppSettings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QRegularExpression>
#include <QSettings>

#include <chrono>

namespace {
const QString kAppearance = QStringLiteral("appearance");
const QString kAutoNext = QStringLiteral("autoNext");
const QString kWindowGeometry = QStringLiteral("window/geometry");
// How long a settings write may hold its lock before other writers take it over as stale
// (QLockFile's default, which QSettings keeps).
constexpr std::chrono::milliseconds kLongestWrite = std::chrono::seconds(30);
}

AppSettings::AppSettings(QObject *parent)
    : QObject(parent), m_settings(std::make_unique<QSettings>())
{
    removeWriteLeftovers(m_settings->fileName(), QDateTime::currentDateTimeUtc());
    load();
}

AppSettings::AppSettings(const QString &iniFile, QObject *parent)
    : QObject(parent), m_settings(std::make_unique<QSettings>(iniFile, QSettings::IniFormat))
{
    removeWriteLeftovers(m_settings->fileName(), QDateTime::currentDateTimeUtc());
    load();
}

AppSettings::~AppSettings() = default;

void AppSettings::load()
{
    m_appearance = m_settings->value(kAppearance, QStringLiteral("dark")).toString();
    m_autoNext = m_settings->value(kAutoNext, true).toBool();
}

void AppSettings::setAppearance(const QString &appearance)
{
    if (appearance == m_appearance)
        return;
    m_appearance = appearance;
    m_settings->setValue(kAppearance, appearance);
    emit appearanceChanged();
}

void AppSettings::setAutoNext(bool autoNext)
{
    if (autoNext == m_autoNext)
        return;
    m_autoNext = autoNext;
    m_settings->setValue(kAutoNext, autoNext);
    emit autoNextChanged();
}

std::optional<QRect> AppSettings::windowGeometry() const
{
    const QVariant value = m_settings->value(kWindowGeometry);
    if (value.metaType() != QMetaType::fromType<QRect>() || !value.toRect().isValid())
        return std::nullopt;
    return value.toRect();
}

void AppSettings::setWindowGeometry(const QRect &geometry)
{
    m_settings->setValue(kWindowGeometry, geometry);
}

std::optional<bool> AppSettings::flag(const QString &key) const
{
    const QVariant value = m_settings->value(key);
    if (!value.isValid())
        return std::nullopt;
    return value.toBool();
}

void AppSettings::removeWriteLeftovers(const QString &settingsFile, const QDateTime &now)
{
    const QFileInfo settings(settingsFile);
    if (settings.fileName().isEmpty())
        return;
    // A write of the settings takes "<file>.lock" before its temporary file exists and lets it go
    // after the rename, so an interrupted write leaves its lock behind. Taking that lock here also
    // means no other instance is writing now.
    const QString lockPath = settings.absoluteFilePath() + QStringLiteral(".lock");
    const QFileInfo lockInfo(lockPath);
    if (lockInfo.isSymLink() || !lockInfo.isFile())
        return;
    const QDateTime lockedAt = lockInfo.lastModified();
    QLockFile lock(lockPath);
    if (!lock.tryLock(0))
        return;
    const QDir folder = settings.absoluteDir();
    // The temporary file's name: the settings file's, a dot and six letters (never digits).
    const QRegularExpression leftover(QRegularExpression::anchoredPattern(
        QRegularExpression::escape(settings.fileName()) + QStringLiteral("\\.[A-Za-z]{6}")));
    const QFileInfoList entries =
        folder.entryInfoList({settings.fileName() + QStringLiteral(".??????")},
                             QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QFileInfo &entry : entries) {
        if (entry.isSymLink() || !entry.isFile() || !leftover.match(entry.fileName()).hasMatch())
            continue;
        // Written by the write that left the lock: after the lock was taken, and within the time
        // after which any other writer would have taken the lock over as stale.
        const QDateTime written = entry.lastModified();
        if (written < lockedAt || lockedAt.msecsTo(written) > kLongestWrite.count())
            continue;
        if (written.secsTo(now) < 60)
            continue;
        QFile::remove(entry.filePath());
    }
}
