/*
 * Keeps appearance and autoNext cached in members, loaded once at construction after leftovers of
 * an interrupted write are removed. Each setter writes through to QSettings and signals only when
 * the value actually differs. Window geometry and flags are read from QSettings on every call and
 * are not cached.
 */
#include "Data/AppSettings.h"

#include "Data/WriteLeftovers.h"

#include <QSettings>

namespace {
const QString kAppearance = QStringLiteral("appearance");
const QString kAutoNext = QStringLiteral("autoNext");
const QString kWindowGeometry = QStringLiteral("window/geometry");
}

AppSettings::AppSettings(QObject *parent)
    : QObject(parent), m_settings(std::make_unique<QSettings>())
{
    // Cleans up beside the settings file before load() reads any value from it.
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
    // The defaults "dark" and true apply only while the key is absent.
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
    // A stored value of another type, or an invalid rectangle such as one with zero width, gives
    // nothing.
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
    // Only an absent key gives nothing; any present value is turned into true or false by
    // QVariant::toBool.
    if (!value.isValid())
        return std::nullopt;
    return value.toBool();
}

// The leading :: calls the free function of the same name, not this static member.
void AppSettings::removeWriteLeftovers(const QString &settingsFile, const QDateTime &now)
{
    ::removeWriteLeftovers(settingsFile, now);
}
