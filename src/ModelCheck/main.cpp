// ponderly-model-check [--vocabulary] <file.gguf>
// ponderly-model-check --speech <whisper-model.bin>
// ponderly-model-check --voice <talker.gguf> <projector.gguf>
// Exits 0 when the application's own runtime loads the file with its
// weights and computes with it as a session does (with --vocabulary: when
// llama.cpp reads its vocabulary alone; with --speech: when the recognizer
// loads a whisper.cpp model and transcribes; with --voice: when the voice
// model loads the pair and reads a sentence with it), 1 when the engine
// refuses the file,
// 3 when the file reads but cannot be loaded here (no memory for the
// weights), 2 on wrong use. A file that trips one of the engine's assertions
// or faults ends this process by a signal instead.
#include "Platform/EngineEnvironment.h"
#include "Platform/EngineError.h"
#include "Platform/GenerationSettings.h"
#include "Platform/LanguageModelRuntime.h"
#include "Platform/Llama/LlamaBackend.h"
#include "Platform/Llama/LlamaModel.h"
#include "Platform/Llama/LlamaTokenizer.h"
#include "Platform/ModelFileCheck.h"
#include "Platform/Qwen3Tts/Qwen3TtsVoiceModel.h"
#include "Platform/WhisperCpp/WhisperCppRecognizer.h"

#include <llama.h>

#include <QStringList>
#include <QtGlobal>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

enum Exit { passed = 0, refused = 1, wrongUse = 2, noRoom = 3 };

// What llama.cpp reads of the file short of the weights: the
// hyperparameters, the vocabulary and the tensors' layout (with
// `vocabularyOnly`, the vocabulary alone).
bool readsShortOfTheWeights(const char *path, bool vocabularyOnly)
{
    llama_model_params params = llama_model_default_params();
    params.n_gpu_layers = 0;
    params.vocab_only = vocabularyOnly;
    params.no_alloc = !vocabularyOnly;
    // A mapped file cannot be used without allocating.
    params.load_mode = LLAMA_LOAD_MODE_NONE;
    llama_model *model = llama_model_load_from_file(path, params);
    if (!model)
        return false;
    llama_model_free(model);
    return true;
}

// Words enough that the prompt's start is computed ahead in several steps,
// as while the user talks.
QString transcript(int sentences)
{
    static const QStringList lines = {
        QStringLiteral("I keep going back and forth on whether to take the new job."),
        QStringLiteral("The pay is better, but the team I have now is the best I have worked with."),
        QStringLiteral("My manager said she would support me either way, which somehow makes it harder."),
        QStringLiteral("If I stay, I want to lead the migration project next spring."),
        QStringLiteral("If I go, I have to move to another city, and my partner is not sure about that."),
        QStringLiteral("I wrote a list of pros and cons, and it came out almost even."),
    };
    QStringList words;
    for (int i = 0; i < sentences; ++i)
        words << lines[i % lines.size()];
    return words.join(QLatin1Char(' '));
}

// Computes with the loaded model as the application does: a prompt
// computed ahead while the user talks and answered from there, then a
// longer one that goes on from the kept start in one step of the request's,
// each answer sampled for a few tokens (steps of one token are another
// graph). Throws what the runtime throws.
void computeAsTheApplicationDoes(LlamaModel &model)
{
    GenerationSettings settings; // the application's
    settings.seed = 1;
    settings.maxNewTokens = 3;
    const std::optional<QString> instructions =
        QStringLiteral("Paraphrase what the user said in one to three sentences.");
    // Each token computed costs the check time (seconds for the 4B model):
    // a step of computing ahead and a part of one, then one of a request's.
    const QString first = transcript(7);
    const QString longer = first + QLatin1Char(' ') + transcript(3);
    const std::atomic_bool cancelled{false};
    const auto answer = [&](const QString &prompt) {
        try {
            model.openSession(instructions, settings, std::nullopt)
                ->stream(
                    prompt, [](const LanguageModelEvent &) {}, cancelled);
        } catch (const LanguageModelRuntime::IncompleteReply &) {
            // The reply's text is cut short; the engine computed it all.
        }
    };
    model.openSession(instructions, settings, std::nullopt)->prewarm(first, cancelled);
    answer(first);
    answer(longer);
}

// Loads the speech model as the application does (which transcribes a
// second of silence to prewarm), then transcribes a few seconds of sound,
// which the decoder answers with tokens.
int checkSpeechModel(const char *path)
{
    try {
        WhisperCppRecognizer recognizer(QString::fromLocal8Bit(path));
        std::vector<float> sound(16000 * 3);
        for (size_t i = 0; i < sound.size(); ++i)
            sound[i] = 0.1f * float(std::sin(double(i) * 2 * M_PI * 220 / 16000));
        recognizer.transcribe(sound);
    } catch (const std::exception &error) {
        std::fprintf(stderr, "%s\n", error.what());
        return refused;
    }
    return passed;
}

// Loads the pair and reads a sentence with its first speaker: a window of
// speech through every part of the model.
int checkVoicePair(const char *talker, const char *projector)
{
    try {
        Qwen3TtsVoiceModel model(QString::fromLocal8Bit(talker), QString::fromLocal8Bit(projector),
                                 ModelFileCheck::voiceCheckThreads);
        const QStringList speakers = model.speakers();
        if (speakers.isEmpty()) {
            std::fprintf(stderr, "the voice model has no speakers\n");
            return refused;
        }
        const std::atomic<bool> keepGoing{false};
        // A part the model fails on would be read by the stand-in: here it refuses the pair.
        bool unreadable = false;
        SpeechGeneration::Listener listener;
        listener.unreadable = [&](const QString &, const QString &why) {
            std::fprintf(stderr, "%s\n", qUtf8Printable(why));
            unreadable = true;
        };
        model.read(QStringLiteral("Hello there."), speakers.first(), keepGoing, listener);
        if (unreadable)
            return refused;
    } catch (const std::exception &error) {
        std::fprintf(stderr, "%s\n", error.what());
        return refused;
    }
    return passed;
}

} // namespace

int main(int argc, char **argv)
{
    EngineEnvironment::applyAtStart(argv);
    if (argc == 4 && std::strcmp(argv[1], "--voice") == 0) {
        ModelFileCheck::beTheCheck();
        return checkVoicePair(argv[2], argv[3]);
    }
    const bool vocabularyOnly = argc == 3 && std::strcmp(argv[1], "--vocabulary") == 0;
    const bool speech = argc == 3 && std::strcmp(argv[1], "--speech") == 0;
    if (argc != 2 && !vocabularyOnly && !speech) {
        std::fprintf(stderr, "usage: ponderly-model-check [--vocabulary | --speech] <file>\n"
                             "       ponderly-model-check --voice <talker.gguf> <projector.gguf>\n");
        return wrongUse;
    }
    const char *path = argv[argc - 1];
    // What the engines say on the way is the reason the application shows.
    qSetMessagePattern(QStringLiteral("%{message}"));
    if (speech)
        return checkSpeechModel(path);
    LlamaBackend::ensureInitialized();
    // Only the reason for a refusal is of use to the caller.
    llama_log_set(
        [](ggml_log_level level, const char *text, void *) {
            if (level == GGML_LOG_LEVEL_ERROR)
                std::fputs(text, stderr);
        },
        nullptr);
    if (vocabularyOnly)
        return readsShortOfTheWeights(path, true) ? passed : refused;

    // The loads below are the check.
    ModelFileCheck::beTheCheck();
    const QString file = QString::fromLocal8Bit(path);
    std::shared_ptr<LlamaModel> model;
    try {
        model = std::make_shared<LlamaModel>(file, LlamaTokenizer::fromFile(file));
    } catch (const std::exception &error) {
        std::fprintf(stderr, "%s\n", error.what());
        // Read whole short of the weights: it was the memory, not the file.
        return readsShortOfTheWeights(path, false) ? noRoom : refused;
    }
    try {
        computeAsTheApplicationDoes(*model);
    } catch (const std::exception &error) {
        std::fprintf(stderr, "%s\n", error.what());
        return refused;
    }
    return passed;
}
