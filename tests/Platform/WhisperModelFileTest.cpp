/*
 * Tests WhisperModelFile::verifyLayout, which reads a model file's structure and throws an
 * EngineError saying what is wrong before the engine loads it. Each input is a WhisperModelWriter
 * model that has been edited: a header field replaced, its tail cut off, or its mel filter block
 * swapped for one of another size. Every case compares the exact failure text, or expects no
 * exception when the layout holds together.
 */
#include "Platform/WhisperCpp/WhisperModelFile.h"

#include "Platform/EngineError.h"
#include "models/WhisperModelWriter.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

namespace {

// The 48 bytes of magic and hyper-parameters of a whole model, with the
// file type replaced; nothing follows them.
QByteArray headerWithFileType(int32_t fileType)
{
    // Writes a whole tiny model, keeps only its first 48 bytes and puts fileType into the last 4
    // of them (offset 44 = 48 − 4), in machine byte order. If writing or reading fails it returns
    // an empty array, which the caller's size check catches.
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
    // The first group of types passes the type check and fails only because nothing follows the
    // header. The second group is refused for its dimensions.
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
            // ADD_FAILURE records the acceptance without leaving the loop, so every case still
            // runs.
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
        // QFile::resize works by the file's name while it is closed. Removing a single byte must
        // already be detected.
        ASSERT_TRUE(file.resize(file.size() - 1));
        try {
            WhisperModelFile::verifyLayout(path);
            ADD_FAILURE() << "accepted";
        } catch (const EngineError &error) {
            EXPECT_EQ(error.description().toStdString(), "model.bin is damaged: it ends early.");
        }
    }
}

// The model `shape` with its mel filters' header (bands, frequency bins)
// replaced, and filters of that size in place of its own.
QByteArray withMelFilters(const WhisperModelWriter::Shape &shape, int32_t bands, int32_t bins)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("model.bin"));
    if (!WhisperModelWriter::write(path, shape, WhisperModelWriter::Weights::SaysHello))
        return {};
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray whole = file.readAll();
    // The filter values start at offset 56: the 48 header bytes, then 4 bytes each for bands and
    // bins.
    constexpr qsizetype filtersAt = 48 + 8;
    QByteArray edited = whole.left(48);
    edited.append(reinterpret_cast<const char *>(&bands), sizeof bands);
    edited.append(reinterpret_cast<const char *>(&bins), sizeof bins);
    // Negative counts are clamped to zero, so the zero-filled block never gets a negative size.
    // The first factor is a qsizetype, so the product is not computed in int. For example, 80
    // bands of 3202 bins take 80 × 3202 × 4 = 1024640 bytes.
    edited.append(QByteArray(qsizetype(std::max(bands, 0)) * std::max(bins, 0) * qsizetype(sizeof(float)), '\0'));
    // Skips the original filters, shape.mels × 201 floats after offset 56, and appends the rest of
    // the file unchanged.
    edited.append(whole.mid(filtersAt + qsizetype(shape.mels) * 201 * qsizetype(sizeof(float))));
    return edited;
}

// whisper.cpp computes with 201 frequency bins and the encoder's own mel
// bands whatever the filters' header says: a file whose filters are of
// another size would have it read or write past its buffers, and is refused
// before it is loaded.
TEST(WhisperModelFile, MelFiltersOfAnotherSizeThanTheEngineComputesWithAreRefused)
{
    const WhisperModelWriter::Shape english = WhisperModelWriter::Shape::tiny();
    const WhisperModelWriter::Shape multilingual = WhisperModelWriter::Shape::tinyMultilingual();
    const struct {
        const char *name;
        WhisperModelWriter::Shape shape;
        int32_t bands;
        int32_t bins;
        const char *failure; // none: it passes
    } cases[] = {
        {"80 bands of 201 bins", english, 80, 201, nullptr},
        {"128 bands of 201 bins", multilingual, 128, 201, nullptr},
        {"200 bins", english, 80, 200, "its mel filters have 200 frequency bins instead of 201"},
        {"202 bins", english, 80, 202, "its mel filters have 202 frequency bins instead of 201"},
        {"1700 bins (reads past the spectrum)", english, 80, 1700,
         "its mel filters have 1700 frequency bins instead of 201"},
        {"3202 bins (writes past it)", english, 80, 3202, "its mel filters have 3202 frequency bins instead of 201"},
        {"no bins", english, 80, 0, "its mel filters have 0 frequency bins instead of 201"},
        {"a negative count of bins", english, 80, -1, "its mel filters have -1 frequency bins instead of 201"},
        {"more bands than the encoder takes", english, 128, 201, "its mel filters have 128 bands for a model of 80"},
        {"fewer bands than it takes", multilingual, 80, 201, "its mel filters have 80 bands for a model of 128"},
        {"no bands", english, 0, 201, "its mel filters have 0 bands for a model of 80"},
    };
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("model.bin"));
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        const QByteArray content = withMelFilters(c.shape, c.bands, c.bins);
        ASSERT_FALSE(content.isEmpty());
        file.write(content);
        file.close();
        try {
            WhisperModelFile::verifyLayout(path);
            // Reaching this line means the file was accepted, which is right only for cases
            // without an expected failure.
            EXPECT_EQ(c.failure, nullptr) << "accepted";
        } catch (const EngineError &error) {
            // A throw in a case meant to pass ends that case and shows the engine's message.
            ASSERT_NE(c.failure, nullptr) << error.what();
            // The expected text is the case's reason between the shared damage prefix and a
            // closing period.
            EXPECT_EQ(error.description().toStdString(), std::string("model.bin is damaged: ") + c.failure + ".");
        }
    }
}

} // namespace
