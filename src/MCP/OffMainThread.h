#pragma once

#include "Core/OffMainThread.h"
#include "MCP/SerialWorkQueue.h"

// Runs `work` after the work posted to `queue` before it.
template <typename Work>
QFuture<std::invoke_result_t<Work>> offMainThread(SerialWorkQueue &queue, Work work)
{
    return OffMainThreadDetail::run(std::move(work),
                                    [&queue](std::function<void()> task) { queue.post(std::move(task)); });
}
