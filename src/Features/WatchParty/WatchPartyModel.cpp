/*
 * Drives a watch-party room: it joins the room, opens the room's episode in the shared player,
 * then polls in a loop. Each step posts local playback plus queued host events, reads the room
 * back, has guests follow the answer's episode and time, has everyone follow its play status, and
 * merges new chat. Host controls only queue events in m_pending, which a step clears once its
 * answer arrives. Runs are restarted on appearance or phase change, with a counter marking the
 * looping one. Actions, chat and invitations run detached behind QPointer guards, and close leaves
 * the room.
 */
#include "Features/WatchParty/WatchPartyModel.h"

#include "Core/Anime.h"
#include "Core/Observable.h"
#include "Core/Service/APIError.h"
#include "Core/Text.h"
#include "Data/PartyRoute.h"
#include "Data/PlayerRoute.h"

#include <QSet>
#include <QVariantMap>

#include <cmath>

namespace {

const QString kPlaying = QStringLiteral("playing");
const QString kEnded = QStringLiteral("ended");

bool awaitingStartStatus(const QString &status)
{
    // Both statuses mean the room exists but has not started; awaitingStart reads them.
    return status == QLatin1String("waiting") || status == QLatin1String("ready");
}

RequestBody bodyOf(const JSONValue &object)
{
    // Turns the object built by syncBody into the body type the store's request takes.
    RequestBody body;
    for (const JSONValue::Member &member : object.members())
        body.insert(member.key, member.value);
    return body;
}

void callDone(const QJSValue &done)
{
    // done comes from QML and may be undefined; only a callable is invoked.
    if (done.isCallable())
        QJSValue(done).call();
}

QVariant messageRow(const Record &message)
{
    // One chat message as the screen row, keyed by its id so RowsModel can update in place.
    return QVariantMap{{QStringLiteral("id"), message.id},
                       {QStringLiteral("username"), message["username"].string()},
                       {QStringLiteral("avatar"), message["avatar"].string()},
                       {QStringLiteral("message"), message["message"].string()}};
}

// What the poll reads of a sync answer.
struct SyncAnswer
{
    // 0 when the answer names no episode; the step then keeps the current one.
    qint64 episode = 0;
    double time = 0;
    QString status;
};

} // namespace

PartyRoom PartyRoom::from(const JSONValue &room)
{
    // Title, status, anime and episode sit under party; the viewer's flags and the members are at
    // the top level, members keyed by user_id.
    const JSONValue &party = room["party"];
    PartyRoom read;
    read.title = party["title_ru"].string();
    read.status = party["status"].string();
    read.isHost = room["is_host"].boolean();
    read.isMember = room["is_member"].boolean();
    read.animeID = party["anime_id"].integer();
    read.episode = party["episode_number"].integer();
    for (const Record &member : Record::list(room["members"], QStringLiteral("user_id")))
        read.members << QVariantMap{{QStringLiteral("id"), member.id},
                                    {QStringLiteral("username"), member["username"].string()},
                                    {QStringLiteral("avatar"), member["avatar"].string()},
                                    {QStringLiteral("ready"), member["is_ready"].boolean()}};
    return read;
}

WatchPartyModel::WatchPartyModel(QObject *parent)
    : PlayerScreenBase(parent), m_messageRows(new RowsModel(QStringLiteral("id"), this))
{
}

WatchPartyModel::~WatchPartyModel()
{
    // Destruction leaves the room as close does; close returns at once if it already ran.
    close();
}

void WatchPartyModel::setPartyID(qint64 id)
{
    // The id is set once: a later id, or one below 1, is ignored, so the screen never switches
    // rooms.
    if (m_partyID != 0 || id < 1)
        return;
    m_partyID = id;
    emit partyIDChanged();
    servicesChanged();
}

QVariant WatchPartyModel::routeVariant() const
{
    return m_partyID >= 1 ? QVariant::fromValue(PartyRoute{m_partyID}) : QVariant();
}

void WatchPartyModel::setRouteVariant(const QVariant &route)
{
    // Routes of any other type are ignored.
    if (route.metaType() == QMetaType::fromType<PartyRoute>())
        setPartyID(route.value<PartyRoute>().id);
}

QString WatchPartyModel::roomTitle() const
{
    return QStringLiteral("Комната №") + QString::number(m_partyID);
}

QString WatchPartyModel::shareLink() const
{
    return QStringLiteral("mivora://party/") + QString::number(m_partyID);
}

QString WatchPartyModel::path(const QString &tail) const
{
    QString base = QStringLiteral("watch-party/") + QString::number(m_partyID);
    // With partyID 12, tail chat gives watch-party/12/chat and an empty tail gives watch-party/12.
    return tail.isEmpty() ? base : base + u'/' + tail;
}

// --- Readings of the room

QString WatchPartyModel::partyTitle() const
{
    return m_room.title;
}

QString WatchPartyModel::status() const
{
    return m_room.status;
}

QString WatchPartyModel::statusLabel() const
{
    const QString value = status();
    if (value == kPlaying)
        return QStringLiteral("Смотрим вместе");
    if (value == QLatin1String("paused"))
        return QStringLiteral("Ведущий поставил на паузу");
    if (value == QLatin1String("waiting"))
        return QStringLiteral("Ожидаем участников");
    if (value == QLatin1String("ready"))
        return QStringLiteral("Готовы к просмотру");
    if (value == QLatin1String("ended"))
        return QStringLiteral("Комната завершена");
    // Any other status, the empty one included, shows the connecting label.
    return QStringLiteral("Подключаемся…");
}

QString WatchPartyModel::statusSymbol() const
{
    return status() == kPlaying ? QStringLiteral("person.2.wave.2") : QStringLiteral("pause.circle");
}

bool WatchPartyModel::isHost() const
{
    return m_room.isHost;
}

bool WatchPartyModel::awaitingStart() const
{
    return awaitingStartStatus(status());
}

bool WatchPartyModel::ended() const
{
    return status() == kEnded;
}

QVariantList WatchPartyModel::friendList() const
{
    QVariantList list;
    for (const Record &friendRecord : m_friends)
        list << QVariantMap{{QStringLiteral("id"), friendRecord.id},
                            {QStringLiteral("username"), friendRecord["username"].string()}};
    return list;
}

QVariant WatchPartyModel::errorVariant() const
{
    return m_error ? QVariant(*m_error) : QVariant();
}

QVariant WatchPartyModel::shownErrorVariant() const
{
    // The room's own error comes first; otherwise the player's error shows.
    if (m_error)
        return *m_error;
    if (m_controller && m_controller->error())
        return *m_controller->error();
    return QVariant();
}

bool WatchPartyModel::canSend() const
{
    // A draft of only spaces passes here, but send drops it without a request.
    return !m_sending && !m_draft.isEmpty() && m_initialized && !ended();
}

// --- Setters

void WatchPartyModel::setRoom(const PartyRoom &room)
{
    // A room read as unchanged shares its members with the one held, so this is quick.
    if (m_room == room)
        return;
    // canSend reads ended(), so a status change must recompute it.
    m_room = room;
    emit stateChanged();
    updateCanSend();
}

void WatchPartyModel::setMessages(ShownList<Record> messages)
{
    // Equal item lists mean nothing new arrived, so the rows are left as they are.
    if (m_messages.items == messages.items)
        return;
    m_messages = std::move(messages);
    m_messageRows->replace(m_messages.rows);
    emit messagesChanged();
}

QCoro::Task<void> WatchPartyModel::fetchRoom(QPointer<AppStore> store, CancellationToken token)
{
    QPointer self(this);
    QCoro::Task<PartyRoom> reading = alive(store)->requestRead<PartyRoom>(
        [held = m_room](const JSONValue &data) {
            PartyRoom room = PartyRoom::from(data);
            return room == held ? held : room;
        },
        path(), {}, "GET", std::nullopt, true, token);
    const PartyRoom room = co_await reading;
    alive(self)->setRoom(room);
}

QCoro::Task<void> WatchPartyModel::fetchChat(QPointer<AppStore> store, CancellationToken token)
{
    QPointer self(this);
    QMap<QString, QString> query;
    // Asks only for messages after the newest held id, or 0 when none is held.
    query.insert(QStringLiteral("last_id"),
                 m_messages.isEmpty() ? QStringLiteral("0") : QString::number(m_messages.items.last().id));
    const ShownList<Record> held = m_messages;
    QCoro::Task<ShownList<Record>> reading = alive(store)->requestRead<ShownList<Record>>(
        [held](const JSONValue &data) {
            QList<Record> merged =
                mergedMessages(held.items, Record::list(data["messages"], QStringLiteral("id")), kMaxMessages);
            // An unchanged merge returns held itself, so setMessages finds equal items and does
            // nothing.
            return merged == held.items ? held : shownList(std::move(merged), &messageRow);
        },
        path(QStringLiteral("chat")), query, "GET", std::nullopt, true, token);
    ShownList<Record> messages = co_await reading;
    WatchPartyModel *me = alive(self);
    // A step cancelled, or a screen gone while the reply was awaited, discards it; runGoesOn also
    // pauses the player.
    if (!me->runGoesOn(token))
        co_return;
    // Merged into what was held when it was asked for; anything held since takes them in here.
    if (!me->m_messages.items.isSharedWith(held.items))
        messages = shownList(mergedMessages(me->m_messages.items, messages.items, kMaxMessages), &messageRow);
    me->setMessages(std::move(messages));
}

void WatchPartyModel::setDraft(const QString &draft)
{
    // canSend reads the draft, so each change recomputes it; setInitialized and setSending do the
    // same.
    if (assignIfChanged(m_draft, draft)) {
        emit draftChanged();
        updateCanSend();
    }
}

void WatchPartyModel::setError(const std::optional<QString> &error)
{
    if (assignIfChanged(m_error, error))
        emit errorChanged();
}

void WatchPartyModel::setReady(bool ready)
{
    if (assignIfChanged(m_ready, ready))
        emit readyChanged();
}

void WatchPartyModel::setShowFriends(bool show)
{
    if (assignIfChanged(m_showFriends, show))
        emit showFriendsChanged();
}

void WatchPartyModel::setInitialized(bool initialized)
{
    if (assignIfChanged(m_initialized, initialized)) {
        emit initializedChanged();
        updateCanSend();
    }
}

void WatchPartyModel::setSending(bool sending)
{
    if (assignIfChanged(m_sending, sending)) {
        emit sendingChanged();
        updateCanSend();
    }
}

void WatchPartyModel::setSeekPosition(double seconds)
{
    // NaN and infinities are dropped, so the slider always holds a number.
    if (!std::isfinite(seconds))
        return;
    if (assignIfChanged(m_seekPosition, seconds))
        emit seekPositionChanged();
}

void WatchPartyModel::setSeeking(bool seeking)
{
    if (assignIfChanged(m_seeking, seeking))
        emit seekingChanged();
}

void WatchPartyModel::setConfirmEnd(bool confirm)
{
    if (assignIfChanged(m_confirmEnd, confirm))
        emit confirmEndChanged();
}

void WatchPartyModel::updateCanSend()
{
    // m_canSend caches canSend() so the property signals only on a real change; each setter of a
    // value canSend reads calls this.
    if (assignIfChanged(m_canSend, canSend()))
        emit canSendChanged();
}

// --- Pure steps

JSONValue WatchPartyModel::syncBody(double time, bool playing, bool buffering, const QMap<QString, JSONValue> &events)
{
    // Example: time 42.5, playing, not buffering and pending {seeked: true, seek_time: 30} give
    // {time: 42.5, playing: true, buffering: false, seeked: true, seek_time: 30}.
    JSONValue body = JSONValue::object({{QStringLiteral("time"), time},
                                        {QStringLiteral("playing"), playing},
                                        {QStringLiteral("buffering"), buffering}});
    // Queued events go in after the state fields; togglePlay queues playing, the same key as a
    // state field.
    for (auto it = events.cbegin(); it != events.cend(); ++it)
        body = body.inserting(it.key(), it.value());
    return body;
}

double WatchPartyModel::syncTime(const JSONValue &value)
{
    // A number is taken as is; a string is trimmed and parsed, so " 12.5 " gives 12.5, while an
    // unparsable string or a parsed NaN or infinity gives 0.
    if (const auto number = value.asNumber())
        return *number;
    bool ok = false;
    const double parsed = value.string().trimmed().toDouble(&ok);
    return ok && std::isfinite(parsed) ? parsed : 0;
}

QList<Record> WatchPartyModel::mergedMessages(const QList<Record> &held, const QList<Record> &incoming, qsizetype limit)
{
    // Example: held ids 1,2,3, incoming 3,4,4 and limit 3: 3 and the second 4 are skipped, merged
    // is 1,2,3,4, and the oldest is cut, leaving 2,3,4.
    QList<Record> merged = held;
    QSet<qint64> ids;
    ids.reserve(held.size() + incoming.size());
    for (const Record &message : held)
        ids.insert(message.id);
    for (const Record &message : incoming) {
        if (ids.contains(message.id))
            continue;
        ids.insert(message.id);
        merged.append(message);
    }
    if (merged.size() > limit)
        merged.remove(0, merged.size() - limit);
    return merged;
}

// --- The poll task

bool WatchPartyModel::runGoesOn(const CancellationToken &token)
{
    // Any stop also pauses, so the player does not play on once no step follows.
    if (!token.isCancelled() && shown() && !m_closed)
        return true;
    if (m_engine)
        m_engine->pause();
    return false;
}

void WatchPartyModel::appear()
{
    // A closed room starts no new run here.
    if (!m_closed)
        restartPoll();
}

void WatchPartyModel::disappear()
{
    // The join state stays, so the next appearance goes straight to syncing.
    m_poll.cancel();
    if (m_engine)
        m_engine->pause();
}

// The poll is keyed by the phase: every change starts a new run, which outside the active phase
// only pauses the player.
void WatchPartyModel::scenePhaseChanged()
{
    if (shown() && !m_closed)
        restartPoll();
}

void WatchPartyModel::restartPoll()
{
    // Each run carries a fresh number, which pollRun stores in m_loopingRun and clears at its end
    // only if it still matches.
    const quint64 run = ++m_runs;
    m_poll.start(QVariant(run), [self = QPointer(this), run](CancellationToken token) -> QCoro::Task<void> {
        // The model may be gone before the task starts.
        if (self)
            co_await self->pollRun(token, run);
    });
}

QCoro::Task<void> WatchPartyModel::pollRun(CancellationToken token, quint64 run)
{
    QPointer self(this);
    // A run off screen or in the background only pauses and ends.
    if (!shown() || !inFront()) {
        m_engine->pause();
        co_return;
    }
    // A failed join leaves m_initialized false and ends the run; retry or the next appearance
    // tries again.
    if (!m_initialized) {
        QCoro::Task<void> joining = initialize(token);
        co_await joining;
        if (!self || token.isCancelled() || !m_initialized)
            co_return;
    }
    if (!m_environment)
        co_return;
    // Marks this run as the looping one, which retry checks before starting another.
    m_loopingRun = run;
    // Each pass syncs, then waits kPollInterval; a cancelled wait is caught so the loop condition
    // ends the run.
    while (!token.isCancelled() && m_initialized) {
        QCoro::Task<void> step = sync(token);
        co_await step;
        if (!self)
            co_return;
        try {
            co_await sleep(kPollInterval, token, clock());
        } catch (const Cancelled &) {
        }
        if (!self)
            co_return;
    }
    // A newer run may already own m_loopingRun; only the owner clears it.
    if (m_loopingRun == run)
        m_loopingRun = 0;
}

QCoro::Task<void> WatchPartyModel::initialize(CancellationToken token)
{
    QPointer self(this);
    if (!m_environment || !m_environment->store() || !m_controller)
        co_return;
    QPointer<AppStore> store(m_environment->store());
    try {
        QCoro::Task<void> fetching = fetchRoom(store, token);
        co_await fetching;
        // An ended room is not joined (the service refuses it) and has nothing to play: the
        // screen says it has ended and offers leaving.
        if (alive(self)->ended()) {
            setError(std::nullopt);
            co_return;
        }
        // A viewer who is not yet a member joins, then reads the room again so the membership and
        // members reflect the join.
        if (!m_room.isMember) {
            QCoro::Task<void> joining =
                alive(store)->requestAction(path(QStringLiteral("join")), {}, "POST", RequestBody(), true, token);
            co_await joining;
            // Set right after the join succeeds, so close leaves the room even if a later step
            // throws.
            alive(self)->m_joined = true;
            QCoro::Task<void> refetching = fetchRoom(store, token);
            co_await refetching;
        }
        // The title is read by the room's anime id; a reply that is no anime fails as an invalid
        // response.
        QCoro::Task<std::optional<Anime>> title = alive(store)->requestRead<std::optional<Anime>>(
            &Anime::from, QStringLiteral("anime/") + QString::number(m_room.animeID), {}, "GET", std::nullopt, false,
            token);
        const std::optional<Anime> anime = co_await title;
        alive(self);
        if (!anime)
            throw APIError::invalidResponse();
        // Auto-advance is off: episodes change only with the room.
        m_controller->setAutoNext(false);
        // An episode below 1 opens episode 1.
        const qint64 episode = std::max<qint64>(m_room.episode, 1);
        QCoro::Task<void> opening = m_controller->open(PlayerRoute(*anime, episode, true), *alive(store));
        co_await opening;
        alive(self);
        // Opened paused: the first sync step decides whether it plays.
        m_engine->pause();
        setInitialized(true);
        setError(std::nullopt);
    } catch (...) {
        if (self) {
            // An exception with no message to show leaves the current error as it is.
            if (const auto message = shownError(std::current_exception()))
                self->setError(*message);
        }
    }
}

QCoro::Task<void> WatchPartyModel::sync(CancellationToken token)
{
    QPointer self(this);
    if (!m_environment || !m_environment->store() || !m_controller)
        co_return;
    // An ended room makes no more sync requests; the loop goes on, only pausing at each step.
    if (ended()) {
        m_engine->pause();
        co_return;
    }
    QPointer<AppStore> store(m_environment->store());
    // Copied before the body is built, so events queued during the request are kept for the next
    // step.
    const QMap<QString, JSONValue> snapshot = m_pending;
    const PlayerEngine::TimeControl control = m_engine->timeControl();
    // Buffering is reported while the controller loads or the engine waits for data.
    const JSONValue body = syncBody(m_controller->position(), control == PlayerEngine::TimeControl::Playing,
                                    m_controller->loading() || control == PlayerEngine::TimeControl::Waiting, snapshot);
    try {
        QCoro::Task<SyncAnswer> syncing = store->requestRead<SyncAnswer>(
            [](const JSONValue &data) {
                // A missing or non-string status reads empty, which the play check below treats as
                // not playing.
                return SyncAnswer{data["episode"].integer(), syncTime(data["time"]),
                                  data["status"].asString().value_or(QString())};
            },
            path(QStringLiteral("sync")), {}, "POST", bodyOf(body), true, token);
        const SyncAnswer answer = co_await syncing;
        alive(self);
        // Only what this request carried: a value replaced meanwhile goes with the next step.
        bool acknowledged = false;
        for (auto it = snapshot.cbegin(); it != snapshot.cend(); ++it) {
            const auto now = m_pending.constFind(it.key());
            // Example: seek_time 30 was sent and the host seeks to 50 meanwhile; the values
            // differ, so seek_time 50 stays for the next step.
            if (now != m_pending.cend() && *now == it.value()) {
                m_pending.remove(it.key());
                acknowledged = true;
            }
        }
        if (acknowledged)
            emit pendingChanged();
        if (!runGoesOn(token))
            co_return;

        QCoro::Task<void> fetching = fetchRoom(store, token);
        co_await fetching;
        if (!alive(self)->runGoesOn(token))
            co_return;
        // Only guests follow the answer's episode and time; the host's own player is what the room
        // follows.
        if (!isHost()) {
            const qint64 episode = answer.episode;
            if (episode > 0 && episode != m_controller->episode()) {
                // The load starts the new episode playing once it is open, whatever happened meanwhile.
                QCoro::Task<void> loading = m_controller->load(episode, true);
                co_await loading;
                if (!alive(self)->runGoesOn(token))
                    co_return;
            }
            // Drift up to kSeekThreshold seconds is tolerated, so a guest is not sought on every
            // step.
            const double time = answer.time;
            // A time before the start is the start.
            if (std::abs(time - m_controller->position()) > kSeekThreshold)
                m_engine->seek(std::max(time, 0.0), PlayerEngine::SeekMode::Exact);
        }
        // Play and pause follow the room's status for host and guests alike; play is called only
        // from Paused, not while the engine waits.
        if (answer.status == kPlaying) {
            if (m_engine->timeControl() == PlayerEngine::TimeControl::Paused)
                m_engine->play();
        } else {
            m_engine->pause();
        }
        // While the viewer drags the slider, its position is left alone.
        if (!m_seeking)
            setSeekPosition(m_controller->position());

        QCoro::Task<void> chatting = fetchChat(store, token);
        co_await chatting;
        if (!alive(self)->runGoesOn(token))
            co_return;
        // A step that gets through clears the last error.
        setError(std::nullopt);
    } catch (...) {
        if (self) {
            if (const auto message = shownError(std::current_exception()))
                self->setError(*message);
        }
    }
}

// --- Actions

QCoro::Task<bool> WatchPartyModel::action(QString name, RequestBody body)
{
    // Posts a named room action, shows its failure, and returns true only on success; the failure
    // is held until the model is known to be alive.
    QPointer self(this);
    QPointer<AppStore> store(m_environment ? m_environment->store() : nullptr);
    if (!store)
        co_return false;
    std::exception_ptr failure;
    try {
        QCoro::Task<void> acting = store->requestAction(path(name), {}, "POST", body, true);
        co_await acting;
    } catch (...) {
        failure = std::current_exception();
    }
    // A model gone meanwhile shows nothing and counts as failed.
    if (!self)
        co_return false;
    if (failure) {
        if (const auto message = shownError(failure))
            setError(*message);
        co_return false;
    }
    setError(std::nullopt);
    co_return true;
}

void WatchPartyModel::runAction(const QString &name, RequestBody body, const QJSValue &done,
                                std::function<void(WatchPartyModel &)> onSuccess)
{
    // Captured by value, so the task runs after the caller returns; done is called on success and
    // failure alike, even with the model gone.
    detach([self = QPointer(this), name, body, done, onSuccess]() -> QCoro::Task<void> {
        bool succeeded = false;
        if (self) {
            QCoro::Task<bool> acting = self->action(name, body);
            succeeded = co_await acting;
        }
        if (succeeded && self)
            onSuccess(*self);
        callDone(done);
    });
}

void WatchPartyModel::markReady(const QJSValue &done)
{
    runAction(QStringLiteral("ready"), RequestBody(), done, [](WatchPartyModel &model) { model.setReady(true); });
}

void WatchPartyModel::startParty(const QJSValue &done)
{
    // Plays locally as soon as the service accepts; the room's status follows at the next step.
    runAction(QStringLiteral("start"), RequestBody(), done, [](WatchPartyModel &model) {
        if (model.m_engine)
            model.m_engine->play();
    });
}

void WatchPartyModel::endForAll()
{
    // The confirmation closes at once; the screen is asked to close only once the end is accepted.
    setConfirmEnd(false);
    runAction(QStringLiteral("end"), RequestBody(), QJSValue(), [](WatchPartyModel &model) { emit model.closeRequested(); });
}

void WatchPartyModel::invite(qint64 friendID, const QJSValue &done)
{
    // One friend per call, sent as a one-element friends array.
    const RequestBody body{{QStringLiteral("friends"), JSONValue(JSONValue::Array{JSONValue(friendID)})}};
    runAction(QStringLiteral("invite"), body, done, [](WatchPartyModel &model) { model.setShowFriends(false); });
}

void WatchPartyModel::openInvite(const QJSValue &done)
{
    // The store is captured at the call; a failure goes to the store's report and leaves the list
    // hidden.
    detach([self = QPointer(this), store = QPointer(m_environment ? m_environment->store() : nullptr),
            done]() -> QCoro::Task<void> {
        if (store) {
            try {
                QCoro::Task<QList<Record>> reading = store->requestRead<QList<Record>>(
                    [](const JSONValue &data) { return Record::list(data["friends"], QStringLiteral("id")); },
                    QStringLiteral("friends"), {}, "GET", std::nullopt, true);
                const QList<Record> friends = co_await reading;
                if (self) {
                    // The list is replaced only when it differs, sparing a friendsChanged.
                    if (self->m_friends != friends) {
                        self->m_friends = friends;
                        emit self->friendsChanged();
                    }
                    self->setShowFriends(true);
                }
            } catch (...) {
                if (store)
                    store->report(std::current_exception());
            }
        }
        callDone(done);
    });
}

// --- Chat

QCoro::Task<void> WatchPartyModel::send(QString text)
{
    // Blank text makes no request and leaves the sending flag untouched.
    if (text.trimmed().isEmpty())
        co_return;
    QPointer self(this);
    QPointer<AppStore> store(m_environment ? m_environment->store() : nullptr);
    if (!store || !m_controller)
        co_return;
    setSending(true);
    // The text is cut to kMaxMessageCharacters and sent with the current player time.
    const RequestBody body{{QStringLiteral("message"), firstCharacters(text, kMaxMessageCharacters)},
                           {QStringLiteral("player_time"), m_controller->position()}};
    try {
        QCoro::Task<void> sending = store->requestAction(path(QStringLiteral("chat")), {}, "POST", body, true);
        co_await sending;
        // A draft edited while the message was on its way is the viewer's next message: keep it.
        if (self && self->m_draft == text)
            self->setDraft(QString());
    } catch (...) {
        // Send failures go to the store's report, not to the room's error.
        if (store)
            store->report(std::current_exception());
    }
    // The flag is cleared after success and failure alike.
    if (self)
        self->setSending(false);
}

void WatchPartyModel::sendDraft()
{
    // The draft is captured now; send clears it only if it is unchanged when the reply comes.
    if (!canSend())
        return;
    detach([self = QPointer(this), text = m_draft]() -> QCoro::Task<void> {
        if (!self)
            co_return;
        QCoro::Task<void> sending = self->send(text);
        co_await sending;
    });
}

void WatchPartyModel::react(const QString &emoji)
{
    // Unlike the composer, the reactions still send in a room that has ended.
    if (m_sending)
        return;
    detach([self = QPointer(this), emoji]() -> QCoro::Task<void> {
        if (!self)
            co_return;
        QCoro::Task<void> sending = self->send(emoji);
        co_await sending;
    });
}

// --- Host controls

void WatchPartyModel::queue(const QString &key, const JSONValue &value)
{
    // A key already queued is replaced, so only the latest value of each event is sent.
    m_pending.insert(key, value);
    emit pendingChanged();
}

void WatchPartyModel::skipBack()
{
    if (!m_controller || !isHost() || ended())
        return;
    // From the position as it is now: the player reports the new time only later.
    const double target = std::max(m_controller->position() - 10, 0.0);
    // seeked and seek_time go out with the next sync step.
    m_controller->skip(-10);
    queue(QStringLiteral("seeked"), true);
    queue(QStringLiteral("seek_time"), target);
}

void WatchPartyModel::togglePlay()
{
    if (!m_engine || !isHost() || ended())
        return;
    // The room's status decides, not the local player.
    if (status() == kPlaying) {
        m_engine->pause();
        // A host pause is marked manual and reports playing false; a resume only reports playing
        // true.
        queue(QStringLiteral("manual_pause"), true);
        queue(QStringLiteral("playing"), false);
    } else {
        m_engine->play();
        queue(QStringLiteral("playing"), true);
    }
}

void WatchPartyModel::chooseEpisode(qint64 episode)
{
    if (!m_controller || !isHost() || ended() || episode < 1)
        return;
    // The controller is guarded on its own, since the load may outlive the model.
    detach([self = QPointer(this), controller = QPointer(m_controller.get()), episode]() -> QCoro::Task<void> {
        if (!controller)
            co_return;
        QCoro::Task<void> loading = controller->load(episode, false);
        co_await loading;
        // Queued once the episode is in place, so a step in between still reports the old one.
        if (self)
            self->queue(QStringLiteral("episode"), episode);
    });
}

void WatchPartyModel::beginSeek()
{
    // While seeking, sync steps do not overwrite the slider position.
    setSeeking(true);
}

void WatchPartyModel::endSeek()
{
    // Seeking ends for everyone; only a host's release seeks and is queued, at the position last
    // set by setSeekPosition.
    setSeeking(false);
    if (!m_engine || !isHost() || ended())
        return;
    m_engine->seek(m_seekPosition, PlayerEngine::SeekMode::Exact);
    queue(QStringLiteral("seeked"), true);
    queue(QStringLiteral("seek_time"), m_seekPosition);
}

// --- Joining again and leaving

void WatchPartyModel::retry()
{
    // Joins again outside the poll with no token given, so leaving the screen does not cancel it.
    detach([self = QPointer(this)]() -> QCoro::Task<void> {
        if (!self)
            co_return;
        QCoro::Task<void> joining = self->initialize();
        co_await joining;
        // Joined while no run loops (a failed join ended the last one): the loop starts now
        // rather than at the next appearance.
        if (self && self->m_initialized && self->m_loopingRun == 0 && self->shown() && !self->m_closed)
            self->restartPoll();
    });
}

void WatchPartyModel::close()
{
    // Runs once; without a controller, close does nothing and can run again later.
    if (m_closed || !m_controller)
        return;
    m_closed = true;
    m_poll.cancel();
    // No final save: the room's progress is what its periodic saves wrote while it played.
    m_controller->stop();
    AppStore *store = m_environment ? m_environment->store() : nullptr;
    // A join the service accepted is left too, even when a later joining step failed.
    if (!(m_initialized || m_joined) || !store || !store->session())
        return;
    // The client, session token and path are taken into the task, so the leave goes out after the
    // model is gone, as when the destructor calls this.
    detach([client = store->api(), token = store->session()->token, leave = path(QStringLiteral("leave"))]() -> QCoro::Task<void> {
        try {
            co_await sendDirect(client, leave, token, RequestBody());
        } catch (...) {
            // Nobody is left to tell.
        }
    });
}
