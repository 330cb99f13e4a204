#pragma once

#include "Core/Instant.h"

#include <QLocale>
#include <QString>
#include <QTimeZone>

// The date and time styles the session texts use, in the given locale and
// zone: the time with hours, minutes and seconds, and the abbreviated date
// (month name, day, year).
namespace DateTimeFormat {

QString time(Instant instant, const QTimeZone &zone, const QLocale &locale);
QString date(Instant instant, const QTimeZone &zone, const QLocale &locale);
// The date and the time together.
QString dateAndTime(Instant instant, const QTimeZone &zone, const QLocale &locale);

} // namespace DateTimeFormat
