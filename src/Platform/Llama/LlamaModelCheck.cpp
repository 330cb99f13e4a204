#include "Platform/Llama/LlamaModelCheck.h"

#include "Core/Log.h"
#include "Platform/EngineError.h"
#include "Platform/FileIdentity.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QList>
#include <QMutex>
#include <QProcess>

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
QString run(const QString &program, const QString &file)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::SeparateChannels);
    process.setStandardOutputFile(QProcess::nullDevice());
    // ggml would attach a debugger to print where it stopped.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("GGML_NO_BACKTRACE"), QStringLiteral("1"));
    process.setProcessEnvironment(environment);
    process.start(program, {file});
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

void confirm(const QString &file)
{
    static QMutex lock;
    static QList<FileIdentity> passed;

    const QString failure = QStringLiteral("The language model in %1 could not be read.").arg(file);
    const std::optional<FileIdentity> identity = FileIdentity::of(file);
    if (!identity)
        throw EngineError(failure);
    QMutexLocker locker(&lock);
    if (passed.contains(*identity))
        return;
    const QString program = checker();
    const QString why = program.isEmpty() ? QStringLiteral("ponderly-model-check is not installed") : run(program, file);
    if (!why.isEmpty()) {
        qCWarning(lcLanguageModel, "%s: %s", qUtf8Printable(file), qUtf8Printable(why));
        throw EngineError(failure);
    }
    // A file that changed while it was checked is checked again next time.
    if (FileIdentity::of(file) == identity)
        passed.append(*identity);
}

} // namespace LlamaModelCheck
