// Damaged copies of the shipped models: the engines must refuse them before
// opening a file (both crash or misbehave on such data) and install them
// again, ending with a model that works.

#include "Platform/ESpeak/ESpeakEngine.h"
#include "Platform/EngineError.h"
#include "Platform/PocketSphinx/PocketSphinxEngine.h"
#include "Platform/Resampler.h"

#include <QFile>
#include <QProcess>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

namespace {

// One way of damaging one file, named by its path relative to the model folder.
struct Damage {
    const char *name;
    const char *file;
    std::function<void(const QString &file)> apply;
};

// Replaces the file's contents with a deterministic byte pattern of the same length. The length is
// read before the file is opened. If opening fails, the file is left as it was.
void overwriteWithNoise(const QString &path)
{
    QFile out(path);
    QByteArray noise(out.size(), Qt::Uninitialized);
    for (qsizetype i = 0; i < noise.size(); ++i)
        noise[i] = char((i * 7919 + 13) % 251);
    if (out.open(QIODevice::ReadWrite))
        out.write(noise);
}

// truncate keeps the first third of the file, empty leaves it at zero bytes, and remove deletes
// it.
const auto truncate = [](const QString &path) { QFile(path).resize(QFileInfo(path).size() / 3); };
const auto empty = [](const QString &path) { QFile(path).resize(0); };
const auto remove = [](const QString &path) { QFile::remove(path); };

// Reads raw 16-bit samples in native byte order and scales them to the range [-1, 1). A missing
// file gives an empty vector, which the test rejects. An odd trailing byte is dropped.
std::vector<float> testRecording(const QString &name)
{
    QFile file(QStringLiteral("/usr/share/pocketsphinx/test/data/") + name);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray bytes = file.readAll();
    std::vector<float> samples(size_t(bytes.size() / 2));
    for (size_t i = 0; i < samples.size(); ++i) {
        qint16 sample;
        std::memcpy(&sample, bytes.constData() + 2 * i, 2);
        samples[i] = float(sample) / 32768.0f;
    }
    return samples;
}

TEST(DamagedModel, ADamagedSpeechModelIsRefusedThenInstalledAgainAndTranscribes)
{
    const std::vector<float> recording = testRecording(QStringLiteral("goforward.raw"));
    ASSERT_FALSE(recording.empty());
    const std::vector<Damage> damages{
        {"truncated acoustic model", "en-us/mdef", truncate},
        {"empty language model", "en-us.lm.bin", empty},
        {"random bytes in the dictionary", "cmudict-en-us.dict", overwriteWithNoise},
        {"missing senone dump", "en-us/sendump", remove},
    };
    QTemporaryDir models;
    PocketSphinxEngine engine;
    const QString variant = engine.defaultVariant();
    // The first download installs the models. Each damage is then applied to the same folder,
    // which the previous case's download has just repaired.
    const QString folder = engine.download(variant, models.path(), {});
    for (const Damage &damage : damages) {
        SCOPED_TRACE(damage.name);
        damage.apply(folder + "/" + damage.file);
        // A fresh engine, as at the next launch.
        PocketSphinxEngine next;
        // A damaged model must raise EngineError when loaded, instead of crashing the engine.
        EXPECT_THROW(next.load(variant, folder), EngineError);

        // Starts below any valid fraction, so the check after the download fails if progress was
        // never reported.
        double lastFraction = -1;
        EXPECT_EQ(next.download(variant, models.path(), [&](const auto &p) { lastFraction = p.fractionCompleted; }),
                  folder);
        // The repair must report completion just as a first install does.
        EXPECT_EQ(lastFraction, 1.0);
        const std::shared_ptr<Recognizer> recognizer = next.load(variant, folder);
        // Transcribing the known recording proves the repaired model works, not merely that it
        // loads.
        EXPECT_EQ(recognizer->transcribe(recording).join(' '), QStringLiteral("go forward ten meters"));
    }
}

// What the voice data in `models` reads `text` as, heard by the speech model.
QString readAloudAndHeard(const QString &models, const QString &text)
{
    // The voice is synthesized in a separate helper process. Its output is a first line holding
    // the sample rate, followed by raw 16-bit samples.
    QProcess probe;
    probe.start(QStringLiteral(PONDERLY_BINARY_DIR "/tests/helpers/voice_probe"), {models, text});
    // It waits up to 60 seconds. Any failure is recorded as a test failure and returns an empty
    // string, so the caller's comparison fails too.
    if (!probe.waitForFinished(60000) || probe.exitStatus() != QProcess::NormalExit || probe.exitCode() != 0) {
        ADD_FAILURE() << "voice_probe failed: " << probe.readAllStandardError().toStdString();
        return QString();
    }
    const QByteArray output = probe.readAllStandardOutput();
    const qsizetype newline = output.indexOf('\n');
    AudioBuffer clip;
    clip.sampleRate = output.left(newline).toDouble();
    std::vector<float> samples;
    // The loop stops before an odd trailing byte.
    for (qsizetype at = newline + 1; at + 1 < output.size(); at += 2) {
        qint16 sample;
        std::memcpy(&sample, output.constData() + at, 2);
        samples.push_back(float(sample) / 32768.0f);
    }
    clip.channels = {samples};
    // The clip is converted to 16000 Hz before the speech model hears it.
    Resampler resampler(16000);
    const std::optional<AudioBuffer> converted = resampler.convert(clip);
    if (!converted || clip.sampleRate <= 0)
        return QString();
    std::vector<float> heard = converted->channels.front();
    heard.resize(heard.size() + 16000, 0.0f); // a second of silence lets the filter empty
    PocketSphinxEngine engine;
    QTemporaryDir speechModels;
    const QString variant = engine.defaultVariant();
    // The speech model is installed in a temporary folder of its own, apart from the voice data.
    const auto recognizer = engine.load(variant, engine.download(variant, speechModels.path(), {}));
    return recognizer->transcribe(heard).join(' ');
}

TEST(DamagedModel, DamagedVoiceDataIsRefusedThenInstalledAgainAsTheSystemHasIt)
{
    const std::vector<Damage> damages{
        {"truncated phoneme data", "phondata", truncate},
        {"empty dictionary", "en_dict", empty},
        {"random bytes in the phoneme table", "phontab", overwriteWithNoise},
        {"missing intonations", "intonations", remove},
    };
    QTemporaryDir models;
    const QString folder = ESpeakEngine(nullptr).download(models.path(), {});
    for (const Damage &damage : damages) {
        SCOPED_TRACE(damage.name);
        damage.apply(folder + "/" + damage.file);
        ESpeakEngine next(nullptr);
        EXPECT_THROW(next.load(folder), EngineError);
        // The repair must return the same folder and copy each file byte for byte from the
        // system's voice data.
        EXPECT_EQ(next.download(models.path(), {}), folder);
        QFile copy(folder + "/" + damage.file);
        QFile original(ESpeakEngine::systemDataFolder() + "/" + damage.file);
        ASSERT_TRUE(copy.open(QIODevice::ReadOnly) && original.open(QIODevice::ReadOnly));
        EXPECT_TRUE(copy.readAll() == original.readAll());
    }
    // Damaged once more, then prepared and read with in a process of its own.
    QFile(folder + "/phondata").resize(1000);
    // Words the speech model hears right in this synthetic voice.
    EXPECT_EQ(readAloudAndHeard(models.path(), QStringLiteral("one two three")), QStringLiteral("one two three"));
}

} // namespace
