#pragma once

// PartyInvitesModel: the party invitations screen (PartyInvitesView.qml): the invitations
// friends sent, and a room entered by its number. Both only set the store's party route; the
// room joins by itself.
//
//   PartyInvitesModel { appears: page.appears }   // QML: loads at each appearance
//   PartyInvitesModel model; model.setStore(&store); model.setAppears(true);   // tests; or model.load()
//   model.setRoomCode("12"); model.join();  model.open(row.party);
//   model.refresh();           // pull to refresh: `refreshing` until the newest pull's load ends
//
// The list is a loader (`content`): the old list stays during a reload and after a failure. The
// invitations and their rows are read where the reply is decoded.

#include "Core/Async.h"
#include "Core/Record.h"
#include "Data/Resource.h"
#include "UI/Screens/PullRefresh.h"
#include "UI/Screens/RowsModel.h"
#include "UI/Screens/ScreenModel.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

class AppStore;

class PartyInvitesModel : public ScreenModel
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(ResourceBase *content READ content CONSTANT)
    // The rows: {id, party (0: nothing to open), title, detail: host · Серия N}.
    Q_PROPERTY(QVariantList invites READ invites NOTIFY invitesChanged)
    // The same rows for the screen, replaced in place at each load (its rows stay).
    Q_PROPERTY(RowsModel *inviteList READ inviteList CONSTANT)
    Q_PROPERTY(QString roomCode READ roomCode WRITE setRoomCode NOTIFY roomCodeChanged)
    Q_PROPERTY(bool canJoin READ canJoin NOTIFY roomCodeChanged)
    Q_PROPERTY(bool refreshing READ refreshing NOTIFY refreshingChanged)

public:
    explicit PartyInvitesModel(QObject *parent = nullptr);

    Resource<ShownList<Record>> *content() { return &m_content; }
    QVariantList invites() const;
    RowsModel *inviteList() const { return m_inviteList; }
    const QString &roomCode() const { return m_roomCode; }
    void setRoomCode(const QString &code);
    bool canJoin() const;
    bool refreshing() const { return m_pull.active(); }

    // The screen's load (a newer one replaces a running one; the screen's going cancels it).
    Q_INVOKABLE void load();
    // Pull to refresh: a load in a task of its own, which the screen's going does not cancel.
    Q_INVOKABLE void refresh();
    // The room of the typed number, when it is a whole number of at least 1.
    Q_INVOKABLE void join();
    // An invitation's room; an invitation without a usable room opens nothing.
    Q_INVOKABLE void open(qint64 partyID);

    // An invitation as its row, made where the reply is read.
    static QVariantMap row(const Record &invite);

signals:
    void invitesChanged();
    void roomCodeChanged();
    void refreshingChanged();

protected:
    void appear() override;
    void disappear() override;

private:
    static QCoro::Task<void> loadInto(QPointer<Resource<ShownList<Record>>> content, QPointer<AppStore> store,
                                      CancellationToken token);

    Resource<ShownList<Record>> m_content;
    RowsModel *m_inviteList = nullptr;
    QString m_roomCode;
    PullRefresh m_pull;
    KeyedTask m_load;
};
