// One Ponderly per user: the lock, the hand-over to the running process,
// and a start after a crash left the lock and the socket behind.

#include "SingleInstance.h"

#include <QCoreApplication>
#include <QDir>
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
#include <thread>

namespace {

class SingleInstanceTest : public ::testing::Test {
protected:
    QString lockPath() const { return folder.filePath(QStringLiteral("app/ponderly.lock")); }
    QString socketPath() const { return folder.filePath(QStringLiteral("ponderly.socket")); }

    // A later launch, on a thread of its own so that this thread can answer it.
    SingleInstance::Outcome claimElsewhere(int timeoutMs)
    {
        std::atomic<int> outcome{-1};
        std::thread later([&] {
            SingleInstance second(lockPath(), socketPath());
            outcome = int(second.claim(timeoutMs));
        });
        // Events run while the claim waits; join() waits for its outcome either way.
        static_cast<void>(QTest::qWaitFor([&] { return outcome >= 0; }, timeoutMs + 5000));
        later.join();
        return SingleInstance::Outcome(outcome.load());
    }

    QTemporaryDir folder;
};

TEST_F(SingleInstanceTest, ALaterLaunchAsksTheFirstToShowItself)
{
    SingleInstance first(lockPath(), socketPath());
    ASSERT_EQ(first.claim(), SingleInstance::Outcome::primary);
    QSignalSpy shown(&first, &SingleInstance::showRequested);

    EXPECT_EQ(claimElsewhere(5000), SingleInstance::Outcome::handedOver);
    EXPECT_EQ(shown.count(), 1);
    EXPECT_EQ(claimElsewhere(5000), SingleInstance::Outcome::handedOver);
    EXPECT_EQ(shown.count(), 2);
}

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

TEST_F(SingleInstanceTest, AHolderThatDoesNotAnswerIsReportedAndNothingStarts)
{
    // The lock is held, but nothing listens: a first process still starting,
    // or one that hangs.
    QDir().mkpath(folder.filePath(QStringLiteral("app")));
    QLockFile held(lockPath());
    ASSERT_TRUE(held.tryLock(0));
    EXPECT_EQ(claimElsewhere(300), SingleInstance::Outcome::unreachable);
}

TEST_F(SingleInstanceTest, ALockAndASocketLeftByACrashedProcessAreTakenOver)
{
    // A process that has ended: its id names nobody now.
    QProcess gone;
    gone.start(QStringLiteral("true"));
    ASSERT_TRUE(gone.waitForFinished(5000));
    const qint64 deadPid = gone.processId() ? gone.processId() : 999999;
    QDir().mkpath(folder.filePath(QStringLiteral("app")));
    QFile lock(lockPath());
    ASSERT_TRUE(lock.open(QIODevice::WriteOnly));
    lock.write(QByteArray::number(deadPid) + '\n' + QCoreApplication::applicationName().toUtf8() + '\n'
               + QSysInfo::machineHostName().toUtf8() + '\n');
    lock.close();
    QFile socket(socketPath());
    ASSERT_TRUE(socket.open(QIODevice::WriteOnly)); // what a dead listener leaves on disk
    socket.close();

    SingleInstance next(lockPath(), socketPath());
    ASSERT_EQ(next.claim(1000), SingleInstance::Outcome::primary);
    QSignalSpy shown(&next, &SingleInstance::showRequested);
    EXPECT_EQ(claimElsewhere(5000), SingleInstance::Outcome::handedOver) << "it listens where the dead one did";
    EXPECT_EQ(shown.count(), 1);
}

} // namespace
