#pragma once

#include "Core/Instant.h"
#include "Models/EscalationKind.h"
#include "Models/SessionRecord.h"

#include <QLocale>
#include <QString>
#include <QTimeZone>

// The texts the history window computes from a session, kept apart from the
// widgets so they can be checked case by case. Dates and durations follow
// the given locale and zone (the user's by default).
namespace HistoryTexts {

// A sidebar row's first line: abbreviated month, day, hour and minute, with
// the day period where the locale uses a 12-hour clock ("Dec 16, 3:04 PM").
QString rowStartLabel(Instant startedAt, const QTimeZone &zone = QTimeZone::systemTimeZone(),
                      const QLocale &locale = QLocale());

// The detail header: abbreviated weekday, month, day, year, hour and minute
// ("Wed, Dec 16, 2026, 3:04 PM").
QString headerStartLabel(Instant startedAt, const QTimeZone &zone = QTimeZone::systemTimeZone(),
                         const QLocale &locale = QLocale());

// Whole minutes and seconds in the narrow unit style, zero units left out
// and never hours: "12m 5s", "1m", "59s", "120m"; "0s" for nothing at all.
// Fractions of a second are dropped and a negative span counts as none.
QString duration(double seconds, const QLocale &locale = QLocale());

// What follows the mode on a sidebar row: "· " and the duration of an
// ended session, "· in progress" for one that has no end time.
QString rowStatus(const SessionRecord &record, const QLocale &locale = QLocale());

// The empty sidebar's description, naming the start/stop combination.
QString noSessionsDescription(const QString &startStopHotkey);

// "Regenerate Summary" once the session has a summary (even an empty one).
QString summaryButtonTitle(const SessionRecord &record);

// A callout's title: "Echo" for echoes, "Full Assistant" for anything else.
QString calloutTitle(EscalationKind kind);

// The tooltip of a corrected line's mark.
QString correctedTooltip(const QString &originalText);

// The suggested file name of a Markdown export, from the session's local
// start time: "ponderly-session-2026-12-16-1504.md".
QString exportFileName(const SessionRecord &record, const QTimeZone &zone = QTimeZone::systemTimeZone());

// Fixed texts shared by the widgets and their tests.
inline constexpr auto windowTitle = "Session History";
inline constexpr auto noSessionsTitle = "No sessions yet";
inline constexpr auto selectSessionTitle = "Select a session";
inline constexpr auto noTranscript = "No transcript captured.";
inline constexpr auto modelLoading = "The model is still loading. Try again in a moment.";
inline constexpr auto correctedNote = "Corrected. Re-run an action to use it.";
// While an action's request is still being read by the model; `share` from 0 to 1.
QString readingSessionNote(double share);
// Refusal of an action on the session being recorded right now, whose
// running copy would overwrite whatever the window stored into it.
inline constexpr auto sessionStillRecording = "This session is still being recorded. Stop it first, then try again.";

} // namespace HistoryTexts
