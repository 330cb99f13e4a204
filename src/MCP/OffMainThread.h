#pragma once

#include "MCP/SerialWorkQueue.h"

#include <QFuture>
#include <QFutureWatcher>
#include <QPromise>
#include <QThreadPool>

#include <qcoro/qcorosignal.h>
#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <type_traits>

namespace OffMainThreadDetail {

// `work` wrapped to fulfil a promise, handed to `start`; work whose future
// was cancelled before it began is not run.
template <typename Work, typename Start>
QFuture<std::invoke_result_t<Work>> run(Work work, Start start)
{
    using Result = std::invoke_result_t<Work>;
    auto promise = std::make_shared<QPromise<Result>>();
    QFuture<Result> future = promise->future();
    promise->start();
    start([promise, work = std::move(work)]() mutable {
        if (!promise->isCanceled())
            promise->addResult(work());
        promise->finish();
    });
    return future;
}

} // namespace OffMainThreadDetail

// Runs `work` on the global thread pool; the future carries its result.
// Whoever waits must not need `work`'s captures after the wait is dropped:
// capture by value.
template <typename Work>
QFuture<std::invoke_result_t<Work>> offMainThread(Work work)
{
    return OffMainThreadDetail::run(std::move(work), [](std::function<void()> task) {
        QThreadPool::globalInstance()->start(std::move(task));
    });
}

// The same after the work posted to `queue` before it.
template <typename Work>
QFuture<std::invoke_result_t<Work>> offMainThread(SerialWorkQueue &queue, Work work)
{
    return OffMainThreadDetail::run(std::move(work),
                                    [&queue](std::function<void()> task) { queue.post(std::move(task)); });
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
