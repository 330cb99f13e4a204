// The real capture on a private audio server that the test stops and starts
// again: the session hears that the microphone went quiet, and the capture
// picks the input up again once the server is back.

#include "Core/LogStore.h"
#include "Platform/QtAudio/QtAudioInput.h"
#include "Speech/SpeechCapture.h"
#include "SpeechCaptureTestEngine.h"

#include <QAudioDevice>
#include <QMediaDevices>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// A PulseAudio server of this test alone, so stopping it disturbs no other test.
class PrivateAudioServer {
public:
    explicit PrivateAudioServer(const QString &folder)
        : m_folder(folder)
    {
    }
    ~PrivateAudioServer() { stop(); }

    QString address() const { return QStringLiteral("unix:") + m_folder + QStringLiteral("/native"); }

    bool start()
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("PULSE_RUNTIME_PATH"), m_folder + QStringLiteral("/runtime"));
        environment.insert(QStringLiteral("PULSE_STATE_PATH"), m_folder + QStringLiteral("/state"));
        // Off the session bus, where the shared test server holds the name.
        environment.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
        m_server.setProcessEnvironment(environment);
        m_server.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_server.start(
            QStringLiteral("pulseaudio"),
            {QStringLiteral("--daemonize=no"), QStringLiteral("--exit-idle-time=-1"), QStringLiteral("--system=false"),
             QStringLiteral("-n"),
             QStringLiteral("--load=module-native-protocol-unix socket=") + m_folder + QStringLiteral("/native"),
             QStringLiteral("--load=module-sine-source source_name=restart_mic rate=16000")});
        if (!m_server.waitForStarted(5000))
            return false;
        // Ready once it answers; then the tone becomes the default input.
        QDeadlineTimer deadline(10000);
        while (!pactl({QStringLiteral("info")})) {
            if (deadline.hasExpired())
                return false;
            QTest::qWait(50);
        }
        return pactl({QStringLiteral("set-default-source"), QStringLiteral("restart_mic")});
    }

    void stop()
    {
        if (m_server.state() == QProcess::NotRunning)
            return;
        m_server.terminate();
        if (!m_server.waitForFinished(5000)) {
            m_server.kill();
            m_server.waitForFinished(5000);
        }
    }

private:
    bool pactl(QStringList arguments) const
    {
        QProcess client;
        client.start(QStringLiteral("pactl"), QStringList{QStringLiteral("--server=") + address()} + arguments);
        return client.waitForFinished(5000) && client.exitStatus() == QProcess::NormalExit && client.exitCode() == 0;
    }

    QString m_folder;
    QProcess m_server;
};

bool logged(const QString &lineStart)
{
    for (const LogStore::Entry &entry : LogStore::instance().entries()) {
        if (entry.category == QLatin1String("SpeechCapture") && entry.message.startsWith(lineStart))
            return true;
    }
    return false;
}

} // namespace

TEST(AudioServerRestart, TheSessionHearsTheMicrophoneStoppedAndTheInputComesBackWithTheServer)
{
    if (QStandardPaths::findExecutable(QStringLiteral("pulseaudio")).isEmpty())
        GTEST_SKIP() << "no PulseAudio server to start";
    QTemporaryDir folder;
    PrivateAudioServer server(folder.path());
    ASSERT_TRUE(server.start());
    // Before the first use of the audio devices, which connects to the server.
    qputenv("PULSE_SERVER", server.address().toUtf8());

    QTemporaryDir models;
    SpeechCapture capture(std::make_unique<SpeechRecognizer>(std::make_shared<SpeechCaptureTestEngine>(),
                                                             Scheduler::system(), models.path()),
                          std::make_unique<QtAudioInput>(), Scheduler::system());
    ASSERT_TRUE(QTest::qWaitFor([] { return !QMediaDevices::defaultAudioInput().isNull(); }, 10000));
    QStringList errors;
    capture.onError = [&](const CaptureError &error) { errors << error.description(); };
    LogStore::instance().clear();
    ASSERT_EQ(capture.start(Endpointing::longPauseTolerant), std::nullopt);
    ASSERT_TRUE(QTest::qWaitFor([&] { return logged(QStringLiteral("audio ok: ")); }, 15000));

    // A restart, as the desktop's sound settings do it. The stream that was
    // open stays dead; Qt Multimedia connects to the new server by itself
    // (once, 3 s after the loss), and the capture must open a new stream.
    server.stop();
    ASSERT_TRUE(server.start());
    EXPECT_TRUE(QTest::qWaitFor([&] { return !errors.isEmpty(); }, 15000)) << "nothing said within 15 s";
    EXPECT_EQ(errors, QStringList{CaptureError::microphoneStopped().description()});
    EXPECT_TRUE(QTest::qWaitFor([&] { return logged(QStringLiteral("audio flows again")); }, 30000))
        << "the input was not opened again";
    EXPECT_EQ(errors.size(), 1);
    capture.stop();
}
