/*
 * Produces the history window's visible strings. Dates and durations are formatted for the locale
 * through ICU; statuses, button titles, tooltips, the export file name and the reading note are
 * fixed English text. ICU formatters are cached in function-local tables. When ICU fails, dates
 * fall back to ISO text and durations to a short form such as "2m 5s".
 */
#include "UI/HistoryTexts.h"

#include "Models/AppLocale.h"

#include <unicode/dtptngen.h>
#include <unicode/measfmt.h>
#include <unicode/measunit.h>
#include <unicode/measure.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>

#include <algorithm>
#include <QDateTime>
#include <QHash>

#include <cmath>
#include <memory>
#include <vector>

namespace HistoryTexts {

namespace {

QString fromUnicode(const icu::UnicodeString &text)
{
    // QString and icu::UnicodeString both hold UTF-16, so the buffer is copied without any
    // conversion.
    return QString::fromUtf16(reinterpret_cast<const char16_t *>(text.getBuffer()), text.length());
}

// Qt has no skeleton patterns: the locale decides the order and punctuation
// of the fields asked for, which only ICU's pattern generator knows. Making
// a generator is costly and the sidebar formats hundreds of rows, so each
// format is made once per skeleton, locale and zone (main thread only).
QString formatSkeleton(const char *skeleton, Instant instant, const QTimeZone &zone, const QLocale &locale)
{
    static QHash<QString, std::shared_ptr<icu::SimpleDateFormat>> formats;
    // Keyed by the ICU locale: Qt's names drop the script (sr_RS is Serbian
    // in Cyrillic and in Latin alike).
    const icu::Locale where = AppLocale::icuLocale(locale);
    // The key joins the skeleton, the ICU locale name and the zone id with "|", so each
    // combination gets its own format.
    const QString key = QString::fromLatin1(skeleton) + u'|' + QString::fromLatin1(where.getName()) + u'|'
                        + QString::fromUtf8(zone.id());
    // operator[] inserts an empty entry on a miss. It is filled below, or removed again on failure
    // so the next call tries again.
    std::shared_ptr<icu::SimpleDateFormat> &format = formats[key];
    if (!format) {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::DateTimePatternGenerator> generator(
            icu::DateTimePatternGenerator::createInstance(where, status));
        if (U_SUCCESS(status)) {
            const icu::UnicodeString pattern = generator->getBestPattern(icu::UnicodeString(skeleton), status);
            auto made = std::make_shared<icu::SimpleDateFormat>(pattern, where, status);
            if (U_SUCCESS(status)) {
                // The format takes ownership of the time zone it is given.
                made->adoptTimeZone(icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(zone.id().constData())));
                format = made;
            }
        }
        if (!format) {
            formats.remove(key);
            // Falls back to ISO 8601 text for the same instant in the requested zone.
            return instant.toDateTime().toTimeZone(zone).toString(Qt::ISODate);
        }
    }
    icu::UnicodeString out;
    // UDate counts milliseconds since 1970, hence the factor of 1000.
    format->format(UDate(instant.secondsSince1970 * 1000.0), out);
    return fromUnicode(out);
}

// Made once per locale, for the same reason.
icu::MeasureFormat *measureFormat(const QLocale &locale)
{
    static QHash<QString, std::shared_ptr<icu::MeasureFormat>> formats;
    const icu::Locale where = AppLocale::icuLocale(locale);
    const QString key = QString::fromLatin1(where.getName());
    std::shared_ptr<icu::MeasureFormat> &format = formats[key];
    if (!format) {
        UErrorCode status = U_ZERO_ERROR;
        auto made = std::make_shared<icu::MeasureFormat>(where, UMEASFMT_WIDTH_NARROW, status);
        if (U_FAILURE(status)) {
            formats.remove(key);
            // A failure is not cached: the entry is removed and every call retries.
            return nullptr;
        }
        format = made;
    }
    return format.get();
}

} // namespace

QString rowStartLabel(Instant startedAt, const QTimeZone &zone, const QLocale &locale)
{
    // "j" is the locale's own hour: with the day period where it uses one.
    return formatSkeleton("MMMdjmm", startedAt, zone, locale);
}

QString headerStartLabel(Instant startedAt, const QTimeZone &zone, const QLocale &locale)
{
    return formatSkeleton("EEEMMMdyjmm", startedAt, zone, locale);
}

QString duration(double seconds, const QLocale &locale)
{
    // Non-finite, zero or negative input counts as 0, and fractions are dropped. For example,
    // 125.7 gives 125, which is 2 minutes and 5 seconds.
    const qint64 total = std::isfinite(seconds) && seconds > 0 ? qint64(std::floor(seconds)) : 0;
    const qint64 minutes = total / 60;
    const qint64 rest = total % 60;

    UErrorCode status = U_ZERO_ERROR;
    icu::MeasureFormat *format = measureFormat(locale);
    std::vector<icu::Measure> measures;
    if (minutes > 0)
        measures.emplace_back(icu::Formattable(int64_t(minutes)), icu::MeasureUnit::createMinute(status), status);
    // Seconds are shown when they are non-zero or when there are no minutes, so 0 gives "0 s" and
    // 120 gives minutes only.
    if (rest > 0 || minutes == 0)
        measures.emplace_back(icu::Formattable(int64_t(rest)), icu::MeasureUnit::createSecond(status), status);
    icu::UnicodeString out;
    icu::FieldPosition position;
    if (format)
        format->formatMeasures(measures.data(), int32_t(measures.size()), out, position, status);
    // Without a format, or when ICU fails, the compact text is used instead: 125 → "2m 5s", 120 →
    // "2m", 0 → "0s".
    if (!format || U_FAILURE(status))
        return minutes > 0
                   ? (rest > 0 ? QStringLiteral("%1m %2s").arg(minutes).arg(rest) : QStringLiteral("%1m").arg(minutes))
                   : QStringLiteral("%1s").arg(rest);
    return fromUnicode(out);
}

QString rowStatus(const SessionRecord &record, const QLocale &locale)
{
    // A record with no end is shown as in progress.
    if (!record.endedAt)
        return QStringLiteral("· in progress");
    return QStringLiteral("· ") + duration(*record.endedAt - record.startedAt, locale);
}

QString noSessionsDescription(const QString &startStopHotkey)
{
    return QStringLiteral("Press ") + startStopHotkey + QStringLiteral(" anywhere to start thinking out loud.");
}

QString summaryButtonTitle(const SessionRecord &record)
{
    return record.summary ? QStringLiteral("Regenerate Summary") : QStringLiteral("Request Summary");
}

QString calloutTitle(EscalationKind kind)
{
    // Any kind other than echo is titled Full Assistant.
    return kind == EscalationKind::echo ? QStringLiteral("Echo") : QStringLiteral("Full Assistant");
}

QString correctedTooltip(const QString &originalText)
{
    return QStringLiteral("Corrected. Heard: “") + originalText + QStringLiteral("”");
}

QString exportFileName(const SessionRecord &record, const QTimeZone &zone)
{
    const QDateTime start = record.startedAt.toDateTime().toTimeZone(zone);
    // The start is shown in the given zone, as year, month, day, then hours and minutes on the
    // 24-hour clock.
    return QStringLiteral("ponderly-session-") + start.toString(QStringLiteral("yyyy-MM-dd-HHmm"))
           + QStringLiteral(".md");
}

QString readingSessionNote(double share)
{
    // Clamping comes before truncation, so 0.999 shows 99% and values outside 0–1 show 0% or 100%.
    const int percent = int(std::clamp(share, 0.0, 1.0) * 100);
    return QStringLiteral("Reading the session\u2026 %1%").arg(percent);
}

} // namespace HistoryTexts
