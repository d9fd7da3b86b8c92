#pragma once

// LibraryModel: the favorites of the library tab (LibraryView.qml): every title of
// AppStore::favoriteIDs, fetched by id and sorted by title.
//
//   LibraryModel { appears: page.appears }  // QML
//   LibraryModel model; model.setStore(&store);                // tests
//   model.setAppears(true);         // a full load, again whenever the favorites change
//   co_await model.load();          // one load, awaitable (tests, pull to refresh, retry)
//   model.refresh();                // the account first, then the favorites
//
// The ids go ascending in groups of four requests sent together; a group waits for its slowest
// request before the next starts, and the account's token is compared after each group (a
// changed token fails the load with APIError::changedAccount). A title the service does not know
// (404) or cannot describe is left out; any other failure fails the whole load, which keeps the
// older list. The requests go straight through the service client: they never demand an
// account and never sign out. Each appearance and each change of the favorites starts a full
// load; going away cancels it. Each title and its card are read where its reply is decoded; the
// cards go in the order of the titles. Everything runs on the GUI thread.

#include "UI/Screens/PullRefresh.h"
#include "Core/Service/APIClient.h"
#include "Core/Anime.h"
#include "Core/Async.h"
#include "Data/Resource.h"
#include "UI/Screens/RowsModel.h"
#include "UI/Screens/ScreenModel.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QtQml/qqmlregistration.h>

#include <optional>

class AppStore;

class LibraryModel : public ScreenModel
{
    Q_OBJECT
    QML_ELEMENT
    // The favorites: a list of Anime sorted by title (QML reads the value as that list).
    Q_PROPERTY(ResourceBase *content READ content CONSTANT)
    // The same titles for the grid, replaced in place at each load (its scroll stays).
    Q_PROPERTY(RowsModel *titles READ titles CONSTANT)
    // No one is signed in: the guest note shows.
    Q_PROPERTY(bool guest READ guest NOTIFY guestChanged)
    // A loaded list that is empty: the empty-state view shows.
    Q_PROPERTY(bool showsEmpty READ showsEmpty NOTIFY showsChanged)
    // Nothing loaded yet and a load runs: the loading view shows.
    Q_PROPERTY(bool showsLoading READ showsLoading NOTIFY showsChanged)
    // A pull to refresh is running (the account refresh and the load after it).
    Q_PROPERTY(bool refreshing READ refreshing NOTIFY refreshingChanged)

public:
    static constexpr int kGroupSize = 4;

    explicit LibraryModel(QObject *parent = nullptr);
    ~LibraryModel() override;

    Resource<ShownList<Anime>> *content() { return &m_content; }
    RowsModel *titles() const { return m_titles; }
    bool guest() const { return m_guest; }
    bool showsEmpty() const { return m_showsEmpty; }
    bool showsLoading() const { return m_showsLoading; }
    bool refreshing() const { return m_pull.active(); }

    // One full load into `content`; never throws.
    QCoro::Task<void> load(CancellationToken cancellation = {});
    // Pull to refresh: the account, then a load; `refreshing` until both are over.
    Q_INVOKABLE void refresh();
    // The error card's "Повторить": a load in a task of its own.
    Q_INVOKABLE void retry();

    // Stable, by title: case-insensitive, in the locale's order, digit runs by their value. Each
    // card goes with its title.
    static void sortByTitle(ShownList<Anime> &titles);

signals:
    void guestChanged();
    void showsChanged();
    void refreshingChanged();

private:
    void storeReplaced(AppStore *previous) override;
    // The keyed load runs while the screen shows.
    void appear() override;
    void disappear() override;
    void startKeyed();
    void updateGuest();
    void updateShows();

    static QCoro::Task<ShownList<Anime>> fetch(QPointer<AppStore> store, QList<qint64> ids,
                                               CancellationToken cancellation);
    // One request of a group: the title with its card, or nothing for an unknown one; other
    // failures throw.
    static QCoro::Task<std::optional<ShownList<Anime>>> fetchTitle(APIClient client, qint64 id,
                                                                   std::optional<QString> token,
                                                                   CancellationToken cancellation);

    Resource<ShownList<Anime>> m_content;
    RowsModel *m_titles = nullptr;
    bool m_guest = true;
    bool m_showsEmpty = false;
    bool m_showsLoading = false;
    PullRefresh m_pull;
    KeyedTask m_task;
};
