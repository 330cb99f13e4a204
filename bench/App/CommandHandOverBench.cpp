// How long `ponderly --toggle-session` takes from launch to exit when a
// running Ponderly takes the request: what a desktop's shortcut settings
// add to every key press that runs the command. The running one is a
// stand-in that holds the lock and answers each well-formed line at once,
// so only the command's own time is measured. The display named by
// DISPLAY is the one a command that reached for it would connect to.
//
//   scripts/with-test-services build/bench/app_bench --benchmark_filter=CommandHandOver
//   PONDERLY_BENCH_EXECUTABLE=<another build>/ponderly …   (the same for another build)

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QProcess>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

namespace {

void commandHandOver(benchmark::State &state)
{
    QTemporaryDir folder;
    const QString data = folder.filePath(QStringLiteral("data"));
    const QString runtime = folder.filePath(QStringLiteral("run"));
    QDir().mkpath(data + QStringLiteral("/app.ponderly.Ponderly"));
    QDir().mkpath(runtime);
    QFile::setPermissions(runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QLockFile lock(data + QStringLiteral("/app.ponderly.Ponderly/ponderly.lock"));
    if (!lock.tryLock(0)) {
        state.SkipWithError("cannot take the lock");
        return;
    }
    QLocalServer server;
    if (!server.listen(runtime + QStringLiteral("/app.ponderly.Ponderly.socket"))) {
        state.SkipWithError("cannot listen");
        return;
    }
    int answered = 0;
    QObject::connect(&server, &QLocalServer::newConnection, &server, [&] {
        while (QLocalSocket *peer = server.nextPendingConnection()) {
            QObject::connect(peer, &QLocalSocket::disconnected, peer, &QObject::deleteLater);
            QObject::connect(peer, &QLocalSocket::readyRead, peer, [&answered, peer] {
                if (!peer->canReadLine())
                    return;
                if (peer->readLine(64).startsWith("toggle-session")) {
                    ++answered;
                    peer->write("ok\n");
                }
                peer->disconnectFromServer();
            });
        }
    });

    QString executable = qEnvironmentVariable("PONDERLY_BENCH_EXECUTABLE");
    if (executable.isEmpty())
        executable = QStringLiteral(PONDERLY_EXECUTABLE);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("XDG_DATA_HOME"), data);
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), folder.filePath(QStringLiteral("config")));
    environment.insert(QStringLiteral("XDG_CACHE_HOME"), folder.filePath(QStringLiteral("cache")));
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));

    int failed = 0;
    for (auto _ : state) {
        QProcess command;
        command.setProcessEnvironment(environment);
        command.setProcessChannelMode(QProcess::ForwardedChannels);
        QElapsedTimer clock;
        clock.start();
        command.start(executable, {QStringLiteral("--toggle-session")});
        while (command.state() != QProcess::NotRunning && clock.elapsed() < 30000)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
        state.SetIterationTime(double(clock.nsecsElapsed()) / 1e9);
        if (command.state() != QProcess::NotRunning) {
            command.kill();
            command.waitForFinished(5000);
        }
        if (command.exitStatus() != QProcess::NormalExit || command.exitCode() != 0)
            ++failed;
    }
    state.counters["answered"] = answered;
    state.counters["failed"] = failed;
    state.SetLabel(qEnvironmentVariableIsEmpty("DISPLAY") ? "no DISPLAY"
                                                          : "DISPLAY " + qEnvironmentVariable("DISPLAY").toStdString());
}

} // namespace

BENCHMARK(commandHandOver)->Name("CommandHandOver")->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(30);
