#pragma once

#include "ModelPreparation/ModelDownloadProgress.h"

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

// Counts down the wait before a model's next download attempt, for a view
// that shows "Retrying in 3 s": follows the published progress and ticks
// once a second while a wait runs.
class RetryCountdown : public QObject {
    Q_OBJECT
public:
    explicit RetryCountdown(QObject *parent = nullptr);

    // A new wait starts counting when its progress arrives.
    void follow(const ModelDownloadProgress &progress);
    // What the view says of `progress`: the retry line while waiting,
    // otherwise none.
    std::optional<QString> line() const;

signals:
    void tick();

private:
    ModelDownloadProgress m_progress;
    QElapsedTimer m_since;
    QTimer m_timer;
};
