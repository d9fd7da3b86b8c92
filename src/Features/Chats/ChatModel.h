#pragma once

// ChatModel: the state, paging, polling and sending of one chat screen (ChatView.qml).
//
//   ChatModel { id: chat; route: root.route; appears: root.appears }   // QML
//   ChatModel chat; chat.setStore(&store); chat.setRoute({42, "lisenok"});              // tests
//   chat.setClock(manualClock); chat.setScenePhase(&phase);
//   chat.setAppears(true);             // the poll: a page now, then every 4 s while on screen
//   co_await chat.load(true);          // "Предыдущие сообщения": the page before the first held
//   chat.attachFile(path);             // the next message's one file (at most 25 MB)
//   co_await chat.send();              // the draft and the file; failures go to the alert
//
// Messages are held once per id in ascending id order; a page or a sent message with a held id
// replaces it in place. Pages ask for 100 messages: the first without a cursor, older ones
// "before_id" the smallest held id, newer ones "after_id" the largest id the service has sent
// in a page (not a sent message's: a partner's message stored just before our send has a
// smaller id and would be skipped). One page load runs at a time, its read mark included.
// scrollTarget asks the view to follow to the bottom; the view reports nearBottom back. The
// draft and the attachment outlive the screen for the session: the next screen for the same
// conversation starts from them.
// Every property notifies only on a real change. Everything runs on the GUI thread.

#include "Core/Async.h"
#include "Core/Record.h"
#include "Core/Service/APIClient.h"
#include "Features/Chats/ChatRoute.h"
#include "UI/Screens/ScreenModel.h"

#include <QAbstractListModel>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

#include <chrono>
#include <optional>

class AppStore;

// The held messages for the view, ascending by id. Roles: messageID, own, content, showsContent,
// imagePath (the preview's media path, or empty), fileURL (the https link, or empty),
// fileLabel, createdAt.
class ChatMessages : public QAbstractListModel
{
    Q_OBJECT
    QML_ANONYMOUS
    Q_PROPERTY(int count READ count NOTIFY countChanged)

public:
    enum Role { MessageIDRole = Qt::UserRole + 1, OwnRole, ContentRole, ShowsContentRole, ImagePathRole,
                FileURLRole, FileLabelRole, CreatedAtRole };

    explicit ChatMessages(QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    int count() const { return int(m_items.size()); }
    const QList<Record> &list() const { return m_items; }
    bool contains(qint64 id) const;

    // Puts each record under its id: a held one is replaced in place, the others are inserted
    // where their id belongs (runs of neighbours at once).
    void merge(const QList<Record> &records);

    // Who "own" is and how attachment paths become addresses.
    void setViewer(QPointer<AppStore> store);

signals:
    void countChanged();

private:
    qsizetype position(qint64 id) const; // the first index whose id is not below `id`

    QList<Record> m_items;
    QPointer<AppStore> m_store;
};

// The poll runs only while the screen is on screen (ScreenModel::shown) and the scene is active.
class ChatModel : public ScreenModel
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(ChatRoute route READ route WRITE setRoute NOTIFY routeChanged)

    // route.title, or "Диалог" when it is blank.
    Q_PROPERTY(QString title READ title NOTIFY routeChanged)
    Q_PROPERTY(ChatMessages *messages READ messages CONSTANT)
    Q_PROPERTY(QString draft READ draft WRITE setDraft NOTIFY draftChanged)
    Q_PROPERTY(bool loading READ loading NOTIFY loadingChanged)
    Q_PROPERTY(bool sending READ sending NOTIFY sendingChanged)
    // The last failed page load's text, or null.
    Q_PROPERTY(QVariant error READ errorVariant NOTIFY errorChanged)
    Q_PROPERTY(bool hasOlder READ hasOlder NOTIFY hasOlderChanged)
    Q_PROPERTY(bool importer READ importer WRITE setImporter NOTIFY importerChanged)
    // The attachment's file name, or null.
    Q_PROPERTY(QVariant attachmentName READ attachmentName NOTIFY attachmentChanged)
    // The id of the latest message that should bring the view to the bottom, or null.
    Q_PROPERTY(QVariant scrollTarget READ scrollTargetVariant NOTIFY scrollTargetChanged)
    Q_PROPERTY(bool nearBottom READ nearBottom WRITE setNearBottom NOTIFY nearBottomChanged)

    // What the screen shows.
    Q_PROPERTY(bool showsOlderButton READ showsOlderButton NOTIFY shownChanged)
    Q_PROPERTY(bool showsLoadingView READ showsLoadingView NOTIFY shownChanged)
    Q_PROPERTY(bool canSend READ canSend NOTIFY shownChanged)

public:
    static constexpr int kPageSize = 100;
    static constexpr std::chrono::milliseconds kPollInterval{4000};
    static constexpr qint64 kMaxAttachmentBytes = 26'214'400;

    explicit ChatModel(QObject *parent = nullptr);
    ~ChatModel() override;

    const ChatRoute &route() const { return m_route; }
    void setRoute(const ChatRoute &route);

    QString title() const;
    ChatMessages *messages() const { return m_messages; }
    QString draft() const { return m_draft; }
    void setDraft(const QString &draft);
    bool loading() const { return m_loading; }
    bool sending() const { return m_sending; }
    const std::optional<QString> &error() const { return m_error; }
    bool hasOlder() const { return m_hasOlder; }
    bool importer() const { return m_importer; }
    void setImporter(bool shown);
    const std::optional<UploadFile> &attachment() const { return m_attachment; }
    QVariant attachmentName() const;
    std::optional<qint64> scrollTarget() const { return m_scrollTarget; }
    bool nearBottom() const { return m_nearBottom; }
    void setNearBottom(bool near);

    bool showsOlderButton() const { return m_hasOlder && m_messages->count() > 0; }
    bool showsLoadingView() const { return m_loading && m_messages->count() == 0; }
    bool canSend() const;
    // The poll's task key: the scene phase's name.
    QString pollKey() const;

    // One page: older ones before the first held message, any other after the newest one the
    // service sent. Nothing when a page load runs. Never throws.
    QCoro::Task<void> load(bool older, CancellationToken cancellation = {});
    // Sends the draft and the attachment; a failure goes to the store's alert. Never throws.
    QCoro::Task<void> send();
    // The file importer's choice: the next message's attachment, or an alert (the held one stays).
    Q_INVOKABLE void attachFile(const QString &path);
    Q_INVOKABLE void attachURL(const QUrl &url);
    Q_INVOKABLE void removeAttachment();
    // The screen's buttons, each in a task of its own.
    Q_INVOKABLE void loadOlder();
    Q_INVOKABLE void retry();
    Q_INVOKABLE void startSend();

    // Reads a picked file as an attachment; throws APIError (size) or the read failure.
    static UploadFile readAttachment(const QString &path);
    // The MIME type that a file name's extension denotes; "application/octet-stream" without one.
    static QString mimeTypeForName(const QString &name);

signals:
    void routeChanged();
    void draftChanged();
    void loadingChanged();
    void sendingChanged();
    void errorChanged();
    void hasOlderChanged();
    void importerChanged();
    void attachmentChanged();
    void scrollTargetChanged();
    void nearBottomChanged();
    void shownChanged();

protected:
    void storeReplaced(AppStore *previous) override;
    void appear() override;
    void disappear() override;
    void scenePhaseChanged() override;

private:
    // The draft and the attachment are kept by conversation for the session (Drafts): written
    // at each change, taken back by a new screen for the same conversation while it holds
    // nothing of its own.
    void keepDraft();
    void restoreDraft();

    QVariant errorVariant() const;
    QVariant scrollTargetVariant() const;
    QString path() const;

    void setLoading(bool loading);
    void setSending(bool sending);
    void setError(const std::optional<QString> &error);
    void setHasOlder(bool hasOlder);
    void setAttachment(const std::optional<UploadFile> &attachment);
    void setScrollTarget(qint64 id);
    void updateShown();

    static QCoro::Task<void> run(QPointer<ChatModel> self, bool older, CancellationToken cancellation);
    static QCoro::Task<void> sendRun(QPointer<ChatModel> self);
    static QCoro::Task<void> poll(QPointer<ChatModel> self, CancellationToken cancellation);

    ChatRoute m_route;
    ChatMessages *m_messages = nullptr;
    QString m_draft;
    bool m_loading = false;
    bool m_sending = false;
    std::optional<QString> m_error;
    bool m_hasOlder = true;
    bool m_importer = false;
    std::optional<UploadFile> m_attachment;
    std::optional<qint64> m_scrollTarget;
    bool m_nearBottom = true;
    qint64 m_newestReceived = 0; // the largest id a page of the service has brought
    bool m_showsOlderButton = false;
    bool m_showsLoadingView = false;
    bool m_canSend = false;
    KeyedTask m_poll;
};
