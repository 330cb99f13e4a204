#include "Platform/WhisperCpp/WhisperModelFile.h"

#include "Platform/EngineError.h"
#include "models/WhisperModelWriter.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstring>

namespace {

// The 48 bytes of magic and hyper-parameters of a whole model, with the
// file type replaced; nothing follows them.
QByteArray headerWithFileType(int32_t fileType)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("model.bin"));
    if (!WhisperModelWriter::write(path, WhisperModelWriter::Shape::tiny(), WhisperModelWriter::Weights::SaysHello))
        return {};
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QByteArray header = file.read(48);
    std::memcpy(header.data() + 44, &fileType, sizeof fileType);
    return header;
}

TEST(WhisperModelFile, AFileTypeWithoutWeightTypeIsRefusedNotFatal)
{
    struct Case {
        int32_t fileType;
        const char *failure;
    };
    const char *unusable = "model.bin is damaged: its dimensions make no model.";
    const char *readOn = "model.bin is damaged: it ends early.";
    const Case cases[] = {
        {0, readOn},   {1, readOn},   {7, readOn},    {29, readOn},    {1009, readOn},   {4, unusable},
        {5, unusable}, {6, unusable}, {30, unusable}, {999, unusable}, {1004, unusable}, {-1, unusable},
    };
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("model.bin"));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.fileType);
        const QByteArray header = headerWithFileType(c.fileType);
        ASSERT_EQ(header.size(), 48);
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(header);
        file.close();
        try {
            WhisperModelFile::verifyLayout(path);
            ADD_FAILURE() << "accepted";
        } catch (const EngineError &error) {
            EXPECT_EQ(error.description().toStdString(), c.failure);
        }
    }
}

// English-only and multilingual layouts (large-v3-turbo's: 51866 tokens, 128
// mel bands, four decoder layers) pass whole and are refused cut short.
TEST(WhisperModelFile, EitherVocabularysLayoutPassesWholeAndNotCutShort)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("model.bin"));
    for (const auto &[name, shape] : WhisperModelWriter::Shape::tinyLayouts()) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(WhisperModelWriter::write(path, shape, WhisperModelWriter::Weights::SaysHello));
        EXPECT_NO_THROW(WhisperModelFile::verifyLayout(path));
        QFile file(path);
        ASSERT_TRUE(file.resize(file.size() - 1));
        try {
            WhisperModelFile::verifyLayout(path);
            ADD_FAILURE() << "accepted";
        } catch (const EngineError &error) {
            EXPECT_EQ(error.description().toStdString(), "model.bin is damaged: it ends early.");
        }
    }
}

} // namespace
