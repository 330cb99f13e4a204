/*
 * Wraps one PocketSphinx decoder. The constructor checks that the acoustic model folder, language
 * model and dictionary exist, builds a configuration and a decoder from them, and runs one silent
 * decode. Transcribe decodes a whole float buffer as one utterance while holding the mutex, and
 * returns at most one hypothesis. The destructor frees whichever of the decoder and configuration
 * were made.
 */
#include "Platform/PocketSphinx/PocketSphinxRecognizer.h"

#include "Platform/EngineError.h"

#include <QFileInfo>
#include <QMutexLocker>

#include <pocketsphinx.h>
#include <sphinxbase/err.h>

#include <algorithm>
#include <cmath>

namespace {

// Maps floats in [-1, 1] to the 16-bit PCM that ps_process_raw takes. NaN and infinities become
// silence, and out-of-range values clip. For example, 0.5 gives lrint(16383.5) = 16384 under the
// default round-to-even mode, and -2.0 gives -32767.
std::vector<int16> toPcm16(const float *samples, size_t count)
{
    std::vector<int16> pcm(count);
    for (size_t i = 0; i < count; ++i) {
        const float s = std::isfinite(samples[i]) ? std::clamp(samples[i], -1.0f, 1.0f) : 0.0f;
        pcm[i] = int16(std::lrint(s * 32767.0f));
    }
    return pcm;
}

} // namespace

PocketSphinxRecognizer::PocketSphinxRecognizer(const QString &modelFolder)
{
    const QByteArray hmm = QFile::encodeName(modelFolder + "/en-us");
    const QByteArray lm = QFile::encodeName(modelFolder + "/en-us.lm.bin");
    const QByteArray dict = QFile::encodeName(modelFolder + "/cmudict-en-us.dict");
    for (const QByteArray &path : {hmm, lm, dict}) {
        if (!QFileInfo::exists(QFile::decodeName(path)))
            throw EngineError(
                QStringLiteral("The speech model is incomplete: %1 is missing.").arg(QFile::decodeName(path)));
    }

    // The library's own chatter goes nowhere; failures are reported through
    // the return values below.
    err_set_logfp(nullptr);
    m_config = cmd_ln_init(nullptr, ps_args(), TRUE, "-hmm", hmm.constData(), "-lm", lm.constData(), "-dict",
                           dict.constData(), "-logfn", "/dev/null", nullptr);
    if (!m_config)
        throw EngineError(QStringLiteral("The speech model settings were rejected."));
    m_decoder = ps_init(m_config);
    // The configuration is freed here because a constructor that throws never reaches the
    // destructor.
    if (!m_decoder) {
        cmd_ln_free_r(m_config);
        m_config = nullptr;
        throw EngineError(QStringLiteral("The speech model in %1 could not be loaded.").arg(modelFolder));
    }
    // Prewarm: the first decode pays for lazy set-up.
    transcribe(std::vector<float>(1600, 0.0f));
}

PocketSphinxRecognizer::~PocketSphinxRecognizer()
{
    if (m_decoder)
        ps_free(m_decoder);
    if (m_config)
        cmd_ln_free_r(m_config);
}

QStringList PocketSphinxRecognizer::transcribe(const std::vector<float> &samples)
{
    QMutexLocker locker(&m_mutex);
    const std::vector<int16> pcm = toPcm16(samples.data(), samples.size());
    if (ps_start_utt(m_decoder) < 0)
        throw EngineError(QStringLiteral("The recognizer could not start an utterance."));
    // The last two arguments are no_search false and full_utt true, so the whole buffer is
    // searched as one complete utterance.
    if (ps_process_raw(m_decoder, pcm.data(), pcm.size(), FALSE, TRUE) < 0) {
        ps_end_utt(m_decoder);
        throw EngineError(QStringLiteral("The recognizer could not process the audio."));
    }
    if (ps_end_utt(m_decoder) < 0)
        throw EngineError(QStringLiteral("The recognizer could not finish the utterance."));
    int32 score = 0;
    const char *hypothesis = ps_get_hyp(m_decoder, &score);
    // No hypothesis gives an empty list rather than a list holding one empty string.
    if (!hypothesis)
        return {};
    return {QString::fromUtf8(hypothesis)};
}
