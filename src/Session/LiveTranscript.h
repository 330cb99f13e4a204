#pragma once

#include "Core/Clock.h"
#include "Core/Instant.h"
#include "Models/TranscriptSegment.h"

#include <QList>
#include <QString>

#include <optional>

// Everything said so far in the running session at one instant: the
// committed segments plus the utterance the capture is still hearing.
// Built on demand and used once.
struct LiveTranscript {
    // Oldest first.
    QList<TranscriptSegment> committed;
    // The capture's live text, untrimmed.
    QString partial;
    // When the utterance being heard began; absent when unknown.
    std::optional<Instant> partialStartedAt;

    // `committed`, then the live utterance as a segment when it has text
    // that differs from the last committed line. That segment gets a fresh
    // id on every call and is dated `clock.now()` when its start is unknown.
    QList<TranscriptSegment> segments(const Clock &clock = Clock::system()) const;
    // The texts of `segments`, joined with single spaces and trimmed.
    QString text(const Clock &clock = Clock::system()) const;
    // What was said since `index` committed segments; when nothing was
    // committed since then, the whole committed list. The live utterance
    // follows either way.
    QList<TranscriptSegment> slice(qsizetype index, const Clock &clock = Clock::system()) const;

    friend bool operator==(const LiveTranscript &a, const LiveTranscript &b);

private:
    std::optional<TranscriptSegment> partialSegment(const Clock &clock) const;
};
