/*
 * Coordinates one prompt computed ahead on a worker thread while other threads may extend it, with
 * all changing state under one mutex. The worker reads target(), computes it, then calls next()
 * with what it finished, and loops while a longer prompt has arrived; an unchanged or cancelled
 * target marks the work finished and wakes wait(). extend() moves the target only while unfinished
 * and uncancelled, and only to a continuation with equal instructions and tools.
 */
#include "Backends/PromptComputedAhead.h"

#include <utility>

PromptComputedAhead::PromptComputedAhead(std::optional<QString> instructions, QList<MCPToolDefinition> tools,
                                         QString prompt)
    : instructions(std::move(instructions))
    , tools(std::move(tools))
    , m_prompt(std::move(prompt))
{
}

QString PromptComputedAhead::target()
{
    QMutexLocker locker(&m_lock);
    superseded = false;
    return m_prompt;
}

std::optional<QString> PromptComputedAhead::next(const QString &done)
{
    QMutexLocker locker(&m_lock);
    // Marking finished in the same locked step as this check means extend() can never move the
    // target of work that has already stopped.
    if (cancelled || m_prompt == done) {
        m_finished = true;
        m_finishedCondition.wakeAll();
        return std::nullopt;
    }
    superseded = false;
    return m_prompt;
}

void PromptComputedAhead::finish()
{
    QMutexLocker locker(&m_lock);
    m_finished = true;
    m_finishedCondition.wakeAll();
}

void PromptComputedAhead::wait()
{
    QMutexLocker locker(&m_lock);
    while (!m_finished)
        m_finishedCondition.wait(&m_lock);
}

bool PromptComputedAhead::leadsTo(const std::optional<QString> &otherInstructions,
                                  const QList<MCPToolDefinition> &otherTools, const QString &otherPrompt)
{
    QMutexLocker locker(&m_lock);
    return instructions == otherInstructions && tools == otherTools && otherPrompt.startsWith(m_prompt);
}

bool PromptComputedAhead::extend(const std::optional<QString> &otherInstructions,
                                 const QList<MCPToolDefinition> &otherTools, const QString &longer)
{
    QMutexLocker locker(&m_lock);
    if (m_finished || cancelled || instructions != otherInstructions || tools != otherTools
        || !longer.startsWith(m_prompt))
        return false;
    if (longer != m_prompt) {
        m_prompt = longer;
        superseded = true;
    }
    return true;
}
