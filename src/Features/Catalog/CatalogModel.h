#pragma once

// CatalogModel: the state and the loading of the catalog screen (CatalogView.qml) and of its
// filter sheet (CatalogFilters.qml), which writes straight into it.
//
//   CatalogModel { id: catalog; sort: "rating"; appears: page.appears }   // QML
//   CatalogModel model(QStringLiteral("rating"), QString()); model.setStore(&store);        // tests
//   model.setClock(manualClock);
//   model.setAppears(true);       // the screen shows: genre list now, first page 0.3 s later
//   model.setSearch("лис");       // every filter change restarts the 0.3 s wait
//   model.loadMore();             // the "Загрузить ещё" button and its appearance
//
// The list comes page by page ("anime", 24 per page) until the service's "total_pages". A
// reset (the reload after the wait, pull to refresh, retry of an empty list) starts a new
// generation; replies of an older generation, or for filters that changed meanwhile, are
// dropped. Coming back to the screen with titles of the same filters shown loads the pages
// shown again and replaces them in place: the titles, the pages and the scroll position stay. Cancellations are never shown; other failures end up in `error`. Every property
// notifies only on a real change. Everything runs on the GUI thread.

#include "UI/Screens/PullRefresh.h"
#include "Core/Anime.h"
#include "Core/Async.h"
#include "UI/Screens/ScreenModel.h"

#include <QAbstractListModel>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QUuid>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

#include <chrono>
#include <exception>
#include <optional>

class AppStore;

// The titles shown, in order, at most one per id. Roles: "anime" (the Anime) and "animeID".
class CatalogItems : public QAbstractListModel
{
    Q_OBJECT
    QML_ANONYMOUS
    Q_PROPERTY(int count READ count NOTIFY countChanged)

public:
    enum Role { AnimeRole = Qt::UserRole + 1, AnimeIDRole };

    using QAbstractListModel::QAbstractListModel;

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    int count() const { return int(m_items.size()); }
    const QList<Anime> &list() const { return m_items; }
    // The ids shown, kept with the list (a page only looks its titles up).
    const QSet<qint64> &ids() const { return m_ids; }

    // The titles go off the GUI thread to be freed: a page may hold many thousands.
    ~CatalogItems() override;
    void clear();
    void append(QList<Anime> titles);
    // The list becomes `titles`, replaced in place: titles that stay keep their rows (updated
    // where they stand), only those that came or went are inserted or removed.
    void replace(QList<Anime> titles);

signals:
    void countChanged();

private:
    QList<Anime> m_items;
    QSet<qint64> m_ids;
};

class CatalogModel : public ScreenModel
{
    Q_OBJECT
    QML_ELEMENT
    // The search text and the filters, sent as "search", "sort", "status", "type", "year", "genre".
    Q_PROPERTY(QString search READ search WRITE setSearch NOTIFY searchChanged)
    Q_PROPERTY(QString sort READ sort WRITE setSort NOTIFY sortChanged)
    Q_PROPERTY(QString status READ status WRITE setStatus NOTIFY statusChanged)
    Q_PROPERTY(QString kind READ kind WRITE setKind NOTIFY kindChanged)
    Q_PROPERTY(QString year READ year WRITE setYear NOTIFY yearChanged)
    Q_PROPERTY(QString genre READ genre WRITE setGenre NOTIFY genreChanged)
    // The six texts above joined with "|": the identity of the current filter set.
    Q_PROPERTY(QString requestID READ requestID NOTIFY requestIDChanged)

    // Genre gadgets of the last successful genre load.
    Q_PROPERTY(QVariantList genres READ genreList NOTIFY genresChanged)
    Q_PROPERTY(bool showFilters READ showFilters WRITE setShowFilters NOTIFY showFiltersChanged)

    Q_PROPERTY(CatalogItems *items READ items CONSTANT)
    Q_PROPERTY(int page READ page NOTIFY pageChanged)
    Q_PROPERTY(int totalPages READ totalPages NOTIFY totalPagesChanged)
    Q_PROPERTY(bool loading READ loading NOTIFY loadingChanged)
    // The failure text to show, or null.
    Q_PROPERTY(QVariant error READ errorVariant NOTIFY errorChanged)
    // A pull to refresh is running.
    Q_PROPERTY(bool refreshing READ refreshing NOTIFY refreshingChanged)

    // A reset series has answered (or failed) and nothing loads: what the screen shows is the
    // list of its current filters.
    Q_PROPERTY(bool settled READ settled NOTIFY settledChanged)

    // What the screen shows below the grid.
    Q_PROPERTY(bool canLoadMore READ canLoadMore NOTIFY canLoadMoreChanged)
    // The "Загрузить ещё" button is in view, as the screen measures it after each change of the
    // layout. Its coming into view loads the next page by itself, unless the last page added no
    // titles; a load hides the button, so this turns false while one runs.
    Q_PROPERTY(bool moreOnScreen READ moreOnScreen WRITE setMoreOnScreen NOTIFY moreOnScreenChanged)
    Q_PROPERTY(bool showsEmpty READ showsEmpty NOTIFY showsEmptyChanged)
    Q_PROPERTY(QString emptyTitle READ emptyTitle NOTIFY searchChanged)
    Q_PROPERTY(QString emptyMessage READ emptyMessage CONSTANT)

    // The sheet's choices: lists of {label, value}; genres also carry their id.
    Q_PROPERTY(QVariantList sortOptions READ sortOptions CONSTANT)
    Q_PROPERTY(QVariantList statusOptions READ statusOptions CONSTANT)
    Q_PROPERTY(QVariantList kindOptions READ kindOptions CONSTANT)
    Q_PROPERTY(QVariantList genreOptions READ genreOptions NOTIFY genresChanged)

public:
    static constexpr std::chrono::milliseconds kReloadDelay{300};
    static constexpr int kPageSize = 24;

    explicit CatalogModel(QObject *parent = nullptr);
    CatalogModel(const QString &initialSort, const QString &initialGenre, QObject *parent = nullptr);
    ~CatalogModel() override;

    QString search() const { return m_search; }
    void setSearch(const QString &search);
    QString sort() const { return m_sort; }
    void setSort(const QString &sort);
    QString status() const { return m_status; }
    void setStatus(const QString &status);
    QString kind() const { return m_kind; }
    void setKind(const QString &kind);
    QString year() const { return m_year; }
    void setYear(const QString &year);
    QString genre() const { return m_genre; }
    void setGenre(const QString &genre);
    QString requestID() const;

    const QList<Genre> &genres() const { return m_genres; }
    bool showFilters() const { return m_showFilters; }
    void setShowFilters(bool show);

    CatalogItems *items() const { return m_items; }
    int page() const { return m_page; }
    int totalPages() const { return m_totalPages; }
    bool loading() const { return m_loading; }
    const std::optional<QString> &error() const { return m_error; }
    bool refreshing() const { return m_pull.active(); }
    QUuid generation() const { return m_generation; }

    bool settled() const { return m_settled; }
    bool canLoadMore() const;
    bool moreOnScreen() const { return m_moreOnScreen; }
    void setMoreOnScreen(bool onScreen);
    bool showsEmpty() const;
    QString emptyTitle() const;
    QString emptyMessage() const;

    static QVariantList sortOptions();
    static QVariantList statusOptions();
    static QVariantList kindOptions();
    QVariantList genreOptions() const;

    // The query of one list page, empty values included (the client leaves those out).
    QMap<QString, QString> pageQuery(int page) const;

    // What the screen takes from one list page's data, read where the reply is decoded (a
    // large one on a worker): the elements of "items" that read as an Anime, in order, leaving
    // out the ids of `shown` and repeats within the page; and "pagination" "total_pages" by the
    // integer reading. Pure, so it runs on any thread.
    struct Page
    {
        QList<Anime> titles;
        qint64 totalPages = 0;
    };
    static Page readPage(const JSONValue &data, const QSet<qint64> &shown = {});

    // One list load: a reset starts a new series at page 1, otherwise the page after `page`
    // (nothing while a load runs). Never throws.
    QCoro::Task<void> load(bool reset, CancellationToken cancellation = {});
    // The "Загрузить ещё" button and its appearance: the next page, in a task of its own.
    Q_INVOKABLE void loadMore();
    // The error card's button: the next page when titles are shown, else from the start.
    Q_INVOKABLE void retry();
    // Pull to refresh: from the start; `refreshing` until that load ends.
    Q_INVOKABLE void refresh();
    // "Сбросить фильтры": sort by rating, every filter to all; the search text stays.
    Q_INVOKABLE void resetFilters();

signals:
    void searchChanged();
    void sortChanged();
    void statusChanged();
    void kindChanged();
    void yearChanged();
    void genreChanged();
    void requestIDChanged();
    void genresChanged();
    void showFiltersChanged();
    void pageChanged();
    void totalPagesChanged();
    void loadingChanged();
    void errorChanged();
    void refreshingChanged();
    void canLoadMoreChanged();
    void moreOnScreenChanged();
    void showsEmptyChanged();
    void settledChanged();

private:
    // The reload and the genre list run only while the screen shows.
    void appear() override;
    void disappear() override;
    QVariantList genreList() const;
    QVariant errorVariant() const;

    // After each change of a filter text: the new identity, and the reload restarts.
    void filterChanged();
    void startReload();
    void startGenres();

    void setPage(int page);
    void setTotalPages(int totalPages);
    void setLoading(bool loading);
    void setError(const std::optional<QString> &error);
    void setGenres(const QList<Genre> &genres);
    void updateDerived();
    // The next page because the button came into view; from the event loop, never inside the
    // screen's bindings.
    void loadMoreByItself();

    // A list load begins; it ends with the pages the service reported (`page` already set), or
    // with a failure, which only the current generation shows (never a cancellation).
    void startLoading();
    void finishLoading(qint64 reportedPages);
    static void loadFailed(const QPointer<CatalogModel> &self, const QUuid &generation, std::exception_ptr failure);

    static QCoro::Task<void> run(QPointer<CatalogModel> self, bool reset, CancellationToken cancellation);
    static QCoro::Task<void> reload(QPointer<CatalogModel> self, CancellationToken cancellation);
    // The pages shown, loaded again one after another and put in place of the titles at once.
    static QCoro::Task<void> reloadInPlace(QPointer<CatalogModel> self, CancellationToken cancellation);
    static QCoro::Task<void> fetchGenres(QPointer<CatalogModel> self, CancellationToken cancellation);

    QString m_search;
    QString m_sort;
    QString m_status;
    QString m_kind;
    QString m_year;
    QString m_genre;
    QList<Genre> m_genres;
    bool m_showFilters = false;
    CatalogItems *m_items = nullptr;
    int m_page = 0;
    int m_totalPages = 1;
    bool m_loading = false;
    std::optional<QString> m_error;
    QUuid m_generation = QUuid::createUuid();
    bool m_canLoadMore = false;
    bool m_moreOnScreen = false;
    // False after a page that added no titles, until the next reset: a service that sends empty
    // pages gets no request the user did not ask for.
    bool m_loadsByItself = true;
    bool m_showsEmpty = false;
    bool m_resetOnce = false;
    // The filters of the titles shown (the last page taken in).
    QString m_shownRequestID;
    bool m_settled = false;
    PullRefresh m_pull;
    KeyedTask m_reload;
    KeyedTask m_genreTask;
};
