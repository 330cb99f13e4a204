#pragma once

#include "support/QtPrinters.h"
#include "support/SessionWorld.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <coroutine>
#include <memory>

inline void PrintTo(const SessionControllerState &state, std::ostream *os)
{
    *os << toString(state).toStdString();
}

// Holds coroutines until the test lets them go (a permission prompt the
// user has not answered yet).
class ManualGate {
public:
    struct Awaiter {
        ManualGate *gate;
        bool await_ready() const noexcept { return gate->m_open; }
        void await_suspend(std::coroutine_handle<> handle) { gate->m_waiters.append(handle); }
        void await_resume() const noexcept {}
    };
    Awaiter operator co_await() { return Awaiter{this}; }

    void close() { m_open = false; }
    void open()
    {
        m_open = true;
        for (std::coroutine_handle<> waiter : std::exchange(m_waiters, {}))
            waiter.resume();
    }
    qsizetype waiting() const { return m_waiters.size(); }

private:
    bool m_open = true;
    QList<std::coroutine_handle<>> m_waiters;
};

// A controller in a session world, with a reading that keeps its
// completion until the test runs it.
class SessionControllerTest : public ::testing::Test, public SessionWorld {
protected:
    SessionControllerTest()
    {
        controller.backendResolver = [this]() -> ChatBackend * { return backendAvailable ? &backend : nullptr; };
        controller.toolsResolver = [this] { return tools; };
        controller.shouldSpeakResolver = [this] { return speakResponses; };
        controller.speakResponse = [this](const QString &text, std::function<void()> completion) {
            spoken.append(text);
            readingCompletions.append(std::move(completion));
        };
        controller.stopSpeaking = [this] { ++stopSpeakingCount; };
        controller.interruptOnSpeechResolver = [this] { return interruptOnSpeech; };
        controller.permissionRequester = [this]() -> QCoro::Task<bool> {
            ++permissionRequests;
            co_await permissionGate;
            co_return permissionGranted;
        };
    }

    void start(std::optional<SessionMode> mode = std::nullopt) { startAnswered(mode); }

    // Stops and lets the capture deliver what it still held.
    void stop()
    {
        controller.stopSession();
        speech.deliverPending();
        scheduler.runPending();
    }

    // Lets a paced backend stream everything it was given.
    void finishStreaming() { scheduler.advance(60); }

    QUuid currentID() const
    {
        const auto snapshot = controller.currentSessionSnapshot();
        return snapshot ? snapshot->id : QUuid();
    }

    bool backendAvailable = true;
    QList<MCPToolDefinition> tools;
    bool speakResponses = false;
    bool interruptOnSpeech = true;
    bool permissionGranted = true;
    ManualGate permissionGate;
    int permissionRequests = 0;
    QStringList spoken;
    QList<std::function<void()>> readingCompletions;
    int stopSpeakingCount = 0;
};
