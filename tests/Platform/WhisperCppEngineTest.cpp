/*
 * Tests WhisperCppEngine against a fake model hub. The engine downloads a model into a models
 * folder, loads it into a recognizer, and refuses damaged or unusable files with a readable
 * reason. The fixture's engine() builds an engine that points at the hub. serve() publishes bytes
 * on the hub and downloads them into a folder of their own, and loadFailure() turns a load's
 * EngineError into its description. The model bytes come from WhisperModelWriter; they are written
 * once and every test shares them.
 */
#include "Platform/WhisperCpp/WhisperCppEngine.h"

#include "Platform/EngineError.h"
#include "Platform/ModelHub/NetworkModelHubClient.h"
#include "Platform/ModelManifest.h"
#include "models/WhisperModelWriter.h"
#include "support/FakeModelHub.h"
#include "support/QtPrinters.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

namespace {

const QString repository = QStringLiteral("tester/whisper-tiny");
const QString fileName = QStringLiteral("ggml-tiny-test.bin");

// Writes a tiny model whose transcript is WhisperModelWriter::word into a temporary directory and
// returns its bytes. Any failure gives an empty array, which each test rejects with ASSERT_FALSE
// before using it.
QByteArray tinyModel()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("model.bin");
    if (!WhisperModelWriter::write(path, WhisperModelWriter::Shape::tiny(), WhisperModelWriter::Weights::SaysHello))
        return {};
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Returns 16 kHz samples of a 220 Hz tone at amplitude 0.2, so two seconds gives 32000 samples.
std::vector<float> tone(double seconds)
{
    std::vector<float> samples(size_t(seconds * 16000));
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = 0.2f * float(std::sin(2 * M_PI * 220 * double(i) / 16000));
    return samples;
}

class WhisperCppEngineTest : public testing::Test {
protected:
    WhisperCppEngine engine()
    {
        WhisperCppEngine::Model model{hub.endpoint(), repository, "main", fileName, "Whisper test", 1};
        return WhisperCppEngine(model, NetworkModelHubClient::factory(), 1);
    }
    // Downloads `content` into a models folder of its own.
    QString serve(const QByteArray &content)
    {
        hub.addFile(repository, fileName, content);
        auto whisper = engine();
        // Each download gets its own temporary directory. Keeping it in folders keeps it alive
        // until the fixture ends, instead of letting it be removed when serve returns.
        folders.push_back(std::make_unique<QTemporaryDir>());
        return whisper.download(fileName, folders.back()->path(), {});
    }
    // Returns an empty string when the load succeeds. Exceptions other than EngineError pass
    // through to the test.
    QString loadFailure(const QString &folder)
    {
        auto whisper = engine();
        try {
            whisper.load(fileName, folder);
        } catch (const EngineError &error) {
            return error.description();
        }
        return {};
    }

    // Initialised once as a static member and shared by every test of the fixture.
    static inline const QByteArray model = tinyModel();
    FakeModelHub hub;
    QTemporaryDir models;
    std::vector<std::unique_ptr<QTemporaryDir>> folders;
};

TEST_F(WhisperCppEngineTest, DownloadsFromTheHubLoadsAndTranscribes)
{
    ASSERT_FALSE(model.isEmpty());
    hub.addFile(repository, fileName, model);
    WhisperCppEngine whisper = engine();
    const qint64 estimate = whisper.modelSizeBytes();
    std::vector<EngineDownloadProgress> reports;
    std::vector<qint64> sizesDuring;
    const QString folder = whisper.download(fileName, models.path(), [&](const auto &p) {
        reports.push_back(p);
        sizesDuring.push_back(whisper.modelSizeBytes());
    });
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports.back().fractionCompleted, 1.0);
    // The size is the hub's from its listing on, not the estimate.
    EXPECT_NE(estimate, model.size());
    // Already at the first progress report, the size the engine gives is the file's real size from
    // the hub.
    EXPECT_EQ(sizesDuring.front(), model.size());

    const std::shared_ptr<Recognizer> recognizer = whisper.load(fileName, folder);
    EXPECT_EQ(recognizer->transcribe(tone(2)).join(' ').trimmed(), QString::fromLatin1(WhisperModelWriter::word));
    EXPECT_EQ(whisper.modelSizeBytes(), model.size());

    // Once complete, the model is not asked of the hub again.
    hub.clearRequests();
    // After the requests are cleared, the repeated download must return the same folder without
    // sending the hub a single request.
    EXPECT_EQ(whisper.download(fileName, models.path(), {}), folder);
    EXPECT_TRUE(hub.requests().isEmpty());
    // A file name other than the one the engine was built with throws instead of downloading.
    EXPECT_THROW(whisper.download("ggml-other.bin", models.path(), {}), EngineError);
}

TEST_F(WhisperCppEngineTest, AFileTheHubVouchesForButWhisperCannotUseFailsWithoutACrash)
{
    ASSERT_FALSE(model.isEmpty());
    // Each case is published on the hub exactly as it is, so the download returns a folder. The
    // failure then comes only from the layout check at load.
    QByteArray wrongMagic = model;
    wrongMagic[0] = 'X';
    struct Case {
        const char *name;
        QByteArray content;
        const char *failure;
    };
    // In the last case the cut falls at 4 magic bytes plus 44 hyperparameter bytes, 8 bytes of
    // filter header, 80 × 201 floats of filters (64320 bytes), a 4-byte field and 100 bytes more.
    // That is 64480 bytes in all, which ends inside the vocabulary.
    const Case cases[] = {
        {"wrong magic", wrongMagic, "ggml-tiny-test.bin is not a speech model of the expected format."},
        {"header only", model.left(48), "ggml-tiny-test.bin is damaged: it ends early."},
        {"truncated", model.left(model.size() - 1000), "ggml-tiny-test.bin is damaged: it ends early."},
        {"cut inside the vocabulary", model.left(4 + 44 + 8 + 80 * 201 * 4 + 4 + 100),
         "ggml-tiny-test.bin is damaged: it ends early."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(loadFailure(serve(c.content)).toStdString(), c.failure);
    }
}

// A file whose layout holds together but that whisper.cpp cannot run here
// (it announces one text layer more than it holds) is tried in the check's
// process, not in this one: refused with the engine's reason, kept, and the
// refusal recorded next to the file's identity, as a sound model's pass is.
TEST_F(WhisperCppEngineTest, TheEngineTriesAModelInAProcessOfItsOwnFirst)
{
    ASSERT_FALSE(model.isEmpty());
    QByteArray layerMissing = model;
    int32_t textLayers = 0;
    // The offset is 4 + 32 = 36. The value is read and written back in machine byte order, one
    // higher than before.
    constexpr int textLayersAt = 4 + 8 * 4; // after the magic, the ninth hyperparameter
    std::memcpy(&textLayers, layerMissing.constData() + textLayersAt, sizeof textLayers);
    ++textLayers;
    std::memcpy(layerMissing.data() + textLayersAt, &textLayers, sizeof textLayers);
    const struct {
        const char *name;
        QByteArray content;
        bool refused;
    } cases[] = {{"a layer missing", layerMissing, true}, {"sound", model, false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QString folder = serve(c.content);
        const QString failure = loadFailure(folder);
        if (c.refused) {
            EXPECT_TRUE(failure.startsWith("The speech model could not run on this computer: the engine refused it ("))
                << failure.toStdString();
            EXPECT_TRUE(QFile::exists(folder + "/" + fileName));
            // Asking a second time must give the same reason, taken from the refusal recorded with
            // the file.
            EXPECT_EQ(loadFailure(folder), failure) << "told again";
        } else {
            EXPECT_EQ(failure, QString());
        }
        const std::optional<ModelManifest> manifest = ModelManifest::read(folder);
        ASSERT_TRUE(manifest);
        const ModelManifest::File *entry = manifest->find(fileName);
        ASSERT_TRUE(entry);
        // refusedChecks is filled only for the refused file and passedChecks only for the sound
        // one, so the manifest records either outcome next to the file.
        EXPECT_EQ(entry->refusedChecks.isEmpty(), !c.refused);
        EXPECT_EQ(entry->passedChecks.isEmpty(), c.refused);
    }
}

TEST_F(WhisperCppEngineTest, AModelChangedOnDiskAfterItsDownloadIsRefused)
{
    ASSERT_FALSE(model.isEmpty());
    const QString folder = serve(model);
    struct Case {
        const char *name;
        std::function<void(QFile &)> damage;
        const char *failure;
    };
    const Case cases[] = {
        {"truncated", [](QFile &f) { f.resize(f.size() / 2); },
         "ggml-tiny-test.bin is damaged: it has %1 bytes instead of %2."},
        {"one byte changed",
         [](QFile &f) {
             f.seek(1000);
             f.write("?");
         },
         "ggml-tiny-test.bin is damaged: its checksum does not match the model hub's."},
        {"removed", [](QFile &f) { f.remove(); }, "ggml-tiny-test.bin is missing from the models folder."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case first writes a whole copy of the model over the downloaded file, so damage
        // from one case does not add to the next.
        QFile::remove(folder + "/" + fileName);
        {
            QFile file(folder + "/" + fileName);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(model);
        }
        QFile file(folder + "/" + fileName);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        c.damage(file);
        file.close();
        // Only the truncation message has %1 and %2, which become half the size and the full size.
        // The arg calls leave the other messages as they are.
        EXPECT_EQ(loadFailure(folder).toStdString(),
                  QString::fromUtf8(c.failure).arg(model.size() / 2).arg(model.size()).toStdString());
    }
    // models.path() is new in each test and nothing was downloaded into it here, so the engine
    // reports an incomplete download.
    EXPECT_EQ(loadFailure(models.path()), QStringLiteral("The download of ggml-tiny-test.bin is incomplete."));
}

// The next preparation finds the damage before loading and fetches the file again.
TEST_F(WhisperCppEngineTest, AModelDamagedInPlaceIsFetchedAgainByTheNextDownloadAndThenWorks)
{
    ASSERT_FALSE(model.isEmpty());
    const QString folder = serve(model);
    {
        QFile file(folder + "/" + fileName);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        // Overwriting 64 bytes in the middle keeps the file's size, so only the checksum can
        // notice the change.
        file.seek(model.size() / 2);
        file.write(QByteArray(64, '\x55'));
    }
    ASSERT_FALSE(loadFailure(folder).isEmpty());

    hub.clearRequests();
    auto whisper = engine();
    // Downloading into the same folder must fetch the file again, with at least one download
    // request, and return the same folder.
    EXPECT_EQ(whisper.download(fileName, folders.back()->path(), {}), folder);
    EXPECT_GT(hub.downloadRequests(fileName), 0);
    EXPECT_EQ(loadFailure(folder), QString());
    EXPECT_EQ(whisper.load(fileName, folder)->transcribe(tone(2)).join(' ').trimmed(),
              QString::fromLatin1(WhisperModelWriter::word));
}

} // namespace
