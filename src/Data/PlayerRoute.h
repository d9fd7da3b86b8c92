#pragma once

// PlayerRoute: asks the root view to open the full-screen player (AppStore::playerRoute).
// Each route gets a fresh id, so two requests for the same episode are still two routes.
//
//   store.setPlayerRoute(PlayerRoute(anime, 3));

#include "Core/Anime.h"

#include <QMetaType>
#include <QUuid>

struct PlayerRoute
{
    Q_GADGET
    Q_PROPERTY(QUuid id MEMBER id CONSTANT)
    Q_PROPERTY(Anime anime MEMBER anime CONSTANT)
    Q_PROPERTY(qint64 episode MEMBER episode CONSTANT)
    Q_PROPERTY(bool startOver MEMBER startOver)

public:
    PlayerRoute() = default;
    PlayerRoute(Anime anime, qint64 episode, bool startOver = false)
        : id(QUuid::createUuid()), anime(std::move(anime)), episode(episode), startOver(startOver)
    {
    }

    QUuid id;
    Anime anime;
    qint64 episode = 0;
    bool startOver = false; // play from the beginning instead of the resume point

    friend bool operator==(const PlayerRoute &, const PlayerRoute &) = default;
};

Q_DECLARE_METATYPE(PlayerRoute)
