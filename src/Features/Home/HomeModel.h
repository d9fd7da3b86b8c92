#pragma once

// HomeModel: the content and the actions of the home screen (HomeView.qml). One model per home
// tab; the root view builds a new one at every sign-in and sign-out.
//
//   HomeModel { appears: page.appears }      // in QML
//   HomeModel model; model.setStore(&store);                  // in C++ tests
//   model.setAppears(true);          // loads once, while nothing has been loaded
//   co_await model.load();          // one whole load (tests, the retry, pull to refresh)
//
// A load runs the trending and the recent catalog requests at the same time and waits for
// trending first: its failure cancels recent. Then the news follow, written straight into the
// content (they count only when nothing cancelled them and no newer load has started); their
// failure changes nothing.
// The continue-watching cards follow the store's resume points live.
//
// Everything runs on the GUI thread; derived properties notify only on a real change.

#include "Core/Anime.h"
#include "Core/Async.h"
#include "Core/Record.h"
#include "Data/Resource.h"
#include "UI/Screens/ScreenModel.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

class AppStore;

// What one home load brings: titles by rating, recently updated titles (the first is the
// featured card) and the latest news.
struct HomeContent
{
    QList<Anime> trending;
    QList<Anime> recent;
    QList<Record> news;
    // What QML reads of each, made where its reply was read.
    QVariantList trendingRows;
    QVariantList recentRows;
    QVariantList newsRows;
};

// {trending: [Anime], recent: [Anime], news: [news objects]}.
QVariant qmlValue(const HomeContent &content);

class HomeModel : public ScreenModel
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(ResourceBase *content READ content CONSTANT)
    // [{id, anime, episode, episodeText, percent, share}]: the first resume points, newest first.
    Q_PROPERTY(QVariantList continueWatching READ continueWatching NOTIFY continueWatchingChanged)
    // A pull to refresh is running.
    Q_PROPERTY(bool refreshing READ refreshing NOTIFY refreshingChanged)
    // Nothing is on its way: no load and no news step running.
    Q_PROPERTY(bool settled READ settled NOTIFY settledChanged)

public:
    explicit HomeModel(QObject *parent = nullptr);
    ~HomeModel() override;

    static constexpr int kTrendingLimit = 16;
    static constexpr int kRecentLimit = 12;
    static constexpr int kNewsLimit = 4;
    static constexpr int kContinueLimit = 10;


    Resource<HomeContent> *content() { return &m_content; }
    QVariantList continueWatching() const { return m_continueWatching; }
    bool refreshing() const { return m_refreshing; }
    bool settled() const { return m_settled; }

    // The whole load: the two catalog requests, then the news. Never throws.
    QCoro::Task<void> load(CancellationToken cancellation = {});
    // Pull to refresh: the load, then the account's refresh, in a task of its own.
    QCoro::Task<void> refresh();

    // The error card's retry: a load in a task of its own.
    Q_INVOKABLE void retry();
    // Pull to refresh, started from QML; nothing while one runs.
    Q_INVOKABLE void startRefresh();
    // A continue-watching card: the player for that resume point, from where it stopped.
    Q_INVOKABLE void resume(qint64 animeID);

    // The titles of a catalog reply's "items", skipping what does not read as one.
    static QList<Anime> titlesFrom(const JSONValue &data);
    // The news of a "news" reply that the shelf shows.
    static QList<Record> newsFrom(const JSONValue &data);

signals:
    void continueWatchingChanged();
    void refreshingChanged();
    void settledChanged();

private:
    void storeReplaced(AppStore *previous) override;
    void appear() override;
    void disappear() override;
    void setRefreshing(bool refreshing);
    void updateContinueWatching();
    void updateSettled();

    static QCoro::Task<HomeContent> fetchCatalog(QPointer<AppStore> store, CancellationToken cancellation);

    QMetaObject::Connection m_bookmarksConnection;
    Resource<HomeContent> m_content;
    QVariantList m_continueWatching;
    bool m_refreshing = false;
    int m_runningLoads = 0;
    bool m_settled = true;
    KeyedTask m_appearance;
};
