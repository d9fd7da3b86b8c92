/*
 * Backs a title's detail screen: it holds the shown Anime, loads its details, episodes, similar
 * titles and, for the characters section, its characters into Resource members, and derives what
 * QML binds to from the title and the AppStore. appear() starts three loads keyed by the title id
 * and one keyed by the section; disappear() and the destructor cancel all four. Each fetch reaches
 * the model through a QPointer passed to alive(), and reads the model again after each await.
 * Store signals and the episodes and characters resources feed the update methods, which emit only
 * when a derived value changes.
 */
#include "Features/Anime/AnimeDetailModel.h"

#include "Core/CharacterPage.h"
#include "Core/JSONValue.h"
#include "Core/OffThread.h"
#include "Core/Service/APIConfiguration.h"
#include "Core/Service/APIError.h"
#include "Core/Text.h"
#include "Data/AppStore.h"
#include "Data/PlayerRoute.h"

#include <QHash>
#include <QLocale>

#include <algorithm>
#include <cmath>

namespace {

QString animePath(qint64 id, const QString &tail = QString())
{
    return QStringLiteral("anime/") + QString::number(id) + tail;
}

QString episodeTitle(qint64 number)
{
    return QStringLiteral("Серия ") + QString::number(number);
}

// Rethrows the stored exception to inspect its type. Only a server APIError with status 404
// counts; every other failure gives false.
bool isNotFound(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const APIError &failure) {
        return failure.kind() == APIError::Kind::Server && failure.statusCode() == 404;
    } catch (...) {
        return false;
    }
}

} // namespace

// The episode rows model is keyed by "number". A new episodes value rebuilds the rows and
// canWatch, and a new characters value rebuilds the cards. The first updateFromAnime runs with no
// store yet, so the share URL is empty and the favourite and bookmark state is unset.
AnimeDetailModel::AnimeDetailModel(QObject *parent)
    : ScreenModel(parent), m_episodeList(new RowsModel(QStringLiteral("number"), this))
{
    connect(&m_episodes, &ResourceBase::valueChanged, this, [this] {
        updateEpisodeRows();
        updateCanWatch();
    });
    connect(&m_characters, &ResourceBase::valueChanged, this, &AnimeDetailModel::updateCharacterCards);
    updateFromAnime();
}

AnimeDetailModel::~AnimeDetailModel()
{
    // The runs end at their next await; their guards are already null then.
    cancelTasks();
}

// --- inputs

void AnimeDetailModel::storeReplaced(AppStore *)
{
    // The old store's connections go first, so its signals stop updating this screen.
    // updateFromAnime then recomputes the share URL and the favourite and bookmark state from the
    // new store, or clears them when there is none.
    for (const QMetaObject::Connection &connection : std::as_const(m_storeConnections))
        disconnect(connection);
    m_storeConnections.clear();
    if (m_store) {
        m_storeConnections = {
            connect(m_store, &AppStore::favoriteIDsChanged, this, &AnimeDetailModel::updateFromStore),
            connect(m_store, &AppStore::busyFavoritesChanged, this, &AnimeDetailModel::updateFromStore),
            connect(m_store, &AppStore::bookmarksChanged, this, &AnimeDetailModel::updateFromStore),
        };
    }
    updateFromAnime();
}

void AnimeDetailModel::setAnime(const Anime &anime)
{
    // The equality check stops a repeated record from re-emitting. fetchDetails relies on this
    // when it passes back a record that equals the shown one.
    if (m_anime == anime)
        return;
    m_anime = anime;
    emit animeChanged();
    updateFromAnime();
    // A record with another id starts the title's loads anew for it.
    if (shown() && m_anime.id != m_taskID)
        startTitleTasks();
}

void AnimeDetailModel::setAnimeVariant(const QVariant &anime)
{
    // A QVariant holding an Anime is used directly. Anything Anime::from cannot read is ignored,
    // and the current title stays.
    if (anime.canConvert<Anime>()) {
        setAnime(anime.value<Anime>());
        return;
    }
    // A service object, as plain QML data.
    if (std::optional<Anime> read = Anime::from(JSONValue::fromVariant(anime)))
        setAnime(*read);
}

// Each appearance loads the title anew; leaving the screen cancels every load.
void AnimeDetailModel::appear()
{
    // The title loads start before the section load, so m_taskID already holds the new id when the
    // section task begins.
    startTitleTasks();
    startSectionTask();
}

void AnimeDetailModel::disappear()
{
    cancelTasks();
}

void AnimeDetailModel::setSection(int section)
{
    // Values outside Episodes..Characters, and the current section, are ignored.
    if (section < Episodes || section > Characters || m_section == section)
        return;
    m_section = section;
    emit sectionChanged();
    if (shown())
        startSectionTask();
}

void AnimeDetailModel::setShowResume(bool show)
{
    if (m_showResume == show)
        return;
    m_showResume = show;
    emit showResumeChanged();
}

void AnimeDetailModel::setShowParty(bool show)
{
    if (m_showParty == show)
        return;
    m_showParty = show;
    emit showPartyChanged();
}

// --- when the loads run

void AnimeDetailModel::startTitleTasks()
{
    // With no store or no valid id, nothing starts and m_taskID keeps its previous value.
    if (!m_store || m_anime.id < 1)
        return;
    m_taskID = m_anime.id;
    const QVariant key(m_anime.id);
    const QPointer<AnimeDetailModel> self(this);
    // Turns a member load into a task body. alive(self) is evaluated when the body runs, not when
    // the lambda is built. All three tasks share the key, which is the title id.
    const auto run = [self](Load load) {
        return [self, load](CancellationToken token) -> QCoro::Task<void> {
            QCoro::Task<void> running = (alive(self)->*load)(token);
            co_await running;
        };
    };
    m_detailsTask.start(key, run(&AnimeDetailModel::loadDetails));
    m_episodesTask.start(key, run(&AnimeDetailModel::loadEpisodes));
    m_similarTask.start(key, run(&AnimeDetailModel::loadSimilar));
}

void AnimeDetailModel::startSectionTask()
{
    const QPointer<AnimeDetailModel> self(this);
    // Keyed by the section. The body loads characters only on the Characters section and only if
    // none are held yet, so returning to that section reuses the loaded list. retryCharacters
    // reloads regardless.
    m_sectionTask.start(QVariant(m_section), [self](CancellationToken token) -> QCoro::Task<void> {
        AnimeDetailModel *me = alive(self);
        if (me->m_section != Characters || me->m_characters.hasValue())
            co_return;
        QCoro::Task<void> load = me->loadCharacters(token);
        co_await load;
    });
}

void AnimeDetailModel::cancelTasks()
{
    m_detailsTask.cancel();
    m_episodesTask.cancel();
    m_similarTask.cancel();
    m_sectionTask.cancel();
    // Zero differs from any valid id, so after cancellation setAnime treats every title as new.
    m_taskID = 0;
}

// --- the loads

template<typename T>
QCoro::Task<T> AnimeDetailModel::get(QPointer<AnimeDetailModel> self, QString path,
                                     std::function<T(const JSONValue &)> read, CancellationToken cancellation)
{
    // Every load goes through this GET. The reader runs where the reply is decoded, and the store
    // is reached through its own QPointer.
    const QPointer<AppStore> store = alive(self)->m_store;
    QCoro::Task<T> request =
        alive(store)->requestRead<T>(std::move(read), std::move(path), {}, "GET", std::nullopt, false, cancellation);
    co_return co_await request;
}

QCoro::Task<void> AnimeDetailModel::loadDetails(CancellationToken cancellation)
{
    const QPointer<AnimeDetailModel> self(this);
    QCoro::Task<void> load = m_details.load(
        [self](CancellationToken token) { return fetchDetails(self, token); }, cancellation);
    co_await load;
}

QCoro::Task<Anime> AnimeDetailModel::fetchDetails(QPointer<AnimeDetailModel> self, CancellationToken cancellation)
{
    // The load's number: the fetch runs right after the load took it.
    const qint64 revision = alive(self)->m_details.revision();
    // Captured before the await so the returned record's id can be compared with the id that was
    // asked for.
    const qint64 requestedID = alive(self)->m_anime.id;
    const QString path = animePath(requestedID);
    QCoro::Task<std::optional<Anime>> request = get<std::optional<Anime>>(self, path, &Anime::from, cancellation);
    const std::optional<Anime> anime = co_await request;
    AnimeDetailModel *me = alive(self);
    // A reply that Anime::from cannot read becomes an invalid-response error, so the resource
    // shows an error and keeps its old value.
    if (!anime)
        throw APIError::invalidResponse();
    // A superseded or cancelled load leaves the page's title alone, like any stale result.
    if (me->m_details.revision() != revision || cancellation.isCancelled())
        co_return *anime;
    // A record of another title is followed once: two titles pointing at each other would
    // otherwise reload the page for ever.
    if (anime->id != requestedID) {
        // For example, the page for id 5 returns a record with id 7. setAnime then shows 7, and
        // because 7 differs from m_taskID 5, the loads restart for 7. If 7 then returns 5,
        // m_followedOtherID is already set, so 5 is not followed.
        if (me->m_followedOtherID)
            co_return *anime;
        me->m_followedOtherID = true;
    }
    // A record with the requested id only refreshes the fields and derived state; the equal ids
    // keep the loads from restarting.
    me->setAnime(*anime);
    co_return *anime;
}

QCoro::Task<void> AnimeDetailModel::loadEpisodes(CancellationToken cancellation)
{
    const QPointer<AnimeDetailModel> self(this);
    QCoro::Task<void> load = m_episodes.load(
        [self](CancellationToken token) { return fetchEpisodes(self, token); }, cancellation);
    // Read right after load() was called, this is that load's number, because the load takes its
    // number before its first await.
    const qint64 revision = m_episodes.revision();
    co_await load;

    AnimeDetailModel *me = self.data();
    // The previews complete the newest load's list only.
    if (!me || !me->m_episodes.hasValue() || cancellation.isCancelled() || !me->m_episodes.isCurrent(revision))
        co_return;
    // A copy, because the list the resource holds may be replaced while the previews request runs.
    const QList<Episode> listed = *me->m_episodes.value();
    std::optional<QList<Episode>> completed;
    try {
        const QString path = QStringLiteral("mobile/") + animePath(me->m_anime.id, QStringLiteral("/previews"));
        QCoro::Task<QList<Episode>> request = get<QList<Episode>>(
            self, path, [listed](const JSONValue &previews) { return withPreviews(listed, previews); }, cancellation);
        completed = co_await request;
    } catch (...) {
        // Any failure here, cancellation included, is silent and leaves the episodes resource as
        // it was.
        co_return; // the list stays as the episodes reply had it
    }
    if (AnimeDetailModel *still = self.data())
        still->m_episodes.assign(revision, *std::move(completed));
}

QCoro::Task<QList<Episode>> AnimeDetailModel::fetchEpisodes(QPointer<AnimeDetailModel> self,
                                                            CancellationToken cancellation)
{
    const QString path = animePath(alive(self)->m_anime.id, QStringLiteral("/episodes"));
    QCoro::Task<QList<Episode>> request = get<QList<Episode>>(self, path, &episodesFrom, cancellation);
    co_return co_await request;
}

// Skips entries whose number is zero, negative or missing. A title falls back to "Серия N", and a
// preview is taken from preview_url, then preview, then thumbnail. The stable sort orders episodes
// by number and keeps reply order for equal numbers, so numbers 3, 0, 1 give 1, 3.
QList<Episode> AnimeDetailModel::episodesFrom(const JSONValue &data)
{
    QList<Episode> episodes;
    for (const JSONValue &element : data[QStringLiteral("episodes")].items()) {
        Episode episode;
        episode.number = element[QStringLiteral("number")].integer();
        if (episode.number <= 0)
            continue;
        episode.title = nonempty(element[QStringLiteral("title")].string()).value_or(episodeTitle(episode.number));
        episode.preview = nonempty(element[QStringLiteral("preview_url")].string())
                              .value_or(nonempty(element[QStringLiteral("preview")].string())
                                            .value_or(element[QStringLiteral("thumbnail")].string()));
        episodes.append(episode);
    }
    std::stable_sort(episodes.begin(), episodes.end(),
                     [](const Episode &a, const Episode &b) { return a.number < b.number; });
    return episodes;
}

// Fills only previews that are still empty. An episode with no matching item gets an empty string
// from QHash::value. For duplicate item numbers, the last one wins.
QList<Episode> AnimeDetailModel::withPreviews(QList<Episode> episodes, const JSONValue &data)
{
    QHash<qint64, QString> previews;
    for (const JSONValue &item : data[QStringLiteral("items")].items())
        previews.insert(item[QStringLiteral("number")].integer(), item[QStringLiteral("preview_url")].string());
    for (Episode &episode : episodes) {
        if (episode.preview.isEmpty())
            episode.preview = previews.value(episode.number);
    }
    return episodes;
}

QCoro::Task<void> AnimeDetailModel::loadCharacters(CancellationToken cancellation)
{
    const QPointer<AnimeDetailModel> self(this);
    QCoro::Task<void> load = m_characters.load(
        [self](CancellationToken token) { return fetchCharacters(self, token); }, cancellation);
    co_await load;
}

QCoro::Task<ShownList<Record>> AnimeDetailModel::fetchCharacters(QPointer<AnimeDetailModel> self,
                                                                 CancellationToken cancellation)
{
    const qint64 id = alive(self)->m_anime.id;
    // The cards are made where the list is read; equal ones are the cards shown.
    const QVariantList shown = alive(self)->m_characterCards;
    std::exception_ptr failure;
    try {
        QCoro::Task<ShownList<Record>> request = get<ShownList<Record>>(
            self, animePath(id, QStringLiteral("/characters")),
            [shown](const JSONValue &data) {
                return characterList(Record::list(data[QStringLiteral("characters")], QStringLiteral("id")), shown);
            },
            cancellation);
        // The failure is stored and handled after the try block because co_await is not allowed
        // inside a catch handler, and the fallback below needs to await.
        co_return co_await request;
    } catch (...) {
        failure = std::current_exception();
    }
    // Only a 404 falls back to the page; every other failure, cancellation included, reaches the
    // resource.
    if (!isNotFound(failure))
        std::rethrow_exception(failure);
    // The JSON interface has no list for this title: the site's page has the cards.
    const QPointer<AppStore> store = alive(self)->m_store;
    const qint64 pageID = alive(self)->m_anime.id;
    QCoro::Task<QString> page = alive(store)->api().publicAnimePage(pageID, cancellation);
    const QString html = co_await page;
    // Checks the model again after the page await, before parsing.
    alive(self);
    QCoro::Task<ShownList<Record>> reading = offThread<ShownList<Record>>(
        [html, shown] { return characterList(CharacterPage::characters(html), shown); }, cancellation);
    co_return co_await reading;
}

ShownList<Record> AnimeDetailModel::characterList(QList<Record> characters, const QVariantList &shown)
{
    ShownList<Record> list = shownList(std::move(characters), &AnimeDetailModel::characterCard);
    // When the new rows equal the shown ones, the shown list itself is stored, so
    // updateCharacterCards compares a list with itself.
    if (list.rows == shown)
        list.rows = shown;
    return list;
}

QVariantMap AnimeDetailModel::characterCard(const Record &record)
{
    QStringList voices;
    // Each voice record contributes its name. The card prefers name_ru and falls back to name.
    for (const Record &voice : Record::list(record[QStringLiteral("voices")], QStringLiteral("id")))
        voices.append(voice[QStringLiteral("name")].string());
    const QString name =
        nonempty(record[QStringLiteral("name_ru")].string()).value_or(record[QStringLiteral("name")].string());
    return {{QStringLiteral("id"), record.id},
            {QStringLiteral("name"), name},
            {QStringLiteral("role"), record[QStringLiteral("role")].string()},
            {QStringLiteral("image"), record[QStringLiteral("image")].string()},
            {QStringLiteral("voices"), voices}};
}

QCoro::Task<void> AnimeDetailModel::loadSimilar(CancellationToken cancellation)
{
    const QPointer<AnimeDetailModel> self(this);
    QCoro::Task<void> load = m_similar.load(
        [self](CancellationToken token) { return fetchSimilar(self, token); }, cancellation);
    co_await load;
}

QCoro::Task<ShownList<Anime>> AnimeDetailModel::fetchSimilar(QPointer<AnimeDetailModel> self,
                                                             CancellationToken cancellation)
{
    const QString path = animePath(alive(self)->m_anime.id, QStringLiteral("/similar"));
    QCoro::Task<ShownList<Anime>> request = get<ShownList<Anime>>(
        self, path,
        [](const JSONValue &data) {
            QList<Anime> titles;
            for (const JSONValue &element : data[QStringLiteral("items")].items()) {
                // Entries that Anime::from cannot read are dropped rather than failing the whole
                // list.
                if (std::optional<Anime> anime = Anime::from(element))
                    titles.append(*anime);
            }
            // Each row is the Anime gadget itself, through the fallback qmlValue.
            return shownList(std::move(titles));
        },
        cancellation);
    co_return co_await request;
}

// --- retries and actions

void AnimeDetailModel::retry(Load load)
{
    // Runs detached, with a token that belongs to none of the screen's tasks, so cancelTasks does
    // not stop a retry. The Resource still publishes only its newest load.
    detach([self = QPointer(this), load]() -> QCoro::Task<void> {
        CancellationToken never;
        QCoro::Task<void> running = (alive(self)->*load)(never);
        co_await running;
    });
}

void AnimeDetailModel::retryDetails()
{
    retry(&AnimeDetailModel::loadDetails);
}

void AnimeDetailModel::retryEpisodes()
{
    retry(&AnimeDetailModel::loadEpisodes);
}

void AnimeDetailModel::retryCharacters()
{
    retry(&AnimeDetailModel::loadCharacters);
}

void AnimeDetailModel::watch()
{
    // canWatch implies at least one episode, which makes first() below valid. When a bookmark
    // exists, QML is asked to offer resume instead of playing.
    if (!m_canWatch || !m_store)
        return;
    if (m_bookmark) {
        setShowResume(true);
        return;
    }
    // Episodes are sorted by number, so this plays the lowest numbered one from its resume point.
    play(m_episodes.value()->first().number, false);
}

void AnimeDetailModel::play(qint64 episode, bool startOver)
{
    // Episode numbers below 1 are ignored. Each PlayerRoute gets a fresh id, so repeated requests
    // all reach the root view.
    if (m_store && episode > 0)
        m_store->setPlayerRoute(PlayerRoute(m_anime, episode, startOver));
}

void AnimeDetailModel::toggleFavorite()
{
    if (!m_store)
        return;
    // Captures the store and a copy of the title, so the toggle does not depend on the screen
    // after this call.
    detach([store = m_store, anime = m_anime]() -> QCoro::Task<void> {
        QCoro::Task<void> change = alive(store)->toggleFavorite(anime);
        co_await change;
    });
}

void AnimeDetailModel::watchTogether()
{
    if (!m_store)
        return;
    // Without a session, the user is asked to sign in instead of seeing the party sheet.
    if (m_store->session())
        setShowParty(true);
    else
        m_store->setShowAuthentication(true);
}

// --- derived state

int AnimeDetailModel::watchedPercent() const
{
    return wholePercent(watchedShare());
}

QUrl AnimeDetailModel::shareURL(const QUrl &baseURL, const Anime &anime)
{
    // The slug is used when present, otherwise the numeric id. For example, an empty slug with id
    // 42 gives the base URL plus "anime/42".
    const QString key = nonempty(anime.slug).value_or(QString::number(anime.id));
    return appendingPath(baseURL, QStringLiteral("anime/") + key);
}

void AnimeDetailModel::updateFromAnime()
{
    // One decimal in the current locale; a rating of 7.86 shows as "7.9" in English.
    const QString rating = QLocale().toString(m_anime.rating, 'f', 1);
    if (rating != m_ratingText) {
        m_ratingText = rating;
        emit ratingTextChanged();
    }
    const QString voice = m_anime.subtitles ? QStringLiteral("Субтитры") : QStringLiteral("Озвучка Mivora");
    if (voice != m_voiceOver) {
        m_voiceOver = voice;
        emit voiceOverChanged();
    }
    // With no store, the URL is empty.
    const QUrl share = m_store ? shareURL(m_store->api().configuration().baseURL, m_anime) : QUrl();
    if (share != m_shareURL) {
        m_shareURL = share;
        emit shareURLChanged();
    }
    QVariantList genres;
    for (const Genre &genre : m_anime.genres)
        genres.append(QVariantMap{{QStringLiteral("id"), genre.id},
                                  {QStringLiteral("name"), genre.name},
                                  {QStringLiteral("slug"), genre.slug}});
    if (genres != m_genres) {
        m_genres = genres;
        emit genresChanged();
    }
    updateEpisodeRows(); // the banner stands in for missing previews
    updateFromStore();
}

void AnimeDetailModel::updateFromStore()
{
    const bool favorite = m_store && m_store->favoriteIDs().contains(m_anime.id);
    if (favorite != m_favorite) {
        m_favorite = favorite;
        emit favoriteChanged();
    }
    const bool busy = m_store && m_store->busyFavorites().contains(m_anime.id);
    if (busy != m_favoriteBusy) {
        m_favoriteBusy = busy;
        emit favoriteBusyChanged();
    }
    // Takes the first bookmark whose title has this id, or none if no bookmark matches.
    std::optional<PlaybackBookmark> bookmark;
    if (m_store) {
        const QList<PlaybackBookmark> &bookmarks = m_store->bookmarks();
        const auto found = std::find_if(bookmarks.begin(), bookmarks.end(),
                                        [this](const PlaybackBookmark &b) { return b.anime.id == m_anime.id; });
        if (found != bookmarks.end())
            bookmark = *found;
    }
    if (bookmark != m_bookmark) {
        m_bookmark = bookmark;
        emit bookmarkChanged();
    }
}

void AnimeDetailModel::updateEpisodeRows()
{
    QVariantList rows;
    if (m_episodes.value()) {
        for (const Episode &episode : *m_episodes.value()) {
            // An episode with an empty preview shows the title's banner instead.
            const QString thumbnail = nonempty(episode.preview) ? episode.preview : m_anime.banner;
            rows.append(QVariantMap{{QStringLiteral("number"), episode.number},
                                    {QStringLiteral("title"), episode.title},
                                    {QStringLiteral("thumbnail"), thumbnail}});
        }
    }
    // The rows model is replaced only when the rows differ, so unchanged rows leave the list view
    // alone.
    if (rows != m_episodeRows) {
        m_episodeRows = rows;
        m_episodeList->replace(m_episodeRows);
        emit episodeRowsChanged();
    }
}

void AnimeDetailModel::updateCharacterCards()
{
    // With no characters value, the cards become empty.
    const QVariantList cards = m_characters.value() ? m_characters.value()->rows : QVariantList();
    // Equal cards were found where they were read: they are the shown list itself, and compare
    // at once.
    if (cards == m_characterCards)
        return;
    m_characterCards = cards;
    emit characterCardsChanged();
}

void AnimeDetailModel::updateCanWatch()
{
    // Watching needs a loaded list that holds at least one episode.
    const bool can = m_episodes.value() && !m_episodes.value()->isEmpty();
    if (can != m_canWatch) {
        m_canWatch = can;
        emit canWatchChanged();
    }
}
