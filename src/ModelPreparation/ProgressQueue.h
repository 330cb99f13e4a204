#pragma once

#include "ModelPreparation/ModelDownloadProgress.h"

#include <atomic>
#include <functional>
#include <memory>

// Hands one preparation's progress to the main thread in the order it was
// reported, attempt by attempt, and ends it with a final value. A report is
// dropped where it lands when the queue was closed by then or its attempt
// has failed: whatever the threads' timing (and an engine may report from a
// thread of its own after its download returned), nothing of an attempt is
// published after its failure, nor anything after the final value.
class ProgressQueue {
public:
    using Publish = std::function<void(const ModelDownloadProgress &)>;

    explicit ProgressQueue(Publish publish);

    // Main thread: the attempt now under way, 1 at first.
    int attempt() const;
    // Any thread: a report of attempt `attempt`, published on the main thread
    // after the reports before it unless that attempt failed or the queue
    // was closed by then.
    void post(int attempt, const ModelDownloadProgress &progress) const;
    // Main thread: the attempt under way failed and the next one is due;
    // publishes `waiting` at once, and the failed attempt's reports still on
    // their way are dropped.
    void retry(const ModelDownloadProgress &waiting);
    // Main thread: publishes `final` at once, the last value published.
    void close(const ModelDownloadProgress &final);
    // Main thread: nothing more is published.
    void close();

private:
    struct Shared {
        Publish publish;
        int attempt = 1; // main thread only
        std::atomic_bool closed{false};
    };
    std::shared_ptr<Shared> m_shared;
};
