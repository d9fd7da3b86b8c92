/*
 * Holds the anime and episode picked for a new watch party and creates the party through the
 * store. The episode is kept between 1 and the anime's aired count, and is clamped again whenever
 * the anime changes. createRoom posts the request and reports any failure to the store. On success
 * it asks the sheet to close, waits kOpenDelay on the screen clock, then routes the store to the
 * new party. create runs that detached and calls an optional QML callback afterwards.
 */
#include "Features/WatchParty/CreatePartyModel.h"

#include "Core/Service/APIError.h"
#include "Data/AppStore.h"

#include <algorithm>

CreatePartyModel::CreatePartyModel(QObject *parent) : ScreenModel(parent) {}

void CreatePartyModel::setAnimeVariant(const QVariant &anime)
{
    // A value that cannot convert to Anime is ignored, leaving the current anime.
    if (anime.canConvert<Anime>())
        setAnime(anime.value<Anime>());
}

void CreatePartyModel::setAnime(const Anime &anime)
{
    if (m_anime == anime)
        return;
    m_anime = anime;
    emit animeChanged();
    // Re-applying the current episode clamps it to the new anime; for example, episode 12 with a
    // new anime of 5 aired episodes becomes 5.
    setEpisode(m_episode);
}

int CreatePartyModel::lastEpisode() const
{
    // An aired count of 0 or less still allows episode 1, and the upper bound is capped at 100000.
    return int(std::clamp<qint64>(m_anime.aired, 1, 100000));
}

void CreatePartyModel::setEpisode(int episode)
{
    const int clamped = std::clamp(episode, 1, lastEpisode());
    if (clamped == m_episode)
        return;
    m_episode = clamped;
    emit episodeChanged();
}

QCoro::Task<void> CreatePartyModel::createRoom()
{
    QPointer self(this);
    QPointer<AppStore> store(m_store);
    if (!store)
        co_return;
    // The clock is taken before any await, so the wait after closing does not depend on the model
    // still existing.
    Clock *wait = &clock();
    const RequestBody body{{QStringLiteral("anime_id"), JSONValue(m_anime.id)}, {QStringLiteral("episode"), JSONValue(m_episode)}};
    qint64 partyID = 0;
    try {
        QCoro::Task<qint64> creating = store->requestRead<qint64>(
            [](const JSONValue &data) { return data["party_id"].integer(); }, QStringLiteral("watch-party/create"), {},
            "POST", body, true);
        partyID = co_await creating;
        // A party ID below 1 is treated as an invalid response and reported like a failed request.
        if (partyID < 1)
            throw APIError::invalidResponse();
    } catch (...) {
        if (store)
            store->report(std::current_exception());
        co_return;
    }
    if (self)
        emit self->closeRequested();
    // Not tied to the sheet: it has closed by now.
    co_await sleep(kOpenDelay, {}, *wait);
    if (store)
        store->setPartyRoute(PartyRoute{partyID});
}

void CreatePartyModel::create(const QJSValue &done)
{
    detach([self = QPointer(this), done]() -> QCoro::Task<void> {
        if (self) {
            QCoro::Task<void> creating = self->createRoom();
            co_await creating;
        }
        // The callback runs whether the creation succeeded, failed, or the model was already gone.
        if (done.isCallable())
            QJSValue(done).call();
    });
}
