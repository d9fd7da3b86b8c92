#pragma once

// DownloadsModel: the downloads screen (DownloadsView.qml) over the download store: its rows
// (`rows`, a list model) and the screen's two states: the entry shown in the offline player
// (`selected`) and the one waiting for the delete confirmation (`deleting`).
//
//   DownloadsModel { id: downloads; appears: page.appears }   // QML: the environment's download store
//   ListView { model: downloads.rows }
//   DownloadsModel model; model.setDownloads(&store); model.setAppears(true);                  // tests
//   model.open("42-3");          // a row's tap: the player opens only if the file is there now
//   model.askToDelete("42-3");   // swipe, context menu or Delete key
//   model.confirmDelete();       // the dialog's "Удалить": cancels and removes the entry
//
// Rows follow the store's order (newest first) and change with it: progress, finish, failure
// and removal; each appearance of the screen looks at the files again (one may have gone while
// the list stayed the same). A row's state is one of "error" (its text in red), "progress" (no usable file:
// bar and "Загружено N%") and "available" ("Доступно без интернета"). Everything runs on the
// GUI thread; properties notify only on a real change.

#include "Playback/DownloadStore.h"
#include "Playback/OfflineEpisode.h"
#include "UI/Screens/ScreenModel.h"

#include <QAbstractListModel>
#include <QList>
#include <QPointer>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

#include <optional>

// The rows for the view, in the store's order. Roles: entryID, anime, poster, title, episodeLine,
// status ("error", "progress" or "available"), errorText, fraction, progressText.
class DownloadRows : public QAbstractListModel
{
    Q_OBJECT
    QML_ANONYMOUS
    Q_PROPERTY(int count READ count NOTIFY countChanged)

public:
    enum Role {
        EntryIDRole = Qt::UserRole + 1,
        AnimeRole,
        PosterRole,
        TitleRole,
        EpisodeLineRole,
        StateRole,
        ErrorRole,
        FractionRole,
        ProgressTextRole,
    };

    explicit DownloadRows(QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;
    int count() const { return int(m_rows.size()); }

    // The rows of `items` (the store's list); `recheckFiles` looks at every file again.
    void update(const QList<OfflineEpisode> &items, bool recheckFiles);

signals:
    void countChanged();

private:
    struct Row
    {
        OfflineEpisode entry;
        bool available = false; // its file resolves
        friend bool operator==(const Row &, const Row &) = default;
    };

    QList<Row> m_rows;
};

// The screen works with the download store, not the app's store: it appears once one is set.
class DownloadsModel : public ScreenModel
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(DownloadRows *rows READ rows CONSTANT)
    // The entry in the offline player (an OfflineEpisode), or null.
    Q_PROPERTY(QVariant selected READ selectedVariant NOTIFY selectedChanged)
    // The entry waiting for the delete confirmation, or null.
    Q_PROPERTY(QVariant deleting READ deletingVariant NOTIFY deletingChanged)

public:
    explicit DownloadsModel(QObject *parent = nullptr);
    ~DownloadsModel() override;

    DownloadStore *downloads() const { return m_downloads; }
    // A download store of its own from now on; by default the environment's.
    void setDownloads(DownloadStore *downloads);

    DownloadRows *rows() const { return m_rows; }

    const std::optional<OfflineEpisode> &selected() const { return m_selected; }
    const std::optional<OfflineEpisode> &deleting() const { return m_deleting; }

    // "Загружено " and the fraction as a whole percentage, cut down (0.999 shows 99).
    static QString progressText(double fraction);

    // A row's tap: the entry goes to the offline player when its file resolves now.
    Q_INVOKABLE void open(const QString &id);
    // The player closed: the next tap builds a new one.
    Q_INVOKABLE void closePlayer();
    // Swipe, context menu, Delete key: asks for the confirmation; removes nothing.
    Q_INVOKABLE void askToDelete(const QString &id);
    // The confirmation's "Удалить": the entry's download is cancelled and the entry removed.
    Q_INVOKABLE void confirmDelete();
    // The confirmation dismissed any other way.
    Q_INVOKABLE void cancelDelete();
    // Reads the files again (a file may have gone while nothing in the list changed).
    Q_INVOKABLE void refresh();

signals:
    void downloadsChanged();
    void selectedChanged();
    void deletingChanged();

protected:
    bool hasServices() const override { return m_downloads; }
    void appear() override;
    void environmentFound(AppEnvironment &environment) override;

private:
    QVariant selectedVariant() const;
    QVariant deletingVariant() const;
    std::optional<OfflineEpisode> entry(const QString &id) const;
    void setSelected(const std::optional<OfflineEpisode> &entry);
    void setDeleting(const std::optional<OfflineEpisode> &entry);
    void showDownloads(DownloadStore *downloads);
    void sync();
    // The rows from the store's list; `recheckFiles` looks at every file again.
    void update(bool recheckFiles);

    QPointer<DownloadStore> m_downloads;
    bool m_downloadsFromEnvironment = true;
    DownloadRows *m_rows = nullptr;
    std::optional<OfflineEpisode> m_selected;
    std::optional<OfflineEpisode> m_deleting;
};
