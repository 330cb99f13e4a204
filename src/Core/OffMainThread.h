#pragma once

#include "Core/SerialWorkQueue.h"

#include <QFuture>
#include <QFutureWatcher>
#include <QPromise>
#include <QThreadPool>

#include <qcoro/qcorosignal.h>
#include <qcoro/qcorotask.h>

#include <exception>
#include <functional>
#include <memory>
#include <thread>
#include <type_traits>

// The one way work leaves the main thread. Wherever it runs, its future
// carries its result or what it threw, and work whose future was cancelled
// before it began is not run. The work must own everything it touches
// (capture by value): whoever waits may be gone when it ends. Its captures
// are let go on the thread that ran it, before its result is announced.

namespace OffMainThreadDetail {

template <typename Result, typename Work> void fulfil(QPromise<Result> &promise, Work work)
{
    try {
        if constexpr (std::is_void_v<Result>)
            work();
        else
            promise.addResult(work());
    } catch (...) {
        promise.setException(std::current_exception());
    }
}

// `work` wrapped to fulfil a promise, handed to `start`.
template <typename Work, typename Start> QFuture<std::invoke_result_t<Work>> run(Work work, Start start)
{
    using Result = std::invoke_result_t<Work>;
    auto promise = std::make_shared<QPromise<Result>>();
    QFuture<Result> future = promise->future();
    promise->start();
    start([promise, work = std::move(work)]() mutable {
        if (!promise->isCanceled()) {
            fulfil(*promise, std::move(work));
        } else {
            // What it captured goes before the future finishes, as when it runs.
            [[maybe_unused]] const Work dropped = std::move(work);
        }
        promise->finish();
    });
    return future;
}

} // namespace OffMainThreadDetail

// Runs `work` on the global thread pool: blocking work that ends soon (a
// download, a load, a transcription, a parse).
template <typename Work> QFuture<std::invoke_result_t<Work>> offMainThread(Work work)
{
    return OffMainThreadDetail::run(
        std::move(work), [](std::function<void()> task) { QThreadPool::globalInstance()->start(std::move(task)); });
}

// Runs `work` on the thread pool after the work posted to `queue` before it.
template <typename Work> QFuture<std::invoke_result_t<Work>> offMainThread(SerialWorkQueue &queue, Work work)
{
    return OffMainThreadDetail::run(std::move(work),
                                    [&queue](std::function<void()> task) { queue.post(std::move(task)); });
}

// Runs `work` on a thread started for it alone: work that may run for
// minutes or waits on other such work (a reply being generated) takes no
// thread of the pool from the work above, and does not hold up the exit.
template <typename Work> QFuture<std::invoke_result_t<Work>> onThreadOfItsOwn(Work work)
{
    return OffMainThreadDetail::run(std::move(work),
                                    [](std::function<void()> task) { std::thread(std::move(task)).detach(); });
}

// Lets go of `value` on the thread pool: the last reference to a large
// parsed document frees its thousands of blocks wherever it is dropped.
template <typename Value> void releaseOffMainThread(Value value)
{
    // (Past the end of the application there is no pool: it goes here.)
    if (QThreadPool *pool = QThreadPool::globalInstance())
        pool->start([value = std::move(value)]() mutable { Value dropped = std::move(value); });
}

// Awaits `work` run on the thread pool: resumes on the awaiting thread with
// its result, or rethrows what it threw. The watcher outlives the
// coroutine's resumption (it is deleted later), since the coroutine may
// end, and its frame go, inside the watcher's finished signal.
template <typename Work> QCoro::Task<std::invoke_result_t<Work>> awaitOffMainThread(Work work)
{
    using Result = std::invoke_result_t<Work>;
    auto *watcher = new QFutureWatcher<Result>();
    watcher->setFuture(offMainThread(std::move(work)));
    if (!watcher->isFinished())
        co_await qCoro(watcher, &QFutureWatcherBase::finished);
    QFuture<Result> future = watcher->future();
    watcher->deleteLater();
    if constexpr (std::is_void_v<Result>)
        future.waitForFinished();
    else
        co_return future.takeResult();
}
