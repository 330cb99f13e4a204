/*
 * Gives tests a synthesis engine whose downloads, loading and readings they control. Each speak()
 * records a Reading and suspends on a Gate. end() stores an optional error and queues the resume
 * on the event loop. stopPlayback() ends the latest reading. The engine hands out one shared
 * synthesizer and fails downloads or loading on request.
 */
#pragma once

#include "Platform/EngineError.h"
#include "Platform/SynthesisEngine.h"

#include <QCoreApplication>
#include <QCoroTask>
#include <QString>

#include <atomic>
#include <coroutine>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// A synthesizer whose readings last until the test ends them.
class ScriptedSynthesizer final : public Synthesizer {
public:
    struct Reading {
        QString text;
        QString voice;
        // Handle of the suspended speak() coroutine; null before it suspends and after end() has
        // taken it.
        std::coroutine_handle<> waiting;
        std::optional<std::string> error;
    };

    QCoro::Task<> speak(QString text, QString voice) override
    {
        // Recorded before the failAtOnce check, so a reading that fails at once still appears in
        // readings.
        readings.push_back(std::make_shared<Reading>(Reading{text, voice, {}, {}}));
        std::shared_ptr<Reading> reading = readings.back();
        if (failAtOnce)
            throw EngineError(QStringLiteral("no audio device"));
        Gate gate{reading.get()};
        // Always suspends; the coroutine resumes only after end() is called for this reading.
        co_await gate;
        if (reading->error)
            throw EngineError(QString::fromStdString(*reading->error));
    }
    std::optional<SpeechPace> pace() const override { return measuredPace; }
    void stopPlayback() override
    {
        ++stops;
        // Ends only the most recent reading; earlier ones stay suspended.
        if (!readings.empty())
            end(readings.back());
    }

    // Ends a reading (normally, or with an engine error) through the event loop.
    void end(const std::shared_ptr<Reading> &reading, std::optional<std::string> error = std::nullopt)
    {
        reading->error = std::move(error);
        // Taking the handle makes a second end() on the same reading only overwrite the error. The
        // queued resume lets the caller of end() return before speak() continues or throws.
        if (auto handle = std::exchange(reading->waiting, nullptr))
            QMetaObject::invokeMethod(
                QCoreApplication::instance(), [handle] { handle.resume(); }, Qt::QueuedConnection);
    }

    std::vector<std::shared_ptr<Reading>> readings;
    int stops = 0;
    bool failAtOnce = false;
    std::optional<SpeechPace> measuredPace; // what pace() tells

private:
    struct Gate {
        Reading *reading;
        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<> handle) { reading->waiting = handle; }
        void await_resume() const noexcept {}
    };
};

class ScriptedSynthesisEngine final : public SynthesisEngine {
public:
    QString displayName() const override { return QStringLiteral("Scripted voices"); }
    qint64 modelSizeBytes() const override { return 0; }
    QString download(const QString &base, const ProgressHandler &progress) override
    {
        progress({0.5, 0, 1});
        // With failingDownloads = 2, the first two calls throw and the third returns base +
        // "/voices"; progress is reported before the check each time.
        if (++downloads <= failingDownloads)
            throw EngineError(QStringLiteral("offline"));
        return base + "/voices";
    }
    std::shared_ptr<Synthesizer> load(const QString &) override
    {
        if (loadFails)
            throw EngineError(QStringLiteral("corrupt voices"));
        // Each successful load returns the same synthesizer object, so the test drives readings
        // through the field it holds.
        return synthesizer;
    }

    std::shared_ptr<ScriptedSynthesizer> synthesizer = std::make_shared<ScriptedSynthesizer>();
    std::atomic<int> downloads = 0;
    int failingDownloads = 0;
    bool loadFails = false;
};
