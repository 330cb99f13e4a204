#include "Platform/ModelFileCheck.h"

#include "Core/Log.h"
#include "Platform/EngineError.h"
#include "Platform/ModelCheckRecord.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QProcess>

#include <sys/prctl.h>
#include <unistd.h>

#include <csignal>

#include <algorithm>
#include <atomic>
#include <optional>

namespace {

// The names of the checks in the record. A pass of the check that read
// the metadata alone is no pass of the model's.
const QString modelCheck = QStringLiteral("llama.cpp model, loaded and computed with");
const QString vocabularyCheck = QStringLiteral("llama.cpp vocabulary");
const QString speechModelCheck = QStringLiteral("whisper.cpp model, loaded and computed with");

// ponderly-model-check's exit codes.
constexpr int refusedByTheEngine = 1;

std::atomic_bool inTheCheck{false};

struct Outcome {
    QString why; // for the log, and the interface when the file is at fault; empty when it passed
    bool fileAtFault = false;
};

Outcome run(const QString &program, const QStringList &arguments, int timeoutMs)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::SeparateChannels);
    process.setStandardOutputFile(QProcess::nullDevice());
    // ggml would attach a debugger to print where it stopped.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("GGML_NO_BACKTRACE"), QStringLiteral("1"));
    process.setProcessEnvironment(environment);
    // The check is this process's work: a quit ends it too, instead of
    // leaving it computing on its own for up to its time limit. The signal
    // comes when the thread that started it ends, which waits here for it.
    const pid_t application = ::getpid();
    process.setChildProcessModifier([application] {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != application)
            ::_exit(127);
    });
    process.start(program, arguments);
    if (!process.waitForStarted(timeoutMs))
        return {QStringLiteral("%1 did not start: %2").arg(program, process.errorString())};
    // One bound for all the child does: the load, the computing, its end.
    if (!process.waitForFinished(timeoutMs)) {
        process.kill();
        process.waitForFinished(-1);
        return {QStringLiteral("the check did not end within %1 s").arg(timeoutMs / 1000)};
    }
    const QString output = QString::fromUtf8(process.readAllStandardError()).simplified();
    if (process.exitStatus() == QProcess::CrashExit) {
        // QProcess gives the signal as the exit code. One that kills from
        // outside (the kernel short of memory, a user) says nothing of the file.
        const int signal = process.exitCode();
        const QString detail = output.isEmpty() ? QStringLiteral("signal %1").arg(signal) : output;
        if (signal == SIGKILL || signal == SIGTERM || signal == SIGINT)
            return {QStringLiteral("the check was ended from outside (%1)").arg(detail)};
        return {QStringLiteral("the engine ended on it (%1)").arg(detail), true};
    }
    if (process.exitCode() == refusedByTheEngine)
        return {QStringLiteral("the engine refused it (%1)").arg(output), true};
    if (process.exitCode() != 0)
        return {QStringLiteral("the check could not run it (exit %1: %2)").arg(process.exitCode()).arg(output)};
    return {};
}

} // namespace

QString ModelFileCheck::installedChecker()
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

void ModelFileCheck::beTheCheck()
{
    inTheCheck = true;
}

void ModelFileCheck::confirm(const QString &file, Part part)
{
    if (inTheCheck)
        return;
    static ModelFileCheck installed(installedChecker());
    installed.check(file, part);
}

ModelFileCheck::ModelFileCheck(QString checker, std::optional<int> timeoutMs)
    : m_checker(std::move(checker))
    , m_timeoutMs(timeoutMs)
{
}

int ModelFileCheck::timeoutMsFor(qint64 bytes)
{
    // The 4B model's check (2.2 GiB) takes 26–36 s on two threads beside
    // other work, the tiny test model's 1–3 s: several times that, and ten
    // minutes at most.
    const double perGiB = 60'000.0 / double(1 << 30);
    return int(std::min(30'000.0 + double(std::max<qint64>(bytes, 0)) * perGiB, 600'000.0));
}

ModelFileCheck::~ModelFileCheck() = default;

void ModelFileCheck::check(const QString &file, Part part)
{
    const std::optional<FileIdentity> identity = FileIdentity::of(file);
    if (!identity)
        throw Refused(QStringLiteral("The file %1 could not be read.").arg(file), false);
    // A rebuilt checker may judge otherwise than the last one.
    const std::optional<FileIdentity> checker = m_checker.isEmpty() ? std::nullopt : FileIdentity::of(m_checker);
    QMutexLocker locker(&m_lock);
    auto known = std::find_if(m_results.begin(), m_results.end(),
                              [&](const Result &result) { return result.identity == *identity; });
    Result result = known == m_results.end() ? Result{*identity, {}, {}, {}} : *known;
    const auto recorded = [&](const QString &check, Verdict &verdict) {
        if (ModelCheckRecord::passed(file, check, *checker, *identity)) {
            verdict.passed = true;
        } else if (const std::optional<QString> why = ModelCheckRecord::refusal(file, check, *checker, *identity)) {
            verdict = {false, true, *why};
        }
    };
    if (known == m_results.end() && checker) {
        recorded(modelCheck, result.model);
        recorded(vocabularyCheck, result.vocabulary);
        recorded(speechModelCheck, result.speechModel);
    }

    struct Ran {
        QString check;
        Verdict verdict;
    };
    QList<Ran> ran;
    const QLoggingCategory &log = part == Part::speechModel ? lcWhisper() : lcLanguageModel();
    const auto runCheck = [&](const QString &check, const QStringList &arguments, Verdict &verdict) {
        const Outcome outcome = checker ? run(m_checker, arguments, m_timeoutMs.value_or(timeoutMsFor(identity->size)))
                                        : Outcome{QStringLiteral("ponderly-model-check is not installed")};
        if (!outcome.why.isEmpty())
            qCWarning(log, "%s: %s", qUtf8Printable(file), qUtf8Printable(outcome.why));
        verdict = {outcome.why.isEmpty(), outcome.fileAtFault, outcome.why};
        ran.append({check, verdict});
    };
    if (part == Part::speechModel) {
        if (!result.speechModel.passed)
            runCheck(speechModelCheck, {QStringLiteral("--speech"), file}, result.speechModel);
    } else {
        if (!result.model.passed && !(part == Part::vocabulary && result.vocabulary.passed.value_or(false)))
            runCheck(modelCheck, {file}, result.model);
        if (result.model.passed.value_or(false))
            result.vocabulary.passed = true;
        if (part == Part::vocabulary && !result.vocabulary.passed)
            runCheck(vocabularyCheck, {QStringLiteral("--vocabulary"), file}, result.vocabulary);
    }

    // A file that changed while it was checked is checked again next time.
    if (FileIdentity::of(file) == identity) {
        if (known == m_results.end())
            m_results.append(result);
        else
            *known = result;
        for (const Ran &each : ran) {
            // Only a judgement on the file is worth keeping: a check that
            // could not run may pass next time.
            QString why;
            if (each.verdict.passed.value_or(false))
                why = ModelCheckRecord::recordPass(file, each.check, *checker, *identity);
            else if (each.verdict.fileAtFault)
                why = ModelCheckRecord::recordRefusal(file, each.check, *checker, *identity, each.verdict.why);
            if (!why.isEmpty())
                qCWarning(log, "%s", qUtf8Printable(why));
        }
    }
    const Verdict &verdict = part == Part::model        ? result.model
                             : part == Part::vocabulary ? result.vocabulary
                                                        : result.speechModel;
    if (verdict.passed.value_or(false))
        return;
    if (!verdict.fileAtFault)
        throw Refused(QStringLiteral("The file %1 could not be read.").arg(file), false);
    const QString model = part == Part::speechModel ? QStringLiteral("The speech model")
                                                    : QStringLiteral("The language model");
    throw Refused(QStringLiteral("%1 could not run on this computer: %2.").arg(model, verdict.why), true);
}

void ModelFileCheck::confirmVoicePair(const QString &talker, const QString &projector)
{
    if (inTheCheck)
        return;
    static ModelFileCheck installed(installedChecker());
    installed.checkVoicePair(talker, projector);
}

void ModelFileCheck::checkVoicePair(const QString &talker, const QString &projector)
{
    const QString failure = QStringLiteral("The voice model %1 could not be read.").arg(projector);
    const std::optional<FileIdentity> talkerIdentity = FileIdentity::of(talker);
    const std::optional<FileIdentity> projectorIdentity = FileIdentity::of(projector);
    if (!talkerIdentity || !projectorIdentity)
        throw Refused(failure, false);
    const std::pair<FileIdentity, FileIdentity> pair{*talkerIdentity, *projectorIdentity};
    QMutexLocker locker(&m_lock);
    if (m_passedVoicePairs.contains(pair))
        return;
    const qint64 bytes = talkerIdentity->size + projectorIdentity->size;
    const Outcome outcome = m_checker.isEmpty() ? Outcome{QStringLiteral("ponderly-model-check is not installed")}
                                                : run(m_checker, {QStringLiteral("--voice"), talker, projector},
                                                      m_timeoutMs.value_or(timeoutMsFor(bytes)));
    if (!outcome.why.isEmpty()) {
        qCWarning(lcLanguageModel, "%s: %s", qUtf8Printable(projector), qUtf8Printable(outcome.why));
        if (outcome.fileAtFault)
            throw Refused(QStringLiteral("The voice model could not run on this computer: %1.").arg(outcome.why), true);
        throw Refused(failure, false);
    }
    m_passedVoicePairs.append(pair);
}
