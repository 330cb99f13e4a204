// The installed program's own figures, measured on the real executable on a
// display of its own (Xvfb, openbox, trayer): time from launch to its icon in
// the tray, and once it is idle, its resident memory and CPU use.
//
// Memory is split by running it four ways with the language model out of
// reach: with no speech model (every download fails), with PocketSphinx, and
// with Whisper large-v3-turbo (q5_0) and small.en (q5_1), random weights of
// the real shapes served by a loopback hub (the weights do not change the
// memory). "rest" is the first
// run's resident size, "weights" what a model adds to it.
//
//   build/bench/app_bench --benchmark_counters_tabular=true

#include "../../tests/AppEndToEnd/EndToEndDesktop.h"

#include "models/WhisperModelWriter.h"
#include "support/FakeModelHub.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTcpServer>
#include <QTest>

#include <benchmark/benchmark.h>

#include <unistd.h>

namespace {

Desktop &desktop()
{
    static Desktop desktop;
    static const QString down = desktop.start();
    if (!down.isEmpty())
        qFatal("%s", qPrintable(down));
    return desktop;
}

// "VmRSS" and the like of /proc/<pid>/status, in MB.
double statusMB(qint64 pid, const char *field)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(QByteArray(field) + ':'))
            return line.mid(qstrlen(field) + 1).trimmed().split(' ').first().toDouble() / 1024.0;
    }
    return -1;
}

// User and system time of the process, in seconds.
double cpuSeconds(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray text = stat.readAll();
    // Fields after the command name, which is in parentheses and may hold spaces.
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    return (fields.value(11).toDouble() + fields.value(12).toDouble()) / double(sysconf(_SC_CLK_TCK));
}

QString closedHub()
{
    QTcpServer server;
    server.listen(QHostAddress::LocalHost, 0);
    return QStringLiteral("http://127.0.0.1:%1").arg(server.serverPort());
}

enum class Speech { none, pocketSphinx, whisperLargeV3Turbo, whisperSmallEnglish };

struct Figures {
    double launchToIcon = -1;
    double rss = -1;
    double cpuPercent = -1;
};

double g_baselineRSS = -1;

Figures measure(Speech speech)
{
    AppHome home(desktop());
    std::unique_ptr<FakeModelHub> hub;
    QString ready = QStringLiteral("whisper ready");
    switch (speech) {
    case Speech::none:
        home.environment.insert(QStringLiteral("HF_ENDPOINT"), closedHub());
        ready = QStringLiteral("whisper unavailable");
        break;
    case Speech::pocketSphinx:
        home.environment.insert(QStringLiteral("HF_ENDPOINT"), closedHub());
        home.environment.insert(QStringLiteral("PONDERLY_SPEECH_ENGINE"), QStringLiteral("pocketsphinx"));
        break;
    case Speech::whisperLargeV3Turbo:
    case Speech::whisperSmallEnglish: {
        const bool turbo = speech == Speech::whisperLargeV3Turbo;
        const QString file = home.path(QStringLiteral("speech.bin"));
        if (!WhisperModelWriter::write(file,
                                       turbo ? WhisperModelWriter::Shape::largeV3TurboQ5_0()
                                             : WhisperModelWriter::Shape::smallEnglishQ5_1(),
                                       WhisperModelWriter::Weights::Random))
            qFatal("could not write the speech model");
        QFile model(file);
        model.open(QIODevice::ReadOnly);
        hub = std::make_unique<FakeModelHub>();
        // Only the speech model: the language model's download fails.
        hub->addFile(QStringLiteral("ggerganov/whisper.cpp"),
                     turbo ? QStringLiteral("ggml-large-v3-turbo-q5_0.bin") : QStringLiteral("ggml-small.en-q5_1.bin"),
                     model.readAll());
        if (!turbo)
            home.environment.insert(QStringLiteral("PONDERLY_SPEECH_ENGINE"), QStringLiteral("small.en"));
        model.close();
        QFile::remove(file);
        home.environment.insert(QStringLiteral("HF_ENDPOINT"), hub->endpoint());
        break;
    }
    }

    Figures figures;
    QElapsedTimer clock;
    clock.start();
    RunningApp app(desktop(), home.environment);
    if (app.waitForTrayIcon().isEmpty())
        qFatal("no icon in the tray:\n%s", qPrintable(app.child().report()));
    figures.launchToIcon = double(clock.nsecsElapsed()) / 1e9;

    // Idle: every model has settled (the language model has failed for good).
    const bool settled = QTest::qWaitFor(
        [&] {
            return app.logged(ready) && app.logged(QStringLiteral("local model unavailable"))
                   && app.logged(QStringLiteral("tts ready"));
        },
        10 * upDeadline);
    if (!settled)
        qFatal("the models did not settle:\n%s", qPrintable(app.child().report()));
    QTest::qWait(3000); // let start-up's last allocations and timers finish
    const qint64 pid = app.child().process().processId();
    figures.rss = statusMB(pid, "VmRSS");
    const double before = cpuSeconds(pid);
    QElapsedTimer idle;
    idle.start();
    QTest::qWait(10000);
    figures.cpuPercent = 100.0 * (cpuSeconds(pid) - before) / (double(idle.nsecsElapsed()) / 1e9);
    return figures;
}

void BM_IdleApplication(benchmark::State &state)
{
    const auto speech = Speech(state.range(0));
    Figures figures;
    for (auto _ : state) {
        figures = measure(speech);
        state.SetIterationTime(figures.launchToIcon);
    }
    if (speech == Speech::none)
        g_baselineRSS = figures.rss;
    state.counters["launch_to_icon_s"] = figures.launchToIcon;
    state.counters["rss_MB"] = figures.rss;
    if (g_baselineRSS > 0) {
        state.counters["rest_MB"] = g_baselineRSS;
        state.counters["weights_MB"] = figures.rss - g_baselineRSS;
    }
    state.counters["idle_cpu_pct"] = figures.cpuPercent;
}

} // namespace

// The run with no speech model first: the others are split against it.
BENCHMARK(BM_IdleApplication)
    ->ArgName("speech")
    ->Arg(int(Speech::none))
    ->Arg(int(Speech::pocketSphinx))
    ->Arg(int(Speech::whisperLargeV3Turbo))
    ->Arg(int(Speech::whisperSmallEnglish))
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
