#pragma once

#include <QDateTime>

#include <compare>
#include <cmath>

// A point in time: seconds since 1970-01-01 00:00:00 UTC, with sub-second
// precision. The one time type of the application; stored as-is in the
// session database.
struct Instant {
    double secondsSince1970 = 0;

    static constexpr Instant fromSeconds(double seconds) { return Instant{seconds}; }
    static Instant fromDateTime(const QDateTime &dateTime)
    {
        return Instant{double(dateTime.toMSecsSinceEpoch()) / 1000.0};
    }

    // Rounded to the millisecond, the precision of QDateTime.
    QDateTime toDateTime() const
    {
        return QDateTime::fromMSecsSinceEpoch(qint64(std::llround(secondsSince1970 * 1000.0)), Qt::UTC);
    }

    constexpr Instant operator+(double seconds) const { return Instant{secondsSince1970 + seconds}; }
    constexpr Instant operator-(double seconds) const { return Instant{secondsSince1970 - seconds}; }
    // Seconds from `other` to this instant (negative when this one is earlier).
    constexpr double operator-(Instant other) const { return secondsSince1970 - other.secondsSince1970; }

    constexpr auto operator<=>(const Instant &) const = default;
};

inline size_t qHash(Instant instant, size_t seed = 0) noexcept
{
    return qHash(instant.secondsSince1970, seed);
}
