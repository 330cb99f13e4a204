#include "Platform/Llama/LlamaModelCheck.h"

#include "Core/Log.h"
#include "Platform/EngineError.h"
#include "Platform/ModelCheckRecord.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QProcess>

#include <algorithm>
#include <optional>

namespace {

// Reading the metadata of a model of several gigabytes takes well under a
// second; a check that runs this long is hung on the file.
constexpr int timeoutMs = 120'000;

// The names of the two checks in the record.
const QString modelCheck = QStringLiteral("llama.cpp model");
const QString vocabularyCheck = QStringLiteral("llama.cpp vocabulary");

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

QString LlamaModelCheck::installedChecker()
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

void LlamaModelCheck::confirm(const QString &file, Part part)
{
    static LlamaModelCheck installed(installedChecker());
    installed.check(file, part);
}

LlamaModelCheck::LlamaModelCheck(QString checker) : m_checker(std::move(checker)) {}

LlamaModelCheck::~LlamaModelCheck() = default;

void LlamaModelCheck::check(const QString &file, Part part)
{
    const QString failure = QStringLiteral("The file %1 could not be read.").arg(file);
    const std::optional<FileIdentity> identity = FileIdentity::of(file);
    if (!identity)
        throw EngineError(failure);
    // A rebuilt checker may refuse what the last one passed.
    const std::optional<FileIdentity> checker = m_checker.isEmpty() ? std::nullopt : FileIdentity::of(m_checker);
    QMutexLocker locker(&m_lock);
    auto known = std::find_if(m_results.begin(), m_results.end(),
                              [&](const Result &result) { return result.identity == *identity; });
    Result result = known == m_results.end() ? Result{*identity, {}, {}} : *known;
    if (known == m_results.end() && checker) {
        if (ModelCheckRecord::passed(file, modelCheck, *checker, *identity))
            result.model = true;
        if (ModelCheckRecord::passed(file, vocabularyCheck, *checker, *identity))
            result.vocabulary = true;
    }

    const auto runCheck = [&](const QStringList &arguments) {
        const QString why = checker ? run(m_checker, arguments)
                                    : QStringLiteral("ponderly-model-check is not installed");
        if (!why.isEmpty())
            qCWarning(lcLanguageModel, "%s: %s", qUtf8Printable(file), qUtf8Printable(why));
        return why.isEmpty();
    };
    QStringList passedNow;
    if (!result.model && !(part == Part::vocabulary && result.vocabulary)) {
        result.model = runCheck({file});
        if (*result.model)
            passedNow << modelCheck;
    }
    if (result.model.value_or(false))
        result.vocabulary = true;
    if (part == Part::vocabulary && !result.vocabulary) {
        result.vocabulary = runCheck({QStringLiteral("--vocabulary"), file});
        if (*result.vocabulary)
            passedNow << vocabularyCheck;
    }

    // A file that changed while it was checked is checked again next time.
    if (FileIdentity::of(file) == identity) {
        if (known == m_results.end())
            m_results.append(result);
        else
            *known = result;
        for (const QString &passed : passedNow) {
            const QString why = ModelCheckRecord::recordPass(file, passed, *checker, *identity);
            if (!why.isEmpty())
                qCWarning(lcLanguageModel, "%s", qUtf8Printable(why));
        }
    }
    if (!(part == Part::model ? result.model : result.vocabulary).value_or(false))
        throw EngineError(failure);
}
