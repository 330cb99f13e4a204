#pragma once

#include "Platform/EngineError.h"
#include "Platform/Qwen3Tts/SpeechGeneration.h"

#include <QMutex>
#include <QMutexLocker>
#include <QWaitCondition>

#include <chrono>
#include <cmath>
#include <thread>

// A voice whose speed the test sets: each sentence ("." ends one) is
// `windowsPerPart` windows of `windowSeconds` of audio, each computed in
// `realTimeFactor` times its length, and a window once begun runs to its
// end as the codec's decoding does. While `holdWindows` is set, a window
// ends only once the test releases it. A part that holds "unreadable" is
// handed on as such. Any thread.
class PacedSpeechGeneration final : public SpeechGeneration {
public:
    static constexpr int rate = 8000;

    int sampleRate() const override { return rate; }
    QStringList speakers() const override { return {QStringLiteral("serena"), QStringLiteral("ryan")}; }

    void read(const QString &text, const QString &speaker, const std::atomic<bool> &stop,
              const Listener &listener) override
    {
        if (!speakers().contains(speaker))
            throw EngineError(QStringLiteral("no such speaker"));
        for (const QString &raw : text.split(QLatin1Char('.'), Qt::SkipEmptyParts)) {
            const QString part = raw.trimmed();
            if (part.isEmpty())
                continue;
            if (stop)
                break;
            if (part.contains(QStringLiteral("unreadable"))) {
                listener.unreadable(part, QStringLiteral("unreadable"));
                continue;
            }
            parts << part;
            listener.partBegins(part, windowsPerPart * windowSeconds);
            for (int window = 0; window < windowsPerPart && !stop; ++window) {
                computeWindow();
                if (stop)
                    break;
                listener.audio(std::vector<float>(size_t(std::lround(windowSeconds * rate)), 0.25f),
                               window + 1 == windowsPerPart);
            }
        }
        QMutexLocker locker(&m_lock);
        ++m_readsEnded;
        m_changed.wakeAll();
    }

    // Lets the window being computed end (while windows are held).
    void releaseWindow()
    {
        QMutexLocker locker(&m_lock);
        ++m_released;
        m_changed.wakeAll();
    }
    int windowsWaiting() const
    {
        QMutexLocker locker(&m_lock);
        return m_waiting;
    }
    int readsEnded() const
    {
        QMutexLocker locker(&m_lock);
        return m_readsEnded;
    }

    std::atomic<double> realTimeFactor = 1.0;
    std::atomic<double> windowSeconds = 0.5;
    std::atomic<int> windowsPerPart = 4;
    std::atomic<bool> holdWindows = false;
    QStringList parts; // as begun, on the generating thread

private:
    void computeWindow()
    {
        if (!holdWindows) {
            std::this_thread::sleep_for(std::chrono::duration<double>(windowSeconds * realTimeFactor));
            return;
        }
        QMutexLocker locker(&m_lock);
        ++m_waiting;
        while (m_released == 0)
            m_changed.wait(&m_lock);
        --m_released;
        --m_waiting;
    }

    mutable QMutex m_lock;
    QWaitCondition m_changed;
    int m_released = 0;
    int m_waiting = 0;
    int m_readsEnded = 0;
};
