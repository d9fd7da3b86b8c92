#pragma once

// CreatePartyModel: the party creation sheet (CreatePartyView.qml). The viewer picks an episode
// of the title and creates a room; on success the sheet is asked to close and, 0.4 seconds
// later, the store's party route opens the new room.
//
//   CreatePartyModel { appears: sheet.appears; anime: sheet.anime }   // QML
//   CreatePartyModel model; model.setStore(&store); model.setAnime(anime);  // tests
//   model.setClock(clock); model.setEpisode(3); model.create();
//
// Failures go to the app-wide alert and leave the sheet open. The creation runs in a task of
// its own, so closing the sheet does not stop the wait or the route.

#include "Core/Anime.h"
#include "Core/Async.h"
#include "UI/Screens/ScreenModel.h"

#include <QJSValue>
#include <QObject>
#include <QPointer>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

#include <chrono>

class AppStore;

class CreatePartyModel : public ScreenModel
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QVariant anime READ animeVariant WRITE setAnimeVariant NOTIFY animeChanged)
    Q_PROPERTY(QString title READ title NOTIFY animeChanged)
    // 1 to `lastEpisode` (the aired episodes, at least 1).
    Q_PROPERTY(int episode READ episode WRITE setEpisode NOTIFY episodeChanged)
    Q_PROPERTY(int lastEpisode READ lastEpisode NOTIFY animeChanged)

public:
    static constexpr std::chrono::milliseconds kOpenDelay{400};

    explicit CreatePartyModel(QObject *parent = nullptr);

    const Anime &anime() const { return m_anime; }
    void setAnime(const Anime &anime);
    QString title() const { return m_anime.title; }
    int episode() const { return m_episode; }
    void setEpisode(int episode);
    int lastEpisode() const;

    // "Создать комнату": `done` (a function, may be undefined) is called when the request is over.
    Q_INVOKABLE void create(const QJSValue &done = QJSValue());
    QCoro::Task<void> createRoom();

signals:
    void animeChanged();
    void episodeChanged();
    // The room exists: the sheet closes; the route follows after kOpenDelay.
    void closeRequested();

private:
    QVariant animeVariant() const { return QVariant::fromValue(m_anime); }
    void setAnimeVariant(const QVariant &anime);

    Anime m_anime;
    int m_episode = 1;
};
