#pragma once

// awaited(task): runs a coroutine to its end in the event loop and gives its result or
// rethrows its error (QCoro::waitFor swallows errors and then never returns).
//
//   const auto session = awaited(keychain.read());
//   QVERIFY_THROWS_EXCEPTION(KeychainError, awaited(keychain.save(session)));

#include "Support/Running.h"

#include <QtGlobal>

template<typename T>
T awaited(QCoro::Task<T> task)
{
    Running<T> run(std::move(task));
    if (!run.wait())
        qFatal("a coroutine did not finish within its time limit");
    if constexpr (std::is_void_v<T>)
        run.value();
    else
        return run.value();
}
