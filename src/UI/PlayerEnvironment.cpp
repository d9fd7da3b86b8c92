/*
 * Hands the app's shared services to player screens, calling the injected engine factory and
 * download starter on request.
 */
#include "UI/PlayerEnvironment.h"

#include "Core/Service/APIError.h"
#include "Data/AppSettings.h"
#include "Playback/DownloadStore.h"
#include "Playback/PlaybackController.h"

PlayerEnvironment::PlayerEnvironment(Services services, QObject *parent)
    : QObject(parent), m_services(std::move(services))
{
}

void PlayerEnvironment::startDownload(const Anime &anime, qint64 episode, const Stream &stream) const
{
    if (!m_services.startDownload)
        throw APIError::server(0, QStringLiteral("Не удалось создать загрузку."));
    m_services.startDownload(anime, episode, stream);
}

QObject *PlayerEnvironment::downloadsObject() const
{
    return m_services.downloads;
}

QObject *PlayerEnvironment::settingsObject() const
{
    return m_services.settings;
}

std::unique_ptr<PlaybackController> PlayerEnvironment::makeController(std::unique_ptr<PlayerEngine> &engine) const
{
    // The engine is assigned before the check, so on failure the caller's pointer is left null
    // too.
    engine = makeEngine();
    if (!engine)
        return nullptr;
    return std::make_unique<PlaybackController>(engine.get(), clock());
}
