/*
 * Drives a paged anime catalog screen. Six filter fields are joined into a request id, and any
 * change to them restarts a delayed reload through a keyed task. Each page comes from the store's
 * "anime" path and is decoded with readPage, which drops titles already listed. The results are
 * appended to CatalogItems, the QML list model. When the screen appears again with unchanged
 * filters, every loaded page is fetched again and merged in place through CatalogItems::replace.
 * Each reset makes a new generation UUID, and results or failures of older generations are
 * ignored. updateDerived recomputes the settled, canLoadMore and showsEmpty flags after each
 * change to the loading state.
 */
#include "Features/Catalog/CatalogModel.h"

#include "Core/JSONValue.h"
#include "Core/OffThread.h"
#include "Data/AppStore.h"
#include "UI/Screens/RowsModel.h"

#include <algorithm>
#include <utility>

namespace {

// One picker entry, a {label, value} map; the "Все" entries use an empty value, which is also what
// resetFilters sets.
QVariantMap option(const QString &label, const QString &value)
{
    return {{QStringLiteral("label"), label}, {QStringLiteral("value"), value}};
}

} // namespace

// --- the titles shown

int CatalogItems::rowCount(const QModelIndex &parent) const
{
    // A flat list: only the invisible root has rows.
    return parent.isValid() ? 0 : int(m_items.size());
}

QVariant CatalogItems::data(const QModelIndex &index, int role) const
{
    // A stale or out-of-range index, for example one kept across a reset, yields an empty QVariant
    // instead of reading past the list.
    if (!index.isValid() || index.row() < 0 || index.row() >= m_items.size())
        return {};
    const Anime &anime = m_items.at(index.row());
    switch (role) {
    case AnimeRole: return QVariant::fromValue(anime);
    case AnimeIDRole: return anime.id;
    default: return {};
    }
}

QHash<int, QByteArray> CatalogItems::roleNames() const
{
    // Role names as QML delegates see them: `anime` is the whole record, `animeID` its id.
    return {{AnimeRole, "anime"}, {AnimeIDRole, "animeID"}};
}

CatalogItems::~CatalogItems()
{
    // Passed to releaseOffGUIThread instead of being destroyed inline, like every title list this
    // file drops.
    releaseOffGUIThread(std::move(m_items));
}

void CatalogItems::clear()
{
    // An empty list skips the model reset and countChanged, so attached views keep their state.
    if (m_items.isEmpty())
        return;
    beginResetModel();
    // std::exchange leaves m_items empty inside the reset, and m_ids is cleared in the same reset
    // so ids() always matches the rows.
    releaseOffGUIThread(std::exchange(m_items, {}));
    m_ids.clear();
    endResetModel();
    emit countChanged();
}

void CatalogItems::append(QList<Anime> titles)
{
    if (titles.isEmpty())
        return;
    // The inserted range starts at the current end: 20 rows plus 20 titles signals rows 20 to 39.
    beginInsertRows(QModelIndex(), int(m_items.size()), int(m_items.size() + titles.size() - 1));
    m_ids.reserve(m_ids.size() + titles.size());
    // m_ids gains every appended id; run passes it as `shown` so the next page skips these titles.
    for (const Anime &anime : std::as_const(titles))
        m_ids.insert(anime.id);
    // An empty list takes the incoming one whole instead of appending element by element.
    if (m_items.isEmpty())
        m_items = std::move(titles);
    else
        m_items.append(std::move(titles));
    endInsertRows();
    emit countChanged();
}

void CatalogItems::replace(QList<Anime> titles)
{
    const qsizetype before = m_items.size();
    // keptEnds yields how many leading rows (head) and trailing rows (tail) are kept, matched by
    // id; only the middle is removed and reinserted.
    const auto [head, tail] = keptEnds(m_items, titles, [](const Anime &anime) { return anime.id; });
    // Example: old ids [1,2,3,4,5], new [1,2,9,5], head 2, tail 1: gone = 5-2-1 = 2 (rows 2..3
    // removed), came = 4-2-1 = 1 (row 2 inserted).
    const qsizetype gone = before - head - tail;
    const qsizetype came = titles.size() - head - tail;
    if (gone > 0) {
        beginRemoveRows(QModelIndex(), int(head), int(head + gone - 1));
        // After the removal m_items holds only head + tail rows, which the insert step below
        // relies on.
        releaseOffGUIThread(m_items.mid(head, gone));
        m_items.remove(head, gone);
        endRemoveRows();
    }
    if (came > 0) {
        beginInsertRows(QModelIndex(), int(head), int(head + came - 1));
        // Rebuilt as the kept head, then the new middle, then the kept tail; the shortened old
        // list goes to releaseOffGUIThread.
        QList<Anime> next = m_items.first(head);
        next.reserve(titles.size());
        next.append(titles.mid(head, came));
        next.append(m_items.last(tail));
        releaseOffGUIThread(std::exchange(m_items, std::move(next)));
        endInsertRows();
    }
    // The list now has the new length, so each position is compared; a kept row with the same id
    // but changed content is overwritten and signals only AnimeRole.
    for (qsizetype i = 0; i < titles.size(); ++i) {
        if (m_items.at(i) != titles.at(i)) {
            m_items[i] = titles.at(i);
            const QModelIndex changed = index(int(i));
            emit dataChanged(changed, changed, {AnimeRole});
        }
    }
    // Rebuilt from scratch so that the ids of removed rows leave the set.
    m_ids.clear();
    m_ids.reserve(m_items.size());
    for (const Anime &anime : std::as_const(m_items))
        m_ids.insert(anime.id);
    releaseOffGUIThread(std::move(titles));
    // countChanged only when the row count differs; a same-length refresh of changed titles emits
    // only dataChanged.
    if (m_items.size() != before)
        emit countChanged();
}

// --- the screen's state

CatalogModel::CatalogModel(QObject *parent) : CatalogModel(QStringLiteral("rating"), QString(), parent) {}

// The delegating constructor starts sorted by "rating"; updateDerived seeds the derived flags so
// their first reads match the initial state.
CatalogModel::CatalogModel(const QString &initialSort, const QString &initialGenre, QObject *parent)
    : ScreenModel(parent), m_sort(initialSort), m_genre(initialGenre), m_items(new CatalogItems(this))
{
    updateDerived();
}

CatalogModel::~CatalogModel() = default;

// Each appearance loads the list again: in place when the titles of these filters show (a
// return), else from the first page. Leaving cancels both loads.
void CatalogModel::appear()
{
    // An in-place reload needs a store, a reset that has already started, no running load, some
    // rows, and rows loaded for the current filters (m_shownRequestID); otherwise the list starts
    // over.
    if (m_store && m_resetOnce && !m_loading && m_items->count() > 0 && m_shownRequestID == requestID())
        m_reload.start(requestID(), [self = QPointer(this)](CancellationToken token) { return reloadInPlace(self, token); });
    else
        startReload();
    // Genres are fetched again on each appearance; a failure keeps the picker's current list.
    startGenres();
}

void CatalogModel::disappear()
{
    // Only the keyed tasks stop; loads started by loadMore, retry and refresh are not cancelled
    // here.
    m_reload.cancel();
    m_genreTask.cancel();
}

void CatalogModel::setSearch(const QString &search)
{
    // Each filter setter ignores an equal value, so no reload starts; otherwise it notifies its
    // own property and then filterChanged.
    if (m_search == search)
        return;
    m_search = search;
    emit searchChanged();
    filterChanged();
}

void CatalogModel::setSort(const QString &sort)
{
    if (m_sort == sort)
        return;
    m_sort = sort;
    emit sortChanged();
    filterChanged();
}

void CatalogModel::setStatus(const QString &status)
{
    if (m_status == status)
        return;
    m_status = status;
    emit statusChanged();
    filterChanged();
}

void CatalogModel::setKind(const QString &kind)
{
    if (m_kind == kind)
        return;
    m_kind = kind;
    emit kindChanged();
    filterChanged();
}

void CatalogModel::setYear(const QString &year)
{
    if (m_year == year)
        return;
    m_year = year;
    emit yearChanged();
    filterChanged();
}

void CatalogModel::setGenre(const QString &genre)
{
    if (m_genre == genre)
        return;
    m_genre = genre;
    emit genreChanged();
    filterChanged();
}

QString CatalogModel::requestID() const
{
    // The key for the reload task and the staleness checks: search "abc" with sort "rating" and
    // the rest empty gives "abc|rating||||".
    return QStringList{m_search, m_sort, m_status, m_kind, m_year, m_genre}.join(u'|');
}

void CatalogModel::filterChanged()
{
    emit requestIDChanged();
    // Changes made off screen only notify; the next appear sees a request id different from
    // m_shownRequestID and starts over.
    if (shown())
        startReload();
}

void CatalogModel::setShowFilters(bool show)
{
    if (m_showFilters == show)
        return;
    m_showFilters = show;
    emit showFiltersChanged();
}

void CatalogModel::resetFilters()
{
    // Search is left as it is; each setter that changes a value restarts the delayed reload, which
    // settles into one load for the final values.
    setSort(QStringLiteral("rating"));
    setStatus(QString());
    setKind(QString());
    setYear(QString());
    setGenre(QString());
}

QVariantList CatalogModel::genreList() const
{
    QVariantList list;
    for (const Genre &genre : m_genres)
        list.append(QVariant::fromValue(genre));
    return list;
}

QVariant CatalogModel::errorVariant() const
{
    // An empty QVariant when there is no error, so QML can test for it.
    return m_error ? QVariant(*m_error) : QVariant();
}

void CatalogModel::setPage(int page)
{
    if (m_page == page)
        return;
    m_page = page;
    emit pageChanged();
}

void CatalogModel::setTotalPages(int totalPages)
{
    if (m_totalPages == totalPages)
        return;
    m_totalPages = totalPages;
    emit totalPagesChanged();
}

void CatalogModel::setLoading(bool loading)
{
    if (m_loading == loading)
        return;
    m_loading = loading;
    emit loadingChanged();
}

void CatalogModel::setError(const std::optional<QString> &error)
{
    if (m_error == error)
        return;
    m_error = error;
    emit errorChanged();
}

void CatalogModel::setGenres(const QList<Genre> &genres)
{
    if (m_genres == genres)
        return;
    m_genres = genres;
    emit genresChanged();
}

bool CatalogModel::canLoadMore() const
{
    // More exists only while the last loaded page is below totalPages and no load is running or
    // failed.
    return m_page < m_totalPages && !m_loading && !m_error;
}

void CatalogModel::setMoreOnScreen(bool onScreen)
{
    if (m_moreOnScreen == onScreen)
        return;
    m_moreOnScreen = onScreen;
    emit moreOnScreenChanged();
    if (onScreen)
        loadMoreByItself();
}

void CatalogModel::loadMoreByItself()
{
    // Queued, so the conditions are read again after the current event; m_loadsByItself turns
    // false after an empty page, which ends the automatic loading.
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (m_moreOnScreen && m_loadsByItself && canLoadMore())
                loadMore();
        },
        Qt::QueuedConnection);
}

bool CatalogModel::showsEmpty() const
{
    // The empty state shows only after loading has finished without an error.
    return !m_loading && !m_error && m_items->count() == 0;
}

QString CatalogModel::emptyTitle() const
{
    // The trimmed search goes into the title; blank input uses the generic text.
    const QString text = m_search.trimmed();
    if (text.isEmpty())
        return QStringLiteral("Ничего не найдено");
    return QStringLiteral("Ничего не найдено по запросу «%1»").arg(text);
}

QString CatalogModel::emptyMessage() const
{
    return QStringLiteral("Проверьте написание или попробуйте другой запрос.");
}

// Derived flags change together with the fields they come from: compare, then notify.
void CatalogModel::updateDerived()
{
    const bool more = canLoadMore();
    const bool empty = showsEmpty();
    // Settled once a reset load has started at least once and nothing is loading; m_resetOnce is
    // set when the first reset begins, so this first turns true when that load ends.
    const bool settled = m_resetOnce && !m_loading;
    if (settled != m_settled) {
        m_settled = settled;
        emit settledChanged();
    }
    if (more != m_canLoadMore) {
        m_canLoadMore = more;
        emit canLoadMoreChanged();
    }
    if (empty != m_showsEmpty) {
        m_showsEmpty = empty;
        emit showsEmptyChanged();
    }
}

QVariantList CatalogModel::sortOptions()
{
    // Static option lists; each value is what pageQuery sends for its filter.
    return {option(QStringLiteral("По рейтингу"), QStringLiteral("rating")),
            option(QStringLiteral("По популярности"), QStringLiteral("views")),
            option(QStringLiteral("Обновления"), QStringLiteral("updated")),
            option(QStringLiteral("Новинки"), QStringLiteral("date")),
            option(QStringLiteral("По названию"), QStringLiteral("name"))};
}

QVariantList CatalogModel::statusOptions()
{
    return {option(QStringLiteral("Все"), QString()), option(QStringLiteral("Онгоинг"), QStringLiteral("ongoing")),
            option(QStringLiteral("Завершён"), QStringLiteral("finished")),
            option(QStringLiteral("Анонс"), QStringLiteral("announced"))};
}

QVariantList CatalogModel::kindOptions()
{
    return {option(QStringLiteral("Все"), QString()), option(QStringLiteral("Сериал"), QStringLiteral("tv")),
            option(QStringLiteral("Фильм"), QStringLiteral("movie")), option(QStringLiteral("OVA"), QStringLiteral("ova")),
            option(QStringLiteral("ONA"), QStringLiteral("ona")),
            option(QStringLiteral("Спецвыпуск"), QStringLiteral("special"))};
}

QVariantList CatalogModel::genreOptions() const
{
    // "Все" first with an empty value, then each loaded genre keyed by its slug and also carrying
    // its id.
    QVariantList options{option(QStringLiteral("Все"), QString())};
    for (const Genre &genre : m_genres) {
        QVariantMap entry = option(genre.name, genre.slug);
        entry.insert(QStringLiteral("id"), genre.id);
        options.append(entry);
    }
    return options;
}

QMap<QString, QString> CatalogModel::pageQuery(int page) const
{
    // Every key is sent, empty filters as empty strings; limit is kPageSize.
    return {{QStringLiteral("page"), QString::number(page)},
            {QStringLiteral("limit"), QString::number(kPageSize)},
            {QStringLiteral("search"), m_search},
            {QStringLiteral("sort"), m_sort},
            {QStringLiteral("status"), m_status},
            {QStringLiteral("type"), m_kind},
            {QStringLiteral("year"), m_year},
            {QStringLiteral("genre"), m_genre}};
}

// --- loading

CatalogModel::Page CatalogModel::readPage(const JSONValue &data, const QSet<qint64> &shown)
{
    Page page;
    // Skips elements that Anime::from rejects, ids already shown, and repeats within the page (the
    // first one stays): with shown {1,2} and ids 2,3,3,4, the page keeps 3 and 4.
    const JSONValue::Array &elements = data[QStringLiteral("items")].items();
    QSet<qint64> taken; // ids repeated within this page
    taken.reserve(elements.size());
    page.titles.reserve(elements.size());
    for (const JSONValue &element : elements) {
        std::optional<Anime> anime = Anime::from(element);
        if (!anime || shown.contains(anime->id) || taken.contains(anime->id))
            continue;
        taken.insert(anime->id);
        page.titles.append(*std::move(anime));
    }
    // Taken as reported; finishLoading clamps it.
    page.totalPages = data[QStringLiteral("pagination")][QStringLiteral("total_pages")].integer();
    return page;
}

void CatalogModel::startReload()
{
    if (!m_store)
        return;
    // Keyed by the request id; without a store no load starts.
    m_reload.start(requestID(), [self = QPointer(this)](CancellationToken token) { return reload(self, token); });
}

QCoro::Task<void> CatalogModel::reload(QPointer<CatalogModel> self, CancellationToken cancellation)
{
    // Keystrokes and filter changes within the wait restart it: one load for the final values.
    QCoro::Task<void> waiting = sleep(kReloadDelay, cancellation, alive(self)->clock());
    co_await waiting;
    // A cancelled wait stops here, before any request is made.
    cancellation.throwIfCancelled();
    QCoro::Task<void> loading = run(self, true, cancellation);
    co_await loading;
}

void CatalogModel::startGenres()
{
    if (!m_store)
        return;
    // Keyed by an empty QVariant, since the genre list has no parameters.
    m_genreTask.start(QVariant(), [self = QPointer(this)](CancellationToken token) { return fetchGenres(self, token); });
}

QCoro::Task<void> CatalogModel::fetchGenres(QPointer<CatalogModel> self, CancellationToken cancellation)
{
    try {
        const QPointer<AppStore> store = alive(self)->m_store;
        QCoro::Task<QList<Genre>> request = alive(store)->requestRead<QList<Genre>>(
            [](const JSONValue &data) { return Genre::list(data[QStringLiteral("genres")]); }, QStringLiteral("genres"),
            {}, "GET", std::nullopt, false, cancellation);
        QList<Genre> genres = co_await request;
        // Checked after the await so that a cancelled request leaves the list untouched.
        cancellation.throwIfCancelled();
        alive(self)->setGenres(std::move(genres));
    } catch (...) {
        // The picker keeps what it had: "Все" alone, or an earlier list.
    }
}

QCoro::Task<void> CatalogModel::load(bool reset, CancellationToken cancellation)
{
    // The awaitable form of run, with a cancellation token from the caller.
    return run(QPointer(this), reset, cancellation);
}

void CatalogModel::loadMore()
{
    // Detached and without a token, so leaving the screen does not stop it; run drops it at once
    // if a load is already running.
    detach([self = QPointer(this)]() { return run(self, false, CancellationToken()); });
}

void CatalogModel::retry()
{
    // Starts over when nothing is shown (a failed first page); otherwise fetches the page after
    // the last loaded one.
    const bool reset = m_items->count() == 0;
    detach([self = QPointer(this), reset]() { return run(self, reset, CancellationToken()); });
}

void CatalogModel::refresh()
{
    // m_pull reports through refreshingChanged; a pull always resets the list.
    m_pull.start(this, &CatalogModel::refreshingChanged, [self = QPointer(this)]() -> QCoro::Task<void> {
        QCoro::Task<void> loading = run(self, true, CancellationToken());
        co_await loading;
    });
}

QCoro::Task<void> CatalogModel::run(QPointer<CatalogModel> self, bool reset, CancellationToken cancellation)
{
    CatalogModel *model = self.data();
    // A destroyed model or a missing store ends the load before any state changes.
    if (!model || !model->m_store)
        co_return;
    if (reset) {
        // A reset does not wait for a running load: the new generation makes that load's result
        // and failure void.
        model->m_resetOnce = true;
        model->m_loadsByItself = true;
        model->m_generation = QUuid::createUuid();
        model->setPage(0);
        model->m_items->clear();
    } else if (model->m_loading) {
        // A next page while a load runs is dropped, so only one next-page load runs at a time.
        co_return;
    }
    const QUuid generation = model->m_generation;
    const QString requestID = model->requestID();
    // One past the last loaded page: 1 after a reset.
    const int page = model->m_page + 1;
    // Marks the load as running: clears the error, recomputes the derived flags and turns off the
    // on-screen trigger.
    model->startLoading();

    const QPointer<AppStore> store = model->m_store;
    const QMap<QString, QString> query = model->pageQuery(page);
    // The titles shown now. They stay so until this load's own result: a reset starts a new
    // generation, and a next page never starts while a load of this generation runs.
    QSet<qint64> shown = model->m_items->ids();
    try {
        QCoro::Task<Page> request = store->requestRead<Page>(
            [shown](const JSONValue &data) mutable {
                Page read = readPage(data, shown);
                shown = {}; // at once, wherever the reader itself is kept until it goes
                return read;
            },
            QStringLiteral("anime"), query, "GET", std::nullopt, false, cancellation);
        Page result = co_await request;
        // The page stays held until taken below, including on the early returns.
        FreedOffGUIThread<Page> held(std::move(result));
        CatalogModel *me = alive(self);
        cancellation.throwIfCancelled();
        // A newer series, or other filters (whose reload is on its way): nothing changes.
        if (me->m_generation != generation || me->requestID() != requestID)
            co_return;

        Page read = held.take();
        // The reader has let go of its copy: once ours goes too, the list's own set grows in
        // place instead of being copied.
        shown = {};
        // An empty page stops automatic loading until the next reset; loadMore still works when
        // called by hand.
        me->m_loadsByItself = !read.titles.isEmpty();
        // Lets appear tell whether the rows belong to the current filters.
        me->m_shownRequestID = requestID;
        me->m_items->append(std::move(read.titles));
        me->setPage(page);
        me->finishLoading(read.totalPages);
    } catch (...) {
        // Every exception, cancellation included, goes to loadFailed, which acts only for the
        // current generation.
        loadFailed(self, generation, std::current_exception());
    }
}

QCoro::Task<void> CatalogModel::reloadInPlace(QPointer<CatalogModel> self, CancellationToken cancellation)
{
    CatalogModel *model = alive(self);
    const QUuid generation = model->m_generation;
    const QString requestID = model->requestID();
    // The pages loaded so far, fetched again from page 1; the ids gathered from earlier pages are
    // passed on so that a title which moved between pages is listed once.
    const int pages = model->m_page;
    const QPointer<AppStore> store = model->m_store;
    model->startLoading();
    // The pages as they are now, each without the titles of the ones before it.
    QList<Anime> titles;
    QSet<qint64> ids;
    // Ends with the last page's total_pages.
    qint64 reported = 0;
    try {
        for (int page = 1; page <= pages; ++page) {
            QCoro::Task<Page> request = alive(store)->requestRead<Page>(
                [shown = ids](const JSONValue &data) { return readPage(data, shown); }, QStringLiteral("anime"),
                alive(self)->pageQuery(page), "GET", std::nullopt, false, cancellation);
            Page read = co_await request;
            FreedOffGUIThread<Page> held(std::move(read));
            CatalogModel *me = alive(self);
            cancellation.throwIfCancelled();
            // A reset or other filters took over: they own the list (and `loading`) now.
            if (me->m_generation != generation || me->requestID() != requestID)
                co_return;
            Page taken = held.take();
            for (const Anime &anime : std::as_const(taken.titles))
                ids.insert(anime.id);
            titles.append(std::move(taken.titles));
            reported = taken.totalPages;
        }
        CatalogModel *me = alive(self);
        // The list is replaced only after every page has arrived, so the old rows stay visible
        // meanwhile; m_page is unchanged.
        me->m_items->replace(std::move(titles));
        me->finishLoading(reported);
    } catch (...) {
        loadFailed(self, generation, std::current_exception());
    }
}

void CatalogModel::startLoading()
{
    setLoading(true);
    setError(std::nullopt);
    updateDerived();
    // The on-screen trigger is turned off, so the list's end must report itself visible again
    // before loading more by itself.
    setMoreOnScreen(false);
}

void CatalogModel::finishLoading(qint64 reportedPages)
{
    // Never below the pages already loaded and never past int: a reported 0 after page 3 gives 3,
    // which ends canLoadMore.
    setTotalPages(int(std::clamp<qint64>(reportedPages, m_page, std::numeric_limits<int>::max())));
    setLoading(false);
    updateDerived();
}

void CatalogModel::loadFailed(const QPointer<CatalogModel> &self, const QUuid &generation, std::exception_ptr failure)
{
    // A failure of an outdated generation changes nothing.
    CatalogModel *me = self.data();
    // A destroyed model is also ignored.
    if (!me || me->m_generation != generation)
        return;
    // Without a text from shownError only loading ends, and the error stays cleared from
    // startLoading.
    if (const std::optional<QString> text = shownError(failure))
        me->setError(*text);
    me->setLoading(false);
    me->updateDerived();
}
