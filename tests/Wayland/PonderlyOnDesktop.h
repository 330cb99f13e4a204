#pragma once

// The real executable run in a desktop's session, as a user starts it once
// onboarding is done, its log read as it is written.

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTest>

#include <gtest/gtest.h>

class PonderlyOnDesktop {
public:
    PonderlyOnDesktop() = default;
    PonderlyOnDesktop(const PonderlyOnDesktop &) = delete;
    PonderlyOnDesktop &operator=(const PonderlyOnDesktop &) = delete;
    ~PonderlyOnDesktop()
    {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(5000);
        }
    }

    // The session's environment with what the application needs to start
    // quietly here: the test's audio server, no reachable model hub, the
    // speech engine that needs no download, the accessibility bridge on.
    static QProcessEnvironment environmentFor(const QProcessEnvironment &session)
    {
        QProcessEnvironment environment = session;
        environment.insert(QStringLiteral("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"), QStringLiteral("1"));
        environment.insert(QStringLiteral("PONDERLY_SPEECH_ENGINE"), QStringLiteral("pocketsphinx"));
        environment.insert(QStringLiteral("HF_ENDPOINT"), QStringLiteral("http://127.0.0.1:9"));
        if (!environment.contains(QStringLiteral("PULSE_SERVER")))
            environment.insert(QStringLiteral("PULSE_SERVER"), QStringLiteral("unix:")
                                                                   + qEnvironmentVariable("XDG_RUNTIME_DIR")
                                                                   + QStringLiteral("/pulse/native"));
        return environment;
    }

    void launch(const QProcessEnvironment &environment)
    {
        const QString config =
            environment.value(QStringLiteral("XDG_CONFIG_HOME")) + QStringLiteral("/app.ponderly.Ponderly");
        QDir().mkpath(config);
        QFile preferences(config + QStringLiteral("/preferences.json"));
        ASSERT_TRUE(preferences.open(QIODevice::WriteOnly));
        preferences.write(R"({"hasCompletedOnboarding": {"boolean": true}})");
        preferences.close();
        process.setProcessEnvironment(environment);
        process.start(QStringLiteral(PONDERLY_EXECUTABLE), {});
        ASSERT_TRUE(process.waitForStarted(20000));
    }

    // A second launch with `arguments`, handing them to the running one;
    // its exit code, or -1 when it did not end in time.
    int command(const QStringList &arguments) const
    {
        QProcess second;
        second.setProcessEnvironment(process.processEnvironment());
        second.setProcessChannelMode(QProcess::ForwardedChannels);
        second.start(QStringLiteral(PONDERLY_EXECUTABLE), arguments);
        const bool ended = QTest::qWaitFor([&] { return second.state() == QProcess::NotRunning; }, 30000);
        return ended && second.exitStatus() == QProcess::NormalExit ? second.exitCode() : -1;
    }

    // Waits until the log holds `line` (false once the process has ended
    // without it).
    bool logged(const char *line, int timeoutMs = 60000)
    {
        return QTest::qWaitFor(
                   [&] {
                       log += process.readAllStandardError();
                       return log.contains(line) || process.state() == QProcess::NotRunning;
                   },
                   timeoutMs)
               && log.contains(line);
    }

    QProcess process;
    QByteArray log;
};
