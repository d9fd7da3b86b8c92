#pragma once

// PullRefresh: the "refreshing" flag of a screen's pull to refresh. It is on from a pull until
// the newest pull's work has ended; an older pull ending meanwhile leaves it on. The work runs in
// a task of its own, so it finishes even when the screen goes.
//
//   bool refreshing() const { return m_pull.active(); }
//   void refresh() { m_pull.start(this, &Model::refreshingChanged, [self = QPointer(this)]() -> QCoro::Task<void> { ... }); }

#include "Core/Async.h"

#include <QPointer>

#include <functional>

class PullRefresh
{
public:
    bool active() const { return m_active; }

    // `owner` holds this flag and emits `changed` whenever active() flips.
    template <class Owner>
    void start(Owner *owner, void (Owner::*changed)(), std::function<QCoro::Task<void>()> work)
    {
        const quint64 number = ++m_run;
        if (!m_active) {
            m_active = true;
            (owner->*changed)();
        }
        // The flag is a member of `owner`: while `self` is alive, so is `pull`.
        detach([self = QPointer<Owner>(owner), pull = this, changed, number, work = std::move(work)]() -> QCoro::Task<void> {
            QCoro::Task<void> running = work();
            co_await running;
            if (self && pull->m_run == number && pull->m_active) {
                pull->m_active = false;
                (self.data()->*changed)();
            }
        });
    }

private:
    bool m_active = false;
    quint64 m_run = 0;
};
