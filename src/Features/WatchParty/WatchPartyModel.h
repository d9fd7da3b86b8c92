#pragma once

// WatchPartyModel: the logic of a watch-party room (WatchPartyView.qml). One model per
// presentation of a room: it makes its own engine and playback controller, joins the room,
// then polls it every 2 seconds while the screen appears and the scene is active: it reports
// this member's playback, sends the host's queued control events until the service has taken
// them, moves a guest to the host's episode and position, plays and pauses by the room's status
// and polls the chat. When the window leaves the active phase, or the screen stops appearing,
// the poll stops and the player pauses; back in front it polls again without joining again.
//
//   WatchPartyModel { route: page.route; appears: page.appears }   // QML
//   WatchPartyModel model; model.setEnvironment(&environment); model.setPartyID(42);
//   model.setAppears(true);         // joins, then polls
//   model.togglePlay(); model.skipBack(); model.chooseEpisode(3);         // host controls
//   model.close();                  // stops playback, then leaves the room on the service
//
// The screen works with the environment (whose scene phase and clock are its own) and appears
// once the environment, the room's id and, in QML, all of its properties are set.
// Joining, actions and the poll put their failures into `error`; a failed chat send goes to the
// app-wide alert. Button actions run in tasks of their own that outlive the room. The model runs
// on the GUI thread; the room, the title, the chat and the friends are read where their replies
// are decoded (a large one on a worker), so the poll never walks a reply's tree here.

#include "Core/Async.h"
#include "Core/JSONValue.h"
#include "Core/Record.h"
#include "Data/AppStore.h"
#include "Data/Resource.h"
#include "Features/Player/PlayerScreenBase.h"
#include "UI/Screens/RowsModel.h"

#include <QJSValue>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

#include <chrono>
#include <optional>


// What the screen reads of a room answer.
struct PartyRoom
{
    QString title;  // "party"."title_ru"
    QString status; // "party"."status"
    bool isHost = false;
    bool isMember = false;
    qint64 animeID = 0;
    qint64 episode = 0; // "party"."episode_number"
    // {id, username, avatar, ready} per member with a "user_id" of at least 1.
    QVariantList members;

    static PartyRoom from(const JSONValue &room);
    friend bool operator==(const PartyRoom &, const PartyRoom &) = default;
};

class WatchPartyModel : public PlayerScreenBase
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(qint64 partyID READ partyID WRITE setPartyID NOTIFY partyIDChanged)
    // The store's PartyRoute, as the root view hands it over: sets `partyID`.
    Q_PROPERTY(QVariant route READ routeVariant WRITE setRouteVariant NOTIFY partyIDChanged)

    // "Комната №" and the id; the party link "mivora://party/<id>".
    Q_PROPERTY(QString roomTitle READ roomTitle NOTIFY partyIDChanged)
    Q_PROPERTY(QString shareLink READ shareLink NOTIFY partyIDChanged)

    // Readings of the last room answer.
    Q_PROPERTY(QString partyTitle READ partyTitle NOTIFY stateChanged)
    Q_PROPERTY(QString status READ status NOTIFY stateChanged)
    Q_PROPERTY(QString statusLabel READ statusLabel NOTIFY stateChanged)
    Q_PROPERTY(QString statusSymbol READ statusSymbol NOTIFY stateChanged)
    Q_PROPERTY(bool isHost READ isHost NOTIFY stateChanged)
    // The room waits for its start ("waiting" or "ready"): the ready and start buttons show.
    Q_PROPERTY(bool awaitingStart READ awaitingStart NOTIFY stateChanged)
    // The room has ended: it is no longer fetched, the host's controls and the composer's button
    // are off and leaving is offered; reactions and invitations still go out.
    Q_PROPERTY(bool ended READ ended NOTIFY stateChanged)
    // {id, username, avatar, ready} per member with a "user_id" of at least 1.
    Q_PROPERTY(QVariantList members READ members NOTIFY stateChanged)

    // Chat messages held (raw objects) and the friends offered by the invite sheet.
    Q_PROPERTY(QVariantList messages READ messageList NOTIFY messagesChanged)
    // The same messages for the chat, replaced in place at each step (its rows stay).
    Q_PROPERTY(RowsModel *messageRows READ messageRows CONSTANT)
    Q_PROPERTY(QVariantList friends READ friendList NOTIFY friendsChanged)
    Q_PROPERTY(QString draft READ draft WRITE setDraft NOTIFY draftChanged)
    // The room's own failure text, or null; `shownError` falls back to the player's.
    Q_PROPERTY(QVariant error READ errorVariant NOTIFY errorChanged)
    Q_PROPERTY(QVariant shownError READ shownErrorVariant NOTIFY errorChanged)
    Q_PROPERTY(bool ready READ ready NOTIFY readyChanged)
    Q_PROPERTY(bool showFriends READ showFriends WRITE setShowFriends NOTIFY showFriendsChanged)
    Q_PROPERTY(bool initialized READ initialized NOTIFY initializedChanged)
    Q_PROPERTY(bool sending READ sending NOTIFY sendingChanged)
    Q_PROPERTY(double seekPosition READ seekPosition WRITE setSeekPosition NOTIFY seekPositionChanged)
    Q_PROPERTY(bool seeking READ seeking NOTIFY seekingChanged)
    Q_PROPERTY(bool confirmEnd READ confirmEnd WRITE setConfirmEnd NOTIFY confirmEndChanged)
    // The composer's button: not sending, a draft of at least one character, joined, not ended.
    Q_PROPERTY(bool canSend READ canSend NOTIFY canSendChanged)

public:
    static constexpr std::chrono::seconds kPollInterval{2};
    static constexpr double kSeekThreshold = 2;
    static constexpr qsizetype kMaxMessages = 200;
    static constexpr qsizetype kMaxMessageCharacters = 500;

    explicit WatchPartyModel(QObject *parent = nullptr);
    ~WatchPartyModel() override;

    qint64 partyID() const { return m_partyID; }
    // Once: the room's id is fixed for the model's life.
    void setPartyID(qint64 id);

    QString roomTitle() const;
    QString shareLink() const;

    const PartyRoom &room() const { return m_room; }
    QString partyTitle() const;
    QString status() const;
    QString statusLabel() const;
    QString statusSymbol() const;
    bool isHost() const;
    bool awaitingStart() const;
    bool ended() const;
    QVariantList members() const { return m_room.members; }
    const QList<Record> &messages() const { return m_messages.items; }
    // A row {id, username, avatar, message} per message held, made where the chat was read.
    QVariantList messageList() const { return m_messages.rows; }
    RowsModel *messageRows() const { return m_messageRows; }
    const QList<Record> &friends() const { return m_friends; }
    const QString &draft() const { return m_draft; }
    void setDraft(const QString &draft);
    const std::optional<QString> &error() const { return m_error; }
    bool ready() const { return m_ready; }
    bool showFriends() const { return m_showFriends; }
    void setShowFriends(bool show);
    bool initialized() const { return m_initialized; }
    bool sending() const { return m_sending; }
    double seekPosition() const { return m_seekPosition; }
    void setSeekPosition(double seconds);
    bool seeking() const { return m_seeking; }
    bool confirmEnd() const { return m_confirmEnd; }
    void setConfirmEnd(bool confirm);
    bool canSend() const;
    // The host's control events not yet taken by the service.
    const QMap<QString, JSONValue> &pending() const { return m_pending; }

    // The room closes: playback stops and, when the room was joined, the leave request goes out (once).
    Q_INVOKABLE void close();

    // The error card's retry: joins again; once joined, the poll loop runs.
    Q_INVOKABLE void retry();
    // The composer's button (off in a room that has ended) and the reaction row.
    Q_INVOKABLE void sendDraft();
    Q_INVOKABLE void react(const QString &emoji);
    // Button actions; `done` (a function, may be undefined) is called when the action is over.
    Q_INVOKABLE void markReady(const QJSValue &done = QJSValue());
    Q_INVOKABLE void startParty(const QJSValue &done = QJSValue());
    Q_INVOKABLE void endForAll();
    Q_INVOKABLE void openInvite(const QJSValue &done = QJSValue());
    Q_INVOKABLE void invite(qint64 friendID, const QJSValue &done = QJSValue());
    // Host transport: 10 seconds back, play or pause by the room's status, another episode, the slider.
    Q_INVOKABLE void skipBack();
    Q_INVOKABLE void togglePlay();
    Q_INVOKABLE void chooseEpisode(qint64 episode);
    Q_INVOKABLE void beginSeek();
    Q_INVOKABLE void endSeek();

    // The engine's operations, public for tests: join, one poll step, one action, one message.
    QCoro::Task<void> initialize(CancellationToken token = {});
    QCoro::Task<void> sync(CancellationToken token = {});
    QCoro::Task<bool> action(QString name, RequestBody body);
    QCoro::Task<void> send(QString text);

    // The sync body: the three measured keys with the pending events over them.
    static JSONValue syncBody(double time, bool playing, bool buffering, const QMap<QString, JSONValue> &events);
    // The sync answer's "time": a number as it is, any other value read from its text, else 0.
    static double syncTime(const JSONValue &value);
    // `held` with the records of `incoming` whose ids are new appended in order, the oldest
    // dropped beyond `limit`.
    static QList<Record> mergedMessages(const QList<Record> &held, const QList<Record> &incoming, qsizetype limit);

signals:
    void partyIDChanged();
    void stateChanged();
    void messagesChanged();
    void friendsChanged();
    void draftChanged();
    void readyChanged();
    void showFriendsChanged();
    void initializedChanged();
    void sendingChanged();
    void seekPositionChanged();
    void seekingChanged();
    void confirmEndChanged();
    void canSendChanged();
    void pendingChanged();
    // The room asks its cover to close (after a successful end for all).
    void closeRequested();

protected:
    bool hasSubject() const override { return m_partyID >= 1; }
    // Each appearance starts a poll run (joining first while not joined).
    void appear() override;
    // The poll stops and the player pauses.
    void disappear() override;
    // A new poll run, which joins and polls only in the active phase.
    void scenePhaseChanged() override;

private:
    QVariant routeVariant() const;
    void setRouteVariant(const QVariant &route);
    QVariantList friendList() const;
    QVariant errorVariant() const;
    QVariant shownErrorVariant() const;

    QString path(const QString &tail = QString()) const;
    // A poll run goes on after an await only while it is the live run of a screen that appears;
    // otherwise the player is paused, since a load it awaited may have started playing.
    bool runGoesOn(const CancellationToken &token);
    void restartPoll();
    QCoro::Task<void> pollRun(CancellationToken token, quint64 run);
    void queue(const QString &key, const JSONValue &value);
    void runAction(const QString &name, RequestBody body, const QJSValue &done,
                   std::function<void(WatchPartyModel &)> onSuccess);

    // The room as a GET of it reads (where its reply is decoded); unchanged from the room held
    // when it was sent, it changes nothing.
    QCoro::Task<void> fetchRoom(QPointer<AppStore> store, CancellationToken token);
    // The chat's messages after the last one held, merged into them where the reply is decoded.
    QCoro::Task<void> fetchChat(QPointer<AppStore> store, CancellationToken token);
    void setRoom(const PartyRoom &room);
    void setMessages(ShownList<Record> messages);
    void setError(const std::optional<QString> &error);
    void setReady(bool ready);
    void setInitialized(bool initialized);
    void setSending(bool sending);
    void setSeeking(bool seeking);
    void updateCanSend();

    qint64 m_partyID = 0;

    PartyRoom m_room;
    ShownList<Record> m_messages;
    RowsModel *m_messageRows = nullptr;
    QList<Record> m_friends;
    QString m_draft;
    std::optional<QString> m_error;
    bool m_ready = false;
    bool m_showFriends = false;
    bool m_initialized = false;
    bool m_sending = false;
    QMap<QString, JSONValue> m_pending;
    double m_seekPosition = 0;
    bool m_seeking = false;
    bool m_confirmEnd = false;
    bool m_canSend = false;

    // The service took our join: the room is left on the service even if joining failed later.
    bool m_joined = false;
    bool m_closed = false;
    KeyedTask m_poll;
    quint64 m_runs = 0;
    // The poll run that is in its loop, 0 while none is.
    quint64 m_loopingRun = 0;
};
