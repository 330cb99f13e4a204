#pragma once

#include "Platform/FileIdentity.h"

#include <QList>
#include <QMutex>
#include <QString>

#include <optional>

// llama.cpp ends the process on some malformed files (an assertion, a
// division by zero) where it refuses others. Before a file is loaded here,
// ponderly-model-check reads it as the load would, short of the weights, in a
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

    // With the installed ponderly-model-check, one for the process. Throws
    // EngineError ("The file … could not be read.") when the
    // file does not pass.
    static void confirm(const QString &file, Part part);
    // The installed ponderly-model-check; empty when there is none.
    static QString installedChecker();

    // Checks with `checker`, a program that takes ponderly-model-check's
    // arguments and exit codes.
    explicit LlamaModelCheck(QString checker);
    ~LlamaModelCheck();
    LlamaModelCheck(const LlamaModelCheck &) = delete;
    LlamaModelCheck &operator=(const LlamaModelCheck &) = delete;

    // As confirm(), with this object's checker and the passes it knows.
    void check(const QString &file, Part part);

private:
    // A file that passes as a model passes as a vocabulary, which an intact
    // model's launch then asks for with one check; a file of a vocabulary
    // alone is refused as a model and checked again as a vocabulary.
    struct Result {
        FileIdentity identity;
        std::optional<bool> model;
        std::optional<bool> vocabulary;
    };

    const QString m_checker;
    QMutex m_lock;
    QList<Result> m_results;
};
