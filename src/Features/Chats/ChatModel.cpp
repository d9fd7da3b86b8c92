/*
 * Holds the messages of one chat and drives its screen. ChatMessages keeps records sorted
 * ascending by id and merges each incoming page in place. ChatModel loads pages through run,
 * repeats newer-page loads through poll while shown, and sends the draft and attachment through
 * sendRun. m_loading lets only one page load run at a time, and m_newestReceived is the cursor for
 * newer pages. The draft and attachment are written to the store's Drafts on each change and taken
 * back when the screen holds neither. updateShown recomputes the three derived flags after each
 * change they depend on.
 */
#include "Features/Chats/ChatModel.h"

#include "Core/JSONValue.h"
#include "Core/Observable.h"
#include "Core/Service/APIError.h"
#include "Core/Text.h"
#include "Data/AppStore.h"
#include "UI/Screens/ScenePhase.h"

#include <QFile>
#include <QFileInfo>
#include <QMimeDatabase>
#include <QUrl>

#include <algorithm>

namespace {

// Used twice by readAttachment: once against the size the file system reports before opening, once
// against the bytes actually read.
const QString kTooLarge = QStringLiteral("Размер вложения — до 25 МБ.");

} // namespace

// --- the held messages

ChatMessages::ChatMessages(QObject *parent) : QAbstractListModel(parent) {}

int ChatMessages::rowCount(const QModelIndex &parent) const
{
    // A flat list: only the invisible root has rows.
    return parent.isValid() ? 0 : int(m_items.size());
}

QVariant ChatMessages::data(const QModelIndex &index, int role) const
{
    // An out-of-range row yields an invalid QVariant instead of reading past the list.
    if (!index.isValid() || index.row() < 0 || index.row() >= m_items.size())
        return {};
    const Record &message = m_items.at(index.row());
    // Null without a store; otherwise whatever mediaURL gives for file_path, which may itself be
    // null.
    const auto fileURL = [&]() -> std::optional<QUrl> {
        if (!m_store)
            return std::nullopt;
        return m_store->api().configuration().mediaURL(message["file_path"].string());
    };
    switch (role) {
    case MessageIDRole: return message.id;
    // Without a store no message counts as own.
    case OwnRole: return m_store && message["sender_id"].integer() == m_store->userID();
    case ContentRole: return message["content"].string();
    case ShowsContentRole: return !message["content"].string().isEmpty();
    case ImagePathRole:
        // Only for a file the rule turns into an https address; the artwork view sends no key or token.
        return fileURL() && message["file_type"].string().startsWith(QLatin1String("image/"))
            ? message["file_path"].string() : QString();
    case FileURLRole: {
        const std::optional<QUrl> url = fileURL();
        return url ? url->toString(QUrl::FullyEncoded) : QString();
    }
    case FileLabelRole: {
        const QString name = message["file_name"].string();
        // A name that nonempty rejects falls back to the generic label.
        return nonempty(name) ? name : QStringLiteral("Открыть вложение");
    }
    case CreatedAtRole: return message["created_at"].string();
    default: return {};
    }
}

QHash<int, QByteArray> ChatMessages::roleNames() const
{
    return {{MessageIDRole, "messageID"}, {OwnRole, "own"},           {ContentRole, "content"},
            {ShowsContentRole, "showsContent"}, {ImagePathRole, "imagePath"}, {FileURLRole, "fileURL"},
            {FileLabelRole, "fileLabel"}, {CreatedAtRole, "createdAt"}};
}

// Binary search, so it needs m_items sorted ascending by id, which merge keeps. For ids [3, 7, 9],
// id 8 gives 2 and id 10 gives 3, the end.
qsizetype ChatMessages::position(qint64 id) const
{
    const auto found = std::lower_bound(m_items.begin(), m_items.end(), id,
                                        [](const Record &record, qint64 value) { return record.id < value; });
    return found - m_items.begin();
}

bool ChatMessages::contains(qint64 id) const
{
    const qsizetype at = position(id);
    // position lands on the first id not below the one asked for; it is a hit only when that id is
    // equal.
    return at < m_items.size() && m_items.at(at).id == id;
}

// Works in two passes. Held ids are replaced where they stand. The rest are sorted, collapsed to
// one record per id and inserted in runs.
void ChatMessages::merge(const QList<Record> &records)
{
    QList<Record> fresh;
    for (const Record &record : records) {
        const qsizetype at = position(record.id);
        if (at < m_items.size() && m_items.at(at).id == record.id) {
            // Equal records emit nothing, so a page repeating held messages repaints no row.
            if (m_items.at(at) != record) {
                m_items[at] = record;
                emit dataChanged(index(int(at)), index(int(at)));
            }
        } else {
            fresh.append(record);
        }
    }
    // Nothing new means no rows inserted and no countChanged.
    if (fresh.isEmpty())
        return;
    std::sort(fresh.begin(), fresh.end(), [](const Record &a, const Record &b) { return a.id < b.id; });
    fresh.erase(std::unique(fresh.begin(), fresh.end(), [](const Record &a, const Record &b) { return a.id == b.id; }),
                fresh.end());
    // Runs of new ids that fall between the same two held messages go in at once.
    qsizetype i = 0;
    // Example: held [10, 20], fresh [5, 12, 15, 25]. 5 goes in alone at 0. 12 and 15 both fall
    // below 20 and go in as one run at rows 2–3. 25 lands past the end.
    while (i < fresh.size()) {
        const qsizetype at = position(fresh.at(i).id);
        // Past the end the bound is the largest qint64, so every remaining fresh id joins one
        // final run.
        const qint64 next = at < m_items.size() ? m_items.at(at).id : std::numeric_limits<qint64>::max();
        qsizetype end = i + 1;
        while (end < fresh.size() && fresh.at(end).id < next)
            ++end;
        // Rows at..at+run-1 are announced before the list changes, as QAbstractListModel requires.
        beginInsertRows(QModelIndex(), int(at), int(at + end - i - 1));
        // Default records open the gap, and the sorted run is copied over them.
        m_items.insert(at, end - i, Record());
        std::copy(fresh.begin() + i, fresh.begin() + end, m_items.begin() + at);
        endInsertRows();
        i = end;
    }
    // Emitted once per merge that added rows, after all runs; ChatModel recomputes its shown flags
    // on it.
    emit countChanged();
}

// own, imagePath and fileURL of every row depend on the store, so all rows are signalled.
void ChatMessages::setViewer(QPointer<AppStore> store)
{
    m_store = store;
    if (!m_items.isEmpty())
        emit dataChanged(index(0), index(int(m_items.size() - 1)));
}

// --- the screen's state

ChatModel::ChatModel(QObject *parent) : ScreenModel(parent), m_messages(new ChatMessages(this))
{
    // showsOlderButton and showsLoadingView depend on the message count.
    connect(m_messages, &ChatMessages::countChanged, this, &ChatModel::updateShown);
    updateShown();
}

ChatModel::~ChatModel() = default;

void ChatModel::storeReplaced(AppStore *)
{
    // The message roles follow the new store, and a draft it keeps for this route may come back.
    m_messages->setViewer(m_store);
    restoreDraft();
}

void ChatModel::setRoute(const ChatRoute &route)
{
    // An equal route changes nothing: no signal and no restore.
    if (m_route == route)
        return;
    m_route = route;
    emit routeChanged();
    restoreDraft();
}

void ChatModel::keepDraft()
{
    // Without a store or a positive route id nothing is kept; the entry is keyed by the chat id
    // and the store's account revision.
    if (!m_store || m_route.id < 1)
        return;
    m_store->drafts().keep(Drafts::chat(m_route.id), m_store->accountRevision(), Drafts::Draft{m_draft, m_attachment});
}

void ChatModel::restoreDraft()
{
    // The screen's own text or file wins: a kept draft returns only into an empty composer.
    if (!m_store || m_route.id < 1 || !m_draft.isEmpty() || m_attachment)
        return;
    std::optional<Drafts::Draft> kept = m_store->drafts().find(Drafts::chat(m_route.id), m_store->accountRevision());
    if (!kept)
        return;
    // Straight into the fields: each setter would keep a draft that is only partly back.
    m_draft = kept->text;
    m_attachment = std::move(kept->attachment);
    emit draftChanged();
    emit attachmentChanged();
    updateShown();
}

// Without a scene phase the key is "active".
QString ChatModel::pollKey() const
{
    return scenePhase() ? scenePhase()->name() : QStringLiteral("active");
}

// Each appearance polls anew; the held messages stay, so it asks only for newer ones.
void ChatModel::appear()
{
    // The factory captures a QPointer, so the poll sees the model go away instead of holding a
    // dangling pointer.
    m_poll.start(pollKey(), [self = QPointer(this)](CancellationToken token) { return poll(self, token); });
}

void ChatModel::disappear()
{
    m_poll.cancel();
}

// The poll is keyed by the phase: a change restarts it, and a run outside the active phase ends at once.
void ChatModel::scenePhaseChanged()
{
    // Only a shown screen restarts the poll; a hidden one waits for its next appearance.
    if (shown())
        appear();
}

QCoro::Task<void> ChatModel::poll(QPointer<ChatModel> self, CancellationToken cancellation)
{
    if (!alive(self)->inFront() || cancellation.isCancelled())
        co_return;
    // Each turn loads a newer page, then waits kPollInterval on the model's clock; only
    // cancellation leaves the loop.
    while (true) {
        QCoro::Task<void> page = run(self, false, cancellation);
        co_await page;
        QCoro::Task<void> waiting = sleep(kPollInterval, cancellation, alive(self)->clock());
        co_await waiting;
        // Checked after the wait, so a cancellation during the sleep stops before another request.
        if (cancellation.isCancelled())
            co_return;
    }
}

QString ChatModel::title() const
{
    return nonempty(m_route.title) ? m_route.title : QStringLiteral("Диалог");
}

QString ChatModel::path() const
{
    // Route id 42 gives "mobile/messages/42"; the read mark goes to that path plus "/read".
    return QStringLiteral("mobile/messages/") + QString::number(m_route.id);
}

void ChatModel::setDraft(const QString &draft)
{
    if (assignIfChanged(m_draft, draft)) {
        emit draftChanged();
        updateShown();
        // Kept after every real change, so the session copy follows each edit.
        keepDraft();
    }
}

void ChatModel::setLoading(bool loading)
{
    if (assignIfChanged(m_loading, loading)) {
        emit loadingChanged();
        updateShown();
    }
}

void ChatModel::setSending(bool sending)
{
    if (assignIfChanged(m_sending, sending)) {
        emit sendingChanged();
        updateShown();
    }
}

void ChatModel::setError(const std::optional<QString> &error)
{
    if (assignIfChanged(m_error, error))
        emit errorChanged();
}

QVariant ChatModel::errorVariant() const
{
    return m_error ? QVariant(*m_error) : QVariant();
}

void ChatModel::setHasOlder(bool hasOlder)
{
    if (assignIfChanged(m_hasOlder, hasOlder)) {
        emit hasOlderChanged();
        updateShown();
    }
}

void ChatModel::setImporter(bool shown)
{
    if (assignIfChanged(m_importer, shown))
        emit importerChanged();
}

void ChatModel::setAttachment(const std::optional<UploadFile> &attachment)
{
    const bool had = m_attachment.has_value();
    m_attachment = attachment;
    // There is no equality check: any set where either side holds a file notifies and is kept
    // again; only null over null stays silent.
    if (had || attachment) {
        emit attachmentChanged();
        updateShown();
        keepDraft();
    }
}

QVariant ChatModel::attachmentName() const
{
    return m_attachment ? QVariant(m_attachment->name) : QVariant();
}

void ChatModel::setScrollTarget(qint64 id)
{
    // The same id twice in a row does not signal again.
    if (assignIfChanged(m_scrollTarget, std::optional<qint64>(id)))
        emit scrollTargetChanged();
}

QVariant ChatModel::scrollTargetVariant() const
{
    return m_scrollTarget ? QVariant(*m_scrollTarget) : QVariant();
}

void ChatModel::setNearBottom(bool near)
{
    if (assignIfChanged(m_nearBottom, near))
        emit nearBottomChanged();
}

bool ChatModel::canSend() const
{
    // Whitespace-only text cannot be sent without a file.
    return !m_sending && (!m_draft.trimmed().isEmpty() || m_attachment.has_value());
}

void ChatModel::updateShown()
{
    const bool older = showsOlderButton();
    const bool loadingView = showsLoadingView();
    const bool send = canSend();
    // The three flags share one signal, emitted only when at least one of them flips.
    if (older == m_showsOlderButton && loadingView == m_showsLoadingView && send == m_canSend)
        return;
    m_showsOlderButton = older;
    m_showsLoadingView = loadingView;
    m_canSend = send;
    emit shownChanged();
}

// --- pages

QCoro::Task<void> ChatModel::load(bool older, CancellationToken cancellation)
{
    return run(QPointer(this), older, cancellation);
}

void ChatModel::loadOlder()
{
    // An empty token: nothing on the screen cancels these button loads.
    detach([self = QPointer(this)]() { return run(self, true, CancellationToken()); });
}

void ChatModel::retry()
{
    detach([self = QPointer(this)]() { return run(self, false, CancellationToken()); });
}

// Cursor choice: with held ids 50..149, an older load sends before_id=50 and a newer one sends
// after_id=m_newestReceived. An older load on an empty list, or a newer one before any page, sends
// no cursor and gets the newest page.
QCoro::Task<void> ChatModel::run(QPointer<ChatModel> self, bool older, CancellationToken cancellation)
{
    ChatModel *model = self.data();
    // A call while a load runs just returns, so a poll turn and a button press never overlap.
    if (!model || !model->m_store || model->m_loading)
        co_return;
    model->setLoading(true);

    QMap<QString, QString> query{{QStringLiteral("limit"), QString::number(kPageSize)}};
    const QList<Record> &held = model->m_messages->list();
    if (older && !held.isEmpty())
        query.insert(QStringLiteral("before_id"), QString::number(held.constFirst().id));
    else if (!older && model->m_newestReceived > 0)
        query.insert(QStringLiteral("after_id"), QString::number(model->m_newestReceived));

    // Store and path are fixed before the await; the reply is read for the route the load started
    // with.
    const QPointer<AppStore> store = model->m_store;
    const QString path = model->path();
    try {
        // The page's messages are read where the reply is decoded.
        QCoro::Task<QList<Record>> request = store->requestRead<QList<Record>>(
            [](const JSONValue &data) { return Record::list(data[QStringLiteral("items")]); }, path, query, "GET",
            std::nullopt, true, cancellation);
        FreedOffGUIThread<QList<Record>> read(co_await request);
        ChatModel *me = alive(self);
        QList<Record> page = read.take();
        const qsizetype heldNow = me->m_messages->count();
        // Only older pages and the first page into an empty list decide hasOlder: a full page of
        // 100 means more may exist, and 37 means none. Newer pages leave it alone.
        if (older || heldNow == 0)
            me->setHasOlder(page.size() == kPageSize);
        // The cursor advances only with ids the service sent.
        for (const Record &record : page)
            me->m_newestReceived = std::max(me->m_newestReceived, record.id);
        me->m_messages->merge(page);
        me->setError(std::nullopt);
        // The service's last message, not the largest id: that is where its page ends.
        if (!older && !page.isEmpty() && (heldNow == 0 || me->m_nearBottom))
            me->setScrollTarget(page.constLast().id);
        const bool anyMessage = !page.isEmpty();
        // What the list did not take (messages it holds already) goes with the page.
        releaseOffGUIThread(std::move(page));
        // Runs while m_loading is still set, so the next page waits for the mark; its failure is
        // swallowed.
        if (anyMessage && store) {
            try {
                QCoro::Task<void> mark = store->requestAction(path + QStringLiteral("/read"), {}, "POST", RequestBody{},
                                                              true, cancellation);
                co_await mark;
            } catch (...) {
                // The read mark is best effort.
            }
        }
    } catch (...) {
        // A model gone during the request gets no error and no loading reset.
        ChatModel *me = self.data();
        if (!me)
            co_return;
        // Only failures shownError turns into text are shown; otherwise the previous error stays.
        if (const std::optional<QString> text = shownError(std::current_exception()))
            me->setError(*text);
    }
    // Cleared after success or failure, as long as the model lives.
    if (ChatModel *me = self.data())
        me->setLoading(false);
}

// --- the composer

QString ChatModel::mimeTypeForName(const QString &name)
{
    // "a.tar.gz" gives "gz"; a name without a dot gives an empty suffix.
    const QString extension = QFileInfo(name).suffix();
    const QString fallback = QStringLiteral("application/octet-stream");
    if (extension.isEmpty())
        return fallback;
    // Only the extension counts, not the rest of the name.
    const QMimeType type = QMimeDatabase().mimeTypeForFile(QStringLiteral("file.") + extension, QMimeDatabase::MatchExtension);
    // An unknown extension, or one mapping to the default type, yields the fallback.
    return type.isValid() && !type.isDefault() ? type.name() : fallback;
}

UploadFile ChatModel::readAttachment(const QString &path)
{
    const QFileInfo info(path);
    // Only an existing file is checked here; a missing path fails below with the read message.
    if (info.exists() && info.size() > kMaxAttachmentBytes)
        throw APIError::server(0, kTooLarge);
    QFile file(path);
    if (!info.isFile() || !file.open(QIODevice::ReadOnly))
        throw APIError::server(0, QStringLiteral("Не удалось прочитать файл «%1».").arg(info.fileName()));
    // The size may have changed since it was asked: never read more than the limit and one byte.
    const QByteArray data = file.read(kMaxAttachmentBytes + 1);
    if (file.error() != QFileDevice::NoError)
        throw APIError::server(0, QStringLiteral("Не удалось прочитать файл «%1».").arg(info.fileName()));
    // The limit is 26 214 400 bytes; reading one byte more shows a file that grew past it.
    if (data.size() > kMaxAttachmentBytes)
        throw APIError::server(0, kTooLarge);
    // The form part is named "file", with the file name and the type guessed from its extension.
    return UploadFile{QStringLiteral("file"), info.fileName(), mimeTypeForName(info.fileName()), data};
}

void ChatModel::attachFile(const QString &path)
{
    try {
        // A failure throws before setAttachment, so the held attachment stays.
        setAttachment(readAttachment(path));
    } catch (...) {
        if (m_store)
            m_store->report(std::current_exception());
    }
}

void ChatModel::attachURL(const QUrl &url)
{
    // Only file: URLs; remote ones are reported and ignored.
    if (!url.isLocalFile()) {
        if (m_store)
            m_store->report(std::make_exception_ptr(APIError::server(0, QStringLiteral("Можно прикрепить только файл с этого устройства."))));
        return;
    }
    attachFile(url.toLocalFile());
}

void ChatModel::removeAttachment()
{
    setAttachment(std::nullopt);
}

QCoro::Task<void> ChatModel::send()
{
    return sendRun(QPointer(this));
}

void ChatModel::startSend()
{
    detach([self = QPointer(this)]() { return sendRun(self); });
}

// Text and attachment are copied before any await, so edits during the send do not change what
// goes out.
QCoro::Task<void> ChatModel::sendRun(QPointer<ChatModel> self)
{
    ChatModel *model = self.data();
    if (!model || !model->m_store)
        co_return;
    model->setSending(true);
    const QString text = model->m_draft;
    const std::optional<UploadFile> attachment = model->m_attachment;
    const QPointer<AppStore> store = model->m_store;
    const QString path = model->path();
    try {
        JSONValue data;
        if (attachment) {
            // The multipart upload needs the session token, so no session means an authentication
            // error before any request.
            if (!store->session())
                throw APIError::authentication();
            const QString token = store->session()->token;
            QCoro::Task<JSONValue> upload = store->api().multipart(path, token, {{QStringLiteral("content"), text}},
                                                                   attachment);
            data = co_await upload;
            // A different token after the upload means the account changed; the reply is dropped
            // and reported.
            if (!store || !store->session() || store->session()->token != token)
                throw APIError::changedAccount();
        } else {
            QCoro::Task<JSONValue> request = store->request(path, {}, "POST",
                                                            RequestBody{{QStringLiteral("content"), JSONValue(text)}}, true);
            data = co_await request;
        }
        ChatModel *me = alive(self);
        const JSONValue &message = data[QStringLiteral("message")];
        const qint64 id = message[QStringLiteral("id")].integer();
        // A reply without a positive message id is treated as invalid and nothing is merged.
        if (id < 1)
            throw APIError::invalidResponse();
        // A poll may have brought it already; the page's copy stays then.
        if (!me->m_messages->contains(id))
            me->m_messages->merge({Record{id, message}});
        // Text typed during the send stays; the attachment below is cleared either way.
        if (me->m_draft == text)
            me->setDraft(QString());
        me->setAttachment(std::nullopt);
        // The view follows to the sent message.
        me->setScrollTarget(id);
    } catch (...) {
        // Draft and attachment stay after a failure, ready for another try.
        if (store)
            store->report(std::current_exception());
    }
    // Cleared after success or failure while the model lives.
    if (ChatModel *me = self.data())
        me->setSending(false);
}
