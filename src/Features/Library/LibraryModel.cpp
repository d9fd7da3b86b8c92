/*
 * Loads the favorite titles with one request per id and publishes them through a Resource and a
 * RowsModel. appear, a favorites change while shown, refresh and retry all end in load, which
 * hands fetch to m_content. fetch walks the sorted ids in groups of kGroupSize and runs each
 * group's fetchTitle requests through runInGroup into a shared Group. After every group it checks
 * cancellation, the first failure and whether the session token changed. The merged titles are
 * sorted by title; each value change refreshes the grid and the shows flags, and session changes
 * drive guest.
 */
#include "Features/Library/LibraryModel.h"

#include "Core/Service/APIError.h"
#include "Data/AppStore.h"

#include <QCollator>
#include <QLocale>

#include <algorithm>
#include <memory>
#include <numeric>
#include <vector>

namespace {

std::optional<QString> tokenOf(const AppStore &store)
{
    // No session gives nullopt, so the before-and-after comparison in fetch also catches signing
    // in or out.
    return store.session() ? std::optional<QString>(store.session()->token) : std::nullopt;
}

// One group of requests in flight: what the finished ones brought, in the order they finished,
// and the first failure, which cancels the rest of the group.
struct Group
{
    // The group's own token: cancelling it stops the sibling requests still running.
    CancellationToken token;
    ShownList<Anime> titles;
    std::exception_ptr failure;

    void fail(std::exception_ptr error)
    {
        // Only the first failure is kept and later ones are dropped, so the error rethrown by
        // fetch is the one that triggered the cancel.
        if (failure)
            return;
        failure = std::move(error);
        token.cancel();
    }
};

QCoro::Task<void> runInGroup(QCoro::Task<std::optional<ShownList<Anime>>> request, std::shared_ptr<Group> group)
{
    try {
        // Requests finish in any order, so titles are appended in finishing order; sortByTitle
        // restores a fixed order at the end.
        std::optional<ShownList<Anime>> title = co_await request;
        if (title) {
            // Items and rows are appended together, so each card stays at its title's index, which
            // sortByTitle relies on.
            group->titles.items.append(std::move(title->items));
            group->titles.rows.append(std::move(title->rows));
        }
    } catch (...) {
        // The error is stored, not thrown, so fetch can still await every other task of the group.
        group->fail(std::current_exception());
    }
}

} // namespace

LibraryModel::LibraryModel(QObject *parent)
    : ScreenModel(parent), m_titles(new RowsModel([](const QVariant &row) { return row.value<Anime>().id; }, this))
{
    connect(&m_content, &ResourceBase::valueChanged, this, [this] {
        // With no value the grid is emptied.
        m_titles->replace(m_content.value() ? m_content.value()->rows : QVariantList());
    });
    // Both signals feed updateShows, because showsEmpty depends on the value and showsLoading on
    // loading as well.
    connect(&m_content, &ResourceBase::valueChanged, this, &LibraryModel::updateShows);
    connect(&m_content, &ResourceBase::loadingChanged, this, &LibraryModel::updateShows);
}

LibraryModel::~LibraryModel() = default;

void LibraryModel::storeReplaced(AppStore *previous)
{
    if (previous)
        disconnect(previous, nullptr, this, nullptr);
    if (m_store) {
        connect(m_store, &AppStore::sessionChanged, this, &LibraryModel::updateGuest);
        connect(m_store, &AppStore::favoriteIDsChanged, this, [this] {
            // While hidden, a favorites change starts nothing; the next appear loads anyway.
            if (shown())
                startKeyed();
        });
    }
    // guest is recomputed at once for the new store, and a null store counts as a guest.
    updateGuest();
}

void LibraryModel::appear()
{
    startKeyed();
}

void LibraryModel::disappear()
{
    m_task.cancel();
}

void LibraryModel::startKeyed()
{
    if (!m_store)
        return;
    QList<qint64> ids = m_store->favoriteIDs().values();
    // Sorting makes the key depend only on which ids are favorites, not on the set's iteration
    // order.
    std::sort(ids.begin(), ids.end());
    QVariantList key;
    for (qint64 id : std::as_const(ids))
        key.append(id);
    // Every appearance loads anew, not only a change of the ids.
    m_task.start(key, [self = QPointer(this)](CancellationToken token) -> QCoro::Task<void> {
        QCoro::Task<void> loading = alive(self)->load(token);
        co_await loading;
    });
}

QCoro::Task<void> LibraryModel::load(CancellationToken cancellation)
{
    if (!m_store)
        co_return;
    // The ids are read again at load time, so loads from refresh or retry use the current
    // favorites.
    QList<qint64> ids = m_store->favoriteIDs().values();
    std::sort(ids.begin(), ids.end());
    const QPointer<AppStore> store = m_store;
    QCoro::Task<void> loading =
        m_content.load([store, ids](CancellationToken token) { return fetch(store, ids, token); }, cancellation);
    co_await loading;
}

QCoro::Task<ShownList<Anime>> LibraryModel::fetch(QPointer<AppStore> store, QList<qint64> ids,
                                                  CancellationToken cancellation)
{
    ShownList<Anime> result;
    // Example: ten ids with kGroupSize 4 give groups of 4, 4 and 2; no favorites skip the loop and
    // yield an empty list.
    for (qsizetype start = 0; start < ids.size(); start += kGroupSize) {
        const AppStore *me = alive(store);
        // The token is read before each group's requests start and compared after they all end.
        const std::optional<QString> token = tokenOf(*me);
        const APIClient client = me->api();

        auto group = std::make_shared<Group>();
        // Cancelling the whole load also cancels this group's requests.
        const auto forward = cancellation.onCancel([groupToken = group->token]() mutable { groupToken.cancel(); });
        std::vector<QCoro::Task<void>> requests;
        // All tasks of the group are created before the first await, so their requests run
        // together; the awaits then end only once the slowest one is done.
        for (qint64 id : ids.mid(start, kGroupSize))
            requests.push_back(runInGroup(fetchTitle(client, id, token, group->token), group));
        for (QCoro::Task<void> &request : requests)
            co_await request;

        me = alive(store);
        // Checked in this order: cancellation, then a group failure, then an account change. A
        // cancelled load therefore ends as cancelled even if a request also failed.
        cancellation.throwIfCancelled();
        if (group->failure)
            std::rethrow_exception(group->failure);
        // Example: signing out during a group turns a string token into nullopt, and the load
        // fails with changedAccount rather than mixing accounts.
        if (tokenOf(*me) != token)
            throw APIError::changedAccount();
        result.items.append(std::move(group->titles.items));
        result.rows.append(std::move(group->titles.rows));
    }
    sortByTitle(result);
    co_return result;
}

QCoro::Task<std::optional<ShownList<Anime>>> LibraryModel::fetchTitle(APIClient client, qint64 id,
                                                                       std::optional<QString> token,
                                                                       CancellationToken cancellation)
{
    try {
        // The title and its card are read where the reply is decoded.
        QCoro::Task<std::optional<ShownList<Anime>>> reading = AppStore::readDirect<std::optional<ShownList<Anime>>>(
            std::move(client), QStringLiteral("anime/%1").arg(id), std::move(token),
            [](const JSONValue &data) -> std::optional<ShownList<Anime>> {
                // A reply that does not decode into an Anime yields nothing, so that title is left
                // out instead of failing the group.
                if (std::optional<Anime> anime = Anime::from(data))
                    return shownList(QList<Anime>{*std::move(anime)});
                return std::nullopt;
            },
            cancellation);
        co_return co_await reading;
    } catch (const APIError &error) {
        // A title the service no longer knows is simply not a favorite to show.
        if (error.kind() == APIError::Kind::Server && error.statusCode() == 404)
            co_return std::nullopt;
        throw;
    }
}

void LibraryModel::sortByTitle(ShownList<Anime> &titles)
{
    QCollator collator{QLocale()};
    collator.setNumericMode(true);
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    // Indices are sorted instead of the lists, so items and rows are permuted the same way.
    std::vector<qsizetype> order(titles.items.size());
    std::iota(order.begin(), order.end(), 0);
    const QList<Anime> &items = titles.items;
    // stable_sort keeps equal titles in their incoming order; numeric mode puts "Part 2" before
    // "Part 10".
    std::stable_sort(order.begin(), order.end(), [&collator, &items](qsizetype a, qsizetype b) {
        return collator.compare(items[a].title, items[b].title) < 0;
    });
    ShownList<Anime> sorted;
    sorted.items.reserve(titles.items.size());
    sorted.rows.reserve(titles.rows.size());
    for (const qsizetype index : order) {
        sorted.items.append(std::move(titles.items[index]));
        sorted.rows.append(std::move(titles.rows[index]));
    }
    // The elements were moved out of titles, so it is replaced as a whole.
    titles = std::move(sorted);
}

void LibraryModel::refresh()
{
    // The account refresh runs before the load; with no store, load returns at once.
    m_pull.start(this, &LibraryModel::refreshingChanged, [self = QPointer(this), store = m_store]() -> QCoro::Task<void> {
        if (store) {
            QCoro::Task<void> account = store->refreshAccount();
            co_await account;
        }
        if (LibraryModel *me = self.data()) {
            QCoro::Task<void> loading = me->load();
            co_await loading;
        }
    });
}

void LibraryModel::retry()
{
    // This load runs outside m_task, so disappear's cancel is not aimed at it.
    detach([self = QPointer(this)]() -> QCoro::Task<void> {
        if (LibraryModel *me = self.data()) {
            QCoro::Task<void> loading = me->load();
            co_await loading;
        }
    });
}

void LibraryModel::updateGuest()
{
    const bool guest = !m_store || !m_store->session();
    if (guest == m_guest)
        return;
    m_guest = guest;
    emit guestChanged();
}

void LibraryModel::updateShows()
{
    const bool empty = m_content.value() && m_content.value()->items.isEmpty();
    // Loading shows only before any value exists, so a reload over an older list keeps that list
    // on screen.
    const bool loading = !m_content.hasValue() && m_content.loading();
    if (empty == m_showsEmpty && loading == m_showsLoading)
        return;
    m_showsEmpty = empty;
    m_showsLoading = loading;
    emit showsChanged();
}

