/*
 * Tests that ModelInstaller copies a fixed list of files from a source folder into a named folder
 * under a models folder, and that check() tells a whole copy from a damaged one. SetUp writes two
 * originals, "am/mdef" (3000 bytes) and "lm.bin" (5000 bytes), and installer() builds an installer
 * that requires both. Each test installs "model" into a temporary base and then inspects the
 * result. The tests expect these results: progress that never falls, no ".partial" folder left
 * behind, a copy no one else can read, a whole copy reused, and an incomplete or damaged copy
 * replaced. Check() is expected to refuse a manifest that is missing or forged.
 */
#include "Platform/ModelInstaller.h"

#include "Platform/EngineError.h"
#include "Platform/ModelManifest.h"
#include "support/OpenToOthers.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include <sys/stat.h>

namespace {

// Creates the parent folders first so nested paths such as "am/mdef" can be written. ASSERT_TRUE
// in a void helper returns only from the helper, so a failed open does not stop the calling test.
void writeFile(const QString &path, const QByteArray &content)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(content);
}

class ModelInstallerTest : public testing::Test {
protected:
    void SetUp() override
    {
        writeFile(source.path() + "/am/mdef", QByteArray(3000, 'm'));
        writeFile(source.path() + "/lm.bin", QByteArray(5000, 'l'));
    }
    // A new installer for each call, always listing the two files SetUp writes, so every install
    // and check expects the same required set.
    ModelInstaller installer() const { return ModelInstaller(source.path(), {"am/mdef", "lm.bin"}); }

    // The originals live here and the copies under models. Both folders are removed when the
    // fixture ends.
    QTemporaryDir source;
    QTemporaryDir models;
};

TEST_F(ModelInstallerTest, CopiesTheModelWithRisingProgressAndEndsComplete)
{
    std::vector<EngineDownloadProgress> reports;
    const QString folder = installer().install("model", models.path(), [&](const auto &p) { reports.push_back(p); });
    EXPECT_EQ(folder, models.path() + "/model");
    QFile copied(folder + "/lm.bin");
    ASSERT_TRUE(copied.open(QIODevice::ReadOnly));
    EXPECT_EQ(copied.readAll(), QByteArray(5000, 'l'));
    EXPECT_FALSE(QFileInfo::exists(folder + ".partial"));

    // The last report counts files, not bytes: two files are listed, so both unit counts are 2 and
    // the fraction is exactly 1.0.
    ASSERT_GE(reports.size(), 2u);
    for (size_t i = 1; i < reports.size(); ++i)
        EXPECT_GE(reports[i].fractionCompleted, reports[i - 1].fractionCompleted);
    EXPECT_EQ(reports.back().fractionCompleted, 1.0);
    EXPECT_EQ(reports.back().completedUnitCount, 2);
    EXPECT_EQ(reports.back().totalUnitCount, 2);
}

// Under the usual umask the copy is the user's alone from its first byte:
// at every progress report while it is written, and once it is in place.
TEST_F(ModelInstallerTest, EveryFileOfTheCopyIsTheUsersAloneWhileItIsWritten)
{
    // A umask of 022 leaves read bits for group and others, so a copy stays private only if the
    // installer restricts it itself. ::umask returns the old mask, which is restored right after
    // the install so later tests see the usual one.
    const mode_t umask = ::umask(022);
    QStringList exposed;
    int looks = 0;
    installer().install("model", models.path(), [&](const EngineDownloadProgress &) {
        // Scans the models folder at each report, while the copy is still being written; the scan
        // after the install covers the finished folder.
        exposed << openToOthers(models.path());
        ++looks;
    });
    ::umask(umask);
    exposed << openToOthers(models.path());
    // At least three reports means at least one scan falls between the first report and the last.
    EXPECT_GE(looks, 3);
    EXPECT_TRUE(exposed.isEmpty()) << "open to others:\n" << qPrintable(exposed.join(QLatin1Char('\n')));
}

TEST_F(ModelInstallerTest, ACompleteCopyIsReusedAndAnIncompleteOneReplaced)
{
    // An empty callback installs without progress reports.
    const QString folder = installer().install("model", models.path(), {});
    // The marker is not a listed file, so it survives only if the second install leaves the folder
    // as it is.
    writeFile(folder + "/marker", "kept");
    installer().install("model", models.path(), {});
    EXPECT_TRUE(QFileInfo::exists(folder + "/marker")) << "a complete copy is not copied again";

    // Losing lm.bin makes the copy incomplete, and the junk stands for a ".partial" folder left by
    // an earlier crash. The next install must rebuild the folder, which drops the marker, and
    // clear the leftover.
    QFile::remove(folder + "/lm.bin");
    writeFile(models.path() + "/model.partial/junk", "left by a crash");
    installer().install("model", models.path(), {});
    EXPECT_TRUE(QFileInfo::exists(folder + "/lm.bin"));
    EXPECT_FALSE(QFileInfo::exists(folder + "/marker"));
    EXPECT_FALSE(QFileInfo::exists(models.path() + "/model.partial"));
}

TEST_F(ModelInstallerTest, AMissingSourceIsAnErrorAndLeavesNoModel)
{
    // With a listed original missing, the install throws and no "model" folder may exist, so a
    // failed copy never looks installed.
    QFile::remove(source.path() + "/lm.bin");
    EXPECT_THROW(installer().install("model", models.path(), {}), EngineError);
    EXPECT_FALSE(QFileInfo::exists(models.path() + "/model"));
}

} // namespace

namespace {

// Ways a copy in the models folder gets damaged after it was installed.
struct Damage {
    const char *name;
    // Damages the one file at the given path in place.
    std::function<void(const QString &file)> apply;
};

// Built once on first use and shared by every loop pass.
const std::vector<Damage> &damages()
{
    static const std::vector<Damage> table{
        {"truncated", [](const QString &file) { QFile(file).resize(QFileInfo(file).size() / 2); }},
        {"emptied", [](const QString &file) { QFile(file).resize(0); }},
        {"overwritten with random bytes of the same size",
         [](const QString &file) {
             QFile out(file);
             const qint64 size = out.size();
             // A fixed pattern with the file's own size: i = 0 gives 13, i = 1 gives 7932 % 251 =
             // 151. A check that compared only sizes would miss this damage.
             QByteArray noise(size, Qt::Uninitialized);
             for (qint64 i = 0; i < size; ++i)
                 noise[i] = char((i * 7919 + 13) % 251);
             // ReadWrite does not truncate, so the bytes are overwritten from position 0 and the
             // size stays the same.
             if (out.open(QIODevice::ReadWrite))
                 out.write(noise);
         }},
        {"deleted", [](const QString &file) { QFile::remove(file); }},
    };
    return table;
}

TEST_F(ModelInstallerTest, ADamagedCopyFailsTheCheckAndIsInstalledAgainWithProgress)
{
    for (const Damage &damage : damages()) {
        SCOPED_TRACE(damage.name);
        // A fresh base for each damage, so one case's copy never carries into the next.
        QTemporaryDir base;
        const QString folder = installer().install("model", base.path(), {});
        EXPECT_NO_THROW(installer().check(folder));
        damage.apply(folder + "/am/mdef");
        EXPECT_THROW(installer().check(folder), EngineError);

        std::vector<EngineDownloadProgress> reports;
        installer().install("model", base.path(), [&](const auto &p) { reports.push_back(p); });
        ASSERT_GE(reports.size(), 2u);
        // A first report at 0.0 shows the damaged copy was copied again from the start.
        EXPECT_EQ(reports.front().fractionCompleted, 0.0) << "the copy is made again, not taken as it is";
        QFile copied(folder + "/am/mdef");
        ASSERT_TRUE(copied.open(QIODevice::ReadOnly));
        EXPECT_EQ(copied.readAll(), QByteArray(3000, 'm'));
        EXPECT_NO_THROW(installer().check(folder));
    }
}

TEST_F(ModelInstallerTest, ACopyWithoutItsManifestOrWithAForgedOneIsIncomplete)
{
    // Reads the manifest the installer wrote, so the forged cases differ from a valid one in a
    // single path.
    const QString folder = installer().install("model", models.path(), {});
    QFile manifestFile(folder + "/" + ModelManifest::fileName);
    ASSERT_TRUE(manifestFile.open(QIODevice::ReadOnly));
    const QByteArray manifest = manifestFile.readAll();
    manifestFile.close();
    // Replaces text in the raw bytes; this relies on each path appearing quoted, as in "am/mdef".
    const auto manifestWith = [&](const QByteArray &from, const QByteArray &to) {
        QByteArray changed = manifest;
        return changed.replace(from, to);
    };
    const struct {
        const char *name;
        std::optional<QByteArray> content;
    } cases[] = {
        {"missing", std::nullopt},
        {"not JSON", QByteArray("{\"files\": [")},
        {"listing no files", QByteArray("{\"files\": []}")},
        {"pointing outside the folder", manifestWith("\"am/mdef\"", "\"../mdef\"")},
        {"leaving out a required file", manifestWith("\"lm.bin\"", "\"other.bin\"")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Removed before each case, so "missing" leaves no file and every other case starts from
        // its own content.
        QFile::remove(manifestFile.fileName());
        if (c.content)
            writeFile(manifestFile.fileName(), *c.content);
        EXPECT_THROW(installer().check(folder), EngineError);
    }
}

} // namespace
