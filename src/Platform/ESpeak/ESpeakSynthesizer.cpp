#include "Platform/ESpeak/ESpeakSynthesizer.h"

#include "Core/OffMainThread.h"
#include "Platform/EngineError.h"
#include "Platform/PlaybackAwaiter.h"

#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>

#include <espeak-ng/speak_lib.h>

namespace {

// The nine catalogue voices read by English eSpeak NG voices of a fitting
// kind: male or female variant, then rate and pitch for the character the
// catalogue describes. Every text is read as English, the language the
// rest of the application speaks.
//
// | identifier | eSpeak voice | wpm | pitch | why                                   |
// |------------|--------------|-----|-------|---------------------------------------|
// | ryan       | en-us+m3     | 185 | 50    | dynamic male, brisk                   |
// | aiden      | en-us+m1     | 175 | 55    | American male, clear                  |
// | ono-anna   | en-us+f4     | 180 | 70    | playful female, light and high        |
// | sohee      | en-us+f2     | 165 | 55    | warm female                           |
// | eric       | en-us+m4     | 185 | 55    | lively male, a little husky           |
// | dylan      | en-us+m2     | 175 | 60    | youthful male                         |
// | serena     | en-us+f3     | 160 | 55    | warm, gentle young female             |
// | vivian     | en-us+f5     | 180 | 65    | bright young female                   |
// | uncle-fu   | en-us+m7     | 150 | 30    | seasoned male, low and mellow         |
const ESpeakSynthesizer::VoiceSetting voiceSettings[] = {
    {"ryan", "en-us+m3", 185, 50},   {"aiden", "en-us+m1", 175, 55},  {"ono-anna", "en-us+f4", 180, 70},
    {"sohee", "en-us+f2", 165, 55},  {"eric", "en-us+m4", 185, 55},   {"dylan", "en-us+m2", 175, 60},
    {"serena", "en-us+f3", 160, 55}, {"vivian", "en-us+f5", 180, 65}, {"uncle-fu", "en-us+m7", 150, 30},
};

// eSpeak NG is one global state: initialization, voice selection and
// synthesis all happen under this lock.
QMutex espeakLock;
QByteArray initializedPath;
int sampleRate = 0;

struct Collector {
    std::vector<qint16> *samples;
    std::atomic<bool> *abort;
};

int collect(short *wav, int count, espeak_EVENT *events)
{
    auto *collector = static_cast<Collector *>(events ? events->user_data : nullptr);
    if (!collector)
        return 0;
    if (collector->abort->load())
        return 1;
    if (wav && count > 0)
        collector->samples->insert(collector->samples->end(), wav, wav + count);
    return 0;
}

// Starts eSpeak NG on the data folder `parent`/espeak-ng-data, once per
// process: espeak_Terminate() can hang when called from another thread than
// the one that started it, so eSpeak NG is never restarted. Under espeakLock.
void initialize(const QByteArray &parent)
{
    if (sampleRate > 0) {
        if (initializedPath == parent)
            return;
        throw EngineError(
            QStringLiteral("eSpeak NG is already running from %1.").arg(QFile::decodeName(initializedPath)));
    }
    // DONT_EXIT: a failure is reported instead of ending the process.
    const int rate = espeak_Initialize(AUDIO_OUTPUT_SYNCHRONOUS, 0, parent.constData(), espeakINITIALIZE_DONT_EXIT);
    if (rate <= 0)
        throw EngineError(QStringLiteral("eSpeak NG could not start from %1.").arg(QFile::decodeName(parent)));
    espeak_SetSynthCallback(collect);
    sampleRate = rate;
    initializedPath = parent;
}

QString unknownVoice(const QString &identifier)
{
    return QStringLiteral("The voice \"%1\" is not available.").arg(identifier);
}

} // namespace

const ESpeakSynthesizer::VoiceSetting *ESpeakSynthesizer::settingFor(const QString &identifier)
{
    for (const VoiceSetting &setting : voiceSettings) {
        if (identifier == QLatin1String(setting.identifier))
            return &setting;
    }
    return nullptr;
}

QStringList ESpeakSynthesizer::variantFiles()
{
    QStringList files;
    for (const VoiceSetting &setting : voiceSettings) {
        const QString voice = QString::fromLatin1(setting.espeakVoice);
        const qsizetype plus = voice.indexOf(QLatin1Char('+'));
        const QString file = QStringLiteral("voices/!v/") + voice.mid(plus + 1);
        if (plus >= 0 && !files.contains(file))
            files << file;
    }
    return files;
}

ESpeakSynthesizer::ESpeakSynthesizer(const QString &modelFolder, std::shared_ptr<AudioOutput> output)
    : m_output(std::move(output))
{
    const QString parent = QFileInfo(modelFolder).absolutePath();
    if (QFileInfo(modelFolder).fileName() != QLatin1String("espeak-ng-data"))
        throw EngineError(QStringLiteral("The voice data folder must be named espeak-ng-data: %1").arg(modelFolder));
    QMutexLocker locker(&espeakLock);
    initialize(QFile::encodeName(parent));
}

std::optional<AudioClip> ESpeakSynthesizer::generate(const QString &text, const VoiceSetting &voice,
                                                     const std::shared_ptr<std::atomic<bool>> &abort)
{
    QMutexLocker locker(&espeakLock);
    if (sampleRate <= 0)
        throw EngineError(QStringLiteral("eSpeak NG is not running."));
    // An unknown name leaves the previous voice selected: that must not pass
    // for success.
    if (espeak_SetVoiceByName(voice.espeakVoice) != EE_OK)
        throw EngineError(unknownVoice(QString::fromLatin1(voice.identifier)));
    espeak_SetParameter(espeakRATE, voice.wordsPerMinute, 0);
    espeak_SetParameter(espeakPITCH, voice.pitch, 0);

    AudioClip clip;
    clip.sampleRate = sampleRate;
    Collector collector{&clip.samples, abort.get()};
    // Plain UTF-8 text: no SSML, no phoneme input.
    const QByteArray utf8 = text.toUtf8();
    const espeak_ERROR result = espeak_Synth(utf8.constData(), size_t(utf8.size()) + 1, 0, POS_CHARACTER, 0,
                                             espeakCHARS_UTF8, nullptr, &collector);
    if (abort->load())
        return std::nullopt;
    if (result != EE_OK)
        throw EngineError(QStringLiteral("eSpeak NG could not read the text (error %1).").arg(int(result)));
    return clip;
}

QCoro::Task<> ESpeakSynthesizer::speak(QString text, QString voiceIdentifier)
{
    const VoiceSetting *found = settingFor(voiceIdentifier);
    if (!found)
        throw EngineError(unknownVoice(voiceIdentifier));
    const VoiceSetting voice = *found;
    auto abort = std::make_shared<std::atomic<bool>>(false);
    m_abort = abort;
    // The output outlives this reading even if the synthesizer goes first.
    const std::shared_ptr<AudioOutput> output = m_output;

    std::function<std::optional<AudioClip>()> work = [text, voice, abort] { return generate(text, voice, abort); };
    QCoro::Task<std::optional<AudioClip>> generating = awaitOffMainThread(std::move(work));
    std::optional<AudioClip> clip = co_await std::move(generating);
    if (!clip || abort->load())
        co_return;

    PlaybackAwaiter playback(*output, std::move(*clip));
    std::optional<QString> error = co_await playback;
    if (error && !abort->load())
        throw EngineError(*error);
}

void ESpeakSynthesizer::stopPlayback()
{
    if (m_abort)
        m_abort->store(true);
    m_output->stop();
}
