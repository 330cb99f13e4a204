#include "Platform/ModelFileCheck.h"

#include "Platform/ModelManifest.h"
#include "models/Qwen3TtsModelWriter.h"
#include "models/TinyModel.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <signal.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

QByteArray contents(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A model folder whose manifest lists its files as verified, as a download
// leaves it, and checkers written as scripts that count their runs.
class ModelFileCheckTest : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        ASSERT_TRUE(QDir().mkpath(folder()));
    }
    QString folder() const { return dir.filePath("Models/owner/model"); }
    QString model() const { return folder() + "/model.gguf"; }
    QString runsFile() const { return dir.filePath("runs"); }
    QString pidFile() const { return dir.filePath("checker.pid"); }
    int runs() const { return int(contents(runsFile()).count('\n')); }

    // A checker that counts its run, tells its process id, then does `body`.
    QString checker(const QString &body)
    {
        const QString path = dir.filePath(QStringLiteral("check-%1").arg(++m_checkers));
        QFile script(path);
        EXPECT_TRUE(script.open(QIODevice::WriteOnly));
        script.write(QStringLiteral("#!/bin/sh\necho run >> '%1'\necho $$ > '%2.new'\nmv '%2.new' '%2'\n%3\n")
                         .arg(runsFile(), pidFile(), body)
                         .toLocal8Bit());
        script.close();
        script.setPermissions(script.permissions() | QFileDevice::ExeOwner);
        return path;
    }
    // Lists `files` of the folder in its manifest with their content.
    void writeManifest(const QStringList &files)
    {
        ModelManifest manifest;
        for (const QString &name : files) {
            const QByteArray content = contents(folder() + "/" + name);
            manifest.files.push_back({name, content.size(),
                                      QCryptographicHash::hash(content, QCryptographicHash::Sha256).toHex(),
                                      FileIdentity::of(folder() + "/" + name)});
        }
        manifest.write(folder());
    }
    QByteArray record() const { return contents(folder() + "/" + ModelManifest::fileName); }
    void writeModel()
    {
        QFile file(model());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("any bytes: the scripts do not read them");
        file.close();
        writeManifest({"model.gguf"});
    }

    QTemporaryDir dir;

private:
    int m_checkers = 0;
};

// What a check refused with; empty when it passed.
struct Refusal {
    std::string description;
    bool fileAtFault = false;
    bool permanent = false;
};
Refusal refusalOf(const std::function<void()> &check)
{
    try {
        check();
        return {};
    } catch (const ModelFileCheck::Refused &refusal) {
        return {refusal.description().toStdString(), refusal.fileAtFault(), refusal.isPermanent()};
    }
}

// The process id the checker wrote, once it did.
qint64 checkerPid(const QString &pidFile, const std::atomic_bool &done)
{
    while (!done && !QFile::exists(pidFile))
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return contents(pidFile).trimmed().toLongLong();
}

} // namespace

// On a machine busy with other work the checker gets a small share of a
// processor: its check takes many times as long on the clock as it
// computes, and it still passes.
TEST_F(ModelFileCheckTest, ACheckerStarvedOfProcessorTimeIsNotRefused)
{
    writeModel();
    // About 0.2 s of processor time for the shell, a fifth of its limit.
    const QString slow = checker("i=0; while [ $i -lt 200000 ]; do i=$((i+1)); done; exit 0");
    const ModelFileCheck::Limits limits{1000, 10'000};
    std::atomic_bool done{false};
    Refusal refusal;
    QElapsedTimer clock;
    clock.start();
    std::thread checking([&] {
        ModelFileCheck check(slow, limits);
        refusal = refusalOf([&] { check.check(model(), ModelFileCheck::Part::model); });
        done = true;
    });
    // It runs a twentieth of the time, as beside many busy processes.
    const qint64 pid = checkerPid(pidFile(), done);
    while (!done && pid > 0) {
        ::kill(pid_t(pid), SIGCONT);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ::kill(pid_t(pid), SIGSTOP);
        std::this_thread::sleep_for(std::chrono::milliseconds(190));
    }
    if (pid > 0)
        ::kill(pid_t(pid), SIGCONT);
    checking.join();
    EXPECT_EQ(refusal.description, "") << "refused for the machine's load";
    EXPECT_GT(clock.elapsed(), limits.processorMs) << "the checker was not slowed past its limit on the clock";
    EXPECT_TRUE(record().contains(ModelManifest::passedChecksField));
}

// A checker that waits for ever, is stopped or computes without an end is
// given up on: the check says it did not finish, which is neither a fault
// of the file nor recorded, and a second try checks again.
TEST_F(ModelFileCheckTest, ACheckThatDoesNotFinishSaysSoAndIsTriedAgain)
{
    writeModel();
    // Each limit is short, the other one long enough for a loaded machine.
    const struct {
        const char *name;
        const char *body;
        ModelFileCheck::Limits limits;
        const char *why;
    } cases[] = {
        {"waits for ever", "exec sleep 600", {60'000, 3000}, "it made no progress for 3 s"},
        {"stopped", "kill -STOP $$", {60'000, 3000}, "it made no progress for 3 s"},
        {"computes for ever",
         "while :; do :; done",
         {1000, 60'000},
         "it computed for 1 s of processor time without an end"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QString hung = checker(c.body);
        ModelFileCheck check(hung, c.limits);
        const int before = runs();
        for (int attempt = 1; attempt <= 2; ++attempt) {
            const Refusal refusal = refusalOf([&] { check.check(model(), ModelFileCheck::Part::speechModel); });
            EXPECT_EQ(refusal.description,
                      QStringLiteral("The check of %1 did not finish: %2.").arg(model(), c.why).toStdString());
            EXPECT_FALSE(refusal.fileAtFault);
            EXPECT_FALSE(refusal.permanent) << "it may pass when tried again";
            EXPECT_EQ(runs(), before + attempt) << "tried again, it checks again";
        }
        EXPECT_FALSE(record().contains(ModelManifest::refusedChecksField));
        EXPECT_FALSE(record().contains(ModelManifest::passedChecksField));
    }
}

namespace {

struct Logged {
    std::string category;
    QString message;
};
std::vector<Logged> *logged = nullptr;

// Collects the warnings logged while it lives.
class LogCapture {
public:
    LogCapture()
    {
        logged = &m_messages;
        m_previous = qInstallMessageHandler([](QtMsgType, const QMessageLogContext &context, const QString &message) {
            logged->push_back({context.category ? context.category : "", message});
        });
    }
    ~LogCapture()
    {
        qInstallMessageHandler(m_previous);
        logged = nullptr;
    }
    const std::vector<Logged> &messages() const { return m_messages; }

private:
    std::vector<Logged> m_messages;
    QtMessageHandler m_previous = nullptr;
};

} // namespace

// A checker that dies by a signal is told by the signal, not by the last
// warning the engine wrote before it; the log keeps both, in the category
// of the model checked.
TEST_F(ModelFileCheckTest, ACheckEndedByASignalNamesTheSignal)
{
    writeModel();
    const struct {
        const char *name;
        const char *signal;
        const char *ended;
    } cases[] = {
        {"a fault", "SEGV", "ended by signal 11 (Segmentation fault)"},
        {"an assertion", "ABRT", "ended by signal 6 (Aborted)"},
        {"a division by zero", "FPE", "ended by signal 8 (Floating point exception)"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QString ending =
            checker(QStringLiteral("echo 'load: a warning of no account' >&2\nkill -%1 $$").arg(c.signal));
        for (const bool voice : {false, true}) {
            SCOPED_TRACE(voice ? "the voice pair" : "a speech model");
            LogCapture log;
            ModelFileCheck check(ending, ModelFileCheck::Limits{60'000, 60'000});
            const Refusal refusal = refusalOf([&] {
                if (voice)
                    check.checkVoicePair(model(), model());
                else
                    check.check(model(), ModelFileCheck::Part::speechModel);
            });
            const QString reason = QStringLiteral("the engine ended on it (%1)").arg(QString::fromUtf8(c.ended));
            EXPECT_EQ(refusal.description,
                      (voice ? QStringLiteral("The voice model could not run on this computer: %1.")
                             : QStringLiteral("The speech model could not run on this computer: %1."))
                          .arg(reason)
                          .toStdString());
            EXPECT_TRUE(refusal.fileAtFault);
            ASSERT_EQ(log.messages().size(), 1u);
            EXPECT_EQ(log.messages().front().category,
                      voice ? "app.ponderly.Ponderly.Synthesizer" : "app.ponderly.Ponderly.Whisper");
            EXPECT_TRUE(log.messages().front().message.contains(reason));
            EXPECT_TRUE(log.messages().front().message.contains("load: a warning of no account"));
        }
    }
}

namespace {

// The tiny voice model's pair in the folder, listed in its manifest, and a
// checker that counts its runs before it hands over to the installed one.
class VoicePairCheck : public ModelFileCheckTest {
protected:
    void SetUp() override
    {
        ModelFileCheckTest::SetUp();
        ASSERT_FALSE(ModelFileCheck::installedChecker().isEmpty());
        counting = checker(QStringLiteral("exec '%1' \"$@\"").arg(ModelFileCheck::installedChecker()));
    }
    QString talker() const { return folder() + "/talker.gguf"; }
    QString projector() const { return folder() + "/mmproj-talker.gguf"; }
    void install(const Qwen3TtsModelWriter::Shape &shape)
    {
        Qwen3TtsModelWriter::write(TinyModel::vocabularyFile(), talker(), projector(), shape, 11);
        writeManifest({"talker.gguf", "mmproj-talker.gguf"});
    }
    // What a launch's check of the pair tells; empty when it passes.
    std::string launch()
    {
        ModelFileCheck check(counting);
        return refusalOf([&] { check.checkVoicePair(talker(), projector()); }).description;
    }

    QString counting;
};

} // namespace

// The pair's verdict is recorded as a single file's is: a later launch with
// both files unchanged reads it back without reading a sentence again, and
// a change to either file, or another checker build, checks again.
TEST_F(VoicePairCheck, ALaterLaunchReadsTheVerdictFromTheRecord)
{
    install(Qwen3TtsModelWriter::tiny());
    EXPECT_EQ(launch(), "");
    EXPECT_EQ(runs(), 1);
    EXPECT_EQ(launch(), "");
    EXPECT_EQ(runs(), 1) << "checked again though nothing changed";
    EXPECT_TRUE(record().contains(ModelManifest::passedChecksField));

    // The talker touched: the pair is checked once more, then taken as it is.
    QFile file(talker());
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    ASSERT_TRUE(file.setFileTime(QDateTime::currentDateTime().addSecs(60), QFileDevice::FileModificationTime));
    file.close();
    EXPECT_EQ(launch(), "");
    EXPECT_EQ(runs(), 2);
    EXPECT_EQ(launch(), "");
    EXPECT_EQ(runs(), 2);

    // A pair the engine ends on: refused, and the refusal told again by a
    // later launch without a check.
    Qwen3TtsModelWriter::Shape crafted = Qwen3TtsModelWriter::tiny();
    crafted.mismatchedDecoder = true;
    install(crafted);
    const std::string refused = launch();
    EXPECT_EQ(refused.rfind("The voice model could not run on this computer: the engine ", 0), 0u) << refused;
    EXPECT_EQ(runs(), 3);
    EXPECT_EQ(launch(), refused);
    EXPECT_EQ(runs(), 3);
    EXPECT_TRUE(record().contains(ModelManifest::refusedChecksField));

    // Another build of the checker judges it anew.
    QFile program(counting);
    ASSERT_TRUE(program.open(QIODevice::ReadWrite));
    ASSERT_TRUE(program.setFileTime(QDateTime::currentDateTime().addSecs(60), QFileDevice::FileModificationTime));
    program.close();
    EXPECT_EQ(launch(), refused);
    EXPECT_EQ(runs(), 4);
}
