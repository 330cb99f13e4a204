#pragma once

#include "Core/Instant.h"

#include <QString>
#include <QStringList>

#include <optional>

// The text of one capture run: committed utterances, oldest first, and the
// utterance still open with the instant it began.
struct TranscriptAccumulator {
    struct Flushed {
        QString text;
        Instant startedAt;
        bool operator==(const Flushed &) const = default;
    };

    QStringList committed; // each trimmed and not empty
    QString live; // trimmed; empty while no utterance is open
    std::optional<Instant> liveStartedAt;

    // Committed texts and the live text, empty ones left out, joined by one space.
    QString fullText() const;

    // Sets the open utterance's text. White space alone changes nothing; a
    // replaced live text keeps the start of the first one.
    void partial(const QString &text, Instant at);

    // Closes the open utterance and commits it; nothing when it was empty.
    // `now` stands in for a start that was never recorded.
    std::optional<Flushed> flush(Instant now);

    bool operator==(const TranscriptAccumulator &) const = default;
};
