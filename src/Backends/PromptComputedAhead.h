#pragma once

#include "Models/MCPToolDefinition.h"

#include <QList>
#include <QMutex>
#include <QString>
#include <QWaitCondition>

#include <atomic>
#include <optional>

// The computing ahead of one request's start, on a thread of its own. A
// later segment that continues it moves its target on instead of starting
// over: its thread goes on from what it computed.
class PromptComputedAhead {
public:
    PromptComputedAhead(std::optional<QString> instructions, QList<MCPToolDefinition> tools, QString prompt);

    const std::optional<QString> instructions;
    const QList<MCPToolDefinition> tools;
    std::atomic_bool cancelled{false};
    // A longer target came: the running step is the last for the older one.
    std::atomic_bool superseded{false};

    // The target to compute now: the latest.
    QString target();
    // After `done` was computed: the newer target to go on with, or none,
    // and then the work is finished.
    std::optional<QString> next(const QString &done);
    void finish();
    void wait();
    // Whether a request of these parts begins with what this computes.
    bool leadsTo(const std::optional<QString> &otherInstructions, const QList<MCPToolDefinition> &otherTools,
                 const QString &otherPrompt);
    // Moves the target on to a prompt that continues it, while it runs.
    bool extend(const std::optional<QString> &otherInstructions, const QList<MCPToolDefinition> &otherTools,
                const QString &longer);

private:
    QMutex m_lock;
    QWaitCondition m_finishedCondition;
    QString m_prompt; // the latest target, under `m_lock`
    bool m_finished = false;
};
