/*
 * Runs a program with its standard output and error merged, gathering everything it prints into
 * one buffer, and stops it when the object is destroyed. log() reads whatever is still unread
 * before decoding. report() puts the name and a state line in front of that output.
 */
#include "ChildProcess.h"

ChildProcess::ChildProcess(QString name, const QString &program, const QStringList &arguments,
                           const QProcessEnvironment &environment, int startDeadline)
    : m_name(std::move(name))
{
    m_process.setProcessEnvironment(environment);
    m_process.setProcessChannelMode(QProcess::MergedChannels);
    // This handler runs only while an event loop is running, which is why log() also reads before
    // returning.
    QObject::connect(&m_process, &QProcess::readyRead, [this] { m_output += m_process.readAll(); });
    m_process.start(program, arguments);
    m_process.waitForStarted(startDeadline);
}

ChildProcess::~ChildProcess()
{
    if (m_process.state() != QProcess::NotRunning) {
        m_process.terminate();
        // The program gets ten seconds to exit after terminate(). After that it is killed, with
        // another ten-second wait.
        if (!m_process.waitForFinished(10000)) {
            m_process.kill();
            m_process.waitForFinished(10000);
        }
    }
}

QString ChildProcess::log()
{
    m_output += m_process.readAll();
    return QString::fromUtf8(m_output);
}

QString ChildProcess::report()
{
    const QString output = log();
    QString state;
    // Running is checked first. FailedToStart comes before the exit status, because a program that
    // never ran has no exit code worth reporting.
    if (m_process.state() == QProcess::Running)
        state = QStringLiteral("is running");
    else if (m_process.error() == QProcess::FailedToStart)
        state = QStringLiteral("did not start (%1)").arg(m_process.errorString());
    else if (m_process.exitStatus() == QProcess::CrashExit)
        state = QStringLiteral("crashed");
    else
        state = QStringLiteral("exited with %1").arg(m_process.exitCode());
    return m_name + QLatin1Char(' ') + state + QStringLiteral(":\n") + output;
}
