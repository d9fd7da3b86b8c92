#pragma once

// HistoryModel: the two lists of the watch history (HistoryView.qml), drawn from the store on
// every change of its bookmarks or profile: the resume points kept on this device and the
// profile's history without the titles that have one here. Every row opens the player.
//
//   HistoryModel { id: history; appears: page.appears }   // QML
//   HistoryModel model; model.setStore(&store);              // tests
//   model.openLocal(0);                                       // the player route of bookmark 0
//   co_await model.openRemote(14, 3);                         // "anime/14", then the route
//   model.refresh();                                          // pull to refresh: the account
//
// Local rows: {anime, animeID, title, poster, line ("Серия 3 · 42%"), fraction}. Remote rows:
// {animeID, episode, label ("<title_ru> · Серия 3")}. Nothing loads on its own. Everything runs
// on the GUI thread; properties notify only on a real change.

#include "UI/Screens/PullRefresh.h"
#include "Core/Async.h"
#include "Core/JSONValue.h"
#include "Core/PlaybackBookmark.h"
#include "Core/Record.h"
#include "UI/Screens/RowsModel.h"
#include "UI/Screens/ScreenModel.h"

#include <QJSValue>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

class AppStore;

class HistoryModel : public ScreenModel
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QVariantList localRows READ localRows NOTIFY localRowsChanged)
    Q_PROPERTY(QVariantList remoteRows READ remoteRows NOTIFY remoteRowsChanged)
    // The same rows for the screen, replaced in place at each change (its scroll stays).
    Q_PROPERTY(RowsModel *localList READ localList CONSTANT)
    Q_PROPERTY(RowsModel *remoteList READ remoteList CONSTANT)
    // Both lists are empty: the empty-state view shows.
    Q_PROPERTY(bool empty READ empty NOTIFY emptyChanged)
    Q_PROPERTY(bool refreshing READ refreshing NOTIFY refreshingChanged)

public:
    explicit HistoryModel(QObject *parent = nullptr);
    ~HistoryModel() override;

    QVariantList localRows() const { return m_localRows; }
    QVariantList remoteRows() const { return m_remoteRows; }
    RowsModel *localList() const { return m_localList; }
    RowsModel *remoteList() const { return m_remoteList; }
    bool empty() const { return m_empty; }
    bool refreshing() const { return m_pull.active(); }

    // The profile's "history" records (by "anime_id") without the titles of `bookmarks`, in the
    // service's order.
    static QList<Record> remoteEntries(const JSONValue &profile, const QList<PlaybackBookmark> &bookmarks);
    // The episode a remote entry opens: its "episode_number" when at least 1, else 1.
    static qint64 openedEpisode(qint64 episodeNumber);

    // A local row: the player resumes that bookmark's episode by its own rules.
    Q_INVOKABLE void openLocal(int index);
    // A remote row's button: fetches the title, then opens the player; failures go to the
    // alert. `done` (a function) is called once it is over, whatever the outcome.
    Q_INVOKABLE void openRemote(qint64 animeID, qint64 episodeNumber, const QJSValue &done);
    QCoro::Task<void> openRemote(qint64 animeID, qint64 episodeNumber);
    // Pull to refresh: the account (and with it the profile's history).
    Q_INVOKABLE void refresh();

signals:
    void localRowsChanged();
    void remoteRowsChanged();
    void emptyChanged();
    void refreshingChanged();

private:
    void storeReplaced(AppStore *previous) override;
    void rebuild();

    QVariantList m_localRows;
    QVariantList m_remoteRows;
    RowsModel *m_localList = nullptr;
    RowsModel *m_remoteList = nullptr;
    bool m_empty = true;
    PullRefresh m_pull;
};
