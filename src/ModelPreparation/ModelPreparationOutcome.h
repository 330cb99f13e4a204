#pragma once

#include <QString>

// How a preparation ended: `loaded` set, or empty with the failure's
// description.
template <typename Loaded> struct ModelPreparationOutcome {
    Loaded loaded{};
    QString failure;
};
