/*
 * Presents a DownloadStore's offline episodes as a QML list model and tracks the episode being
 * played and the one awaiting delete confirmation. DownloadsModel follows the environment's store
 * until setDownloads picks one, and re-syncs DownloadRows whenever that store's items change.
 * Store changes reuse earlier file checks. refresh checks every file again; it runs on appearing,
 * on a tap that finds no file and after the player closes. DownloadRows updates changed rows in
 * place when the ids and their order are unchanged, and resets otherwise.
 */
#include "Features/Downloads/DownloadsModel.h"

#include "Core/Observable.h"
#include "Core/PlaybackBookmark.h"
#include "Data/AppStore.h"
#include "Playback/DownloadStore.h"

#include <algorithm>

DownloadRows::DownloadRows(QObject *parent) : QAbstractListModel(parent) {}

DownloadsModel::DownloadsModel(QObject *parent) : ScreenModel(parent), m_rows(new DownloadRows(this)) {}

DownloadsModel::~DownloadsModel() = default;

void DownloadsModel::environmentFound(AppEnvironment &environment)
{
    // The environment's store is followed only until setDownloads is called, which clears the flag
    // for good.
    connect(&environment, &AppEnvironment::downloadsChanged, this, [this] {
        if (m_downloadsFromEnvironment)
            showDownloads(appEnvironment()->downloads());
    });
    if (m_downloadsFromEnvironment)
        showDownloads(environment.downloads());
}

void DownloadsModel::setDownloads(DownloadStore *downloads)
{
    m_downloadsFromEnvironment = false;
    showDownloads(downloads);
}

void DownloadsModel::showDownloads(DownloadStore *downloads)
{
    // Showing the same store again does nothing, so the environment signal can fire repeatedly
    // without extra syncs.
    if (m_downloads == downloads)
        return;
    // Drops every connection from the old store to this model before following the new one.
    if (m_downloads)
        disconnect(m_downloads, nullptr, this, nullptr);
    m_downloads = downloads;
    if (downloads)
        connect(downloads, &DownloadStore::itemsChanged, this, &DownloadsModel::sync);
    emit downloadsChanged();
    sync();
    servicesChanged();
}

// Each appearance looks at the files again.
void DownloadsModel::appear()
{
    refresh();
}

int DownloadRows::rowCount(const QModelIndex &parent) const
{
    // A flat list: only the invisible root has rows.
    return parent.isValid() ? 0 : int(m_rows.size());
}

QHash<int, QByteArray> DownloadRows::roleNames() const
{
    return {
        {EntryIDRole, "entryID"},   {AnimeRole, "anime"},       {PosterRole, "poster"},
        {TitleRole, "title"},       {EpisodeLineRole, "episodeLine"}, {StateRole, "status"},
        {ErrorRole, "errorText"},   {FractionRole, "fraction"}, {ProgressTextRole, "progressText"},
    };
}

namespace {

// The store never writes a share outside 0...1; a stored one that is shows as its nearest end.
double shownFraction(double fraction)
{
    // A negative or NaN share shows as 0 and one above 1 as 1; -0.2 gives 0, 1.3 gives 1.
    return fraction > 0 ? std::min(fraction, 1.0) : 0;
}

} // namespace

QString DownloadsModel::progressText(double fraction)
{
    return QStringLiteral("Загружено %1%").arg(wholePercent(shownFraction(fraction)));
}

QVariant DownloadRows::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_rows.size())
        return {};
    const Row &row = m_rows[index.row()];
    const OfflineEpisode &entry = row.entry;
    switch (role) {
    case EntryIDRole:
        return entry.id;
    case AnimeRole:
        return QVariant::fromValue(entry.anime);
    case PosterRole:
        return entry.anime.poster;
    case TitleRole:
        return entry.anime.title;
    case EpisodeLineRole:
        return QStringLiteral("Серия %1").arg(entry.episode);
    case StateRole:
        // An error wins over the file state, so a failed entry shows "error" even when its file is
        // available.
        if (entry.error)
            return QStringLiteral("error");
        return row.available ? QStringLiteral("available") : QStringLiteral("progress");
    case ErrorRole:
        return entry.errorText();
    case FractionRole:
        return shownFraction(entry.fraction);
    case ProgressTextRole:
        return DownloadsModel::progressText(entry.fraction);
    default:
        return {};
    }
}

void DownloadsModel::sync()
{
    update(false);
}

void DownloadRows::update(const QList<OfflineEpisode> &items, bool recheckFiles)
{
    // Progress reports change the list often: an unchanged entry keeps what its file check found,
    // except one shown as available, whose file may have gone since (a cheap look at one file).
    QHash<QString, const Row *> known;
    // When rechecking, the lookup stays empty, so every entry's file is looked at again.
    if (!recheckFiles) {
        known.reserve(m_rows.size());
        for (const Row &row : std::as_const(m_rows))
            known.insert(row.entry.id, &row);
    }
    QList<Row> rows;
    rows.reserve(items.size());
    for (const OfflineEpisode &entry : items) {
        const Row *old = known.value(entry.id);
        // An entry whose fields match the old row and that was not available keeps that state
        // without a file check; a changed entry, or one shown as available, is checked.
        const bool stillWithoutFile = old && old->entry == entry && !old->available;
        rows.append(Row{entry, !stillWithoutFile && entry.fileURL().has_value()});
    }
    // In place only when the new list has the same ids in the same order; an added, removed or
    // reordered entry resets the model.
    const bool sameEntries = std::equal(rows.begin(), rows.end(), m_rows.begin(), m_rows.end(),
                                        [](const Row &a, const Row &b) { return a.entry.id == b.entry.id; });
    if (sameEntries) {
        // Progress and finishing change rows in place: the delegates (and a swipe in progress) stay.
        for (qsizetype i = 0; i < rows.size(); ++i) {
            if (rows[i] == m_rows[i])
                continue;
            m_rows[i] = rows[i];
            emit dataChanged(index(int(i)), index(int(i)));
        }
        return;
    }
    const int before = count();
    beginResetModel();
    m_rows = std::move(rows);
    endResetModel();
    // countChanged fires only when the reset changed the number of rows.
    if (count() != before)
        emit countChanged();
}

void DownloadsModel::update(bool recheckFiles)
{
    // Without a store the list empties.
    m_rows->update(m_downloads ? m_downloads->items() : QList<OfflineEpisode>(), recheckFiles);
    // An entry removed meanwhile (here or elsewhere) has nothing left to confirm.
    if (m_deleting && !entry(m_deleting->id))
        setDeleting(std::nullopt);
}

std::optional<OfflineEpisode> DownloadsModel::entry(const QString &id) const
{
    if (!m_downloads)
        return std::nullopt;
    // A linear search by id over the store's current items.
    for (const OfflineEpisode &item : m_downloads->items()) {
        if (item.id == id)
            return item;
    }
    return std::nullopt;
}

void DownloadsModel::open(const QString &id)
{
    const std::optional<OfflineEpisode> item = entry(id);
    if (!item)
        return;
    if (!item->fileURL()) {
        // The tap found no file: the row shows what is true now.
        refresh();
        return;
    }
    // An entry with a file becomes the selection, which closePlayer later clears.
    setSelected(item);
}

void DownloadsModel::closePlayer()
{
    setSelected(std::nullopt);
    // The file may have changed during playback, so every file is checked again.
    refresh();
}

void DownloadsModel::askToDelete(const QString &id)
{
    // An id no longer in the store opens no dialog.
    if (const std::optional<OfflineEpisode> item = entry(id))
        setDeleting(item);
}

void DownloadsModel::confirmDelete()
{
    // The entry may have changed since the dialog opened (a download that finished meanwhile):
    // the store removes it by id, with the file it has now.
    const std::optional<OfflineEpisode> item = m_deleting;
    // The dialog is cleared before the removal, so any sync the removal triggers finds nothing
    // left to confirm.
    setDeleting(std::nullopt);
    if (item && m_downloads)
        m_downloads->remove(item->id);
}

void DownloadsModel::cancelDelete()
{
    setDeleting(std::nullopt);
}

void DownloadsModel::refresh()
{
    update(true);
}

QVariant DownloadsModel::selectedVariant() const
{
    return m_selected ? QVariant::fromValue(*m_selected) : QVariant();
}

QVariant DownloadsModel::deletingVariant() const
{
    return m_deleting ? QVariant::fromValue(*m_deleting) : QVariant();
}

void DownloadsModel::setSelected(const std::optional<OfflineEpisode> &entry)
{
    // Notifies only when the value differs.
    if (assignIfChanged(m_selected, entry))
        emit selectedChanged();
}

void DownloadsModel::setDeleting(const std::optional<OfflineEpisode> &entry)
{
    if (assignIfChanged(m_deleting, entry))
        emit deletingChanged();
}
