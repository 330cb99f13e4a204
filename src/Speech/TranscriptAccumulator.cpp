/*
 * Keeps the text of one capture run: partial() replaces the open utterance, flush() moves it into
 * the committed list and returns it with its start, and fullText() joins both for display.
 */
#include "Speech/TranscriptAccumulator.h"

#include "Core/Text.h"

QString TranscriptAccumulator::fullText() const
{
    QStringList parts;
    for (const QString &text : committed) {
        if (!text.isEmpty())
            parts << text;
    }
    if (!live.isEmpty())
        parts << live;
    return parts.join(QLatin1Char(' '));
}

void TranscriptAccumulator::partial(const QString &text, Instant at)
{
    const QString trimmed = Text::trimmed(text);
    if (trimmed.isEmpty())
        return;
    // Only an empty live text records the start, so later partials of one utterance keep the first
    // instant; partials at 1 s and then 3 s flush with a start of 1 s.
    if (live.isEmpty())
        liveStartedAt = at;
    live = trimmed;
}

std::optional<TranscriptAccumulator::Flushed> TranscriptAccumulator::flush(Instant now)
{
    // The open state is cleared before the empty check, so every flush leaves no utterance open,
    // even a start that was set with no text.
    const QString text = live;
    const std::optional<Instant> start = liveStartedAt;
    live.clear();
    liveStartedAt.reset();
    if (text.isEmpty())
        return std::nullopt;
    committed << text;
    return Flushed{text, start.value_or(now)};
}
