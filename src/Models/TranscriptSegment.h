#pragma once

#include "Core/Instant.h"

#include <QString>
#include <QUuid>

#include <optional>

// One committed utterance of a session.
struct TranscriptSegment {
    QUuid id;
    // The line as shown and searched: the recognizer's text or the user's correction.
    QString text;
    // When the utterance began.
    Instant timestamp;
    // The recognizer's own text, present only while a correction differs from it.
    std::optional<QString> originalText;

    // Applies the text the user typed for this line. Blank input changes
    // nothing; typing the recognizer's text back removes the correction.
    void correct(const QString &typed);

    friend bool operator==(const TranscriptSegment &a, const TranscriptSegment &b);
};

size_t qHash(const TranscriptSegment &segment, size_t seed = 0);
