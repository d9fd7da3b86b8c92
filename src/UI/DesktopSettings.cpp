/*
 * Tells whether the desktop prefers a dark look and whether it asks for less motion, and emits
 * changed() when either answer moves. fromDesktop() reads both answers once from the portal over
 * the session bus, then follows its SettingChanged signal. Both paths end in apply(), which maps a
 * portal key to setPrefersDark() or setReduceMotion(). While no dark preference is set,
 * prefersDark() falls back to the palette, and the event filter re-emits changed() on palette
 * changes so listeners ask again.
 */
#include "UI/DesktopSettings.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDBusVariant>
#include <QEvent>
#include <QGuiApplication>
#include <QPalette>

namespace {

const QString kPortalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPortalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kPortalSettings = QStringLiteral("org.freedesktop.portal.Settings");
const QString kAppearanceGroup = QStringLiteral("org.freedesktop.appearance");
const QString kInterfaceGroup = QStringLiteral("org.gnome.desktop.interface");

// Older portals wrap the value twice.
QVariant unwrapped(QVariant value)
{
    // Loops rather than unwrapping once, so any depth of nesting ends at the plain inner value.
    while (value.canConvert<QDBusVariant>())
        value = value.value<QDBusVariant>().variant();
    return value;
}

std::optional<QVariant> readPortal(const QString &group, const QString &key)
{
    QDBusMessage call = QDBusMessage::createMethodCall(kPortalService, kPortalPath, kPortalSettings, QStringLiteral("Read"));
    call << group << key;
    // Blocks the caller for at most 500 ms. A missing key, an error or a timeout gives a non-reply
    // message or no arguments, and so no value.
    const QDBusMessage reply = QDBusConnection::sessionBus().call(call, QDBus::Block, 500);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return std::nullopt;
    return unwrapped(reply.arguments().constFirst());
}

} // namespace

DesktopSettings::DesktopSettings(QObject *parent) : QObject(parent) {}

DesktopSettings *DesktopSettings::fromDesktop(QObject *parent)
{
    auto *settings = new DesktopSettings(parent);
    // Only this backend falls back to the palette. The plain constructor leaves m_followPalette
    // false, so prefersDark() stays false until it is set.
    settings->m_followPalette = true;
    if (qApp)
        qApp->installEventFilter(settings);

    QDBusConnection bus = QDBusConnection::sessionBus();
    // Only a portal that already runs: starting one through bus activation can take seconds.
    if (bus.isConnected() && bus.interface() && bus.interface()->isServiceRegistered(kPortalService)) {
        for (const auto &[group, key] : {std::pair{kAppearanceGroup, QStringLiteral("color-scheme")},
                                         std::pair{kInterfaceGroup, QStringLiteral("enable-animations")}}) {
            if (const auto value = readPortal(group, key))
                settings->apply(group, key, *value);
        }
        bus.connect(kPortalService, kPortalPath, kPortalSettings, QStringLiteral("SettingChanged"), settings,
                    SLOT(portalSettingChanged(QString, QString, QDBusVariant)));
    }
    return settings;
}

bool DesktopSettings::prefersDark() const
{
    if (m_prefersDark)
        return *m_prefersDark;
    // Lightness runs from 0 to 255, so a window colour darker than the middle counts as dark.
    if (m_followPalette && qApp)
        return QGuiApplication::palette().color(QPalette::Window).lightness() < 128;
    return false;
}

void DesktopSettings::setPrefersDark(std::optional<bool> dark)
{
    // Equal optionals, either both empty or both holding the same value, emit nothing, so repeated
    // portal signals cause no extra updates.
    if (dark == m_prefersDark)
        return;
    m_prefersDark = dark;
    emit changed();
}

void DesktopSettings::setReduceMotion(std::optional<bool> reduce)
{
    if (reduce == m_reduceMotion)
        return;
    m_reduceMotion = reduce;
    emit changed();
}

bool DesktopSettings::eventFilter(QObject *watched, QEvent *event)
{
    // An explicit answer wins over the palette, so a palette change matters only while
    // m_prefersDark is empty. The event is still passed on.
    if (watched == qApp && event->type() == QEvent::ApplicationPaletteChange && !m_prefersDark)
        emit changed();
    return QObject::eventFilter(watched, event);
}

void DesktopSettings::portalSettingChanged(const QString &group, const QString &key, const QDBusVariant &value)
{
    apply(group, key, unwrapped(value.variant()));
}

void DesktopSettings::apply(const QString &group, const QString &key, const QVariant &value)
{
    if (group == kAppearanceGroup && key == QLatin1String("color-scheme")) {
        // 1 prefers dark, 2 prefers light, 0 no preference (then the palette decides).
        const uint scheme = value.toUInt();
        setPrefersDark(scheme == 1 ? std::optional(true) : scheme == 2 ? std::optional(false) : std::nullopt);
    } else if (group == kInterfaceGroup && key == QLatin1String("enable-animations")) {
        // If animations are off, motion is reduced. A false or missing value turns reduction on.
        // Keys from other groups are ignored.
        setReduceMotion(!value.toBool());
    }
}
