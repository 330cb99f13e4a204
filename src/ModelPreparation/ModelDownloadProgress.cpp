/*
 * Formats one download's progress for display: decimal byte counts, the rate, an estimate of the
 * time left and the retry status, which summary() joins into one line. rateLabel() and
 * remainingLabel() return nothing when their value is unknown, and summary() then leaves that part
 * out. The helpers turn NaN, negative or out-of-range doubles into safe values before any integer
 * conversion.
 */
#include "ModelPreparation/ModelDownloadProgress.h"

#include "ModelPreparation/ModelState.h"

#include <QLocale>
#include <QStringList>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

// Engines report fractions as doubles that may be NaN or out of range; no
// such value may reach an integer conversion.
double clampedFraction(double fraction)
{
    if (std::isnan(fraction))
        return 0;
    return std::clamp(fraction, 0.0, 1.0);
}

bool isKnownRate(double rate)
{
    return std::isfinite(rate) && rate > 0;
}

qint64 truncatedBytes(double value)
{
    // Written as !(value > 0) so that NaN also gives 0, along with zero and negative values.
    if (!(value > 0))
        return 0;
    if (value >= double(std::numeric_limits<qint64>::max()))
        return std::numeric_limits<qint64>::max();
    return qint64(value);
}

} // namespace

QString ModelDownloadProgress::formatBytes(qint64 bytes)
{
    const QLocale locale;
    const double kilo = double(bytes) / 1e3;
    // The unit is chosen on the rounded value: 999,600 bytes would print as "1000 kB", so it moves
    // up to "1.0 MB".
    if (std::round(kilo) < 1000)
        return locale.toString(std::round(kilo), 'f', 0) + QStringLiteral(" kB");
    const double mega = double(bytes) / 1e6;
    // The same rule one unit up: 999,960,000 bytes would round to "1000.0 MB", so it prints as
    // "1.00 GB".
    if (std::round(mega * 10) / 10 < 1000)
        return locale.toString(mega, 'f', 1) + QStringLiteral(" MB");
    return locale.toString(double(bytes) / 1e9, 'f', 2) + QStringLiteral(" GB");
}

QString ModelDownloadProgress::formatWholeMegabytes(qint64 bytes)
{
    return QLocale().toString(qint64(std::round(double(bytes) / 1e6))) + QStringLiteral(" MB");
}

QString ModelDownloadProgress::retryLine(double secondsLeft) const
{
    // `attempt` is the attempt about to start, so the one that failed is attempt - 1.
    const QString failed = QStringLiteral("Attempt %1 of %2 failed: %3")
                               .arg(attempt - 1)
                               .arg(attempts)
                               .arg(ModelState::sentence(retryReason));
    if (secondsLeft > 0)
        return failed + QStringLiteral(" Retrying in %1 s.").arg(qint64(std::ceil(secondsLeft)));
    return failed + QStringLiteral(" Trying again (attempt %1 of %2)…").arg(attempt).arg(attempts);
}

std::optional<QString> ModelDownloadProgress::rateLabel() const
{
    if (!isKnownRate(bytesPerSecond))
        return std::nullopt;
    return formatBytes(truncatedBytes(bytesPerSecond)) + QStringLiteral("/s");
}

std::optional<QString> ModelDownloadProgress::remainingLabel() const
{
    const double done = clampedFraction(fraction);
    // Needs a known rate, more than 3% done and some bytes on disk. Dividing by a tiny fraction
    // would give a wildly large total.
    if (!isKnownRate(bytesPerSecond) || !(done > 0.03) || downloadedBytes < 1)
        return std::nullopt;
    // Kept within [0, downloadedBytes] first, so the difference cannot
    // overflow whatever the fields hold.
    const qint64 added = downloadedBytes - std::clamp<qint64>(baselineBytes, 0, downloadedBytes);
    if (added < 1)
        return std::nullopt;
    // For example, a baseline of 100 MB and 400 MB on disk give 300 MB added. At 0.25 done the
    // estimated total is 1200 MB, so 900 MB remain; at 10 MB/s that is 90 s, shown as "1 min
    // left".
    const qint64 estimatedTotal = truncatedBytes(double(added) / done);
    const qint64 remaining = estimatedTotal - added;
    if (remaining <= 0)
        return std::nullopt;
    const double seconds = double(remaining) / bytesPerSecond;
    // A wait of a day or more gets no label.
    if (!std::isfinite(seconds) || !(seconds > 0) || seconds >= 86400)
        return std::nullopt;
    // Both values are truncated, so 119 s shows as "1 min".
    const QString duration = seconds < 60 ? QStringLiteral("%1 sec").arg(qint64(seconds))
                                          : QStringLiteral("%1 min").arg(qint64(seconds / 60));
    return duration + QStringLiteral(" left");
}

QString ModelDownloadProgress::summary() const
{
    QStringList parts;
    // A fraction of 0.426 shows as "43%".
    parts << QString::number(qint64(std::round(clampedFraction(fraction) * 100))) + QLatin1Char('%');
    if (downloadedBytes >= 1)
        parts << formatBytes(downloadedBytes);
    if (const auto rate = rateLabel())
        parts << *rate;
    if (const auto remaining = remainingLabel())
        parts << *remaining;
    if (attempt >= 2)
        parts << QStringLiteral("retry %1").arg(attempt);
    return parts.join(QStringLiteral(" \u00B7 "));
}
