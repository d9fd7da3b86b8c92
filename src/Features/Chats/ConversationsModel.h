#pragma once

// ConversationsModel: the conversation list of the signed-in viewer (ConversationsView.qml).
//
//   ConversationsModel { id: list; appears: root.appears }   // QML
//   ConversationsModel list; list.setStore(&store); list.setClock(clock);        // tests
//   list.setScenePhase(&phase); list.setAppears(true);   // loads now, then every 15 s
//
// The poll runs while the screen shows, the scene is active and someone is signed in; its key
// is "<phase>-<user id>", so a phase change or another account restarts it. A failed load ends
// it until it restarts; a retry or a pull to refresh loads once. The rows keep the service's
// order. Everything runs on the GUI thread.

#include "UI/Screens/PullRefresh.h"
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

#include <chrono>

class AppStore;

class ConversationsModel : public ScreenModel
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool signedIn READ signedIn NOTIFY signedInChanged)
    Q_PROPERTY(ResourceBase *content READ content CONSTANT)
    // One map per conversation: id, title, avatar, preview, unread (0 without a badge).
    Q_PROPERTY(QVariantList rows READ rows NOTIFY rowsChanged)
    // The same rows for the list, replaced in place at each load (its scroll stays).
    Q_PROPERTY(RowsModel *rowList READ rowList CONSTANT)
    // A list has arrived and it is empty.
    Q_PROPERTY(bool showsEmpty READ showsEmpty NOTIFY rowsChanged)
    Q_PROPERTY(bool refreshing READ refreshing NOTIFY refreshingChanged)

public:
    static constexpr std::chrono::milliseconds kPollInterval{15000};

    explicit ConversationsModel(QObject *parent = nullptr);
    ~ConversationsModel() override;

    bool signedIn() const;
    ResourceBase *content() { return &m_content; }
    const Resource<ShownList<Record>> &conversations() const { return m_content; }
    QVariantList rows() const { return m_rows; }
    RowsModel *rowList() const { return m_rowList; }
    bool showsEmpty() const { return m_content.hasValue() && m_rows.isEmpty(); }
    bool refreshing() const { return m_pull.active(); }

    QString pollKey() const;
    bool isPolling() const { return m_poll.isRunning(); }

    // One load of the list. Never throws.
    QCoro::Task<void> load(CancellationToken cancellation = {});
    Q_INVOKABLE void retry();
    Q_INVOKABLE void refresh();
    // The chat route of a row: its id and its partner's name.
    Q_INVOKABLE ChatRoute routeFor(const QVariant &row) const;

    // A conversation as a row, made where the reply is read.
    static QVariantMap row(const Record &conversation);

signals:
    void signedInChanged();
    void rowsChanged();
    void refreshingChanged();

protected:
    void storeReplaced(AppStore *previous) override;
    void appear() override;
    void disappear() override;
    void scenePhaseChanged() override;

private:
    // `again`: a new appearance, which restarts even an equal key.
    void restartPoll(bool again);
    void updateRows();
    static QCoro::Task<void> poll(QPointer<ConversationsModel> self, CancellationToken cancellation);

    bool m_signedIn = false;
    Resource<ShownList<Record>> m_content;
    QVariantList m_rows;
    RowsModel *m_rowList = nullptr;
    PullRefresh m_pull;
    QString m_pollKey;
    KeyedTask m_poll;
    QMetaObject::Connection m_sessionConnection;
};
