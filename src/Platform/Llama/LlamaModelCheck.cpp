#include "Platform/Llama/LlamaModelCheck.h"

#include "Core/Log.h"
#include "Platform/EngineError.h"
#include "Platform/FileIdentity.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QList>
#include <QMutex>
#include <QProcess>

#include <algorithm>
#include <optional>

namespace {

// Reading the metadata of a model of several gigabytes takes well under a
// second; a check that runs this long is hung on the file.
constexpr int timeoutMs = 120'000;

QString checker()
{
    const QString beside = QCoreApplication::applicationDirPath();
    const QStringList candidates = {
        beside + QStringLiteral("/ponderly-model-check"),
        beside + QStringLiteral("/../libexec/ponderly/ponderly-model-check"),
        QStringLiteral(PONDERLY_MODEL_CHECK_INSTALLED),
        QStringLiteral(PONDERLY_MODEL_CHECK_BUILT),
    };
    for (const QString &candidate : candidates) {
        if (QFileInfo(candidate).isExecutable())
            return candidate;
    }
    return {};
}

// Why the check failed, for the log; empty when it passed.
QString run(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::SeparateChannels);
    process.setStandardOutputFile(QProcess::nullDevice());
    // ggml would attach a debugger to print where it stopped.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("GGML_NO_BACKTRACE"), QStringLiteral("1"));
    process.setProcessEnvironment(environment);
    process.start(program, arguments);
    if (!process.waitForStarted(timeoutMs))
        return QStringLiteral("%1 did not start: %2").arg(program, process.errorString());
    if (!process.waitForFinished(timeoutMs)) {
        process.kill();
        process.waitForFinished(-1);
        return QStringLiteral("the check did not end within %1 s").arg(timeoutMs / 1000);
    }
    const QString output = QString::fromUtf8(process.readAllStandardError()).simplified();
    if (process.exitStatus() == QProcess::CrashExit)
        return QStringLiteral("the engine ended on it (%1)").arg(output.isEmpty() ? process.errorString() : output);
    if (process.exitCode() != 0)
        return QStringLiteral("the engine refused it (%1)").arg(output);
    return {};
}

} // namespace

namespace LlamaModelCheck {

void confirm(const QString &file, Part part)
{
    // A file that passes as a model passes as a vocabulary, which an intact
    // model's launch then asks for with one check; a file of a vocabulary
    // alone is refused as a model and checked again as a vocabulary.
    struct Result {
        FileIdentity identity;
        std::optional<bool> model;
        std::optional<bool> vocabulary;
    };
    static QMutex lock;
    static QList<Result> results;

    const QString failure = QStringLiteral("The language model in %1 could not be read.").arg(file);
    const std::optional<FileIdentity> identity = FileIdentity::of(file);
    if (!identity)
        throw EngineError(failure);
    QMutexLocker locker(&lock);
    auto known = std::find_if(results.begin(), results.end(),
                              [&](const Result &result) { return result.identity == *identity; });
    Result result = known == results.end() ? Result{*identity, {}, {}} : *known;

    const auto check = [&](const QStringList &arguments) {
        const QString program = checker();
        const QString why = program.isEmpty() ? QStringLiteral("ponderly-model-check is not installed")
                                              : run(program, arguments);
        if (!why.isEmpty())
            qCWarning(lcLanguageModel, "%s: %s", qUtf8Printable(file), qUtf8Printable(why));
        return why.isEmpty();
    };
    if (!result.model)
        result.model = check({file});
    if (*result.model)
        result.vocabulary = true;
    if (part == Part::vocabulary && !result.vocabulary)
        result.vocabulary = check({QStringLiteral("--vocabulary"), file});

    // A file that changed while it was checked is checked again next time.
    if (FileIdentity::of(file) == identity) {
        if (known == results.end())
            results.append(result);
        else
            *known = result;
    }
    if (!(part == Part::model ? *result.model : *result.vocabulary))
        throw EngineError(failure);
}

} // namespace LlamaModelCheck
