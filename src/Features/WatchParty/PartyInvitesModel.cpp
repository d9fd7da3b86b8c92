/*
 * Loads the viewer's party invitations, mirrors each loaded list into a row model that is updated
 * in place, and turns a typed room number or a row's party into the store's party route. Both the
 * screen's load and the pull go through loadInto, which runs the fetch inside the resource's own
 * load. The appearance load is keyed and cancelled when the screen goes; the pull is not.
 */
#include "Features/WatchParty/PartyInvitesModel.h"

#include "Core/Text.h"
#include "Data/AppStore.h"

#include <QVariantMap>

PartyInvitesModel::PartyInvitesModel(QObject *parent)
    : ScreenModel(parent), m_inviteList(new RowsModel(QStringLiteral("id"), this))
{
    // Both connections fire on the same change in the order they were made, so inviteList is
    // already replaced when invitesChanged is emitted.
    connect(&m_content, &ResourceBase::valueChanged, this, [this] { m_inviteList->replace(invites()); });
    connect(&m_content, &ResourceBase::valueChanged, this, &PartyInvitesModel::invitesChanged);
}

// Each appearance loads the list; leaving the screen cancels that load.
void PartyInvitesModel::appear()
{
    load();
}

void PartyInvitesModel::disappear()
{
    m_load.cancel();
}

QVariantList PartyInvitesModel::invites() const
{
    return m_content.value() ? m_content.value()->rows : QVariantList();
}

QVariantMap PartyInvitesModel::row(const Record &invite)
{
    // "party_id" absent or not a number reads 0: such a row shows but opens nothing.
    const qint64 party = std::max<qint64>(invite["party_id"].integer(), 0);
    return {{QStringLiteral("id"), invite.id},
            {QStringLiteral("party"), party},
            {QStringLiteral("title"), invite["title_ru"].string()},
            {QStringLiteral("detail"), invite["host_name"].string() + QStringLiteral(" · Серия ")
                                           + QString::number(invite["episode_number"].integer())}};
}

void PartyInvitesModel::setRoomCode(const QString &code)
{
    if (m_roomCode == code)
        return;
    m_roomCode = code;
    emit roomCodeChanged();
}

bool PartyInvitesModel::canJoin() const
{
    return asInt(m_roomCode) >= 1;
}

// One load of the list into `content`; a newer load overtakes it.
QCoro::Task<void> PartyInvitesModel::loadInto(QPointer<Resource<ShownList<Record>>> content, QPointer<AppStore> store,
                                              CancellationToken token)
{
    // The pointers are guarded because a pull outlives the screen's going, and the model and store
    // may be gone by the time the task runs.
    if (!content || !store)
        co_return;
    QCoro::Task<void> loading = content->load(
        [store](CancellationToken t) -> QCoro::Task<ShownList<Record>> {
            // The store is checked again inside the fetch, because the resource may start it
            // later; a gone store cancels the load rather than failing it.
            if (!store)
                throw Cancelled();
            co_return co_await fetchPartyInvites(*store, &PartyInvitesModel::row, t);
        },
        token);
    co_await loading;
}

void PartyInvitesModel::load()
{
    if (!m_store)
        return;
    m_load.start(QVariant(), [content = QPointer(&m_content), store = QPointer(m_store)](CancellationToken token) {
        return loadInto(content, store, token);
    });
}

void PartyInvitesModel::refresh()
{
    if (!m_store)
        return;
    m_pull.start(this, &PartyInvitesModel::refreshingChanged, [content = QPointer(&m_content), store = QPointer(m_store)]() {
        // A default token: nothing here ties the pull to the screen, so leaving does not cancel
        // it.
        return loadInto(content, store, {});
    });
}

void PartyInvitesModel::join()
{
    const qint64 party = asInt(m_roomCode);
    if (party >= 1 && m_store)
        m_store->setPartyRoute(PartyRoute{party});
}

void PartyInvitesModel::open(qint64 partyID)
{
    if (partyID >= 1 && m_store)
        m_store->setPartyRoute(PartyRoute{partyID});
}
