#pragma once

#include "Platform/EngineError.h"
#include "Platform/FileIdentity.h"

#include <QList>
#include <QMutex>
#include <QString>

#include <optional>

// llama.cpp ends the process on some files (an assertion, a division by
// zero, a fault) where it refuses others, at the load or only once it
// computes. Before a file is loaded here, ponderly-model-check loads it with
// the weights and computes with it as this runtime's sessions do, in a
// process of its own; a file that ends, hangs or is refused there is refused
// here. What a file passed is kept per identity for the life of the object,
// and recorded in the manifest of a model folder that lists the file
// (ModelCheckRecord), so that a later launch does not check an unchanged file
// again. Failures are never recorded: a refused file is checked each launch.
class LlamaModelCheck {
public:
    enum class Part {
        vocabulary, // a tokenizer's load
        model,      // the whole model's
    };

    // The file did not pass ("The file … could not be read.").
    // `fileAtFault` when the engine refused or ended on it, so that a copy
    // of it is damaged; not when the check could not run, ran out of time or
    // memory, or was killed from outside.
    class Refused : public EngineError {
    public:
        Refused(const QString &description, bool fileAtFault) : EngineError(description), m_fileAtFault(fileAtFault) {}
        bool fileAtFault() const { return m_fileAtFault; }

    private:
        bool m_fileAtFault;
    };

    // A check of a file of `bytes` that runs longer than this is hung on it.
    // It covers the load with the weights and the computing, with room for
    // a slow disk and a busy machine.
    static int timeoutMsFor(qint64 bytes);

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
    // arguments and exit codes.
    // `timeoutMs` in place of timeoutMsFor()'s.
    explicit LlamaModelCheck(QString checker, std::optional<int> timeoutMs = std::nullopt);
    ~LlamaModelCheck();
    LlamaModelCheck(const LlamaModelCheck &) = delete;
    LlamaModelCheck &operator=(const LlamaModelCheck &) = delete;

    // As confirm(), with this object's checker and the passes it knows.
    void check(const QString &file, Part part);
    // As confirmVoicePair(), with this object's checker; a pass is kept for
    // the life of the object.
    void checkVoicePair(const QString &talker, const QString &projector);

private:
    // A file that passes as a model passes as a vocabulary, which an intact
    // model's launch then asks for with one check; a file of a vocabulary
    // alone is refused as a model and checked again as a vocabulary.
    struct Result {
        FileIdentity identity;
        std::optional<bool> model;
        bool modelAtFault = false;
        std::optional<bool> vocabulary;
        bool vocabularyAtFault = false;
    };

    const QString m_checker;
    const std::optional<int> m_timeoutMs;
    QMutex m_lock;
    QList<Result> m_results;
    QList<std::pair<FileIdentity, FileIdentity>> m_passedVoicePairs;
};
