/*
 * Renders a SessionRecord as Markdown. It starts with a bullet list of start, mode and, for ended
 * sessions only, end and duration, using the system zone and locale. An optional summary section
 * follows, and then the timeline. In the timeline each speech segment is a bold timestamp with its
 * text, and each response is a block quote titled by its kind.
 */
#include "Support/SessionExport.h"

#include "Core/Text.h"
#include "Models/DateTimeFormat.h"

#include <QLocale>
#include <QTimeZone>

#include <cmath>
#include <limits>

namespace SessionExport {

namespace {

QString formatted(Instant instant)
{
    return DateTimeFormat::dateAndTime(instant, QTimeZone::systemTimeZone(), QLocale());
}

QString durationText(double seconds)
{
    // A clock moved back gives a negative span: show none rather than a
    // negative one. Spans beyond qint64 only come from damaged dates.
    if (!(seconds > 0))
        seconds = 0;
    // The cap keeps llround inside qint64, whose maximum is about 9.22e18.
    seconds = std::min(seconds, 9.0e18);
    // Example: 125.5 seconds rounds to 126, giving "2m 6s"; 59.4 rounds to 59, giving "59s".
    const qint64 rounded = std::llround(seconds); // halves away from zero
    const qint64 minutes = rounded / 60;
    const qint64 rest = rounded % 60;
    if (minutes > 0)
        return QStringLiteral("%1m %2s").arg(minutes).arg(rest);
    return QStringLiteral("%1s").arg(rest);
}

QString responseTitle(EscalationKind kind)
{
    switch (kind) {
    case EscalationKind::echo:
        return QStringLiteral("Echo");
    case EscalationKind::full:
        return QStringLiteral("Assistant");
    case EscalationKind::summary:
        return QStringLiteral("Summary");
    }
    // Every enumerator returns above, so no other value is expected here.
    Q_UNREACHABLE();
}

} // namespace

QString markdown(const SessionRecord &record)
{
    QString out = QStringLiteral("# Ponderly session\n\n");
    out += QStringLiteral("- **Started:** ") + formatted(record.startedAt) + u'\n';
    if (record.endedAt)
        out += QStringLiteral("- **Ended:** ") + formatted(*record.endedAt) + u'\n';
    out += QStringLiteral("- **Mode:** ") + displayName(record.mode) + u'\n';
    if (record.endedAt)
        out += QStringLiteral("- **Duration:** ") + durationText(*record.endedAt - record.startedAt) + u'\n';
    out += u'\n';

    // An absent summary and a whitespace-only one both leave the section out.
    const QString summary = Text::trimmed(record.summary.value_or(QString()));
    if (!summary.isEmpty())
        out += QStringLiteral("## Summary\n\n") + summary + QStringLiteral("\n\n");

    out += QStringLiteral("## Session\n\n");
    const QList<SessionRecord::TimelineEntry> timeline = record.timeline();
    if (timeline.isEmpty())
        out += QStringLiteral("_Nothing was transcribed._\n");
    for (const SessionRecord::TimelineEntry &entry : timeline) {
        if (const TranscriptSegment *segment = entry.speech()) {
            out += QStringLiteral("**") + record.timestampLabel(segment->timestamp) + QStringLiteral("** ")
                   + segment->text + QStringLiteral("\n\n");
            continue;
        }
        const StoredResponse &response = *entry.response();
        out += QStringLiteral("> **") + responseTitle(response.kind) + QStringLiteral("** · ")
               + record.responseLabel(response) + QStringLiteral("\n>\n");
        // Every line gets a "> " prefix, empty ones included, so a multi-line response stays
        // inside one quote.
        for (const QString &piece : response.text.split(u'\n'))
            out += QStringLiteral("> ") + piece + u'\n';
        out += u'\n';
    }
    return out;
}

} // namespace SessionExport
