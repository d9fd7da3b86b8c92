#pragma once

// CommunityModel: the community tab (CommunityView.qml): the news and club lists of its first
// two segments in one loader, the joining and leaving of clubs.
//
//   CommunityModel { id: community; appears: root.appears }   // QML
//   CommunityModel community; community.setStore(&store); community.setAppears(true);   // tests
//   community.setSelection(CommunityModel::Clubs);   // clears the list, then loads the clubs
//   co_await community.join(club);                   // then reloads; a failure goes to the alert
//
// Each appearance and each change of segment cancels the run in progress, clears the list and
// loads the chosen one; the chats segment loads nothing here (the conversation list brings its
// own). The list is never edited in place: memberships come from the reloaded list alone.
// Everything runs on the GUI thread.

#include "UI/Screens/PullRefresh.h"
#include "Core/Async.h"
#include "Core/Record.h"
#include "Data/Resource.h"
#include "UI/Screens/RowsModel.h"
#include "UI/Screens/ScreenModel.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

class AppStore;

class CommunityModel : public ScreenModel
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(int selection READ selection WRITE setSelection NOTIFY selectionChanged)
    Q_PROPERTY(ResourceBase *content READ content CONSTANT)
    // News: the service's news objects. Clubs: {id, name, image, members, description, joined,
    // joinTitle, genre}.
    Q_PROPERTY(QVariantList cards READ cards NOTIFY cardsChanged)
    // The same cards for the list, replaced in place at each load (its scroll stays).
    Q_PROPERTY(RowsModel *cardList READ cardList CONSTANT)
    Q_PROPERTY(bool showsEmpty READ showsEmpty NOTIFY cardsChanged)
    Q_PROPERTY(bool refreshing READ refreshing NOTIFY refreshingChanged)

public:
    enum Segment { News = 0, Clubs = 1, Chats = 2 };
    Q_ENUM(Segment)

    explicit CommunityModel(QObject *parent = nullptr);
    ~CommunityModel() override;

    int selection() const { return m_selection; }
    void setSelection(int selection);
    ResourceBase *content() { return &m_content; }
    const Resource<ShownList<Record>> &list() const { return m_content; }
    QVariantList cards() const { return m_cards; }
    RowsModel *cardList() const { return m_cardList; }
    bool showsEmpty() const { return m_content.hasValue() && m_cards.isEmpty(); }
    bool refreshing() const { return m_pull.active(); }

    // One load of the list of the segment chosen now (news for the chats segment too). Never throws.
    QCoro::Task<void> load(CancellationToken cancellation = {});
    // The join request (the same for leaving), then the reload; a failure goes to the alert.
    QCoro::Task<void> join(Record club);

    Q_INVOKABLE QObject *toggleMembership(const QVariant &card);
    Q_INVOKABLE void retry();
    Q_INVOKABLE void refresh();

    // A club as its card.
    static QVariantMap club(const Record &club);
    // The catalog genre of a club's slug: the slug with every "genre-" removed.
    static QString genreOf(const QString &slug);

signals:
    void selectionChanged();
    void cardsChanged();
    void refreshingChanged();

protected:
    void appear() override;
    void disappear() override;

private:
    void restart();
    void updateCards();

    int m_selection = News;
    Resource<ShownList<Record>> m_content;
    QVariantList m_cards;
    // By id: news and clubs never share it, the other segment's cards go before its own come.
    RowsModel *m_cardList = nullptr;
    // The segment whose cards the content holds.
    int m_loadedSelection = News;
    PullRefresh m_pull;
    qint64 m_appearance = 0;
    KeyedTask m_task;
};
