/*
 * Checks DateTimeFormat's date, time and date-and-time strings for one fixed instant. It covers
 * exact medium-style output in five locales and conversion into named and fixed-offset zones. A
 * sweep over every Qt and ICU locale rejects empty output or stray separators.
 */
#include "Models/DateTimeFormat.h"

#include <unicode/locid.h>

#include <QRegularExpression>

#include <gtest/gtest.h>

namespace {

const Instant instant = Instant::fromSeconds(1767657610); // 2026-01-06 00:00:10 UTC

} // namespace

// The locale's medium styles as the system's formatters render them.
TEST(DateTimeFormat, MediumDateAndTimeStylesPerLocale)
{
    struct Case {
        QLocale locale;
        QString dateAndTime;
        QString time;
    };
    // US English puts a narrow no-break space (U+202F) before AM; Japanese and Spanish drop the
    // hour's leading zero.
    const Case cases[] = {
        {QLocale(QLocale::English, QLocale::UnitedStates), QString::fromUtf16(u"Jan 6, 2026, 12:00:10\u202FAM"),
         QString::fromUtf16(u"12:00:10\u202FAM")},
        {QLocale(QLocale::English, QLocale::UnitedKingdom), QStringLiteral("6 Jan 2026, 00:00:10"),
         QStringLiteral("00:00:10")},
        {QLocale(QLocale::German, QLocale::Germany), QStringLiteral("06.01.2026, 00:00:10"),
         QStringLiteral("00:00:10")},
        {QLocale(QLocale::Japanese, QLocale::Japan), QStringLiteral("2026/01/06 0:00:10"), QStringLiteral("0:00:10")},
        {QLocale(QLocale::Spanish, QLocale::Spain), QStringLiteral("6 ene 2026, 0:00:10"), QStringLiteral("0:00:10")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.locale.name().toStdString());
        EXPECT_EQ(DateTimeFormat::dateAndTime(instant, QTimeZone(0), c.locale).toStdString(),
                  c.dateAndTime.toStdString());
        EXPECT_EQ(DateTimeFormat::time(instant, QTimeZone(0), c.locale).toStdString(), c.time.toStdString());
    }
    // In the zone given, named or as a fixed offset.
    const QLocale uk(QLocale::English, QLocale::UnitedKingdom);
    // The instant is 00:00:10 UTC, so Tokyo's +9 hours gives 09:00:10. An offset of −5 hours gives
    // 19:00:10 on the previous day, which date() shows.
    EXPECT_EQ(DateTimeFormat::time(instant, QTimeZone("Asia/Tokyo"), uk), QStringLiteral("09:00:10"));
    EXPECT_EQ(DateTimeFormat::time(instant, QTimeZone(-5 * 3600), uk), QStringLiteral("19:00:10"));
    EXPECT_EQ(DateTimeFormat::date(instant, QTimeZone(-5 * 3600), uk), QStringLiteral("5 Jan 2026"));
}

// No locale, of Qt's or of ICU's, gets empty brackets, a separator at either
// end or a doubled one.
TEST(DateTimeFormat, NoLocaleHasStraySeparators)
{
    // Qt's own locales come first; each ICU locale is then added through its BCP 47 tag.
    QList<QLocale> locales = QLocale::matchingLocales(QLocale::AnyLanguage, QLocale::AnyScript, QLocale::AnyTerritory);
    int32_t count = 0;
    const icu::Locale *available = icu::Locale::getAvailableLocales(count);
    for (int32_t i = 0; i < count; ++i) {
        UErrorCode status = U_ZERO_ERROR;
        locales << QLocale(QString::fromStdString(available[i].toLanguageTag<std::string>(status)));
    }
    // Ensures the ICU list was not nearly empty, so the sweep covers real locale data.
    ASSERT_GT(count, 500);

    // Matches empty round or square brackets and text that starts or ends with whitespace, a comma
    // (including the Arabic, ideographic and fullwidth forms), a semicolon, a colon or a hyphen.
    // It also matches two commas with only whitespace between them, and two whitespace characters
    // in a row.
    const QRegularExpression stray(QString::fromUtf16(
        u"\\(\\s*\\)|\\[\\s*\\]|^[\\s,\u060C\u3001\uFF0C;:\\-]|[\\s,\u060C\u3001\uFF0C;:\\-]$|,\\s*,|\\s\\s"));
    int failures = 0;
    for (const QLocale &locale : locales) {
        for (const QString &text :
             {DateTimeFormat::date(instant, QTimeZone(0), locale), DateTimeFormat::time(instant, QTimeZone(0), locale),
              DateTimeFormat::dateAndTime(instant, QTimeZone(0), locale)}) {
            if (text.isEmpty() || stray.match(text).hasMatch()) {
                ADD_FAILURE() << locale.bcp47Name().toStdString() << ": \"" << text.toStdString() << '"';
                // Stops after 21 reported failures so a broad breakage does not flood the output.
                if (++failures > 20)
                    return;
            }
        }
    }
}
