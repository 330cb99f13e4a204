/*
 * Runs Qwen3TtsEngine against a fake model hub that serves a tiny generated talker and projector
 * pair. The engine downloads the pair into a temporary models folder, reporting the total bytes,
 * then loads it and speaks into a recording output. The fixture builds the good pair once for the
 * whole program. serve() puts a pair on the hub and downloads it, and loadFailure() turns a
 * refused load into its message. Other tests check the thread count and the refusal of a crafted
 * pair and of a copy damaged after download.
 */
#include "Platform/Qwen3Tts/Qwen3TtsEngine.h"

#include "Platform/EngineError.h"
#include "Platform/EngineThreads.h"
#include "Platform/ModelHub/NetworkModelHubClient.h"
#include "models/Qwen3TtsModelWriter.h"
#include "models/TinyModel.h"
#include "support/FakeModelHub.h"
#include "support/RecordingAudioOutput.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

namespace {

const QString repository = QStringLiteral("tester/qwen3-tts-tiny");
const QString talkerFile = QStringLiteral("talker.gguf");
const QString projectorFile = QStringLiteral("mmproj-talker.gguf");

struct Pair {
    QByteArray talker;
    QByteArray projector;
};

// Writes both files into a temporary folder, reads them back and returns only the bytes; the
// folder is removed on return. A file that cannot be read gives empty bytes, which the first test
// asserts against.
Pair writePair(const Qwen3TtsModelWriter::Shape &shape)
{
    QTemporaryDir dir;
    Qwen3TtsModelWriter::write(TinyModel::vocabularyFile(), dir.filePath(talkerFile), dir.filePath(projectorFile),
                               shape, 11);
    const auto read = [&](const QString &name) {
        QFile file(dir.filePath(name));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    };
    return {read(talkerFile), read(projectorFile)};
}

class Qwen3TtsEngineTest : public testing::Test {
protected:
    Qwen3TtsEngine engine()
    {
        Qwen3TtsEngine::Model model{hub.endpoint(), repository, "main", talkerFile, projectorFile, "Qwen3-TTS test", 1};
        return Qwen3TtsEngine(model, NetworkModelHubClient::factory(), output, 1);
    }
    // Puts the pair on the hub and downloads it into models, returning the model folder.
    QString serve(const Pair &pair)
    {
        hub.addFile(repository, talkerFile, pair.talker);
        hub.addFile(repository, projectorFile, pair.projector);
        return engine().download(models.path(), {});
    }
    // The refusal's description, or an empty string when the load succeeds.
    QString loadFailure(const QString &folder)
    {
        try {
            engine().load(folder);
        } catch (const EngineError &error) {
            return error.description();
        }
        return {};
    }

    // Generated once, with the tiny shape and 11 as the last argument, and shared by every test.
    static inline const Pair model = writePair(Qwen3TtsModelWriter::tiny());
    FakeModelHub hub;
    QTemporaryDir models;
    std::shared_ptr<RecordingAudioOutput> output = std::make_shared<RecordingAudioOutput>();
};

TEST_F(Qwen3TtsEngineTest, DownloadsThePairFromTheHubChecksItAndReadsWithIt)
{
    ASSERT_FALSE(model.talker.isEmpty());
    ASSERT_FALSE(model.projector.isEmpty());
    hub.addFile(repository, talkerFile, model.talker);
    hub.addFile(repository, projectorFile, model.projector);
    Qwen3TtsEngine qwen = engine();
    std::vector<EngineDownloadProgress> reports;
    const QString folder = qwen.download(models.path(), [&](const auto &report) { reports.push_back(report); });
    ASSERT_FALSE(reports.empty());
    // The last report's total and the engine's model size must both be the sum of the two files.
    const qint64 both = model.talker.size() + model.projector.size();
    EXPECT_EQ(reports.back().totalBytes, both);
    EXPECT_EQ(qwen.modelSizeBytes(), both);

    const std::shared_ptr<Synthesizer> synthesizer = qwen.load(folder);
    bool ended = false;
    // Speaks as a coroutine started at once and sets the flag when done; the wait below runs the
    // event loop for up to two minutes until it is set.
    [](std::shared_ptr<Synthesizer> tts, bool *done) -> QCoro::Task<> {
        co_await tts->speak(QStringLiteral("Hello."), QStringLiteral("sohee"));
        *done = true;
    }(synthesizer, &ended);
    ASSERT_TRUE(QTest::qWaitFor([&] { return ended; }, 120'000));
    ASSERT_EQ(output->clips.size(), 1u);
    EXPECT_FALSE(output->clips.front().samples.empty());
}

TEST_F(Qwen3TtsEngineTest, ReadsOnNoMoreThreadsThanTheEnginesAreAllowed)
{
    // The test processes run with PONDERLY_ENGINE_THREADS=2.
    ASSERT_EQ(qEnvironmentVariableIntValue("PONDERLY_ENGINE_THREADS"), 2);
    // With 0 the count is the environment's limit of 2, capped by the physical cores; an explicit
    // 3 passes through above that limit.
    EXPECT_EQ(Qwen3TtsEngine::readingThreads(0), std::min(2, EngineThreads::physicalCores()));
    EXPECT_EQ(Qwen3TtsEngine::readingThreads(3), 3);
}

// libmtmd asserts on a decoder that does not fit together and ends the
// process: the check's process ends, this one refuses the file and goes on.
TEST_F(Qwen3TtsEngineTest, APairTheEngineEndsOnOrADamagedCopyIsRefused)
{
    {
        SCOPED_TRACE("crafted");
        Qwen3TtsModelWriter::Shape crafted = Qwen3TtsModelWriter::tiny();
        // Builds a pair whose decoder does not fit together.
        crafted.mismatchedDecoder = true;
        const QString folder = serve(writePair(crafted));
        // The refusal must carry this prefix.
        EXPECT_TRUE(loadFailure(folder).contains(QStringLiteral("The voice model could not run on this computer: ")))
            << loadFailure(folder).toStdString();
    }
    {
        SCOPED_TRACE("damaged after the download");
        QTemporaryDir other;
        // The good pair is added again after the crafted one, and is downloaded into a separate
        // folder.
        hub.addFile(repository, talkerFile, model.talker);
        hub.addFile(repository, projectorFile, model.projector);
        const QString folder = engine().download(other.path(), {});
        QFile file(folder + "/" + projectorFile);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        // Overwrites six bytes in the middle without changing the size, so the refusal must come
        // from the content and must mention "damaged".
        file.seek(file.size() / 2);
        file.write("damage");
        file.close();
        EXPECT_TRUE(loadFailure(folder).contains(QStringLiteral("damaged"))) << loadFailure(folder).toStdString();
    }
}

} // namespace
