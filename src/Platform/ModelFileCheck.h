#pragma once

#include "Platform/EngineError.h"
#include "Platform/FileIdentity.h"

#include <QList>
#include <QMutex>
#include <QString>

#include <optional>
#include <utility>

// llama.cpp and whisper.cpp end the process on some files (an assertion, a
// division by zero, a fault in a kernel) where they refuse others, at the
// load or only once they compute. Before a file is loaded here,
// ponderly-model-check loads it with the weights and computes with it as
// this application does, in a process of its own; a file that ends there or
// is refused there is refused here. What a file passed, and what the engine
// refused it for, is kept per identity for the life of the object and
// recorded in the manifest of a model folder that lists the file
// (ModelCheckRecord), so that a later launch neither checks an unchanged
// file again nor fetches again a file the engine cannot run: the same bytes
// would be refused again. A changed file or another checker build checks
// again; a check that could not run or did not finish (killed from outside,
// out of memory, out of processor time, no progress) is not recorded.
// A check's limits count the processor time the checker had, not the time
// on the clock: on a busy machine a check takes longer, and still passes.
class ModelFileCheck {
public:
    enum class Part {
        vocabulary, // a language model's tokenizer's load
        model, // the whole language model's
        speechModel, // a whisper.cpp model's
    };

    // The file did not pass. `fileAtFault` when the engine refused or ended
    // on it: then it says so with the engine's reason ("The language model
    // could not run on this computer: …"), and it is permanent, since the
    // same file fails the same way. Otherwise the check could not run, ran
    // out of memory, or was killed from outside ("The file … could not be
    // read."), or did not finish ("The check of … did not finish: …"), and
    // may pass when tried again.
    class Refused : public EngineError {
    public:
        Refused(const QString &description, bool fileAtFault)
            : EngineError(description, fileAtFault ? Persistence::permanent : Persistence::mayPass)
            , m_fileAtFault(fileAtFault)
        {
        }
        bool fileAtFault() const { return m_fileAtFault; }

    private:
        bool m_fileAtFault;
    };

    // When a check is taken as hung: after this much processor time, its
    // threads' together (the load with the weights and the computing, with
    // room to spare), or after this long on the clock without any (stopped,
    // or waiting on something that never comes).
    struct Limits {
        qint64 processorMs;
        qint64 stalledMs;
    };
    // For a model file of `bytes`, checked on the engines' threads.
    static Limits limitsFor(qint64 bytes);
    // For a voice model's pair of `bytes`, which also reads a sentence on
    // this many threads.
    static Limits voicePairLimitsFor(qint64 bytes);
    static constexpr int voiceCheckThreads = 2;

    // With the installed ponderly-model-check, one for the process. Throws
    // Refused when the file does not pass.
    static void confirm(const QString &file, Part part);
    // The installed ponderly-model-check; empty when there is none.
    static QString installedChecker();
    // Called by ponderly-model-check: the loads of this process are the
    // check itself, and confirm() passes them.
    static void beTheCheck();
    // A voice model's pair (a talker and its audio projector) loaded and
    // read with as the synthesizer does. Throws Refused when it does not pass.
    static void confirmVoicePair(const QString &talker, const QString &projector);

    // Checks with `checker`, a program that takes ponderly-model-check's
    // arguments and exit codes, within `limits` in place of limitsFor()'s.
    explicit ModelFileCheck(QString checker, std::optional<Limits> limits = std::nullopt);
    ~ModelFileCheck();
    ModelFileCheck(const ModelFileCheck &) = delete;
    ModelFileCheck &operator=(const ModelFileCheck &) = delete;

    // As confirm(), with this object's checker and the results it knows.
    void check(const QString &file, Part part);
    // As confirmVoicePair(), with this object's checker; the verdict is kept
    // and recorded in the projector's entry as a file's is.
    void checkVoicePair(const QString &talker, const QString &projector);

private:
    // One check's result: none until it ran or was read from the record.
    struct Verdict {
        std::optional<bool> passed;
        bool fileAtFault = false;
        QString why; // the engine's reason, when it refused
        bool unfinished = false; // given up on as hung
    };
    struct VoicePairResult {
        std::pair<FileIdentity, FileIdentity> pair; // the talker's, the projector's
        Verdict verdict;
    };
    // A file that passes as a model passes as a vocabulary, which an intact
    // model's launch then asks for with one check; a file of a vocabulary
    // alone is refused as a model and checked again as a vocabulary.
    struct Result {
        FileIdentity identity;
        Verdict model;
        Verdict vocabulary;
        Verdict speechModel;
    };

    const QString m_checker;
    const std::optional<Limits> m_limits;
    QMutex m_lock;
    QList<Result> m_results;
    QList<VoicePairResult> m_voicePairs;
};
