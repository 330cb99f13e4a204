#include "Models/DateTimeFormat.h"

#include <unicode/datefmt.h>
#include <unicode/locid.h>
#include <unicode/simpletz.h>
#include <unicode/timezone.h>
#include <unicode/unistr.h>

#include <memory>

namespace DateTimeFormat {

namespace {

// Qt has no medium styles, and cutting them out of its long formats leaves
// stray separators in many locales; ICU's own styles are what the system's
// formatters show.
icu::Locale icuLocale(const QLocale &locale)
{
    UErrorCode status = U_ZERO_ERROR;
    const icu::Locale converted = icu::Locale::forLanguageTag(locale.bcp47Name().toStdString(), status);
    return U_SUCCESS(status) ? converted : icu::Locale::getRoot();
}

QString format(icu::DateFormat *formatter, Instant instant, const QTimeZone &zone)
{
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
    const std::unique_ptr<icu::DateFormat> formatter(
        icu::DateFormat::createTimeInstance(icu::DateFormat::kMedium, icuLocale(locale)));
    return format(formatter.get(), instant, zone);
}

QString date(Instant instant, const QTimeZone &zone, const QLocale &locale)
{
    const std::unique_ptr<icu::DateFormat> formatter(
        icu::DateFormat::createDateInstance(icu::DateFormat::kMedium, icuLocale(locale)));
    return format(formatter.get(), instant, zone);
}

QString dateAndTime(Instant instant, const QTimeZone &zone, const QLocale &locale)
{
    const std::unique_ptr<icu::DateFormat> formatter(icu::DateFormat::createDateTimeInstance(
        icu::DateFormat::kMedium, icu::DateFormat::kMedium, icuLocale(locale)));
    return format(formatter.get(), instant, zone);
}

} // namespace DateTimeFormat
