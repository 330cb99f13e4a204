#pragma once

#include "ModelPreparation/ModelDownloadProgress.h"

#include <atomic>
#include <functional>
#include <memory>

// Hands one preparation's progress to the main thread in the order it was
// reported, and ends it with a final value: a report still on its way when
// the queue is closed is dropped where it lands, so whatever the threads'
// timing, nothing is published after the final value.
class ProgressQueue {
public:
    using Publish = std::function<void(const ModelDownloadProgress &)>;

    explicit ProgressQueue(Publish publish);

    // Any thread: published on the main thread after the reports before it,
    // unless the queue is closed by then.
    void post(const ModelDownloadProgress &progress) const;
    // Main thread: publishes `final` at once, the last value published.
    void close(const ModelDownloadProgress &final);
    // Main thread: nothing more is published.
    void close();

private:
    struct Shared {
        Publish publish;
        std::atomic_bool closed{false};
    };
    std::shared_ptr<Shared> m_shared;
};
