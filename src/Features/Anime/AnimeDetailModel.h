#pragma once

// AnimeDetailModel: the state, the loads and the actions of the anime page (AnimeDetailView.qml).
// One model per page; it shows the record it was opened with at once and fills itself from the
// service while the page is on screen.
//
//   AnimeDetailModel { anime: page.anime; appears: page.appears }   // in QML
//   AnimeDetailModel model; model.setStore(&store); model.setAnime(anime);            // in C++ tests
//   model.setAppears(true);       // details, episodes, similar; characters on their tab
//   co_await model.loadEpisodes(); // one load, awaitable (tests and the retries)
//
// While on screen (ScreenModel), the details, episodes and similar loads run once per anime id
// (again when the id changes or the page appears again, the old content staying visible); the
// characters load runs while the characters tab is selected and has no list yet. Leaving the
// screen cancels all of them. Retries run to their end even when the page goes away.
//
// Each reply is read where it is decoded; the character cards and the similar titles' QML list are
// made there too. Everything runs on the GUI thread; derived properties notify only on a real change.

#include "Core/Anime.h"
#include "Core/Async.h"
#include "Core/PlaybackBookmark.h"
#include "Core/Record.h"
#include "Data/Resource.h"
#include "UI/Screens/RowsModel.h"
#include "UI/Screens/ScreenModel.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QUrl>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <optional>

class AppStore;

class AnimeDetailModel : public ScreenModel
{
    Q_OBJECT
    QML_ELEMENT
    // The title shown everywhere on the page (an Anime); replaced by the loaded details.
    Q_PROPERTY(QVariant anime READ animeVariant WRITE setAnimeVariant NOTIFY animeChanged)
    Q_PROPERTY(ResourceBase *details READ details CONSTANT)
    Q_PROPERTY(ResourceBase *episodes READ episodes CONSTANT)
    Q_PROPERTY(ResourceBase *characters READ characters CONSTANT)
    Q_PROPERTY(ResourceBase *similar READ similar CONSTANT)
    // 0 episodes, 1 description, 2 characters.
    Q_PROPERTY(int section READ section WRITE setSection NOTIFY sectionChanged)
    Q_PROPERTY(bool showResume READ showResume WRITE setShowResume NOTIFY showResumeChanged)
    Q_PROPERTY(bool showParty READ showParty WRITE setShowParty NOTIFY showPartyChanged)

    // Drawn from `anime`.
    Q_PROPERTY(QString ratingText READ ratingText NOTIFY ratingTextChanged)
    Q_PROPERTY(QString voiceOver READ voiceOver NOTIFY voiceOverChanged)
    Q_PROPERTY(QUrl shareURL READ shareURL NOTIFY shareURLChanged)
    // [{id, name, slug}] in the record's order.
    Q_PROPERTY(QVariantList genres READ genres NOTIFY genresChanged)
    // [{number, title, thumbnail}]: the episode list with each row's picture.
    Q_PROPERTY(QVariantList episodeRows READ episodeRows NOTIFY episodeRowsChanged)
    // The same rows for the page's list, replaced in place at each load (its scroll stays).
    Q_PROPERTY(RowsModel *episodeList READ episodeList CONSTANT)
    // [{id, name, role, image, voices: [names]}]: one card per character.
    Q_PROPERTY(QVariantList characterCards READ characterCards NOTIFY characterCardsChanged)

    // Drawn from the store.
    Q_PROPERTY(bool favorite READ favorite NOTIFY favoriteChanged)
    Q_PROPERTY(bool favoriteBusy READ favoriteBusy NOTIFY favoriteBusyChanged)
    Q_PROPERTY(bool canWatch READ canWatch NOTIFY canWatchChanged)
    // The title's resume point: its episode (0 without one), watched share and percentage.
    Q_PROPERTY(bool hasBookmark READ hasBookmark NOTIFY bookmarkChanged)
    Q_PROPERTY(qint64 bookmarkEpisode READ bookmarkEpisode NOTIFY bookmarkChanged)
    Q_PROPERTY(double watchedShare READ watchedShare NOTIFY bookmarkChanged)
    Q_PROPERTY(int watchedPercent READ watchedPercent NOTIFY bookmarkChanged)

public:
    enum Section { Episodes = 0, Description = 1, Characters = 2 };
    Q_ENUM(Section)

    explicit AnimeDetailModel(QObject *parent = nullptr);
    ~AnimeDetailModel() override;

    const Anime &anime() const { return m_anime; }
    void setAnime(const Anime &anime);

    Resource<Anime> *details() { return &m_details; }
    Resource<QList<Episode>> *episodes() { return &m_episodes; }
    Resource<ShownList<Record>> *characters() { return &m_characters; }
    Resource<ShownList<Anime>> *similar() { return &m_similar; }

    int section() const { return m_section; }
    void setSection(int section);
    bool showResume() const { return m_showResume; }
    void setShowResume(bool show);
    bool showParty() const { return m_showParty; }
    void setShowParty(bool show);

    QString ratingText() const { return m_ratingText; }
    QString voiceOver() const { return m_voiceOver; }
    QUrl shareURL() const { return m_shareURL; }
    QVariantList genres() const { return m_genres; }
    QVariantList episodeRows() const { return m_episodeRows; }
    RowsModel *episodeList() const { return m_episodeList; }
    QVariantList characterCards() const { return m_characterCards; }
    bool favorite() const { return m_favorite; }
    bool favoriteBusy() const { return m_favoriteBusy; }
    bool canWatch() const { return m_canWatch; }
    const std::optional<PlaybackBookmark> &bookmark() const { return m_bookmark; }
    bool hasBookmark() const { return m_bookmark.has_value(); }
    qint64 bookmarkEpisode() const { return m_bookmark ? m_bookmark->episode : 0; }
    double watchedShare() const { return m_bookmark ? m_bookmark->watchedShare() : 0; }
    int watchedPercent() const;

    // The loads, each into its resource; they never throw.
    QCoro::Task<void> loadDetails(CancellationToken cancellation = {});
    QCoro::Task<void> loadEpisodes(CancellationToken cancellation = {});
    QCoro::Task<void> loadCharacters(CancellationToken cancellation = {});
    QCoro::Task<void> loadSimilar(CancellationToken cancellation = {});

    // The retries of the error cards: tasks of their own.
    Q_INVOKABLE void retryDetails();
    Q_INVOKABLE void retryEpisodes();
    Q_INVOKABLE void retryCharacters();

    // "Смотреть": the resume dialog when the title has a resume point, else the first episode.
    Q_INVOKABLE void watch();
    // An episode row, or a button of the resume dialog.
    Q_INVOKABLE void play(qint64 episode, bool startOver = false);
    // The heart: the store's favorite change, in a task of its own.
    Q_INVOKABLE void toggleFavorite();
    // "Смотреть вместе": the party sheet when signed in, else the sign-in sheet.
    Q_INVOKABLE void watchTogether();

    // The share address: base URL + "anime/" + the slug, or the id without one.
    static QUrl shareURL(const QUrl &baseURL, const Anime &anime);
    // The episode list of an episodes reply, sorted by number.
    static QList<Episode> episodesFrom(const JSONValue &data);
    // The episodes with an empty preview take the preview of their number from a previews reply.
    static QList<Episode> withPreviews(QList<Episode> episodes, const JSONValue &data);
    // A character record as its card.
    static QVariantMap characterCard(const Record &record);

signals:
    void animeChanged();
    void sectionChanged();
    void showResumeChanged();
    void showPartyChanged();
    void ratingTextChanged();
    void voiceOverChanged();
    void shareURLChanged();
    void genresChanged();
    void episodeRowsChanged();
    void characterCardsChanged();
    void favoriteChanged();
    void favoriteBusyChanged();
    void canWatchChanged();
    void bookmarkChanged();

private:
    void storeReplaced(AppStore *previous) override;
    void appear() override;
    void disappear() override;
    QVariant animeVariant() const { return QVariant::fromValue(m_anime); }
    void setAnimeVariant(const QVariant &anime);

    using Load = QCoro::Task<void> (AnimeDetailModel::*)(CancellationToken);
    // One load in a task of its own, not tied to the page.
    void retry(Load load);
    // The loads keyed by the anime id, and the characters tab's load keyed by the section.
    void startTitleTasks();
    void startSectionTask();
    void cancelTasks();

    void updateFromAnime();
    void updateFromStore();
    void updateEpisodeRows();
    void updateCharacterCards();
    void updateCanWatch();

    static QCoro::Task<Anime> fetchDetails(QPointer<AnimeDetailModel> self, CancellationToken cancellation);
    static QCoro::Task<QList<Episode>> fetchEpisodes(QPointer<AnimeDetailModel> self, CancellationToken cancellation);
    static QCoro::Task<ShownList<Record>> fetchCharacters(QPointer<AnimeDetailModel> self,
                                                          CancellationToken cancellation);
    static QCoro::Task<ShownList<Anime>> fetchSimilar(QPointer<AnimeDetailModel> self, CancellationToken cancellation);
    // The characters with their cards; cards equal to `shown` are `shown` itself.
    static ShownList<Record> characterList(QList<Record> characters, const QVariantList &shown);
    // A GET of the anime page's path through the store, no sign-in needed, its data read by
    // `read` where the reply is decoded.
    template<typename T>
    static QCoro::Task<T> get(QPointer<AnimeDetailModel> self, QString path, std::function<T(const JSONValue &)> read,
                              CancellationToken cancellation);

    QList<QMetaObject::Connection> m_storeConnections;
    Anime m_anime;
    Resource<Anime> m_details;
    Resource<QList<Episode>> m_episodes;
    Resource<ShownList<Record>> m_characters;
    Resource<ShownList<Anime>> m_similar;
    int m_section = Episodes;
    bool m_showResume = false;
    bool m_showParty = false;

    QString m_ratingText;
    QString m_voiceOver;
    QUrl m_shareURL;
    QVariantList m_genres;
    QVariantList m_episodeRows;
    RowsModel *m_episodeList = nullptr;
    QVariantList m_characterCards;
    bool m_favorite = false;
    bool m_favoriteBusy = false;
    bool m_canWatch = false;
    std::optional<PlaybackBookmark> m_bookmark;

    // The id the title tasks last started for (0: not started).
    qint64 m_taskID = 0;
    // A details record of another id has been followed on this page.
    bool m_followedOtherID = false;
    KeyedTask m_detailsTask;
    KeyedTask m_episodesTask;
    KeyedTask m_similarTask;
    KeyedTask m_sectionTask;
};
