#include "Platform/Llama/LlamaModelCheck.h"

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

// The names of the two checks in the record. A pass of the check that read
// the metadata alone is no pass of this one.
const QString modelCheck = QStringLiteral("llama.cpp model, loaded and computed with");
const QString vocabularyCheck = QStringLiteral("llama.cpp vocabulary");

// ponderly-model-check's exit codes.
constexpr int refusedByTheEngine = 1;

std::atomic_bool inTheCheck{false};

struct Outcome {
    QString why; // for the log; empty when it passed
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

void LlamaModelCheck::beTheCheck()
{
    inTheCheck = true;
}

void LlamaModelCheck::confirm(const QString &file, Part part)
{
    if (inTheCheck)
        return;
    static LlamaModelCheck installed(installedChecker());
    installed.check(file, part);
}

LlamaModelCheck::LlamaModelCheck(QString checker, std::optional<int> timeoutMs)
    : m_checker(std::move(checker)), m_timeoutMs(timeoutMs)
{
}

int LlamaModelCheck::timeoutMsFor(qint64 bytes)
{
    // The 4B model's check (2.2 GiB) takes 26–36 s on two threads beside
    // other work, the tiny test model's 1–3 s: several times that, and ten
    // minutes at most.
    const double perGiB = 60'000.0 / double(1 << 30);
    return int(std::min(30'000.0 + double(std::max<qint64>(bytes, 0)) * perGiB, 600'000.0));
}

LlamaModelCheck::~LlamaModelCheck() = default;

void LlamaModelCheck::check(const QString &file, Part part)
{
    const QString failure = QStringLiteral("The file %1 could not be read.").arg(file);
    const std::optional<FileIdentity> identity = FileIdentity::of(file);
    if (!identity)
        throw Refused(failure, false);
    // A rebuilt checker may refuse what the last one passed.
    const std::optional<FileIdentity> checker = m_checker.isEmpty() ? std::nullopt : FileIdentity::of(m_checker);
    QMutexLocker locker(&m_lock);
    auto known = std::find_if(m_results.begin(), m_results.end(),
                              [&](const Result &result) { return result.identity == *identity; });
    Result result = known == m_results.end() ? Result{*identity, {}, false, {}, false} : *known;
    if (known == m_results.end() && checker) {
        if (ModelCheckRecord::passed(file, modelCheck, *checker, *identity))
            result.model = true;
        if (ModelCheckRecord::passed(file, vocabularyCheck, *checker, *identity))
            result.vocabulary = true;
    }

    const auto runCheck = [&](const QStringList &arguments, bool &atFault) {
        const Outcome outcome = checker ? run(m_checker, arguments, m_timeoutMs.value_or(timeoutMsFor(identity->size)))
                                        : Outcome{QStringLiteral("ponderly-model-check is not installed")};
        if (!outcome.why.isEmpty())
            qCWarning(lcLanguageModel, "%s: %s", qUtf8Printable(file), qUtf8Printable(outcome.why));
        atFault = outcome.fileAtFault;
        return outcome.why.isEmpty();
    };
    QStringList passedNow;
    if (!result.model && !(part == Part::vocabulary && result.vocabulary)) {
        result.model = runCheck({file}, result.modelAtFault);
        if (*result.model)
            passedNow << modelCheck;
    }
    if (result.model.value_or(false))
        result.vocabulary = true;
    if (part == Part::vocabulary && !result.vocabulary) {
        result.vocabulary = runCheck({QStringLiteral("--vocabulary"), file}, result.vocabularyAtFault);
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
    if (part == Part::model && !result.model.value_or(false))
        throw Refused(failure, result.modelAtFault);
    if (part == Part::vocabulary && !result.vocabulary.value_or(false))
        throw Refused(failure, result.vocabularyAtFault);
}

void LlamaModelCheck::confirmVoicePair(const QString &talker, const QString &projector)
{
    if (inTheCheck)
        return;
    static LlamaModelCheck installed(installedChecker());
    installed.checkVoicePair(talker, projector);
}

void LlamaModelCheck::checkVoicePair(const QString &talker, const QString &projector)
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
    const Outcome outcome =
        m_checker.isEmpty()
            ? Outcome{QStringLiteral("ponderly-model-check is not installed")}
            : run(m_checker, {QStringLiteral("--voice"), talker, projector}, m_timeoutMs.value_or(timeoutMsFor(bytes)));
    if (!outcome.why.isEmpty()) {
        qCWarning(lcLanguageModel, "%s: %s", qUtf8Printable(projector), qUtf8Printable(outcome.why));
        throw Refused(failure, outcome.fileAtFault);
    }
    m_passedVoicePairs.append(pair);
}
