/*
 * Drives the home screen's data. An appearance starts a load only while a store is set and no
 * content is held, and retry and pull to refresh start loads in detached tasks. Each load fetches
 * the trending and recent catalog lists together through the content resource. Then, if its
 * revision is still current, it fetches the news and writes them into that same content.
 * m_runningLoads counts the loads that are under way, and updateSettled combines it with the
 * resource's loading flag into the settled property. Continue-watching cards are rebuilt from the
 * store's bookmarks on each bookmarksChanged and each store replacement.
 */
#include "Features/Home/HomeModel.h"

#include "Core/Observable.h"
#include "Core/PlaybackBookmark.h"
#include "Data/AppStore.h"
#include "Data/PlayerRoute.h"

#include <exception>

// Only the row lists go to QML; the typed Anime and Record lists stay in C++.
QVariant qmlValue(const HomeContent &content)
{
    return QVariantMap{{QStringLiteral("trending"), content.trendingRows},
                       {QStringLiteral("recent"), content.recentRows},
                       {QStringLiteral("news"), content.newsRows}};
}

HomeModel::HomeModel(QObject *parent) : ScreenModel(parent)
{
    // The resource's loading flag is one of the two inputs of settled, so each change of it
    // re-derives settled.
    connect(&m_content, &ResourceBase::loadingChanged, this, &HomeModel::updateSettled);
}

HomeModel::~HomeModel()
{
    // The run ends at its next await; its guard is already null then.
    m_appearance.cancel();
}

// --- inputs

void HomeModel::storeReplaced(AppStore *)
{
    // The old connection is dropped before the new store is wired, so a replaced store's bookmark
    // changes no longer rebuild the cards; with no store the call below empties them.
    disconnect(m_bookmarksConnection);
    if (m_store)
        m_bookmarksConnection = connect(m_store, &AppStore::bookmarksChanged, this, &HomeModel::updateContinueWatching);
    updateContinueWatching();
}

void HomeModel::disappear()
{
    // Leaving the screen cancels the run that appear() started, through the token it passed to
    // load.
    m_appearance.cancel();
}

void HomeModel::appear()
{
    // Each appearance: a load only while nothing has been loaded yet.
    m_appearance.start(QVariant(), [self = QPointer(this)](CancellationToken token) -> QCoro::Task<void> {
        // Once the content holds a value, later appearances do nothing; only retry or a refresh
        // load again.
        HomeModel *me = alive(self);
        if (!me->m_store || me->m_content.hasValue())
            co_return;
        QCoro::Task<void> load = me->load(token);
        co_await load;
    });
}

// --- the load

QList<Anime> HomeModel::titlesFrom(const JSONValue &data)
{
    // Elements that Anime::from rejects are dropped: a reply of five items with one unreadable
    // gives four titles, in order.
    QList<Anime> titles;
    for (const JSONValue &element : data[QStringLiteral("items")].items()) {
        if (std::optional<Anime> anime = Anime::from(element))
            titles.append(*anime);
    }
    return titles;
}

// With kNewsLimit 4, a reply of six records keeps the first four; a reply of two keeps both.
QList<Record> HomeModel::newsFrom(const JSONValue &data)
{
    // The shelf shows at most the number asked for, whatever the service sends.
    return Record::list(data[QStringLiteral("items")]).mid(0, kNewsLimit);
}

QCoro::Task<HomeContent> HomeModel::fetchCatalog(QPointer<AppStore> store, CancellationToken cancellation)
{
    // Recent has a token of its own, so that a trending failure can cancel it alone.
    CancellationToken recentToken;
    // An outer cancel is forwarded into recentToken, so recent still stops with the whole load;
    // cancelling recentToken alone leaves the outer token and trending untouched.
    const CancellationToken::Subscription follow = cancellation.onCancel([recentToken]() mutable { recentToken.cancel(); });

    const QMap<QString, QString> trendingQuery{{QStringLiteral("sort"), QStringLiteral("rating")},
                                               {QStringLiteral("limit"), QString::number(kTrendingLimit)}};
    const QMap<QString, QString> recentQuery{{QStringLiteral("sort"), QStringLiteral("updated")},
                                             {QStringLiteral("limit"), QString::number(kRecentLimit)}};
    // Both start at once; each runs until its reply is on the way. Their titles are read where
    // the replies are decoded.
    const auto read = [](const JSONValue &data) { return shownList(titlesFrom(data)); };
    QCoro::Task<ShownList<Anime>> trending = alive(store)->requestRead<ShownList<Anime>>(
        read, QStringLiteral("anime"), trendingQuery, "GET", std::nullopt, false, cancellation);
    QCoro::Task<ShownList<Anime>> recent = alive(store)->requestRead<ShownList<Anime>>(
        read, QStringLiteral("anime"), recentQuery, "GET", std::nullopt, false, recentToken);

    // The trending result is held here and taken out only after recent has succeeded.
    std::optional<FreedOffGUIThread<ShownList<Anime>>> trendingTitles;
    std::exception_ptr trendingFailure;
    // The failure is stored rather than rethrown at once, so recent can be cancelled and awaited
    // before the error leaves this coroutine.
    try {
        trendingTitles.emplace(co_await trending);
    } catch (...) {
        trendingFailure = std::current_exception();
    }
    if (trendingFailure) {
        recentToken.cancel();
        try {
            // Recent is awaited to its end even though its result is discarded, so the error is
            // raised only after both requests have finished.
            co_await recent;
        } catch (...) {
            // Its own outcome does not matter any more.
        }
        std::rethrow_exception(trendingFailure);
    }
    // If recent fails after trending succeeded, its exception propagates from here and the
    // trending titles are dropped.
    ShownList<Anime> recentTitles = co_await recent;
    ShownList<Anime> trendingTaken = trendingTitles->take();
    // The news slots stay empty here; load() fills them afterward.
    co_return HomeContent{std::move(trendingTaken.items), std::move(recentTitles.items), {},
                          std::move(trendingTaken.rows), std::move(recentTitles.rows), {}};
}

QCoro::Task<void> HomeModel::load(CancellationToken cancellation)
{
    const QPointer<HomeModel> self(this);
    const QPointer<AppStore> store = m_store;
    if (!store)
        co_return;
    // The load counts itself before the catalog step, so settled turns false; with no store it
    // returned above without counting.
    ++m_runningLoads;
    updateSettled();
    QCoro::Task<void> catalog =
        m_content.load([store](CancellationToken token) { return fetchCatalog(store, token); }, cancellation);
    // The revision is read once the resource's load has begun; the news step later writes only
    // while isCurrent(revision) still holds.
    const qint64 revision = m_content.revision();
    co_await catalog;

    // The model may be destroyed during the await, so self guards every later use of it.
    HomeModel *me = self.data();
    if (!me)
        co_return;
    // A load that a newer one has replaced leaves the news to it.
    if (me->m_content.hasValue() && store && me->m_content.isCurrent(revision)) {
        // The news go straight into the content, whichever load wrote the titles.
        HomeContent content = *me->m_content.value();
        // The copy taken before the request keeps the titles as they were; assign(revision, ...)
        // writes them back together with the news.
        try {
            const QMap<QString, QString> query{{QStringLiteral("limit"), QString::number(kNewsLimit)}};
            QCoro::Task<ShownList<Record>> request = store->requestRead<ShownList<Record>>(
                [](const JSONValue &data) { return shownList(newsFrom(data)); }, QStringLiteral("news"), query, "GET",
                std::nullopt, false, cancellation);
            ShownList<Record> news = co_await request;
            // The model is read again after the request because it may be gone; a cancel during
            // the request drops news that did arrive.
            me = self.data();
            if (me && !cancellation.isCancelled()) {
                content.news = std::move(news.items);
                content.newsRows = std::move(news.rows);
                me->m_content.assign(revision, std::move(content));
            }
        } catch (...) {
            // Without news the screen simply shows none.
        }
        // A news failure also lands here, so every path through the news step that keeps the model
        // alive reaches the decrement below.
        me = self.data();
        if (!me)
            co_return;
    }
    // Two overlapping loads keep settled false until both have reached this point.
    --me->m_runningLoads;
    me->updateSettled();
}

// refreshing stays true across both the load and the account refresh, and is cleared only if the
// model still exists afterward.
QCoro::Task<void> HomeModel::refresh()
{
    const QPointer<HomeModel> self(this);
    setRefreshing(true);
    QCoro::Task<void> running = load();
    co_await running;
    HomeModel *me = self.data();
    if (!me)
        co_return;
    // The store is read again after the load, since it may have been replaced meanwhile.
    if (const QPointer<AppStore> store = me->m_store) {
        QCoro::Task<void> account = store->refreshAccount();
        co_await account;
    }
    if (HomeModel *still = self.data())
        still->setRefreshing(false);
}

void HomeModel::retry()
{
    detach(guarded(this, &HomeModel::load));
}

void HomeModel::startRefresh()
{
    // A second pull while refreshing is true is ignored; retry has no such check, so overlapping
    // retries are counted by m_runningLoads.
    if (m_refreshing)
        return;
    detach(guarded(this, &HomeModel::refresh));
}

// --- continue watching

void HomeModel::resume(qint64 animeID)
{
    // The first bookmark whose id matches sends the player to its anime and episode; an unknown id
    // or a missing store does nothing.
    if (!m_store)
        return;
    for (const PlaybackBookmark &bookmark : m_store->bookmarks()) {
        if (bookmark.id() == animeID) {
            m_store->setPlayerRoute(PlayerRoute(bookmark.anime, bookmark.episode, false));
            return;
        }
    }
}

void HomeModel::updateContinueWatching()
{
    QVariantList cards;
    if (m_store) {
        // Only the first kContinueLimit bookmarks become cards, in the store's order: with a limit
        // of 10, fourteen bookmarks give ten cards.
        for (const PlaybackBookmark &bookmark : m_store->bookmarks().mid(0, kContinueLimit)) {
            cards.append(QVariantMap{
                {QStringLiteral("id"), bookmark.id()},
                {QStringLiteral("anime"), QVariant::fromValue(bookmark.anime)},
                {QStringLiteral("episode"), bookmark.episode},
                {QStringLiteral("episodeText"), QStringLiteral("Серия ") + QString::number(bookmark.episode)},
                {QStringLiteral("percent"), bookmark.watchedPercent()},
                {QStringLiteral("share"), bookmark.watchedShare()},
            });
        }
    }
    // A bookmark change outside the first ten rebuilds an equal list, so nothing is emitted.
    if (assignIfChanged(m_continueWatching, cards))
        emit continueWatchingChanged();
}

// --- derived state

void HomeModel::setRefreshing(bool refreshing)
{
    if (assignIfChanged(m_refreshing, refreshing))
        emit refreshingChanged();
}

void HomeModel::updateSettled()
{
    // settled is true only when no counted load is under way and the resource is not loading.
    if (assignIfChanged(m_settled, m_runningLoads == 0 && !m_content.loading()))
        emit settledChanged();
}
