#pragma once

#include "Core/Instant.h"

#include <QLocale>
#include <QString>
#include <QTimeZone>

// The date and time styles the session texts use, in the given locale and
// zone: the locale's medium styles as ICU defines them, that is the time
// with hours, minutes and seconds and the abbreviated date (month name, day,
// year), in the locale's own calendar.
namespace DateTimeFormat {

QString time(Instant instant, const QTimeZone &zone, const QLocale &locale);
QString date(Instant instant, const QTimeZone &zone, const QLocale &locale);
// The date and the time together, joined as the locale joins them.
QString dateAndTime(Instant instant, const QTimeZone &zone, const QLocale &locale);
// The time in the locale's short style: hours and minutes.
QString shortTime(Instant instant, const QTimeZone &zone, const QLocale &locale);

} // namespace DateTimeFormat
