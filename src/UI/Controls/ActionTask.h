#pragma once

// ActionTask: a coroutine handed to QML as a thenable, so that an AsyncActionButton stays busy
// until a model's action has ended:
//
//   Q_INVOKABLE QObject *accept(qint64 userID)
//   { return ActionTask::start([=]() { return action("accept", userID); }); }
//   AsyncActionButton { operation: function() { return friends.accept(row.id) } }   // QML
//
// The work runs in a detached task (it finishes even when its screen goes away); `then`'s
// callbacks run once it has ended, whatever its outcome (the work reports its own failures).
// The object deletes itself afterwards. Everything runs on the GUI thread.

#include <QJSValue>
#include <QObject>

#include <QCoro/QCoroTask>

#include <functional>

class ActionTask : public QObject
{
    Q_OBJECT

public:
    static ActionTask *start(std::function<QCoro::Task<void>()> work);

    bool isFinished() const { return m_finished; }

    // The thenable's one method: `done` runs when the work ends (`failed` is never called).
    Q_INVOKABLE void then(const QJSValue &done, const QJSValue &failed = QJSValue());

signals:
    void finished();

private:
    ActionTask() = default;
    void finish();

    bool m_finished = false;
    QList<QJSValue> m_callbacks;
};
