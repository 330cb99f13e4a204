#pragma once

#include "HTTP/HTTPServiceLog.h"

#include "Core/Scheduler.h"

#include <QMap>
#include <QObject>
#include <QString>

// Logs why connections failed without letting a flood of them flood the
// log: within each window the first few failures of each kind are logged
// one by one, and the rest are counted into one summary at its end.
class HTTPFailureLog : public QObject {
    Q_OBJECT
public:
    static constexpr double windowSeconds = 10;
    static constexpr int linesPerReasonAndWindow = 3;

    HTTPFailureLog(HTTPServiceLog log, Scheduler &scheduler, QObject *parent = nullptr);
    ~HTTPFailureLog() override;

    // `reason` is the user-facing text of what went wrong.
    void failed(const QString &reason);

private:
    void endWindow();

    HTTPServiceLog m_log;
    Scheduler &m_scheduler;
    Scheduler::TimerId m_window = 0;
    QMap<QString, int> m_seen; // reason -> failures in this window
    int m_notLogged = 0;
};
