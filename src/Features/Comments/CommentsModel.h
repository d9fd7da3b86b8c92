#pragma once

// CommentsModel: the discussion of one title (CommentsView.qml): its comments page by page,
// fifty to a page, writing a comment or a reply with a spoiler mark, likes, deleting one's own.
//
//   CommentsModel { anime: page.anime; appears: page.appears }   // QML
//   CommentsModel comments; comments.setStore(&store); comments.setAnime(anime);    // tests
//   comments.setAppears(true);          // page 1; at a return, the pages shown, in place
//   co_await comments.load(true);       // the next page, appended without repeats
//   co_await comments.send();           // the draft; then page 1 again
//
// Only the newest load moves `page` and `totalPages`, so an overtaken next-page reply cannot
// skip a page. After a write, a like or a delete only page 1 is shown again; nothing is edited in
// place. A successful send clears the draft only while it still holds the text that was sent.
// The draft, its spoiler mark and its reply target outlive the screen for the session: the next
// screen for the same title starts from them.
// Everything runs on the GUI thread.

#include "UI/Screens/PullRefresh.h"
#include "Core/Anime.h"
#include "Core/Async.h"
#include "Core/Record.h"
#include "Data/Resource.h"
#include "UI/Screens/RowsModel.h"
#include "UI/Screens/ScreenModel.h"

#include <QList>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

#include <optional>

class AppStore;

// The comments shown, with their rows as the viewer `viewer` sees them; read, and a next page
// merged in, where the reply is decoded.
struct CommentList
{
    ShownList<Record> comments;
    qint64 viewer = 0;
};

// The rows.
QVariant qmlValue(const CommentList &list);

class CommentsModel : public ScreenModel
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QVariant anime READ animeVariant WRITE setAnimeVariant NOTIFY animeChanged)
    Q_PROPERTY(QString title READ title NOTIFY animeChanged)
    Q_PROPERTY(bool signedIn READ signedIn NOTIFY signedInChanged)
    Q_PROPERTY(ResourceBase *content READ content CONSTANT)
    // One map per comment: id, username, avatar, createdAt, content (plain text), reply, spoiler,
    // likes (decimal text), liked, own. Revealing a spoiler leaves the rows (and the scroll) alone.
    Q_PROPERTY(QVariantList rows READ rows NOTIFY rowsChanged)
    // The same rows for the list, replaced in place at each load (its scroll stays).
    Q_PROPERTY(RowsModel *rowList READ rowList CONSTANT)
    Q_PROPERTY(bool showsEmpty READ showsEmpty NOTIFY rowsChanged)
    Q_PROPERTY(int page READ page NOTIFY pagesChanged)
    Q_PROPERTY(int totalPages READ totalPages NOTIFY pagesChanged)
    Q_PROPERTY(bool hasMore READ hasMore NOTIFY pagesChanged)
    Q_PROPERTY(QString draft READ draft WRITE setDraft NOTIFY draftChanged)
    Q_PROPERTY(bool spoiler READ spoiler WRITE setSpoiler NOTIFY spoilerChanged)
    Q_PROPERTY(bool sending READ sending NOTIFY sendingChanged)
    Q_PROPERTY(bool canSend READ canSend NOTIFY canSendChanged)
    // The comment being answered ({id, username}) or null.
    Q_PROPERTY(QVariant replying READ replyingVariant NOTIFY replyingChanged)
    // The comment waiting for the delete confirmation or null.
    Q_PROPERTY(QVariant deleting READ deletingVariant NOTIFY deletingChanged)
    Q_PROPERTY(bool refreshing READ refreshing NOTIFY refreshingChanged)
    // The revealed spoilers' ids, for bindings that ask isHidden().
    Q_PROPERTY(QVariantList revealedIDs READ revealedIDs NOTIFY revealedChanged)

public:
    static constexpr int kPageSize = 50;

    explicit CommentsModel(QObject *parent = nullptr);
    ~CommentsModel() override;

    const Anime &anime() const { return m_anime; }
    void setAnime(const Anime &anime);
    QString title() const { return m_anime.title; }
    bool signedIn() const;
    ResourceBase *content() { return &m_content; }
    const Resource<CommentList> &comments() const { return m_content; }
    QVariantList rows() const { return m_rows; }
    RowsModel *rowList() const { return m_rowList; }
    bool showsEmpty() const { return m_content.hasValue() && m_rows.isEmpty(); }
    int page() const { return m_page; }
    int totalPages() const { return m_totalPages; }
    bool hasMore() const { return m_page < m_totalPages; }
    QString draft() const { return m_draft; }
    void setDraft(const QString &draft);
    bool spoiler() const { return m_spoiler; }
    void setSpoiler(bool spoiler);
    bool sending() const { return m_sending; }
    bool canSend() const;
    const std::optional<Record> &replying() const { return m_replying; }
    const std::optional<Record> &deleting() const { return m_deleting; }
    const QSet<qint64> &revealed() const { return m_revealed; }
    bool refreshing() const { return m_pull.active(); }

    // Page 1 replacing the list, or (`more`) the page after `page` appended to it. Never throws.
    QCoro::Task<void> load(bool more, CancellationToken cancellation = {});
    // Pages 1 to `page` again, one after the other, the list replaced once they are all in (a
    // return: the pages read so far stay). Never throws.
    QCoro::Task<void> loadShown(CancellationToken cancellation = {});
    // Posts the draft as a comment, or a reply while `replying` is set; a failure goes to the alert.
    QCoro::Task<void> send();
    // The like request, then page 1; a failure goes to the alert.
    QCoro::Task<void> like(qint64 commentID);
    // The delete request, then page 1; a failure goes to the alert.
    QCoro::Task<void> remove(qint64 commentID);

    Q_INVOKABLE void sendDraft();
    Q_INVOKABLE QObject *toggleLike(const QVariant &row);
    Q_INVOKABLE void reply(const QVariant &row);
    Q_INVOKABLE void cancelReply();
    Q_INVOKABLE void reveal(const QVariant &row);
    // A spoiler not revealed yet: its text stays behind the reveal button.
    Q_INVOKABLE bool isHidden(const QVariant &row) const;
    QVariantList revealedIDs() const;
    Q_INVOKABLE void askDeletion(const QVariant &row);
    Q_INVOKABLE void confirmDeletion();
    Q_INVOKABLE void cancelDeletion();
    Q_INVOKABLE void loadMore();
    Q_INVOKABLE void retry();
    Q_INVOKABLE void refresh();

    // A comment as a row, for the viewer `viewerID` (0: a guest).
    static QVariantMap row(const Record &comment, qint64 viewerID);
    // `shown` with the new comments of a page's "items" after it, skipping the ids it holds, all
    // as rows for `viewerID`.
    static CommentList merged(CommentList shown, const JSONValue &items, qint64 viewerID);

signals:
    void animeChanged();
    void signedInChanged();
    void rowsChanged();
    void pagesChanged();
    void draftChanged();
    void spoilerChanged();
    void sendingChanged();
    void canSendChanged();
    void replyingChanged();
    void deletingChanged();
    void refreshingChanged();
    void revealedChanged();

protected:
    void storeReplaced(AppStore *previous) override;
    void appear() override;
    void disappear() override;

private:
    QVariant animeVariant() const { return QVariant::fromValue(m_anime); }
    void setAnimeVariant(const QVariant &anime);
    QVariant replyingVariant() const;
    QVariant deletingVariant() const;
    void setSending(bool sending);
    void updateCanSend(bool before);
    void restart();
    void updateRows();
    // The composer's draft is kept by title for the session (Drafts): written at each change,
    // taken back by a new screen for the same title while it holds nothing of its own.
    void keepDraft();
    void restoreDraft();
    Record recordOf(const QVariant &row) const;
    qint64 viewerID() const;
    static QCoro::Task<CommentList> fetch(QPointer<CommentsModel> self, bool more, bool shownPages,
                                          CancellationToken cancellation);
    // Runs `request`, then page 1; a failure goes to the alert.
    QCoro::Task<void> changeThenReload(QString path, QByteArray method, std::optional<QMap<QString, JSONValue>> body);

    Anime m_anime;
    Resource<CommentList> m_content;
    QVariantList m_rows;
    RowsModel *m_rowList = nullptr;
    int m_page = 1;
    int m_totalPages = 1;
    QString m_draft;
    bool m_spoiler = false;
    bool m_sending = false;
    std::optional<Record> m_replying;
    std::optional<Record> m_deleting;
    QSet<qint64> m_revealed;
    PullRefresh m_pull;
    KeyedTask m_appearance;
    QMetaObject::Connection m_sessionConnection;
};
