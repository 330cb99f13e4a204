#include "Models/DateTimeFormat.h"

#include "Core/Text.h"

#include <QDateTime>

namespace DateTimeFormat {

namespace {

// Qt offers no "medium" styles: they are derived from the locale's long
// formats, whose time carries a zone name and whose date carries the weekday
// and the full month name. Quoted literals are copied untouched.
QString rewrite(const QString &format, bool isTime)
{
    QString out;
    qsizetype i = 0;
    while (i < format.size()) {
        const QChar c = format.at(i);
        if (c == u'\'') {
            const qsizetype close = format.indexOf(u'\'', i + 1);
            const qsizetype end = close < 0 ? format.size() : close + 1;
            out += format.mid(i, end - i);
            i = end;
            continue;
        }
        qsizetype run = 1;
        while (i + run < format.size() && format.at(i + run) == c)
            ++run;
        if (isTime && c == u't') {
            // Drop the zone name and the blank before it.
            while (!out.isEmpty() && out.back().isSpace())
                out.chop(1);
        } else if (!isTime && c == u'd' && run >= 3) {
            // Drop the weekday and the separator after it.
            i += run;
            while (i < format.size() && (format.at(i).isSpace() || format.at(i) == u','))
                ++i;
            continue;
        } else if (!isTime && c == u'M' && run >= 4) {
            out += QStringLiteral("MMM");
        } else {
            out += format.mid(i, run);
        }
        i += run;
    }
    return Text::trimmed(out);
}

QDateTime inZone(Instant instant, const QTimeZone &zone)
{
    return instant.toDateTime().toTimeZone(zone);
}

} // namespace

QString time(Instant instant, const QTimeZone &zone, const QLocale &locale)
{
    return locale.toString(inZone(instant, zone), rewrite(locale.timeFormat(QLocale::LongFormat), true));
}

QString date(Instant instant, const QTimeZone &zone, const QLocale &locale)
{
    return locale.toString(inZone(instant, zone), rewrite(locale.dateFormat(QLocale::LongFormat), false));
}

QString dateAndTime(Instant instant, const QTimeZone &zone, const QLocale &locale)
{
    return date(instant, zone, locale) + u' ' + time(instant, zone, locale);
}

} // namespace DateTimeFormat
