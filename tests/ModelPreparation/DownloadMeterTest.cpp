/*
 * Tests DownloadMeter against real files in a temporary folder. directorySize and sizeOf add up
 * the allocated disk blocks of visible files. sample turns those sizes, taken at chosen instants,
 * into progress with a first-measurement baseline, a rate that is raw at first and then smoothed,
 * at least a second between measurements, and sanitized fractions. The helper allocated reads the
 * same block counts through stat, so expectations do not depend on the file system's block size.
 */
#include "ModelPreparation/DownloadMeter.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

// A fixed starting instant; tests pass later instants as t0 plus seconds, so no real time has to
// pass.
const Instant t0 = Instant::fromSeconds(1'800'000'000);

// Writes `bytes` of data so that they are allocated on disk.
void writeFile(const QString &path, qint64 bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // Writing real bytes, rather than resizing, makes the file system allocate blocks for them.
    ASSERT_EQ(file.write(QByteArray(bytes, 'x')), bytes);
}

qint64 allocated(const QString &path)
{
    struct stat status;
    if (::stat(QFile::encodeName(path).constData(), &status) != 0)
        return -1;
    // st_blocks counts 512-byte units, whatever the file system's own block size.
    return qint64(status.st_blocks) * 512;
}

class DownloadMeterTest : public testing::Test {
protected:
    QTemporaryDir folder;
    QString path(const QString &name) const { return folder.path() + "/" + name; }
};

TEST_F(DownloadMeterTest, DirectorySizeSkipsHiddenItemsAndCountsAllocatedSizes)
{
    writeFile(path("model/weights.bin"), 100'000);
    writeFile(path("model/config.json"), 10);
    writeFile(path(".hidden-file"), 50'000);
    writeFile(path(".cache/inside-hidden-folder.bin"), 50'000);
    writeFile(path("model/.partial"), 50'000);

    // Only the two visible files count; the check above 100,000 shows the sizes come from
    // allocated blocks, which cover at least the 100,010 bytes written.
    const qint64 expected = allocated(path("model/weights.bin")) + allocated(path("model/config.json"));
    EXPECT_GT(expected, 100'000);
    EXPECT_EQ(DownloadMeter::directorySize(folder.path()), expected);
}

TEST_F(DownloadMeterTest, AFileWithNoAllocatedBlocksCountsNothing)
{
    writeFile(path("model/weights.bin"), 100'000);
    QFile sparse(path("model/sparse.bin"));
    // resize lengthens the file without writing to it, leaving a 50,000,000-byte hole that need
    // not be allocated.
    ASSERT_TRUE(sparse.open(QIODevice::WriteOnly) && sparse.resize(50'000'000));
    sparse.close();
    if (allocated(sparse.fileName()) != 0)
        GTEST_SKIP() << "this file system allocates blocks for a file never written";
    // Only the written file counts: the sparse one adds its zero allocated blocks, not its length.
    EXPECT_EQ(DownloadMeter::directorySize(folder.path()), allocated(path("model/weights.bin")));
}

// Models that share a folder: each counts the files its patterns name, at
// any depth, and their partial downloads, never the others' files.
TEST_F(DownloadMeterTest, TheFilesOfOneModelAreCountedApartFromTheOthersInItsFolder)
{
    writeFile(path("ggml-small.en-q5_1.bin"), 300'000);
    writeFile(path("ggml-large-v3-turbo-q5_0.bin.incomplete"), 100'000);
    writeFile(path("q8/model-Q8_0.gguf"), 200'000);
    writeFile(path("q4/model-Q4_K_M.gguf"), 50'000);
    // A hidden file, so no case counts it, not even the whole-folder one.
    writeFile(path("q4/.snapshot-manifest.json"), 10);
    struct Case {
        const char *name;
        QStringList patterns;
        qint64 expected;
    };
    const Case cases[] = {
        {"a partial download of its file",
         {"ggml-large-v3-turbo-q5_0.bin", "ggml-large-v3-turbo-q5_0.bin.incomplete"},
         allocated(path("ggml-large-v3-turbo-q5_0.bin.incomplete"))},
        {"a file done", {"ggml-small.en-q5_1.bin"}, allocated(path("ggml-small.en-q5_1.bin"))},
        {"a pattern that crosses folders", {"*Q4_K_M.gguf"}, allocated(path("q4/model-Q4_K_M.gguf"))},
        {"none there yet", {"ggml-medium.bin"}, 0},
        {"no pattern: the whole folder", {}, DownloadMeter::directorySize(folder.path())},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // sizeOf and a meter's first sample must agree, because the first sample measures at once.
        EXPECT_EQ(DownloadMeter::sizeOf({folder.path(), c.patterns}), c.expected);
        DownloadMeter meter(QList<MeteredFiles>{{folder.path(), c.patterns}});
        EXPECT_EQ(meter.sample({0.5, 0, 1, 0}, t0).downloadedBytes, c.expected);
    }
}

TEST_F(DownloadMeterTest, DirectorySizeOfAMissingFolderIsZero)
{
    EXPECT_EQ(DownloadMeter::directorySize(path("missing")), 0);
}

TEST_F(DownloadMeterTest, RateIsRawFirstThenSmoothed)
{
    DownloadMeter meter(folder.path());
    const ModelDownloadProgress first = meter.sample({0.1, 0, 3}, t0);
    EXPECT_EQ(first.downloadedBytes, 0);
    // No earlier measurement, so no rate yet.
    EXPECT_EQ(first.bytesPerSecond, 0);
    EXPECT_EQ(first.totalFiles, 3);

    writeFile(path("a.bin"), 1'000'000);
    const qint64 afterOne = DownloadMeter::directorySize(folder.path());
    const ModelDownloadProgress second = meter.sample({0.2, 1, 3}, t0 + 1.0);
    EXPECT_EQ(second.downloadedBytes, afterOne);
    // The second measurement is raw: afterOne bytes over the 1 s since the first sample, which
    // measured 0.
    EXPECT_DOUBLE_EQ(second.bytesPerSecond, double(afterOne));

    writeFile(path("b.bin"), 2'000'000);
    const qint64 afterTwo = DownloadMeter::directorySize(folder.path());
    const ModelDownloadProgress third = meter.sample({0.3, 2, 3}, t0 + 2.0);
    const double instant = double(afterTwo - afterOne);
    // From then on each rate is smoothed to the previous one plus 0.3 of the change: about
    // 1,000,000 before and about 2,000,000 now gives about 1,300,000.
    EXPECT_DOUBLE_EQ(third.bytesPerSecond, afterOne + (instant - afterOne) * 0.3);
    EXPECT_EQ(third.fraction, 0.3);
    EXPECT_EQ(third.completedFiles, 2);
}

TEST_F(DownloadMeterTest, SamplesWithinASecondReuseTheLastMeasurement)
{
    DownloadMeter meter(folder.path());
    meter.sample({}, t0);
    writeFile(path("a.bin"), 1'000'000);
    // Only 0.4 s after the last measurement, the folder is not read again, so the new file is not
    // seen, yet the reported fraction still passes through.
    const ModelDownloadProgress early = meter.sample({0.5, 0, 1}, t0 + 0.4);
    EXPECT_EQ(early.downloadedBytes, 0);
    EXPECT_EQ(early.bytesPerSecond, 0);
    EXPECT_EQ(early.fraction, 0.5);
    // lastAt did not move: 1.0 s after the first sample measures again.
    const ModelDownloadProgress measured = meter.sample({}, t0 + 1.0);
    EXPECT_EQ(measured.downloadedBytes, DownloadMeter::directorySize(folder.path()));
    EXPECT_GT(measured.bytesPerSecond, 0);
}

TEST_F(DownloadMeterTest, AShrinkingFolderKeepsTheRateAndBecomesTheNewBaseline)
{
    writeFile(path("partial.bin"), 2'000'000);
    DownloadMeter meter(folder.path());
    meter.sample({}, t0);
    writeFile(path("more.bin"), 1'000'000);
    const double rate = meter.sample({}, t0 + 1).bytesPerSecond;
    ASSERT_GT(rate, 0);

    QFile::remove(path("partial.bin"));
    QFile::remove(path("more.bin"));
    // With both files gone, the size drops to 0, which becomes the new baseline while the last
    // rate is kept.
    const ModelDownloadProgress shrunk = meter.sample({0.1, 0, 1}, t0 + 2);
    EXPECT_EQ(shrunk.downloadedBytes, 0);
    EXPECT_EQ(shrunk.bytesPerSecond, rate);
    EXPECT_EQ(shrunk.baselineBytes, 0);

    writeFile(path("fresh.bin"), 2'000'000);
    const ModelDownloadProgress grown = meter.sample({0.2, 0, 1}, t0 + 3);
    EXPECT_EQ(grown.downloadedBytes, DownloadMeter::directorySize(folder.path()));
    // The next rate counts growth from 0, about 2,000,000 bytes in 1 s, more than the earlier rate
    // of about 1,000,000.
    EXPECT_GT(grown.bytesPerSecond, rate); // measured from the smaller size
}

TEST_F(DownloadMeterTest, TheFirstMeasurementIsTheBaselineOfThisDownload)
{
    writeFile(path("earlier-model.bin"), 3'000'000);
    const qint64 earlier = DownloadMeter::directorySize(folder.path());
    DownloadMeter meter(folder.path());
    // Files already in the folder before this download form the baseline.
    EXPECT_EQ(meter.sample({}, t0).baselineBytes, earlier);
    writeFile(path("this-model.bin"), 1'000'000);
    const ModelDownloadProgress later = meter.sample({0.5, 0, 1}, t0 + 1);
    EXPECT_EQ(later.baselineBytes, earlier);
    EXPECT_GT(later.downloadedBytes, earlier);
}

TEST_F(DownloadMeterTest, RetryResetsTheRateAndSetsTheAttempt)
{
    DownloadMeter meter(folder.path());
    meter.sample({}, t0);
    writeFile(path("a.bin"), 1'000'000);
    ASSERT_GT(meter.sample({}, t0 + 1).bytesPerSecond, 0);

    // Later samples report attempt 3, and the rate starts over from the next measurement.
    meter.noteRetry(3);
    writeFile(path("b.bin"), 1'000'000);
    // Measured at once (lastAt was cleared), but only as a new baseline.
    const ModelDownloadProgress afterRetry = meter.sample({}, t0 + 1.2);
    EXPECT_EQ(afterRetry.attempt, 3);
    EXPECT_EQ(afterRetry.bytesPerSecond, 0);
    EXPECT_EQ(afterRetry.downloadedBytes, DownloadMeter::directorySize(folder.path()));
}

TEST_F(DownloadMeterTest, ReportedFractionsAreSanitized)
{
    DownloadMeter meter(folder.path());
    // NaN becomes 0, infinity is clamped to 1 and -2 to 0, each sampled at the same instant t0.
    EXPECT_EQ(meter.sample({std::numeric_limits<double>::quiet_NaN(), 0, 0}, t0).fraction, 0);
    EXPECT_EQ(meter.sample({std::numeric_limits<double>::infinity(), 0, 0}, t0).fraction, 1);
    EXPECT_EQ(meter.sample({-2, 0, 0}, t0).fraction, 0);
}

} // namespace
