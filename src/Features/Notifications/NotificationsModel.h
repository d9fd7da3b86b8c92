#pragma once

// NotificationsModel: the signed-in viewer's notifications (NotificationsView.qml): the list,
// the read marks one by one and all at once, and opening what a notification points to.
//
//   NotificationsModel { appears: page.appears }   // QML
//   NotificationsModel list; list.setStore(&store); list.setAppears(true);   // tests: loads
//   co_await list.open(item);   // read mark, then party, chat or anime page, then the reload
//
// Opening picks the first target that applies: a party (the store's party route), a conversation
// (`chat`, titled "Диалог"), an anime (`anime`, fetched first). A failed read mark opens nothing
// and reloads nothing; failures go to the alert. The read state comes from the reloaded list
// alone. Without a session nothing is requested. Everything runs on the GUI thread.

#include "UI/Screens/PullRefresh.h"
#include "Core/Anime.h"
#include "Core/Async.h"
#include "Core/Record.h"
#include "Data/Resource.h"
#include "Features/Chats/ChatRoute.h"
#include "UI/Screens/RowsModel.h"
#include "UI/Screens/ScreenModel.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

#include <optional>

class AppStore;

class NotificationsModel : public ScreenModel
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool signedIn READ signedIn NOTIFY signedInChanged)
    Q_PROPERTY(ResourceBase *content READ content CONSTANT)
    // One map per notification: id, title, body (plain text), createdAt, unread.
    Q_PROPERTY(QVariantList rows READ rows NOTIFY rowsChanged)
    // The same rows for the list, replaced in place at each load (its scroll stays).
    Q_PROPERTY(RowsModel *rowList READ rowList CONSTANT)
    Q_PROPERTY(bool showsEmpty READ showsEmpty NOTIFY rowsChanged)
    // The anime page to push (an Anime) or null; the chat to push (a ChatRoute) or null.
    Q_PROPERTY(QVariant anime READ animeVariant NOTIFY animeChanged)
    Q_PROPERTY(QVariant chat READ chatVariant NOTIFY chatChanged)
    Q_PROPERTY(bool refreshing READ refreshing NOTIFY refreshingChanged)

public:
    explicit NotificationsModel(QObject *parent = nullptr);
    ~NotificationsModel() override;

    bool signedIn() const;
    ResourceBase *content() { return &m_content; }
    const Resource<ShownList<Record>> &notifications() const { return m_content; }
    QVariantList rows() const { return m_rows; }
    RowsModel *rowList() const { return m_rowList; }
    bool showsEmpty() const { return m_content.hasValue() && m_rows.isEmpty(); }
    const std::optional<Anime> &anime() const { return m_anime; }
    const std::optional<ChatRoute> &chat() const { return m_chat; }
    bool refreshing() const { return m_pull.active(); }

    // One load of the list. Never throws.
    QCoro::Task<void> load(CancellationToken cancellation = {});
    // Marks one read, opens its target, reloads. Never throws.
    QCoro::Task<void> open(Record item);
    // Marks all read, reloads. Never throws.
    QCoro::Task<void> readAll();

    // A row tap: a task of its own, not guarded against a second tap.
    Q_INVOKABLE void openRow(const QVariant &row);
    // "Прочитать все", as a thenable for AsyncActionButton.
    Q_INVOKABLE QObject *markAllRead();
    Q_INVOKABLE void closeAnime();
    Q_INVOKABLE void closeChat();
    Q_INVOKABLE void retry();
    Q_INVOKABLE void refresh();

    static QVariantMap row(const Record &notification);

signals:
    void signedInChanged();
    void rowsChanged();
    void animeChanged();
    void chatChanged();
    void refreshingChanged();

protected:
    void storeReplaced(AppStore *previous) override;
    void appear() override;
    void disappear() override;

private:
    QVariant animeVariant() const;
    QVariant chatVariant() const;
    void updateRows();

    Resource<ShownList<Record>> m_content;
    QVariantList m_rows;
    RowsModel *m_rowList = nullptr;
    std::optional<Anime> m_anime;
    std::optional<ChatRoute> m_chat;
    PullRefresh m_pull;
    KeyedTask m_task;
    QMetaObject::Connection m_sessionConnection;
};
