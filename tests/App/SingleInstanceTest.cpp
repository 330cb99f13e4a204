// One Ponderly per user: the lock, the hand-over to the running process,
// and a start after a crash left the lock and the socket behind.

#include "SingleInstance.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QLockFile>
#include <QFile>
#include <QLocalSocket>
#include <QProcess>
#include <QSignalSpy>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// Each test gets a fresh temporary folder holding both the lock and the socket, so no test sees
// another's lock or listener. The lock lives one folder down, in "app", which a test that fakes a
// holder must create itself.
class SingleInstanceTest : public ::testing::Test {
protected:
    QString lockPath() const { return folder.filePath(QStringLiteral("app/ponderly.lock")); }
    QString socketPath() const { return folder.filePath(QStringLiteral("ponderly.socket")); }

    // A later launch, on a thread of its own so that this thread can answer it.
    SingleInstance::Outcome claimElsewhere(int timeoutMs)
    {
        // -1 marks "no result yet"; the wait below takes any value of zero or more as the claim's
        // result.
        std::atomic<int> outcome{-1};
        // The second instance claims on another thread because the first one answers through this
        // thread's event loop; a claim made here would block the very loop that has to serve it.
        std::thread later([&] {
            SingleInstance second(lockPath(), socketPath());
            outcome = int(second.claim(timeoutMs));
        });
        // Events run while the claim waits; join() waits for its outcome either way.
        static_cast<void>(QTest::qWaitFor([&] { return outcome >= 0; }, timeoutMs + 5000));
        // The join comes after the wait, so the lambda's references to outcome and to the fixture
        // stay valid until the thread has ended; if the wait timed out, join still blocks until
        // the claim returns.
        later.join();
        return SingleInstance::Outcome(outcome.load());
    }

    // The folder and everything in it are removed when the fixture is destroyed, after the test's
    // own instances have gone out of scope.
    QTemporaryDir folder;
};

// Two later launches are handed over one after the other, and the count going from 1 to 2 shows
// that the listener still serves after its first peer.
TEST_F(SingleInstanceTest, ALaterLaunchAsksTheFirstToShowItself)
{
    SingleInstance first(lockPath(), socketPath());
    ASSERT_EQ(first.claim(), SingleInstance::Outcome::primary);
    // The spy is attached after the claim, so it counts only what the later launches cause.
    QSignalSpy shown(&first, &SingleInstance::showRequested);

    EXPECT_EQ(claimElsewhere(5000), SingleInstance::Outcome::handedOver);
    EXPECT_EQ(shown.count(), 1);
    EXPECT_EQ(claimElsewhere(5000), SingleInstance::Outcome::handedOver);
    EXPECT_EQ(shown.count(), 2);
}

// The lock goes into the application folder, which holds the sessions: a
// first launch makes that folder for the user alone, whatever the umask,
// before anything is written into it.
TEST_F(SingleInstanceTest, TheLockAndTheFolderItMakesAreTheUsersAlone)
{
    // Gives the permission bits of path, set-id and sticky bits included, or mode_t(-1) when stat
    // fails, a value that matches no expected mode.
    const auto modeOf = [](const QString &path) {
        struct stat status {};
        return ::stat(QFile::encodeName(path).constData(), &status) == 0 ? status.st_mode & 07777 : mode_t(-1);
    };
    // Under umask 022 a plain mkdir makes 0755 folders and files come out 0644, so getting 0700
    // and 0600 shows that the modes are set explicitly; the old umask is restored at the end.
    const mode_t umask = ::umask(022);
    // Neither "share" nor "share/app" exists yet, so the claim has to make both, and both are
    // checked.
    const QString lock = folder.filePath(QStringLiteral("share/app/ponderly.lock"));
    {
        // The inner scope ends the instance, and whatever it holds, before the umask is restored.
        SingleInstance first(lock, socketPath());
        EXPECT_EQ(first.claim(), SingleInstance::Outcome::primary);
        for (const char *made : {"share", "share/app"}) {
            SCOPED_TRACE(made);
            EXPECT_EQ(modeOf(folder.filePath(QLatin1String(made))), mode_t(0700));
        }
        EXPECT_EQ(modeOf(lock), mode_t(0600));
    }
    ::umask(umask);
}

// The peer sends 100 bytes with no line end and no request name. Its disconnection shows that the
// listener rejected the bytes instead of waiting for more, and no show follows.
TEST_F(SingleInstanceTest, APeerThatSaysSomethingElseChangesNothing)
{
    SingleInstance first(lockPath(), socketPath());
    ASSERT_EQ(first.claim(), SingleInstance::Outcome::primary);
    QSignalSpy shown(&first, &SingleInstance::showRequested);

    QLocalSocket peer;
    peer.connectToServer(socketPath());
    ASSERT_TRUE(peer.waitForConnected(2000));
    peer.write(QByteArray(100, 'x'));
    EXPECT_TRUE(QTest::qWaitFor([&] { return peer.state() == QLocalSocket::UnconnectedState; }, 5000))
        << "a stray peer is dropped";
    EXPECT_EQ(shown.count(), 0);
}

// The lock is held directly with QLockFile, so nothing listens; a later claim given 300 ms must
// report unreachable, neither becoming primary nor waiting longer.
TEST_F(SingleInstanceTest, AHolderThatDoesNotAnswerIsReportedAndNothingStarts)
{
    // The lock is held, but nothing listens: a first process still starting,
    // or one that hangs.
    QDir().mkpath(folder.filePath(QStringLiteral("app")));
    // The lock file goes inside the "app" folder, so that folder is made first.
    QLockFile held(lockPath());
    ASSERT_TRUE(held.tryLock(0));
    EXPECT_EQ(claimElsewhere(300), SingleInstance::Outcome::unreachable);
}

// Recreates what a crashed holder leaves behind: a lock file that names an exited process and a
// plain file at the socket path. The next claim must take the lock over, listen at that path and
// serve later launches.
TEST_F(SingleInstanceTest, ALockAndASocketLeftByACrashedProcessAreTakenOver)
{
    // A process that has ended: its id names nobody now.
    QProcess gone;
    gone.start(QStringLiteral("true"));
    ASSERT_TRUE(gone.waitForFinished(5000));
    // If processId() reports 0 for the finished process, a fixed fallback id is used instead.
    const qint64 deadPid = gone.processId() ? gone.processId() : 999999;
    QDir().mkpath(folder.filePath(QStringLiteral("app")));
    QFile lock(lockPath());
    ASSERT_TRUE(lock.open(QIODevice::WriteOnly));
    // Process id, application name and host name, one per line, with this machine's host name, so
    // that only the dead process id makes the lock stale.
    lock.write(QByteArray::number(deadPid) + '\n' + QCoreApplication::applicationName().toUtf8() + '\n'
               + QSysInfo::machineHostName().toUtf8() + '\n');
    lock.close();
    QFile socket(socketPath());
    // A regular file, not a socket: connecting to it fails, just as connecting to a dead
    // listener's socket would.
    ASSERT_TRUE(socket.open(QIODevice::WriteOnly)); // what a dead listener leaves on disk
    socket.close();

    SingleInstance next(lockPath(), socketPath());
    ASSERT_EQ(next.claim(1000), SingleInstance::Outcome::primary);
    QSignalSpy shown(&next, &SingleInstance::showRequested);
    EXPECT_EQ(claimElsewhere(5000), SingleInstance::Outcome::handedOver) << "it listens where the dead one did";
    EXPECT_EQ(shown.count(), 1);
}

} // namespace

// Requests other than show, the commands a desktop's shortcut settings run.

#include "AppStateFixture.h"
#include "Hotkeys/HotkeyManager.h"
#include "Session/SessionController.h"

namespace {

using Request = SingleInstance::Request;

// Each row pairs arguments with the request they select. None, or an unknown flag, mean show; a
// repeated flag counts once; two different action flags give no request at all.
TEST(SingleInstanceCommands, TheCommandLineNamesAtMostOneAction)
{
    const struct {
        QStringList arguments;
        std::optional<Request> request;
    } rows[] = {
        {{}, Request::show},
        {{QStringLiteral("--unknown")}, Request::show},
        {{QStringLiteral("--toggle-session")}, Request::toggleSession},
        {{QStringLiteral("--echo")}, Request::echo},
        {{QStringLiteral("--assist"), QStringLiteral("--assist")}, Request::assist},
        {{QStringLiteral("--echo"), QStringLiteral("--assist")}, std::nullopt},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.arguments.join(u' ').toStdString());
        EXPECT_EQ(SingleInstance::requestFromArguments(row.arguments), row.request);
    }
}

// Like claimElsewhere, but the later launch carries a request and waits for up to 5 s; the 10 s
// wait leaves room, and going unanswered is itself a test failure.
class SingleInstanceRequests : public SingleInstanceTest {
protected:
    // A later launch that asks for `request`, on a thread of its own.
    SingleInstance::Outcome askElsewhere(Request request)
    {
        std::atomic<int> outcome{-1};
        std::thread later([&] {
            SingleInstance second(lockPath(), socketPath());
            outcome = int(second.claim(request, 5000));
        });
        const bool answered = QTest::qWaitFor([&] { return outcome >= 0; }, 10000);
        later.join();
        EXPECT_TRUE(answered);
        return SingleInstance::Outcome(outcome.load());
    }
};

// runActionsWith routes requests to the hotkey handlers. Three actions and a show are sent in
// turn; the handlers must record exactly the three, in that order, while show goes only to
// showRequested, once.
TEST_F(SingleInstanceRequests, EachActionReachesTheRunningProcessAsItsHotKeyWould)
{
    SingleInstance first(lockPath(), socketPath());
    ASSERT_EQ(first.claim(), SingleInstance::Outcome::primary);
    RecordingShortcuts shortcuts;
    HotkeyManager hotkeys(shortcuts);
    QStringList ran;
    for (const auto action :
         {HotkeyManager::Action::startStop, HotkeyManager::Action::escalateEcho, HotkeyManager::Action::escalateFull})
        hotkeys.handlers[action] = [&ran, action] { ran << HotkeyManager::name(action); };
    first.runActionsWith(hotkeys);
    QSignalSpy shown(&first, &SingleInstance::showRequested);

    for (const Request request : {Request::toggleSession, Request::echo, Request::assist, Request::show})
        EXPECT_EQ(askElsewhere(request), SingleInstance::Outcome::handedOver);
    EXPECT_EQ(ran, QStringList(
                       {QStringLiteral("startStop"), QStringLiteral("escalateEcho"), QStringLiteral("escalateFull")}));
    EXPECT_EQ(shown.count(), 1);
}

// Each bad message goes on a connection of its own, and none may run an action, show the window or
// get an answer. A valid echo afterwards must arrive as exactly one actionRequested.
TEST_F(SingleInstanceRequests, StrayOrMalformedMessagesRunNothing)
{
    SingleInstance first(lockPath(), socketPath());
    ASSERT_EQ(first.claim(), SingleInstance::Outcome::primary);
    QSignalSpy actions(&first, &SingleInstance::actionRequested);
    QSignalSpy shown(&first, &SingleInstance::showRequested);

    // A deadline a few seconds ahead makes a line well-formed.
    const QByteArray soon = QByteArray::number(QDeadlineTimer(60000, Qt::PreciseTimer).deadlineNSecs());
    const QByteArray farAhead =
        QByteArray::number(QDeadlineTimer::current(Qt::PreciseTimer).deadlineNSecs() + qint64(3600) * 1'000'000'000);
    const QByteArray messages[] = {
        "toggle-session " + soon, // no line end: never complete
        "TOGGLE-SESSION " + soon + "\n",
        "toggle-session  " + soon + "\n",
        "--toggle-session " + soon + "\n",
        "toggle-session " + soon + "\nshow " + soon + "\n", // more than one line
        "toggle-session " + soon + "\r\n",
        QByteArray(100, 'x') + "toggle-session " + soon + "\n",
        "\n",
        "toggle-session\n", // no deadline
        "toggle-session 0\n", // long past
        "toggle-session -" + soon + "\n",
        "toggle-session " + soon + "x\n",
        "toggle-session 99999999999999999999\n",
        "toggle-session " + farAhead + "\n", // no later launch waits an hour
    };
    for (const QByteArray &message : messages) {
        SCOPED_TRACE(message.toStdString());
        QLocalSocket peer;
        peer.connectToServer(socketPath());
        ASSERT_TRUE(peer.waitForConnected(2000));
        peer.write(message);
        peer.flush();
        // The line-less message stays open until the peer gives up.
        if (!message.endsWith('\n'))
            EXPECT_TRUE(QTest::qWaitFor([&] { return peer.bytesToWrite() == 0; }, 2000));
        else
            EXPECT_TRUE(QTest::qWaitFor([&] { return peer.state() == QLocalSocket::UnconnectedState; }, 5000));
        peer.abort();
        EXPECT_FALSE(peer.canReadLine()) << "no answer";
    }
    // A well-formed request afterwards is still served, and alone.
    EXPECT_EQ(askElsewhere(Request::echo), SingleInstance::Outcome::handedOver);
    ASSERT_EQ(actions.count(), 1);
    EXPECT_EQ(actions.first().first().value<Request>(), Request::echo);
    EXPECT_EQ(shown.count(), 0);
}

// While this thread is blocked in join it runs no events, so the first instance cannot answer, and
// the 200 ms claim reports unreachable. The toggle still waits on the socket, and the first
// instance must drop it rather than run it late.
TEST_F(SingleInstanceRequests, ARequestReportedAsFailedNeverRunsLater)
{
    SingleInstance first(lockPath(), socketPath());
    ASSERT_EQ(first.claim(), SingleInstance::Outcome::primary);
    QSignalSpy actions(&first, &SingleInstance::actionRequested);

    // The running process does not get to its events (it hangs, or was
    // stopped) while a command waits for it and gives up.
    std::atomic<int> outcome{-1};
    std::thread later([&] {
        SingleInstance second(lockPath(), socketPath());
        outcome = int(second.claim(Request::toggleSession, 200));
    });
    // This join, with no event wait around it, is what keeps the first instance from reading the
    // request in time.
    later.join();
    EXPECT_EQ(SingleInstance::Outcome(outcome.load()), SingleInstance::Outcome::unreachable);

    // It resumes; requests are served in turn, so once a later one has
    // run, the failed one has been read.
    EXPECT_EQ(askElsewhere(Request::echo), SingleInstance::Outcome::handedOver);
    ASSERT_EQ(actions.count(), 1) << "the failed toggle never ran";
    EXPECT_EQ(actions.first().first().value<Request>(), Request::echo);
}

// With no first instance, echo and assist report notRunning and leave the lock free, so a plain
// claim right after becomes primary.
TEST_F(SingleInstanceRequests, AnEchoOrAFullAnswerWithNothingRunningStartsNothing)
{
    for (const Request request : {Request::echo, Request::assist}) {
        SCOPED_TRACE(int(request));
        // Each iteration builds and destroys its own instance, so the second request meets no
        // holder either.
        SingleInstance alone(lockPath(), socketPath());
        EXPECT_EQ(alone.claim(request, 1000), SingleInstance::Outcome::notRunning);
    }
    // The lock was left free: a plain launch becomes the running one.
    SingleInstance next(lockPath(), socketPath());
    EXPECT_EQ(next.claim(1000), SingleInstance::Outcome::primary);
}

// The executable as the later launch, against an application object in
// this process, and alone.
class ToggleSessionCommand : public AppStateTest {
protected:
    // Gives the real executable folders of its own under the temporary folder: data, an owner-only
    // (0700) runtime folder, config and cache, plus the offscreen platform so that by default no
    // display is needed.
    ToggleSessionCommand()
    {
        QDir().mkpath(data());
        QDir().mkpath(runtime());
        QFile::setPermissions(runtime(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        environment.insert(QStringLiteral("XDG_DATA_HOME"), data());
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), folder.filePath(QStringLiteral("config")));
        environment.insert(QStringLiteral("XDG_CACHE_HOME"), folder.filePath(QStringLiteral("cache")));
        // The audio server stays the test session's.
        if (!environment.contains(QStringLiteral("PULSE_SERVER")))
            environment.insert(QStringLiteral("PULSE_SERVER"), QStringLiteral("unix:")
                                                                   + qEnvironmentVariable("XDG_RUNTIME_DIR")
                                                                   + QStringLiteral("/pulse/native"));
        // This replaces the runtime folder only after PULSE_SERVER has been built from the old
        // one, so these two steps must stay in this order.
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime());
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        environment.insert(QStringLiteral("PONDERLY_SPEECH_ENGINE"), QStringLiteral("pocketsphinx"));
        environment.insert(QStringLiteral("HF_ENDPOINT"), QStringLiteral("http://127.0.0.1:9"));
    }

    QString data() const { return folder.filePath(QStringLiteral("data")); }
    QString runtime() const { return folder.filePath(QStringLiteral("run")); }
    // The lock and socket paths the executable uses under these folders; an instance in this
    // process claims the same paths so that the command finds it.
    QString lock() const { return data() + QStringLiteral("/app.ponderly.Ponderly/ponderly.lock"); }
    QString socket() const { return runtime() + QStringLiteral("/app.ponderly.Ponderly.socket"); }

    // Runs `ponderly --toggle-session` to its end without blocking this
    // thread's event loop, which may have to answer it.
    int toggleOnce()
    {
        QProcess command;
        command.setProcessEnvironment(environment);
        // The command's output goes straight to the test's own output.
        command.setProcessChannelMode(QProcess::ForwardedChannels);
        command.start(QStringLiteral(PONDERLY_EXECUTABLE), {QStringLiteral("--toggle-session")});
        // qWaitFor keeps this thread's events running, which the instance in this process needs in
        // order to answer; waitForFinished would block them. A command still running after 30 s is
        // killed.
        const bool ended = QTest::qWaitFor([&] { return command.state() == QProcess::NotRunning; }, 30000);
        EXPECT_TRUE(ended) << "the command returns";
        if (!ended)
            command.kill();
        command.waitForFinished(5000);
        // A crash or a kill gives -1; otherwise the command's own exit code.
        return command.exitStatus() == QProcess::NormalExit ? command.exitCode() : -1;
    }

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
};

// The application object in this process is primary and routes actions to its hotkeys; each toggle
// must exit 0 and take the session from idle to listening and back.
TEST_F(ToggleSessionCommand, StartsAndStopsASessionInTheRunningOne)
{
    build();
    runStartup();
    ASSERT_TRUE(modelsSettled());
    SingleInstance running(lock(), socket());
    ASSERT_EQ(running.claim(), SingleInstance::Outcome::primary);
    running.runActionsWith(app->hotkeys());

    EXPECT_EQ(toggleOnce(), 0);
    ASSERT_TRUE(eventually([&] { return app->session().state().isListening(); }))
        << app->session().lastError().value_or(QString()).toStdString();
    EXPECT_EQ(toggleOnce(), 0);
    EXPECT_TRUE(eventually([&] { return app->session().state().isIdle(); }));
}

// Even with a display that cannot be reached, the command must hand over and exit 0, so the
// hand-over has to come before anything connects to a display.
TEST_F(ToggleSessionCommand, HandsOverWithoutReachingForADisplay)
{
    build();
    runStartup();
    ASSERT_TRUE(modelsSettled());
    SingleInstance running(lock(), socket());
    ASSERT_EQ(running.claim(), SingleInstance::Outcome::primary);
    running.runActionsWith(app->hotkeys());

    // A display that is not there: connecting to it would end the command.
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    environment.insert(QStringLiteral("DISPLAY"), QStringLiteral(":4242"));
    environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
    EXPECT_EQ(toggleOnce(), 0);
    EXPECT_TRUE(eventually([&] { return app->session().state().isListening(); }))
        << app->session().lastError().value_or(QString()).toStdString();
}

// The socket file a compositor leaves behind when it ends without
// removing it: bound once, nobody listens on it any more.
QString staleSocket(const QString &folder)
{
    const QByteArray path = QFile::encodeName(folder + QStringLiteral("/wayland-stale"));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // sun_path needs room for the path and a terminating zero, so a path of its full size or
    // longer gives an empty result; the zeroed address supplies the terminator.
    if (path.size() >= qsizetype(sizeof address.sun_path))
        return {};
    std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
    const int socket = ::socket(AF_UNIX, SOCK_STREAM, 0);
    // bind creates the socket file, and closing the socket without unlinking it leaves that file
    // behind with no listener.
    const bool bound = socket >= 0 && ::bind(socket, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0
                       && ::listen(socket, 1) == 0;
    if (socket >= 0)
        ::close(socket);
    // An empty string for any failure, which the test asserts against.
    return bound ? QFile::decodeName(path) : QString();
}

// With nothing running and no reachable display, each of the four environments must end normally
// with code 1, print the message on stderr and leave no socket file.
TEST_F(ToggleSessionCommand, WithNoneRunningAndNoDisplayItSaysSoAndFails)
{
    const QString stale = staleSocket(runtime());
    ASSERT_FALSE(stale.isEmpty());
    ASSERT_TRUE(QFileInfo(stale).exists()) << "the file stays behind the closed socket";
    // Nothing to show windows on: an X server that is not there, none named,
    // or a compositor that is gone.
    const struct {
        const char *name;
        const char *platform;
        const char *display;
        bool staleWayland;
    } rows[] = {{"an X server that does not answer", "xcb", ":4242", false},
                {"no display named, platform left to Qt", nullptr, nullptr, false},
                {"a Wayland socket left by a compositor that is gone", "wayland", nullptr, true},
                {"a stale Wayland socket and no X server named, platform left to Qt", nullptr, nullptr, true}};
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        // Every display variable is removed first, so only the row's own settings apply.
        QProcessEnvironment bare = environment;
        bare.remove(QStringLiteral("WAYLAND_DISPLAY"));
        bare.remove(QStringLiteral("DISPLAY"));
        bare.remove(QStringLiteral("QT_QPA_PLATFORM"));
        if (row.platform)
            bare.insert(QStringLiteral("QT_QPA_PLATFORM"), QString::fromUtf8(row.platform));
        if (row.display)
            bare.insert(QStringLiteral("DISPLAY"), QString::fromUtf8(row.display));
        if (row.staleWayland) {
            // Only the file name is given; a relative WAYLAND_DISPLAY is looked up in
            // XDG_RUNTIME_DIR, the runtime folder where the stale socket is.
            bare.insert(QStringLiteral("WAYLAND_DISPLAY"), QFileInfo(stale).fileName());
            bare.insert(QStringLiteral("XDG_SESSION_TYPE"), QStringLiteral("wayland"));
        }
        QProcess ponderly;
        ponderly.setProcessEnvironment(bare);
        ponderly.start(QStringLiteral(PONDERLY_EXECUTABLE), {QStringLiteral("--toggle-session")});
        ASSERT_TRUE(ponderly.waitForFinished(60000)) << "it ends by itself";
        const QByteArray errors = ponderly.readAllStandardError();
        EXPECT_EQ(ponderly.exitStatus(), QProcess::NormalExit) << "no abort: " << errors.toStdString();
        EXPECT_EQ(ponderly.exitCode(), 1) << errors.toStdString();
        EXPECT_TRUE(errors.contains("Ponderly cannot start: no display can be reached")) << errors.toStdString();
        EXPECT_FALSE(QFile::exists(socket())) << "nothing is left listening";
    }
}

// With nothing running, a toggle starts the program with a session; once "capture started"
// appears, a second toggle handed over to it must produce "capture stopped".
TEST_F(ToggleSessionCommand, WithNoneRunningItStartsPonderlyWithASession)
{
    QProcess ponderly;
    ponderly.setProcessEnvironment(environment);
    ponderly.start(QStringLiteral(PONDERLY_EXECUTABLE), {QStringLiteral("--toggle-session")});
    QByteArray log;
    // Gathers stderr as it arrives; the wait ends when the line appears or the process exits, and
    // the result is true only if the line was seen.
    const auto logged = [&](const char *line) {
        return QTest::qWaitFor(
                   [&] {
                       log += ponderly.readAllStandardError();
                       return log.contains(line) || ponderly.state() == QProcess::NotRunning;
                   },
                   60000)
               && log.contains(line);
    };
    EXPECT_TRUE(logged("capture started")) << log.toStdString();
    EXPECT_EQ(toggleOnce(), 0) << "the started Ponderly takes the next command";
    EXPECT_TRUE(logged("capture stopped")) << log.toStdString();
    // The started program keeps running after the test, so it is killed here.
    ponderly.kill();
    ponderly.waitForFinished(5000);
}

} // namespace
