#pragma once

#include <QString>

// What keeps a language-model backend from answering now: the sentence that
// says so (still downloading with its progress, waiting to retry, loading,
// or failed with its reason), and whether only a new preparation can
// change it.
struct BackendUnavailability {
    QString text;
    bool failed = false;

    bool operator==(const BackendUnavailability &) const = default;
};
