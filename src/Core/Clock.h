#pragma once

#include "Core/Instant.h"

// Where components read the current time, so tests can move it by hand.
class Clock {
public:
    virtual ~Clock() = default;
    virtual Instant now() const = 0;

    // The wall clock.
    static Clock &system();
};
