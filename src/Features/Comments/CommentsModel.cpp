/*
 * Holds one title's comments, page by page, and the composer and the like, reply, reveal and
 * delete actions around them. setAnime and each appearance start loads through m_appearance under
 * the anime id. load and loadShown both run fetch inside m_content, and fetch merges each page
 * into the shown list in the reply decoder. fetch moves m_page and m_totalPages only for the
 * newest load, and the resource's valueChanged rebuilds the rows. The draft, spoiler mark and
 * reply target are written to the store's Drafts on each change and restored into an empty
 * composer when the store or the title changes. Each send, like or delete is followed by a reload
 * of page 1.
 */
#include "Features/Comments/CommentsModel.h"

#include "Core/Text.h"
#include "Data/AppStore.h"
#include "UI/Controls/ActionTask.h"

#include <algorithm>

CommentsModel::CommentsModel(QObject *parent)
    : ScreenModel(parent), m_rowList(new RowsModel(QStringLiteral("id"), this))
{
    // The rows follow every new value of the resource through updateRows.
    connect(&m_content, &ResourceBase::valueChanged, this, &CommentsModel::updateRows);
}

CommentsModel::~CommentsModel() = default;

void CommentsModel::storeReplaced(AppStore *)
{
    disconnect(m_sessionConnection);
    if (m_store)
        m_sessionConnection = connect(m_store, &AppStore::sessionChanged, this, [this] {
            emit signedInChanged();
            updateRows();
        });
    emit signedInChanged();
    updateRows();
    // Drafts live in the store, so a new store may have one to bring back.
    restoreDraft();
}

void CommentsModel::setAnime(const Anime &anime)
{
    m_anime = anime;
    emit animeChanged();
    // restoreDraft fills only an empty composer, and a shown screen reloads at once for the new
    // id.
    restoreDraft();
    if (shown())
        appear();
}

void CommentsModel::setAnimeVariant(const QVariant &anime)
{
    // This takes an Anime value or a JSON-shaped variant; anything that is neither is ignored.
    if (anime.canConvert<Anime>())
        setAnime(anime.value<Anime>());
    else if (std::optional<Anime> read = Anime::from(JSONValue::fromVariant(anime)))
        setAnime(*read);
}

bool CommentsModel::signedIn() const
{
    return m_store && m_store->session().has_value();
}

// Each appearance loads page 1; leaving the screen cancels that load.
void CommentsModel::appear()
{
    // A title without a valid id cancels any running appearance load and starts nothing.
    if (m_anime.id < 1) {
        m_appearance.cancel();
        return;
    }
    m_appearance.start(m_anime.id, [self = QPointer(this)](CancellationToken token) -> QCoro::Task<void> {
        CommentsModel *me = alive(self);
        // Back on a list already read: its pages again, in place, so it stays where it was.
        QCoro::Task<void> loading = me->m_content.hasValue() && me->m_page > 1 ? me->loadShown(token) : me->load(false, token);
        co_await loading;
    });
}

void CommentsModel::disappear()
{
    m_appearance.cancel();
}

// QML sees a CommentList only as its rows.
QVariant qmlValue(const CommentList &list)
{
    return list.comments.rows;
}

qint64 CommentsModel::viewerID() const
{
    // A guest is viewer 0, which row() never marks as the owner of anything.
    return signedIn() ? m_store->userID() : 0;
}

CommentList CommentsModel::merged(CommentList shown, const JSONValue &items, qint64 viewerID)
{
    const auto rowFor = [viewerID](const Record &comment) { return row(comment, viewerID); };
    ShownList<Record> &list = shown.comments;
    // For another viewer, every existing row is redone before anything is appended, so its "own"
    // marks match.
    if (shown.viewer != viewerID) {
        list = shownList(std::move(list.items), rowFor);
        shown.viewer = viewerID;
    }
    // The id set drops repeats both against the shown list and within the page. Shown ids {1,2}
    // with items [2,3,3] append only 3, once.
    QSet<qint64> ids;
    ids.reserve(list.items.size());
    for (const Record &comment : std::as_const(list.items))
        ids.insert(comment.id);
    for (Record &comment : Record::list(items)) {
        if (ids.contains(comment.id))
            continue;
        ids.insert(comment.id);
        list.rows.append(rowFor(comment));
        list.items.append(std::move(comment));
    }
    return shown;
}

QCoro::Task<CommentList> CommentsModel::fetch(QPointer<CommentsModel> self, bool more, bool shownPages,
                                              CancellationToken cancellation)
{
    CommentsModel *me = alive(self);
    // The loader has numbered this load just before calling the fetch.
    const qint64 revision = me->m_content.revision();
    // With m_page 3: a next page gives 4 to 4, shownPages gives 1 to 3, and a plain load gives 1
    // to 1.
    const int first = more ? me->m_page + 1 : 1;
    const int last = shownPages ? std::max(me->m_page, first) : first;
    const qint64 viewer = me->viewerID();
    const QPointer<AppStore> store = me->m_store;
    const QString path = QStringLiteral("comments/anime/%1").arg(me->m_anime.id);
    // Only the newest load writes, so the list shown now is still the one shown when this page
    // is taken in: the page is merged into it where it is read.
    CommentList shown;
    // Page 1 starts from an empty list, so it replaces. A next page starts from the list shown and
    // appends to it.
    if (more && me->m_content.value())
        shown = *me->m_content.value();
    struct Page
    {
        CommentList list;
        qint64 totalPages = 0;
    };
    // The pages one after the other, each merged into those before it where it is read; a list
    // that has fewer pages now ends where it ends.
    Page read;
    int requested = first;
    for (;;) {
        QCoro::Task<Page> request = alive(store)->requestRead<Page>(
            [shown = std::move(shown), viewer](const JSONValue &data) {
                return Page{merged(shown, data[QStringLiteral("items")], viewer),
                            data[QStringLiteral("pagination")][QStringLiteral("total_pages")].integer()};
            },
            path, {{QStringLiteral("page"), QString::number(requested)}, {QStringLiteral("limit"), QString::number(kPageSize)}},
            "GET", std::nullopt, false, cancellation);
        FreedOffGUIThread<Page> page(co_await request);
        // The model is read again after the await, since it may have gone during the request.
        me = alive(self);
        read = page.take();
        // A newer load has taken over: this list will not be shown.
        if (requested >= last || requested >= read.totalPages || !me->m_content.isCurrent(revision))
            break;
        // The merged list becomes the base for the next page's decoder.
        shown = std::move(read.list);
        ++requested;
    }
    // An overtaken reply must not move the page counter: its list will not be shown.
    if (me->m_content.revision() == revision && !cancellation.isCancelled()) {
        // total_pages is clamped into int range, and the total never falls below the page reached.
        // So requested 2 with total_pages 0 gives m_totalPages 2 and hasMore false.
        const int known = int(std::clamp<qint64>(read.totalPages, 0, std::numeric_limits<int>::max()));
        if (me->m_page != requested || me->m_totalPages != std::max(requested, known)) {
            me->m_page = requested;
            me->m_totalPages = std::max(requested, known);
            emit me->pagesChanged();
        }
    }
    co_return std::move(read.list);
}

QCoro::Task<void> CommentsModel::load(bool more, CancellationToken cancellation)
{
    const QPointer<CommentsModel> self = this;
    return m_content.load([self, more](CancellationToken token) { return fetch(self, more, false, token); }, cancellation);
}

QCoro::Task<void> CommentsModel::loadShown(CancellationToken cancellation)
{
    const QPointer<CommentsModel> self = this;
    return m_content.load([self](CancellationToken token) { return fetch(self, false, true, token); }, cancellation);
}

// --- the composer

void CommentsModel::setDraft(const QString &draft)
{
    if (m_draft == draft)
        return;
    // canSend is captured before the change, so canSendChanged fires only when it flips.
    const bool before = canSend();
    m_draft = draft;
    emit draftChanged();
    updateCanSend(before);
    keepDraft();
}

void CommentsModel::setSpoiler(bool spoiler)
{
    if (m_spoiler == spoiler)
        return;
    m_spoiler = spoiler;
    emit spoilerChanged();
    keepDraft();
}

void CommentsModel::keepDraft()
{
    // Nothing is kept without a store or a valid title. It is read back only under the same title
    // key and account revision.
    if (!m_store || m_anime.id < 1)
        return;
    m_store->drafts().keep(Drafts::comments(m_anime.id), m_store->accountRevision(),
                           Drafts::Draft{m_draft, std::nullopt, m_spoiler, m_replying});
}

void CommentsModel::restoreDraft()
{
    // A composer that holds any text, spoiler mark or reply target is left untouched.
    if (!m_store || m_anime.id < 1 || !m_draft.isEmpty() || m_spoiler || m_replying)
        return;
    std::optional<Drafts::Draft> kept = m_store->drafts().find(Drafts::comments(m_anime.id), m_store->accountRevision());
    if (!kept)
        return;
    // Straight into the fields: each setter would keep a draft that is only partly back.
    const bool before = canSend();
    m_draft = kept->text;
    m_spoiler = kept->spoiler;
    m_replying = kept->replying;
    emit draftChanged();
    emit spoilerChanged();
    emit replyingChanged();
    updateCanSend(before);
}

bool CommentsModel::canSend() const
{
    // A draft of only whitespace cannot be sent, and nothing can be sent during a send.
    return !m_sending && !m_draft.trimmed().isEmpty();
}

void CommentsModel::updateCanSend(bool before)
{
    if (canSend() != before)
        emit canSendChanged();
}

void CommentsModel::setSending(bool sending)
{
    if (m_sending == sending)
        return;
    const bool before = canSend();
    m_sending = sending;
    emit sendingChanged();
    updateCanSend(before);
}

QCoro::Task<void> CommentsModel::send()
{
    const QPointer<CommentsModel> self = this;
    const QPointer<AppStore> store = m_store;
    // `sending` stays true until the reload after a success ends, so canSend stays false for the
    // whole round trip.
    setSending(true);
    const QString sent = m_draft;
    RequestBody body{{QStringLiteral("anime_id"), JSONValue(m_anime.id)},
                     {QStringLiteral("content"), JSONValue(sent)},
                     {QStringLiteral("is_spoiler"), JSONValue(m_spoiler)}};
    // parent_id is sent only while a reply target is set.
    if (m_replying)
        body.insert(QStringLiteral("parent_id"), JSONValue(m_replying->id));
    try {
        QCoro::Task<void> request = alive(store)->requestAction(QStringLiteral("comments"), {}, "POST", body, true);
        co_await request;
    } catch (...) {
        // A failure is reported through the store and clears `sending`; the draft and the reply
        // target stay for another try.
        if (store)
            store->report(std::current_exception());
        if (self)
            self->setSending(false);
        co_return;
    }
    // Both pointers are checked, because the model or the store may be gone once the request
    // returns.
    CommentsModel *me = self.data();
    if (!me)
        co_return;
    // What was typed during the send stays.
    if (me->m_draft == sent)
        me->setDraft(QString());
    // After a success the spoiler mark is always cleared. A reply target is dropped and the kept
    // draft rewritten, so the stored copy loses it too.
    me->setSpoiler(false);
    if (me->m_replying) {
        me->m_replying.reset();
        emit me->replyingChanged();
        me->keepDraft();
    }
    QCoro::Task<void> loading = me->load(false);
    co_await loading;
    if (self)
        self->setSending(false);
}

void CommentsModel::sendDraft()
{
    // A second tap during a send starts nothing.
    if (!canSend())
        return;
    detach(guarded(this, &CommentsModel::send));
}

// --- likes and deletion

QCoro::Task<void> CommentsModel::changeThenReload(QString path, QByteArray method, std::optional<QMap<QString, JSONValue>> body)
{
    const QPointer<CommentsModel> self = this;
    const QPointer<AppStore> store = m_store;
    try {
        QCoro::Task<void> request = alive(store)->requestAction(path, {}, method, body, true);
        co_await request;
    } catch (...) {
        if (store)
            store->report(std::current_exception());
        co_return;
    }
    if (self) {
        QCoro::Task<void> loading = self->load(false);
        co_await loading;
    }
}

QCoro::Task<void> CommentsModel::like(qint64 commentID)
{
    return changeThenReload(QStringLiteral("comments/%1/like").arg(commentID), "POST", RequestBody{});
}

QCoro::Task<void> CommentsModel::remove(qint64 commentID)
{
    return changeThenReload(QStringLiteral("comments/%1").arg(commentID), "DELETE", std::nullopt);
}

QObject *CommentsModel::toggleLike(const QVariant &row)
{
    const qint64 id = row.toMap().value(QStringLiteral("id")).toLongLong();
    // The returned ActionTask lets QML follow this like(id) run for the row's id.
    return ActionTask::start([self = QPointer(this), id]() -> QCoro::Task<void> {
        QCoro::Task<void> running = alive(self)->like(id);
        co_await running;
    });
}

Record CommentsModel::recordOf(const QVariant &row) const
{
    const qint64 id = row.toMap().value(QStringLiteral("id")).toLongLong();
    // This looks the full record up among the loaded comments. A row no longer there gives a
    // record holding only its id, so its username reads empty.
    if (const auto &list = m_content.value())
        for (const Record &comment : list->comments.items)
            if (comment.id == id)
                return comment;
    return Record{id, JSONValue()};
}

void CommentsModel::reply(const QVariant &row)
{
    // A guest is sent to sign in instead of getting a reply target.
    if (!signedIn()) {
        if (m_store)
            m_store->setShowAuthentication(true);
        return;
    }
    m_replying = recordOf(row);
    emit replyingChanged();
    keepDraft();
}

void CommentsModel::cancelReply()
{
    if (!m_replying)
        return;
    m_replying.reset();
    emit replyingChanged();
    keepDraft();
}

void CommentsModel::reveal(const QVariant &row)
{
    const qint64 id = row.toMap().value(QStringLiteral("id")).toLongLong();
    // Ids below 1 and ids already revealed change nothing and emit nothing.
    if (id < 1 || m_revealed.contains(id))
        return;
    m_revealed.insert(id);
    emit revealedChanged();
}

bool CommentsModel::isHidden(const QVariant &row) const
{
    const QVariantMap map = row.toMap();
    return map.value(QStringLiteral("spoiler")).toBool() && !m_revealed.contains(map.value(QStringLiteral("id")).toLongLong());
}

QVariantList CommentsModel::revealedIDs() const
{
    QVariantList ids;
    ids.reserve(m_revealed.size());
    for (const qint64 id : m_revealed)
        ids.append(id);
    return ids;
}

void CommentsModel::askDeletion(const QVariant &row)
{
    m_deleting = recordOf(row);
    emit deletingChanged();
}

void CommentsModel::confirmDeletion()
{
    if (!m_deleting)
        return;
    // The pending deletion is cleared before the request, so the confirmation closes at once and a
    // second confirm does nothing.
    const qint64 id = std::exchange(m_deleting, std::nullopt)->id;
    emit deletingChanged();
    detach([self = QPointer(this), id]() -> QCoro::Task<void> {
        QCoro::Task<void> running = alive(self)->remove(id);
        co_await running;
    });
}

void CommentsModel::cancelDeletion()
{
    if (!m_deleting)
        return;
    m_deleting.reset();
    emit deletingChanged();
}

QVariant CommentsModel::replyingVariant() const
{
    if (!m_replying)
        return {};
    return QVariantMap{{QStringLiteral("id"), m_replying->id}, {QStringLiteral("username"), (*m_replying)["username"].string()}};
}

QVariant CommentsModel::deletingVariant() const
{
    return m_deleting ? QVariant(QVariantMap{{QStringLiteral("id"), m_deleting->id}}) : QVariant();
}

// --- loads started by the screen

void CommentsModel::loadMore()
{
    // While any load runs, nothing starts, so two next-page loads cannot ask for the same page.
    if (m_content.loading() || !hasMore())
        return;
    detach([self = QPointer(this)]() -> QCoro::Task<void> {
        QCoro::Task<void> loading = alive(self)->load(true);
        co_await loading;
    });
}

void CommentsModel::retry()
{
    detach([self = QPointer(this)]() -> QCoro::Task<void> {
        QCoro::Task<void> loading = alive(self)->load(false);
        co_await loading;
    });
}

void CommentsModel::refresh()
{
    m_pull.start(this, &CommentsModel::refreshingChanged, [self = QPointer(this)]() -> QCoro::Task<void> {
        QCoro::Task<void> loading = alive(self)->load(false);
        co_await loading;
    });
}

// --- rows

QVariantMap CommentsModel::row(const Record &comment, qint64 viewerID)
{
    // A comment counts as "own" only for a signed-in viewer (id 1 or more) who is its author, so a
    // guest never owns a comment whose user_id reads 0.
    const qint64 author = comment["user_id"].integer();
    return {{QStringLiteral("id"), comment.id},
            {QStringLiteral("username"), comment["username"].string()},
            {QStringLiteral("avatar"), comment["avatar"].string()},
            {QStringLiteral("createdAt"), comment["created_at"].string()},
            {QStringLiteral("content"), plainText(comment["content"].string())},
            {QStringLiteral("reply"), comment["parent_id"].integer() > 0},
            {QStringLiteral("spoiler"), comment["is_spoiler"].boolean()},
            {QStringLiteral("likes"), QString::number(comment["likes_count"].integer())},
            {QStringLiteral("liked"), comment["liked_by_me"].boolean()},
            {QStringLiteral("own"), viewerID >= 1 && author == viewerID}};
}

void CommentsModel::updateRows()
{
    const qint64 viewer = viewerID();
    const auto &list = m_content.value();
    // Without a value, the rows are cleared.
    if (!list)
        m_rows.clear();
    else if (list->viewer == viewer)
        m_rows = list->comments.rows;
    else // the session changed while the list is shown: its "own" marks change
        m_rows = merged(*list, JSONValue(), viewer).comments.rows;
    m_rowList->replace(m_rows);
    emit rowsChanged();
}
