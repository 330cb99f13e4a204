#pragma once

#include <QFuture>
#include <QFutureWatcher>
#include <QPromise>
#include <QThreadPool>

#include <qcoro/qcorosignal.h>
#include <qcoro/qcorotask.h>

#include <memory>
#include <type_traits>

// Runs `work` on the global thread pool; the future carries its result.
// Whoever waits must not need `work`'s captures after the wait is dropped:
// capture by value.
template <typename Work>
QFuture<std::invoke_result_t<Work>> offMainThread(Work work)
{
    using Result = std::invoke_result_t<Work>;
    auto promise = std::make_shared<QPromise<Result>>();
    QFuture<Result> future = promise->future();
    promise->start();
    QThreadPool::globalInstance()->start([promise, work = std::move(work)]() mutable {
        promise->addResult(work());
        promise->finish();
    });
    return future;
}

// Awaits `work` run off the main thread. The watcher outlives the
// coroutine's resumption (it is deleted later), since the coroutine may
// end, and its frame go, inside the watcher's finished signal.
template <typename Work>
QCoro::Task<std::invoke_result_t<Work>> awaitOffMainThread(Work work)
{
    auto *watcher = new QFutureWatcher<std::invoke_result_t<Work>>();
    watcher->setFuture(offMainThread(std::move(work)));
    if (!watcher->isFinished())
        co_await qCoro(watcher, &QFutureWatcherBase::finished);
    auto result = watcher->result();
    watcher->deleteLater();
    co_return result;
}
