/*
 * Gives each failure kind its standard viewer-facing text, and publishes time-control changes only
 * when the state differs from the last one published and an item is current.
 */
#include "Playback/PlayerEngine.h"

PlayerFailure PlayerFailure::of(Kind kind)
{
    switch (kind) {
    case Kind::Refused:
    case Kind::Unsupported:
        return {kind, QStringLiteral("Этот видеопоток не поддерживается устройством.")};
    case Kind::NotFound:
        return {kind, QStringLiteral("Файл видео не найден.")};
    case Kind::LoadFailed:
        return {kind, QStringLiteral("Не удалось загрузить видео. Проверьте подключение к интернету и повторите попытку.")};
    case Kind::Playback:
        break;
    }
    // Reached for Kind::Playback and for any value outside the enum, which is reported as
    // Playback.
    return {Kind::Playback,
            QStringLiteral("Не удалось воспроизвести видео. Выберите другое качество или повторите загрузку.")};
}

void PlayerEngine::publishTimeControl()
{
    const TimeControl state = timeControl();
    if (state == m_publishedState)
        return;
    // Recorded even without a current item, so an item that later appears in this same state gets
    // no signal for it.
    m_publishedState = state;
    if (const ItemId item = currentItem())
        emit timeControlChanged(item, state);
}
