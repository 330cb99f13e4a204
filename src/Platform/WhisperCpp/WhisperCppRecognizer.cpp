#include "Platform/WhisperCpp/WhisperCppRecognizer.h"

#include "Core/Log.h"
#include "Platform/EngineError.h"
#include "Platform/EngineThreads.h"

#include <QFile>
#include <QMutexLocker>

#include <whisper.h>

#include <algorithm>
#include <cmath>
#include <mutex>

namespace {

// whisper.cpp and ggml talk a lot at load; only their errors are worth a line.
void forwardErrors(ggml_log_level level, const char *text, void *)
{
    if (level == GGML_LOG_LEVEL_ERROR && text)
        qCWarning(lcWhisper, "whisper.cpp: %s", QByteArray(text).trimmed().constData());
}

void quietenOnce()
{
    static std::once_flag once;
    std::call_once(once, [] { whisper_log_set(forwardErrors, nullptr); });
}

// The encoder sees 50 positions per second of audio (100 mel frames, halved
// by its second convolution).
constexpr double positionsPerSecond = 50;
constexpr int positionQuantum = 64;
constexpr double noSpeechThreshold = 0.6;
constexpr double logProbabilityThreshold = -1.0;

} // namespace

bool WhisperCppRecognizer::isNoSpeech(int segment, int threads)
{
    const whisper_token start = whisper_token_sot(m_context);
    if (whisper_decode(m_context, &start, 1, 0, threads) != 0)
        return false;
    const float *logits = whisper_get_logits(m_context);
    const int vocabulary = whisper_n_vocab(m_context);
    const float top = *std::max_element(logits, logits + vocabulary);
    double sum = 0;
    for (int i = 0; i < vocabulary; ++i)
        sum += std::exp(double(logits[i] - top));
    const double noSpeech = std::exp(double(logits[whisper_token_nosp(m_context)] - top)) / sum;

    const int tokens = whisper_full_n_tokens(m_context, segment);
    double logProbabilities = 0;
    for (int i = 0; i < tokens; ++i)
        logProbabilities += whisper_full_get_token_data(m_context, segment, i).plog;
    const double averageLogProbability = tokens > 0 ? logProbabilities / tokens : 0;
    // The rule Whisper was tuned with: likely silence, and no confident words.
    return noSpeech > noSpeechThreshold && averageLogProbability < logProbabilityThreshold;
}

int WhisperCppRecognizer::tokenLimitFor(size_t sampleCount, double tokensPerSecond)
{
    // Per window of up to 30 s; a few tokens more for short utterances.
    const double seconds = std::min(double(sampleCount) / 16000.0, 30.0);
    return std::min(int(std::ceil(seconds * tokensPerSecond)) + 8, 220);
}

int WhisperCppRecognizer::audioContextFor(size_t sampleCount, int fullContext)
{
    const double seconds = double(sampleCount) / 16000.0;
    // A few positions past the end keep the last word's tail in the window.
    const int needed = int(std::ceil(seconds * positionsPerSecond)) + 16;
    const int rounded = (needed + positionQuantum - 1) / positionQuantum * positionQuantum;
    return std::min(rounded, fullContext);
}

WhisperCppRecognizer::WhisperCppRecognizer(const QString &modelPath, int threads, double tokensPerSecond)
    : m_threads(threads > 0 ? threads : EngineThreads::shared().total())
    , m_tokensPerSecond(tokensPerSecond)
    , m_pool(&EngineThreads::shared())
{
    quietenOnce();
    whisper_context_params params = whisper_context_default_params();
    params.use_gpu = false;
    // whisper.cpp's flash attention pads the encoder's window to 256
    // positions and attends to the padding unmasked; with the window fitted
    // to each utterance that padding holds rows of earlier ones, and a short
    // utterance is heard with pieces of the last (words repeated, words
    // from before). The plain attention reads exactly the window.
    params.flash_attn = false;
    const QByteArray path = QFile::encodeName(modelPath);
    m_context = whisper_init_from_file_with_params(path.constData(), params);
    if (!m_context)
        throw EngineError(QStringLiteral("%1 is not a speech model whisper.cpp can read.").arg(modelPath));
    // Prewarm: the first run allocates the compute buffers.
    transcribe(std::vector<float>(16000, 0.0f));
}

WhisperCppRecognizer::~WhisperCppRecognizer()
{
    if (m_context)
        whisper_free(m_context);
}

QStringList WhisperCppRecognizer::transcribe(const std::vector<float> &samples)
{
    QMutexLocker locker(&m_mutex);
    if (samples.empty())
        return {}; // whisper.cpp would hand back the previous call's segments
    // A share of the engines' threads, so that transcription beside a
    // generation never runs more threads than there are cores.
    EngineThreads::Lease lease = m_pool->acquire(m_threads);
    const int threads = lease.threads();
    m_lastThreads = threads;

    whisper_full_params params = whisper_full_default_params(WHISPER_SAMPLING_GREEDY);
    params.n_threads = threads;
    // A multilingual model (large-v3-turbo) is told the language: it would
    // otherwise spend a pass guessing it, and may guess wrong.
    params.language = "en";
    params.detect_language = false;
    params.translate = false;
    params.no_timestamps = true;
    params.no_context = true;
    params.single_segment = false;
    params.print_progress = false;
    params.print_realtime = false;
    params.print_timestamps = false;
    params.print_special = false;
    // One pass: the temperature fallback would decode the same audio again.
    params.temperature = 0.0f;
    params.temperature_inc = 0.0f;
    // whisper.cpp's own no-speech judgement reads stale logits (see below)
    // and could drop real words: it is switched off in favour of ours.
    params.no_speech_thold = 2.0f;
    params.max_tokens = tokenLimitFor(samples.size(), m_tokensPerSecond);
    // Beyond one window whisper.cpp walks the audio in full windows itself.
    const int fullContext = whisper_model_n_audio_ctx(m_context);
    params.audio_ctx = samples.size() > size_t(30 * 16000) ? 0 : audioContextFor(samples.size(), fullContext);

    if (whisper_full(m_context, params, samples.data(), int(samples.size())) != 0)
        throw EngineError(QStringLiteral("The speech recognizer could not process the audio."));

    QStringList texts;
    const int segments = whisper_full_n_segments(m_context);
    for (int i = 0; i < segments; ++i)
        texts << QString::fromUtf8(whisper_full_get_segment_text(m_context, i));
    // Whisper invents words for audio without speech. whisper.cpp reads its
    // no-speech probability from the first row of the prompt's logits, which
    // holds only the last token's when the prompt has more than one (as it
    // has without timestamps): a stale row. The decoder is asked once more,
    // at the start-of-transcript position of the last window.
    if (segments > 0 && isNoSpeech(segments - 1, threads))
        texts.removeLast();
    return texts;
}
