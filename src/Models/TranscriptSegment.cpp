/*
 * Applies user corrections to a segment while keeping the recognizer's first text, and gives
 * segments an equality and a hash that agree, because texts go through the same Text and
 * ValueHashing helpers in both.
 */
#include "Models/TranscriptSegment.h"

#include "Core/Text.h"
#include "Models/ValueHashing.h"

void TranscriptSegment::correct(const QString &typed)
{
    const QString corrected = Text::trimmed(typed);
    if (corrected.isEmpty())
        return;
    // The first recognized text survives any number of corrections.
    const QString reference = originalText.value_or(text);
    // For example, recognized "helo" corrected to "hello" keeps "helo" as originalText; typing
    // "helo" again restores it and drops the original.
    if (Text::equal(corrected, reference)) {
        text = reference;
        originalText.reset();
    } else {
        text = corrected;
        originalText = reference;
    }
}

bool operator==(const TranscriptSegment &a, const TranscriptSegment &b)
{
    return a.id == b.id && Text::equal(a.text, b.text) && a.timestamp == b.timestamp
           && ValueHashing::equal(a.originalText, b.originalText);
}

size_t qHash(const TranscriptSegment &segment, size_t seed)
{
    seed = ValueHashing::combine(seed, qHash(segment.id));
    seed = ValueHashing::combine(seed, Text::hash(segment.text));
    seed = ValueHashing::combine(seed, qHash(segment.timestamp));
    return ValueHashing::hash(segment.originalText, seed);
}
