#include "Playback/DownloadStore.h"

#include <QSettings>

DownloadStore::DownloadStore(QObject *parent) : QObject(parent), m_episodes(JSONValue::array({}))
{
    const QByteArray stored = QSettings().value(QStringLiteral("offline-episodes-v1")).toByteArray();
    if (const auto list = JSONValue::decode(stored); list && list->isArray())
        m_episodes = *list;
}
