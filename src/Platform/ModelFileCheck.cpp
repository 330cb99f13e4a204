#include "Platform/ModelFileCheck.h"

#include "Core/Log.h"
#include "Platform/EngineError.h"
#include "Platform/EngineThreads.h"
#include "Platform/ModelCheckRecord.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <sys/prctl.h>
#include <unistd.h>

#include <climits>
#include <csignal>
#include <cstring>

#include <algorithm>
#include <atomic>
#include <optional>

namespace {

// The names of the checks in the record. A pass of the check that read
// the metadata alone is no pass of the model's.
const QString modelCheck = QStringLiteral("llama.cpp model, loaded and computed with");
const QString vocabularyCheck = QStringLiteral("llama.cpp vocabulary");
const QString speechModelCheck = QStringLiteral("whisper.cpp model, loaded and computed with");
// Recorded in the projector's entry, with the talker's identity.
const QString voicePairCheck = QStringLiteral("Qwen3-TTS pair, loaded and read with");

// ponderly-model-check's exit codes.
constexpr int refusedByTheEngine = 1;

std::atomic_bool inTheCheck{false};

struct Outcome {
    QString why; // for the log, and the interface when the file is at fault; empty when it passed
    bool fileAtFault = false;
    bool unfinished = false; // given up on as hung: why begins "did not finish"
    QString said; // what the checker wrote on its standard error, for the log
};

Outcome notRun(const QString &why)
{
    return {why, false, false, {}};
}

// The processor time process `pid` has had, its threads' and the children's
// it waited for together; none once it is gone.
std::optional<qint64> processorMsOf(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray line = stat.readAll();
    // From the state on: utime, stime, cutime and cstime are the 12th to 15th.
    const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 15)
        return std::nullopt;
    qint64 ticks = 0;
    for (int i = 11; i <= 14; ++i)
        ticks += fields[i].toLongLong();
    return ticks * 1000 / ::sysconf(_SC_CLK_TCK);
}

QString endedBy(int signal)
{
    const char *description = ::sigdescr_np(signal);
    return QStringLiteral("ended by signal %1 (%2)")
        .arg(signal)
        .arg(description ? QString::fromLocal8Bit(description) : QStringLiteral("unknown"));
}

Outcome run(const QString &program, const QStringList &arguments, const ModelFileCheck::Limits &limits)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::SeparateChannels);
    process.setStandardOutputFile(QProcess::nullDevice());
    // ggml would attach a debugger to print where it stopped.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("GGML_NO_BACKTRACE"), QStringLiteral("1"));
    process.setProcessEnvironment(environment);
    // The check is this process's work: a quit ends it too, instead of
    // leaving it computing on its own until its limits. The signal comes
    // when the thread that started it ends, which waits here for it.
    const pid_t application = ::getpid();
    process.setChildProcessModifier([application] {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != application)
            ::_exit(127);
    });
    process.start(program, arguments);
    if (!process.waitForStarted(int(std::min<qint64>(limits.stalledMs, INT_MAX))))
        return notRun(QStringLiteral("%1 did not start: %2").arg(program, process.errorString()));
    // One bound for all the child does (the load, the computing, its end),
    // in what the machine gave it: a busy machine slows the check down
    // without making it hang.
    const qint64 pid = process.processId();
    const int pollMs = int(std::clamp<qint64>(limits.stalledMs / 10, 10, 250));
    qint64 used = 0;
    QElapsedTimer sinceProgress;
    sinceProgress.start();
    QString unfinished;
    while (process.state() != QProcess::NotRunning && !process.waitForFinished(pollMs)) {
        if (const std::optional<qint64> now = processorMsOf(pid); now && *now > used) {
            used = *now;
            sinceProgress.restart();
        }
        if (used > limits.processorMs)
            unfinished = QStringLiteral("did not finish: it computed for %1 s of processor time without an end")
                             .arg(limits.processorMs / 1000);
        else if (sinceProgress.elapsed() > limits.stalledMs)
            unfinished = QStringLiteral("did not finish: it made no progress for %1 s").arg(limits.stalledMs / 1000);
        if (!unfinished.isEmpty()) {
            process.kill();
            process.waitForFinished(-1);
            return {unfinished, false, true, QString::fromUtf8(process.readAllStandardError()).simplified()};
        }
    }
    const QString output = QString::fromUtf8(process.readAllStandardError()).simplified();
    if (process.exitStatus() == QProcess::CrashExit) {
        // QProcess gives the signal as the exit code. One that kills from
        // outside (the kernel short of memory, a user) says nothing of the
        // file. The engine's last words before a fault are often a warning
        // of no account: the signal is the reason.
        const int signal = process.exitCode();
        if (signal == SIGKILL || signal == SIGTERM || signal == SIGINT)
            return {QStringLiteral("the check was ended from outside (%1)").arg(endedBy(signal)), false, false, output};
        return {QStringLiteral("the engine ended on it (%1)").arg(endedBy(signal)), true, false, output};
    }
    if (process.exitCode() == refusedByTheEngine)
        return {QStringLiteral("the engine refused it (%1)").arg(output), true, false, output};
    if (process.exitCode() != 0)
        return {QStringLiteral("the check could not run it (exit %1: %2)").arg(process.exitCode()).arg(output), false,
                false, output};
    return {};
}

void log(const QLoggingCategory &category, const QString &file, const Outcome &outcome)
{
    if (outcome.why.isEmpty())
        return;
    if (outcome.said.isEmpty() || outcome.why.contains(outcome.said))
        qCWarning(category, "%s: %s", qUtf8Printable(file), qUtf8Printable(outcome.why));
    else
        qCWarning(category, "%s: %s; it said: %s", qUtf8Printable(file), qUtf8Printable(outcome.why),
                  qUtf8Printable(outcome.said));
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

ModelFileCheck::ModelFileCheck(QString checker, std::optional<Limits> limits)
    : m_checker(std::move(checker))
    , m_limits(limits)
{
}

namespace {

// A thread's share of a check of `bytes`, in processor time: the 4B
// model's check (2.2 GiB) takes 26–36 s on two threads beside other work,
// the tiny test model's 1–3 s; several times that, and ten minutes at most.
// The checker uses at most the engines' threads, so the processor time
// of all of them is never less room than as long on the clock.
qint64 perThreadMsFor(qint64 bytes)
{
    const double perGiB = 60'000.0 / double(1 << 30);
    return qint64(std::min(20'000.0 + double(std::max<qint64>(bytes, 0)) * perGiB, 600'000.0));
}

// A checker that had no processor time for this long is stopped or waits
// for what never comes; a slow disk or a loaded machine gives it some
// within seconds.
constexpr qint64 stalledMs = 180'000;

} // namespace

ModelFileCheck::Limits ModelFileCheck::limitsFor(qint64 bytes)
{
    // The checker runs on as many threads as the engines here.
    return {perThreadMsFor(bytes) * std::max(EngineThreads::shared().total(), 1), stalledMs};
}

ModelFileCheck::Limits ModelFileCheck::voicePairLimitsFor(qint64 bytes)
{
    // Its cost is mostly the sentence: 60 frames of the talker and its code
    // predictor and a window of the codec, minutes on a slow machine.
    constexpr qint64 sentenceMs = 300'000;
    return {(perThreadMsFor(bytes) + sentenceMs) * voiceCheckThreads, stalledMs};
}

ModelFileCheck::~ModelFileCheck() = default;

namespace {

// What a check that gave no verdict on the file tells.
QString unjudged(const QString &file, const QString &why, bool unfinished)
{
    if (unfinished)
        return QStringLiteral("The check of %1 %2.").arg(file, why);
    return QStringLiteral("The file %1 could not be read.").arg(file);
}

} // namespace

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
    const QLoggingCategory &category = part == Part::speechModel ? lcWhisper() : lcLanguageModel();
    const auto runCheck = [&](const QString &check, const QStringList &arguments, Verdict &verdict) {
        const Outcome outcome = checker ? run(m_checker, arguments, m_limits.value_or(limitsFor(identity->size)))
                                        : notRun(QStringLiteral("ponderly-model-check is not installed"));
        log(category, file, outcome);
        verdict = {outcome.why.isEmpty(), outcome.fileAtFault, outcome.why, outcome.unfinished};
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
    const Verdict verdict = part == Part::model        ? result.model
                            : part == Part::vocabulary ? result.vocabulary
                                                       : result.speechModel;

    // A file that changed while it was checked is checked again next time.
    if (FileIdentity::of(file) == identity) {
        // Only a judgement on the file is worth keeping: a check that could
        // not run or did not finish may pass when tried again.
        for (Verdict *each : {&result.model, &result.vocabulary, &result.speechModel}) {
            if (each->passed == false && !each->fileAtFault)
                *each = {};
        }
        if (known == m_results.end())
            m_results.append(result);
        else
            *known = result;
        for (const Ran &each : ran) {
            QString why;
            if (each.verdict.passed.value_or(false))
                why = ModelCheckRecord::recordPass(file, each.check, *checker, *identity);
            else if (each.verdict.fileAtFault)
                why = ModelCheckRecord::recordRefusal(file, each.check, *checker, *identity, each.verdict.why);
            if (!why.isEmpty())
                qCWarning(category, "%s", qUtf8Printable(why));
        }
    }
    if (verdict.passed.value_or(false))
        return;
    if (!verdict.fileAtFault)
        throw Refused(unjudged(file, verdict.why, verdict.unfinished), false);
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
    const std::optional<FileIdentity> talkerIdentity = FileIdentity::of(talker);
    const std::optional<FileIdentity> projectorIdentity = FileIdentity::of(projector);
    if (!talkerIdentity || !projectorIdentity)
        throw Refused(QStringLiteral("The voice model %1 could not be read.").arg(projector), false);
    const std::pair<FileIdentity, FileIdentity> pair{*talkerIdentity, *projectorIdentity};
    const std::optional<FileIdentity> checker = m_checker.isEmpty() ? std::nullopt : FileIdentity::of(m_checker);
    const auto refused = [](const QString &why) {
        return Refused(QStringLiteral("The voice model could not run on this computer: %1.").arg(why), true);
    };
    QMutexLocker locker(&m_lock);
    auto known = std::find_if(m_voicePairs.begin(), m_voicePairs.end(),
                              [&](const VoicePairResult &result) { return result.pair == pair; });
    if (known == m_voicePairs.end() && checker) {
        Verdict verdict;
        if (ModelCheckRecord::passed(projector, voicePairCheck, *checker, *projectorIdentity, talkerIdentity)) {
            verdict.passed = true;
        } else if (const std::optional<QString> why = ModelCheckRecord::refusal(projector, voicePairCheck, *checker,
                                                                                *projectorIdentity, talkerIdentity)) {
            verdict = {false, true, *why};
        }
        if (verdict.passed.has_value())
            known = m_voicePairs.insert(m_voicePairs.end(), {pair, verdict});
    }
    if (known != m_voicePairs.end()) {
        if (known->verdict.passed.value_or(false))
            return;
        throw refused(known->verdict.why);
    }

    const Outcome outcome =
        checker ? run(m_checker, {QStringLiteral("--voice"), talker, projector},
                      m_limits.value_or(voicePairLimitsFor(talkerIdentity->size + projectorIdentity->size)))
                : notRun(QStringLiteral("ponderly-model-check is not installed"));
    log(lcSynthesizer(), projector, outcome);
    const bool judged = outcome.why.isEmpty() || outcome.fileAtFault;
    // A pair that changed while it was read is checked again next time.
    if (judged && FileIdentity::of(talker) == talkerIdentity && FileIdentity::of(projector) == projectorIdentity) {
        m_voicePairs.append({pair, {outcome.why.isEmpty(), outcome.fileAtFault, outcome.why}});
        const QString why =
            outcome.why.isEmpty()
                ? ModelCheckRecord::recordPass(projector, voicePairCheck, *checker, *projectorIdentity, talkerIdentity)
                : ModelCheckRecord::recordRefusal(projector, voicePairCheck, *checker, *projectorIdentity, outcome.why,
                                                  talkerIdentity);
        if (!why.isEmpty())
            qCWarning(lcSynthesizer, "%s", qUtf8Printable(why));
    }
    if (outcome.why.isEmpty())
        return;
    if (outcome.fileAtFault)
        throw refused(outcome.why);
    if (outcome.unfinished)
        throw Refused(QStringLiteral("The check of the voice model %1 %2.").arg(projector, outcome.why), false);
    throw Refused(QStringLiteral("The voice model %1 could not be read.").arg(projector), false);
}
