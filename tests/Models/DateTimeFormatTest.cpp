#include "Models/DateTimeFormat.h"

#include <gtest/gtest.h>

// The derived styles drop the weekday, the full month name and the zone
// name of the locale's long formats, whatever the locale's pattern.
TEST(DateTimeFormat, AbbreviatedDateAndTimeWithSecondsPerLocale)
{
    const Instant instant = Instant::fromSeconds(1767657610); // 2026-01-06 00:00:10 UTC
    struct Case {
        QLocale locale;
        QString expected;
    };
    const Case cases[] = {
        {QLocale(QLocale::English, QLocale::UnitedStates), QStringLiteral("Jan 6, 2026 12:00:10 AM")},
        {QLocale(QLocale::English, QLocale::UnitedKingdom), QStringLiteral("6 Jan 2026 00:00:10")},
        {QLocale(QLocale::German, QLocale::Germany), QStringLiteral("6. Jan. 2026 00:00:10")},
        {QLocale(QLocale::Japanese, QLocale::Japan), QString::fromUtf16(u"2026\u5E741\u67086\u65E5 0\u664200\u520610\u79D2")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.locale.name().toStdString());
        EXPECT_EQ(DateTimeFormat::dateAndTime(instant, QTimeZone(0), c.locale), c.expected);
    }
}
