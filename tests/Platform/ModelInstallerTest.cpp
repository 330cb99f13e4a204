#include "Platform/ModelInstaller.h"

#include "Platform/EngineError.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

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
    ModelInstaller installer() const { return ModelInstaller(source.path(), {"am/mdef", "lm.bin"}); }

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

    ASSERT_GE(reports.size(), 2u);
    for (size_t i = 1; i < reports.size(); ++i)
        EXPECT_GE(reports[i].fractionCompleted, reports[i - 1].fractionCompleted);
    EXPECT_EQ(reports.back().fractionCompleted, 1.0);
    EXPECT_EQ(reports.back().completedUnitCount, 2);
    EXPECT_EQ(reports.back().totalUnitCount, 2);
}

TEST_F(ModelInstallerTest, ACompleteCopyIsReusedAndAnIncompleteOneReplaced)
{
    const QString folder = installer().install("model", models.path(), {});
    writeFile(folder + "/marker", "kept");
    installer().install("model", models.path(), {});
    EXPECT_TRUE(QFileInfo::exists(folder + "/marker")) << "a complete copy is not copied again";

    QFile::remove(folder + "/lm.bin");
    writeFile(models.path() + "/model.partial/junk", "left by a crash");
    installer().install("model", models.path(), {});
    EXPECT_TRUE(QFileInfo::exists(folder + "/lm.bin"));
    EXPECT_FALSE(QFileInfo::exists(folder + "/marker"));
    EXPECT_FALSE(QFileInfo::exists(models.path() + "/model.partial"));
}

TEST_F(ModelInstallerTest, AMissingSourceIsAnErrorAndLeavesNoModel)
{
    QFile::remove(source.path() + "/lm.bin");
    EXPECT_THROW(installer().install("model", models.path(), {}), EngineError);
    EXPECT_FALSE(QFileInfo::exists(models.path() + "/model"));
}

} // namespace
