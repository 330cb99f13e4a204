/*
 * Checks ModelDownloadProgress::summary against a table of inputs and their exact texts, and
 * checks that equality notices a change in each of six fields. The cases show the line's parts in
 * order: whole percent, size on disk, rate, time left and retry number. Each part is left out when
 * its input is missing or out of range.
 */
#include "ModelPreparation/ModelDownloadProgress.h"

#include "support/QtPrinters.h"

#include <gtest/gtest.h>

#include <limits>

namespace {

struct SummaryCase {
    const char *name;
    ModelDownloadProgress progress;
    QString expected;
};

// Both feed the cases that check how fraction and rate are clamped.
const double nan = std::numeric_limits<double>::quiet_NaN();
const double inf = std::numeric_limits<double>::infinity();

// Sizes use decimal units: 12,345 bytes show as 12 kB, 310,200,000 as 310.2 MB and 2,345,000,000
// as 2.35 GB; a rate of 1999.9 bytes/s is cut to 1999 before it rounds to 2 kB/s, and 1e300 shows
// as qint64's largest value. Time left is the bytes added over the baseline times (1 - fraction) /
// fraction, divided by the rate: 100 MB at 0.5 and 2 MB/s gives 50 s, 60 s shows as 1 min and
// 86,399 s as 1439 min, while exactly a day is left out.
const SummaryCase summaryCases[] = {
    {"initial value", {}, "0%"},
    {"finished download alone", {.fraction = 1}, "100%"},
    {"a half rounds away from zero", {.fraction = 0.125}, "13%"},
    {"size once bytes are on disk", {.fraction = 0.5, .downloadedBytes = 310'200'000}, "50% · 310.2 MB"},
    {"kilobytes and gigabytes", {.fraction = 0.01, .downloadedBytes = 12'345}, "1% · 12 kB"},
    {"gigabytes", {.fraction = 0.01, .downloadedBytes = 2'345'000'000}, "1% · 2.35 GB"},
    {"rate and time left",
     {.fraction = 0.5, .downloadedBytes = 100'000'000, .bytesPerSecond = 2'000'000},
     "50% · 100.0 MB · 2.0 MB/s · 50 sec left"},
    {"rate is truncated to whole bytes",
     {.fraction = 0.01, .downloadedBytes = 1, .bytesPerSecond = 1999.9},
     "1% · 0 kB · 2 kB/s"},
    {"exactly 60 s is shown in minutes",
     {.fraction = 0.5, .downloadedBytes = 60'000'000, .bytesPerSecond = 1'000'000},
     "50% · 60.0 MB · 1.0 MB/s · 1 min left"},
    {"no time left at a fraction of exactly 0.03",
     {.fraction = 0.03, .downloadedBytes = 3'000'000, .bytesPerSecond = 1'000'000},
     "3% · 3.0 MB · 1.0 MB/s"},
    {"no time left for an estimate of exactly a day",
     {.fraction = 0.5, .downloadedBytes = 86'400, .bytesPerSecond = 1},
     "50% · 86 kB · 0 kB/s"},
    {"just under a day is shown",
     {.fraction = 0.5, .downloadedBytes = 86'399, .bytesPerSecond = 1},
     "50% · 86 kB · 0 kB/s · 1439 min left"},
    {"no size and no time left without bytes", {.fraction = 0.5, .bytesPerSecond = 1'000'000}, "50% · 1.0 MB/s"},
    {"retry number last", {.fraction = 0.2, .attempt = 2}, "20% · retry 2"},
    {"attempt 1 adds nothing", {.fraction = 0.2, .attempt = 1}, "20%"},
    // Only what this download added counts toward the estimate: 50 MB added
    // at half-way leaves 50 MB, not the whole folder again.
    {"time left counts only this download's bytes",
     {.fraction = 0.5, .downloadedBytes = 650'000'000, .bytesPerSecond = 1'000'000, .baselineBytes = 600'000'000},
     "50% · 650.0 MB · 1.0 MB/s · 50 sec left"},
    {"nothing added yet gives no time left",
     {.fraction = 0.5, .downloadedBytes = 600'000'000, .bytesPerSecond = 1'000'000, .baselineBytes = 600'000'000},
     "50% · 600.0 MB · 1.0 MB/s"},
    // A baseline below zero counts as an empty folder rather than wrapping.
    {"a negative baseline counts as nothing",
     {.fraction = 0.5,
      .downloadedBytes = 2'000,
      .bytesPerSecond = 1'000,
      .baselineBytes = std::numeric_limits<qint64>::min() + 1'000},
     "50% · 2 kB · 1 kB/s · 2 sec left"},
    {"extreme byte counts",
     {.fraction = 0.5,
      .downloadedBytes = std::numeric_limits<qint64>::max(),
      .bytesPerSecond = 1e300,
      .baselineBytes = std::numeric_limits<qint64>::min()},
     "50% · 9,223,372,036.85 GB · 9,223,372,036.85 GB/s"},
    {"NaN fraction reads as 0", {.fraction = nan, .downloadedBytes = 1000, .bytesPerSecond = 10}, "0% · 1 kB · 0 kB/s"},
    {"fractions beyond 1 are clamped", {.fraction = 7.5}, "100%"},
    {"negative fractions are clamped", {.fraction = -0.4}, "0%"},
    {"infinite fraction is clamped",
     {.fraction = inf, .downloadedBytes = 1000, .bytesPerSecond = 10},
     "100% · 1 kB · 0 kB/s"},
    {"infinite or NaN rate is unknown", {.fraction = 0.5, .downloadedBytes = 1000, .bytesPerSecond = inf}, "50% · 1 kB"},
    {"NaN rate is unknown", {.fraction = 0.5, .downloadedBytes = 1000, .bytesPerSecond = nan}, "50% · 1 kB"},
};

TEST(ModelDownloadProgress, SummaryLine)
{
    for (const SummaryCase &c : summaryCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.progress.summary(), c.expected);
    }
}

TEST(ModelDownloadProgress, EqualityCoversEveryField)
{
    const ModelDownloadProgress base{
        .fraction = 0.5, .completedFiles = 1, .totalFiles = 2, .downloadedBytes = 3, .bytesPerSecond = 4, .attempt = 2};
    EXPECT_EQ(base, base);
    // Each lambda changes one field of a copy, which must then compare unequal to base.
    for (auto change : std::initializer_list<void (*)(ModelDownloadProgress &)>{
             [](ModelDownloadProgress &p) { p.fraction = 0.6; },
             [](ModelDownloadProgress &p) { p.completedFiles = 9; },
             [](ModelDownloadProgress &p) { p.totalFiles = 9; },
             [](ModelDownloadProgress &p) { p.downloadedBytes = 9; },
             [](ModelDownloadProgress &p) { p.bytesPerSecond = 9; },
             [](ModelDownloadProgress &p) { p.attempt = 9; },
         }) {
        ModelDownloadProgress other = base;
        change(other);
        EXPECT_NE(other, base);
    }
}

} // namespace
