#include "Models/DateTimeFormat.h"

#include "Models/AppLocale.h"

#include <unicode/datefmt.h>
#include <unicode/locid.h>
#include <unicode/simpletz.h>
#include <unicode/timezone.h>
#include <unicode/unistr.h>

#include <memory>
#include <string>

namespace DateTimeFormat {

namespace {

// Qt has no medium styles, and cutting them out of its long formats leaves
// stray separators in many locales; ICU's own styles are what the system's
// formatters show.
enum class Style { time, date, dateAndTime, shortTime };

std::unique_ptr<icu::DateFormat> makeFormatter(Style style, const icu::Locale &locale)
{
    switch (style) {
    case Style::time:
        return std::unique_ptr<icu::DateFormat>(icu::DateFormat::createTimeInstance(icu::DateFormat::kMedium, locale));
    case Style::date:
        return std::unique_ptr<icu::DateFormat>(icu::DateFormat::createDateInstance(icu::DateFormat::kMedium, locale));
    case Style::dateAndTime:
        return std::unique_ptr<icu::DateFormat>(
            icu::DateFormat::createDateTimeInstance(icu::DateFormat::kMedium, icu::DateFormat::kMedium, locale));
    case Style::shortTime:
        return std::unique_ptr<icu::DateFormat>(icu::DateFormat::createTimeInstance(icu::DateFormat::kShort, locale));
    }
    return nullptr;
}

// Building a formatter costs far more than formatting: an export labels
// every line, so each thread keeps the last one of every style.
icu::DateFormat *formatterFor(Style style, const QLocale &locale)
{
    struct Cached {
        std::string localeName;
        std::unique_ptr<icu::DateFormat> formatter;
    };
    thread_local Cached cache[4];
    Cached &cached = cache[int(style)];
    // Keyed by the ICU locale the formatter is made for: Qt's BCP 47 names
    // drop likely parts, so C and en_US are both "en" there.
    const icu::Locale icuLocale = AppLocale::icuLocale(locale);
    const std::string name = icuLocale.getName();
    if (!cached.formatter || cached.localeName != name) {
        cached.formatter = makeFormatter(style, icuLocale);
        cached.localeName = name;
    }
    return cached.formatter.get();
}

QString format(Style style, Instant instant, const QTimeZone &zone, const QLocale &locale)
{
    icu::DateFormat *formatter = formatterFor(style, locale);
    if (!formatter)
        return QString();
    const QByteArray id = zone.id();
    std::unique_ptr<icu::TimeZone> icuZone(
        icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(id.toStdString())));
    // An id ICU does not know (Qt's fixed offsets) is kept as its offset.
    if (*icuZone == icu::TimeZone::getUnknown()) {
        const int offset = zone.offsetFromUtc(instant.toDateTime());
        icuZone = std::make_unique<icu::SimpleTimeZone>(offset * 1000, icu::UnicodeString::fromUTF8(id.toStdString()));
    }
    formatter->adoptTimeZone(icuZone.release());
    icu::UnicodeString text;
    formatter->format(instant.secondsSince1970 * 1000.0, text);
    return QString(reinterpret_cast<const QChar *>(text.getBuffer()), text.length());
}

} // namespace

QString time(Instant instant, const QTimeZone &zone, const QLocale &locale)
{
    return format(Style::time, instant, zone, locale);
}

QString date(Instant instant, const QTimeZone &zone, const QLocale &locale)
{
    return format(Style::date, instant, zone, locale);
}

QString dateAndTime(Instant instant, const QTimeZone &zone, const QLocale &locale)
{
    return format(Style::dateAndTime, instant, zone, locale);
}

QString shortTime(Instant instant, const QTimeZone &zone, const QLocale &locale)
{
    return format(Style::shortTime, instant, zone, locale);
}

} // namespace DateTimeFormat
