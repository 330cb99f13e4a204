/*
 * Lets a test start a synthesizer reading and later check whether it ended and with which engine
 * error. A detached observer coroutine fills in a shared record.
 */
#pragma once

#include "Platform/EngineError.h"
#include "Platform/SynthesisEngine.h"

#include <QCoroTask>

#include <memory>
#include <optional>

// How a synthesizer's reading ended, once it has.
struct ReadingOutcome {
    bool ended = false;
    std::optional<QString> error;

    // Starts a reading and keeps how it ends.
    static std::shared_ptr<ReadingOutcome> start(Synthesizer &synthesizer, const QString &text, const QString &voice)
    {
        auto outcome = std::make_shared<ReadingOutcome>();
        // The returned task is dropped; the observer holds its own shared_ptr, so the record
        // outlives this call.
        observe(synthesizer.speak(text, voice), outcome);
        return outcome;
    }

private:
    static QCoro::Task<> observe(QCoro::Task<> reading, std::shared_ptr<ReadingOutcome> outcome)
    {
        try {
            co_await std::move(reading);
        } catch (const EngineError &error) {
            outcome->error = error.description();
        }
        // Set after the error, so a test that sees ended also sees any error; an exception other
        // than EngineError leaves ended false.
        outcome->ended = true;
    }
};
