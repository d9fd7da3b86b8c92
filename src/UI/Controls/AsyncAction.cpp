#include "UI/Controls/AsyncAction.h"

#include "Core/Observable.h"

#include "Core/Async.h"

#include <QJSEngine>
#include <QPointer>

// Handed to a QML action's thenable: ends the action once, whether it resolved or failed.
class ActionCompletion : public QObject
{
    Q_OBJECT
public:
    explicit ActionCompletion(AsyncAction *action) : m_action(action) {}

    Q_INVOKABLE void finish()
    {
        if (m_finished)
            return;
        m_finished = true;
        if (m_action)
            m_action->setBusy(false);
        deleteLater();
    }

private:
    QPointer<AsyncAction> m_action;
    bool m_finished = false;
};

bool AsyncAction::run(std::function<QCoro::Task<void>()> action)
{
    if (m_busy)
        return false;
    setBusy(true);
    detach([self = QPointer(this), action = std::move(action)]() -> QCoro::Task<void> {
        try {
            co_await action();
        } catch (...) {
            // The action has reported its failure itself.
        }
        if (self)
            self->setBusy(false);
    });
    return true;
}

bool AsyncAction::run(const QJSValue &action)
{
    if (m_busy || !action.isCallable())
        return false;
    QJSEngine *engine = qjsEngine(this);
    setBusy(true);
    const QJSValue result = action.call();
    const QJSValue then = result.isObject() ? result.property(QStringLiteral("then")) : QJSValue();
    if (!engine || result.isError() || !then.isCallable()) {
        setBusy(false);
        return true;
    }
    auto *completion = new ActionCompletion(this);
    // Ours, not the collector's: the thenable may settle long after every JS reference to it.
    QJSEngine::setObjectOwnership(completion, QJSEngine::CppOwnership);
    const QJSValue finish = engine->newQObject(completion).property(QStringLiteral("finish"));
    const QJSValue chained = then.callWithInstance(result, {finish, finish});
    if (chained.isError())
        completion->finish();
    return true;
}

void AsyncAction::setBusy(bool busy)
{
    if (assignIfChanged(m_busy, busy))
        emit busyChanged();
}

#include "AsyncAction.moc"
