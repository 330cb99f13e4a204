#pragma once

#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>

// A helper program that lives as long as the object, its output kept.
class ChildProcess {
public:
    // Waits up to `startDeadline` ms for the program to start.
    ChildProcess(QString name, const QString &program, const QStringList &arguments,
                 const QProcessEnvironment &environment, int startDeadline = 60000);
    ~ChildProcess();
    ChildProcess(const ChildProcess &) = delete;
    ChildProcess &operator=(const ChildProcess &) = delete;

    QProcess &process() { return m_process; }
    bool isRunning() const { return m_process.state() == QProcess::Running; }
    QString log();
    // "<name> exited with 1:\n<output>" or "<name> is running:\n<output>".
    QString report();

private:
    QString m_name;
    QProcess m_process;
    QByteArray m_output;
};
