#pragma once

#include <stdexcept>

// A model download that was called off: ends the retries at once.
class DownloadCancelled : public std::runtime_error {
public:
    DownloadCancelled()
        : std::runtime_error("The download was cancelled.")
    {
    }
};
