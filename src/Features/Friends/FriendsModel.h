#pragma once

// FriendsModel: the friends screen (FriendsView.qml): the user search, the requests received
// and sent, the friends, the friendship actions, opening a conversation and starting a call.
//
//   FriendsModel { id: friends; appears: root.appears }   // QML
//   FriendsModel friends; friends.setStore(&store); friends.setClock(clock);     // tests
//   friends.setAppears(true);            // loads 0.35 s later
//   friends.refresh();                   // pull to refresh: at once, `refreshing` until it ends
//   friends.setSearch("lis");            // each change restarts the 0.35 s wait
//   co_await friends.action("accept", user);   // then reloads; a failure goes to the alert
//
// The loaded value is the search answer's data while searching, else {"friends", "incoming",
// "outgoing"} from the two lists, fetched at the same time and published only together. Which
// sections show follows the search text at once; their rows come from the last loaded value,
// made where its answers were read. Everything runs on the GUI thread.

#include "Core/Async.h"
#include "Core/JSONValue.h"
#include "Core/Record.h"
#include "Data/Resource.h"
#include "Features/Chats/ChatRoute.h"
#include "UI/Screens/PullRefresh.h"
#include "UI/Screens/RowsModel.h"
#include "UI/Screens/ScreenModel.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

#include <chrono>
#include <optional>

class AppStore;

// A loaded value (C++ reads it as the JSONValue it is) with the rows of every list in it, made
// where its answers were read: "users" as search results, "incoming", "friends", "outgoing".
// The rows' controls are the viewer's, who never changes on one screen.
struct FriendsContent : JSONValue
{
    QVariantList searchRows;
    QVariantList incomingRows;
    QVariantList friendRows;
    QVariantList outgoingRows;
    // No member of the value is an array with an element.
    bool empty = true;

    static FriendsContent from(JSONValue value, qint64 viewerID);
};

// {users, incoming, friends, outgoing}: the rows of each list, as the sections show them.
QVariant qmlValue(const FriendsContent &content);

class FriendsModel : public ScreenModel
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool signedIn READ signedIn NOTIFY signedInChanged)
    Q_PROPERTY(QString search READ search WRITE setSearch NOTIFY searchChanged)
    Q_PROPERTY(ResourceBase *content READ content CONSTANT)
    // The sections to show, each {title, mode, rows}; a row is {id, username, avatar, online,
    // control ("call", "accept", "pending", "add" or "none"), removable}.
    Q_PROPERTY(QVariantList sections READ sections NOTIFY sectionsChanged)
    // The same sections for the screen, each with its rows as `list` too; both replaced in place
    // at each load (the rows stay).
    Q_PROPERTY(RowsModel *sectionList READ sectionList CONSTANT)
    Q_PROPERTY(bool showsEmpty READ showsEmpty NOTIFY sectionsChanged)
    Q_PROPERTY(QString emptyTitle READ emptyTitle NOTIFY searchChanged)
    Q_PROPERTY(QString emptyMessage READ emptyMessage NOTIFY searchChanged)
    // The row waiting for the removal's confirmation, or null.
    Q_PROPERTY(QVariant removing READ removingVariant NOTIFY removingChanged)
    // The conversation to push (a ChatRoute), or null.
    Q_PROPERTY(QVariant chat READ chatVariant NOTIFY chatChanged)
    Q_PROPERTY(bool refreshing READ refreshing NOTIFY refreshingChanged)

public:
    static constexpr std::chrono::milliseconds kSearchDelay{350};

    explicit FriendsModel(QObject *parent = nullptr);
    ~FriendsModel() override;

    bool signedIn() const;
    QString search() const { return m_search; }
    void setSearch(const QString &search);
    ResourceBase *content() { return &m_content; }
    const Resource<FriendsContent> &value() const { return m_content; }
    QVariantList sections() const { return m_sections; }
    RowsModel *sectionList() const { return m_sectionList; }
    bool showsEmpty() const { return m_showsEmpty; }
    QString emptyTitle() const;
    QString emptyMessage() const;
    const std::optional<Record> &removing() const { return m_removing; }
    const std::optional<ChatRoute> &chat() const { return m_chat; }
    bool refreshing() const { return m_pull.active(); }

    // Loads for the current search text. Never throws.
    QCoro::Task<void> load(CancellationToken cancellation = {});
    // "add", "accept" or "remove" for a user, then the reload; a failure goes to the alert.
    QCoro::Task<void> action(QString kind, Record user);
    // The message button: finds or creates the conversation and sets `chat`.
    QCoro::Task<void> openConversation(Record user);

    // What the screen's controls call; the actions return a thenable for AsyncActionButton.
    Q_INVOKABLE QObject *act(const QString &kind, const QVariant &row);
    Q_INVOKABLE QObject *message(const QVariant &row);
    Q_INVOKABLE void call(const QVariant &row, bool video);
    Q_INVOKABLE void askRemoval(const QVariant &row);
    Q_INVOKABLE void confirmRemoval();
    Q_INVOKABLE void cancelRemoval();
    Q_INVOKABLE void closeChat();
    Q_INVOKABLE void retry();
    Q_INVOKABLE void refresh();

    // The trailing control of a row by the first rule that matches.
    static QString control(const QString &mode, const Record &user, qint64 viewerID);
    // A user as a row of `mode` for the viewer.
    static QVariantMap row(const Record &user, const QString &mode, qint64 viewerID);

signals:
    void signedInChanged();
    void searchChanged();
    void sectionsChanged();
    void removingChanged();
    void chatChanged();
    void refreshingChanged();

protected:
    void storeReplaced(AppStore *previous) override;
    void appear() override;
    void disappear() override;

private:
    QVariant removingVariant() const;
    QVariant chatVariant() const;
    void restartDebounce();
    void updateSections();
    qint64 viewerID() const;
    static Record recordOf(const QVariant &row);
    static QCoro::Task<FriendsContent> fetch(QPointer<AppStore> store, QString search, qint64 viewerID,
                                             CancellationToken cancellation);

    QString m_search;
    Resource<FriendsContent> m_content;
    QVariantList m_sections;
    RowsModel *m_sectionList = nullptr;
    // Each section's rows, by its mode.
    QHash<QString, RowsModel *> m_rowLists;
    bool m_showsEmpty = false;
    std::optional<Record> m_removing;
    std::optional<ChatRoute> m_chat;
    PullRefresh m_pull;
    KeyedTask m_debounce;
};
