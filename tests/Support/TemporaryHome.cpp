/*
 * Points HOME and the XDG data, config and cache variables at a temporary folder while an instance
 * lives, then restores the previous values. Variables that were unset before are unset again
 * rather than left empty.
 */
#include "Support/TemporaryHome.h"

#include <QDir>
#include <QFile>

namespace {

const char *const kVariables[] = {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"};

} // namespace

TemporaryHome::TemporaryHome(Layout layout)
{
    for (const char *name : kVariables) {
        // Values are saved before the validity check, so the destructor can always restore them. A
        // variable that was absent is recorded as nullopt.
        m_saved.append({QByteArray(name), qEnvironmentVariableIsSet(name) ? std::optional(qgetenv(name)) : std::nullopt});
    }
    // If the temporary folder could not be made, the environment is left untouched.
    if (!m_root.isValid())
        return;
    m_home = m_root.filePath(QStringLiteral("home"));
    // DataInside gives <root>/home/.local/share; DataOutside gives <root>/data, a sibling of the
    // home folder.
    m_data = layout == DataInside ? m_home + QStringLiteral("/.local/share") : m_root.filePath(QStringLiteral("data"));
    const QString config = m_home + QStringLiteral("/.config");
    const QString cache = m_home + QStringLiteral("/.cache");
    for (const QString &folder : {m_home, m_data, config, cache})
        QDir().mkpath(folder);
    qputenv("HOME", QFile::encodeName(m_home));
    qputenv("XDG_DATA_HOME", QFile::encodeName(m_data));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(config));
    qputenv("XDG_CACHE_HOME", QFile::encodeName(cache));
}

TemporaryHome::~TemporaryHome()
{
    for (const auto &[name, value] : m_saved) {
        if (value)
            qputenv(name.constData(), *value);
        else
            qunsetenv(name.constData());
    }
}
