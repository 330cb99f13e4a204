#pragma once

#include "EndToEndDesktop.h"

#include <QtGlobal>

#include <functional>
#include <optional>

// The processor time the application has had, and waits that count it: a
// busy machine gives it less of a processor each second, so a wait for its
// work is budgeted in the processor time that work takes, not in the wall
// time a quiet machine takes.
class ProcessorTime {
public:
    // User and system seconds of the process, its threads and the children
    // it runs or ran (a model's checker); nullopt once it has gone.
    static std::optional<double> of(qint64 pid);

    // Waits for `condition` while process `pid` works: false once the
    // process has had `budget` seconds of processor time during the wait
    // without it, has gone, or has idled for `stalledMs`: had less than
    // `idleShare` of one processor over that time (an application waiting
    // for nothing still ticks; one that works, even on a busy machine, gets
    // far more).
    static constexpr double idleShare = 0.05;
    static bool waitWhileWorking(qint64 pid, const std::function<bool()> &condition, double budget,
                                 int stalledMs = upDeadline);
};
