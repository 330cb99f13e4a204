#pragma once

#include "Platform/RecognizerEngine.h"

#include <QMutex>

typedef struct cmd_ln_s cmd_ln_t;
typedef struct ps_decoder_s ps_decoder_t;

// One PocketSphinx decoder over a model folder laid out like Debian's
// en-us model (acoustic model in "en-us/", language model and dictionary
// beside it). The decoder is not reentrant, so calls are serialized.
class PocketSphinxRecognizer final : public Recognizer {
public:
    // Throws EngineError when the model cannot be loaded.
    explicit PocketSphinxRecognizer(const QString &modelFolder);
    ~PocketSphinxRecognizer() override;

    QStringList transcribe(const std::vector<float> &samples) override;

private:
    QMutex m_mutex;
    cmd_ln_t *m_config = nullptr;
    ps_decoder_t *m_decoder = nullptr;
};
