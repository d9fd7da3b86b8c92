#pragma once

// ScheduleModel: the weekly release schedule (ScheduleView.qml). It loads the schedule each
// time the screen comes into view; a reload keeps the shown schedule until the new answer
// replaces it. An entry's button fetches its title and hands it to the screen, which opens the
// anime page.
//
//   ScheduleModel { appears: page.appears }                       // in QML
//   schedule.open(entryID, function(anime) { ... })   // anime: an Anime, or null
//
// Everything runs on the GUI thread; derived properties notify only on a real change.

#include "Core/Anime.h"
#include "Core/Async.h"
#include "Core/JSONValue.h"
#include "Data/Resource.h"
#include "UI/Screens/RowsModel.h"
#include "UI/Screens/ScreenModel.h"

#include <QHash>
#include <QJSValue>
#include <QObject>
#include <QPointer>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

#include <optional>

class AppStore;

// What the screen draws of a schedule answer, made where the answer is read.
struct ScheduleContent
{
    QVariantList rows;
    bool empty = true;
};

// The rows.
QVariant qmlValue(const ScheduleContent &content);

class ScheduleModel : public ScreenModel
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(ResourceBase *content READ content CONSTANT)
    // [{day, label, id, title, first, last}]: the entries of the weekdays, Monday first, each
    // day's in the service's order; `first` and `last` mark where a day's section begins and ends.
    Q_PROPERTY(QVariantList rows READ rows NOTIFY rowsChanged)
    // The same rows for the list, replaced in place at each load (its scroll stays).
    Q_PROPERTY(RowsModel *rowList READ rowList CONSTANT)
    // The schedule has no entry anywhere: the placeholder shows (only with a value).
    Q_PROPERTY(bool empty READ isEmpty NOTIFY emptyChanged)
    Q_PROPERTY(bool refreshing READ refreshing NOTIFY refreshingChanged)

public:
    explicit ScheduleModel(QObject *parent = nullptr);
    ~ScheduleModel() override;

    // The weekdays in the order shown, as (key, label).
    static const QList<std::pair<QString, QString>> &days();


    Resource<ScheduleContent> *content() { return &m_content; }
    QVariantList rows() const { return m_rows; }
    RowsModel *rowList() const { return m_rowList; }
    bool isEmpty() const { return m_empty; }
    bool refreshing() const { return m_refreshing; }

    // One load of "schedule". Never throws.
    QCoro::Task<void> load(CancellationToken cancellation = {});
    Q_INVOKABLE void retry();
    // Pull to refresh: a load in a task of its own; nothing while one runs.
    Q_INVOKABLE void refresh();

    // The title of one entry: "anime/" + its id. A failure goes to the app-wide alert and
    // gives nothing; so does an answer that is no title, without the alert. Throws nothing.
    QCoro::Task<std::optional<Anime>> fetchTitle(qint64 entryID);
    // fetchTitle in a task of its own; `done` gets the Anime or null while this model lives.
    Q_INVOKABLE void open(qint64 entryID, const QJSValue &done);

    // What the screen draws from a schedule answer's data.
    static QVariantList rowsFrom(const JSONValue &data);
    // No member of "schedule" is an array with an element (any key, any element).
    static bool isEmptySchedule(const JSONValue &data);
    // Both of the above; rows equal to `shown` are `shown` itself, so taking them in compares nothing,
    // and each row equal to the one shown at its place is that row.
    static ScheduleContent contentFrom(const JSONValue &data, const QVariantList &shown);

signals:
    void rowsChanged();
    void emptyChanged();
    void refreshingChanged();

private:
    void appear() override;
    void disappear() override;
    void updateFromContent();
    void setRefreshing(bool refreshing);

    Resource<ScheduleContent> m_content;
    QVariantList m_rows;
    RowsModel *m_rowList = nullptr;
    bool m_empty = false;
    bool m_refreshing = false;
    KeyedTask m_appearance;
    // The callbacks of open() still waiting for their title, by call.
    QHash<int, QJSValue> m_callbacks;
    int m_lastCall = 0;
};
