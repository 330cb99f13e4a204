#pragma once

#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <vector>

// A voice that generates speech from text part by part, on the calling
// thread: what Qwen3TtsSynthesizer plays from. Any thread.
class SpeechGeneration {
public:
    // What a reading hands on as it goes, on the generating thread.
    struct Listener {
        // A part is about to be generated, of at most `longestSeconds` of speech.
        std::function<void(const QString &part, double longestSeconds)> partBegins = [](const QString &, double) {};
        // Audio of the part begun last; `endsPart` with its last samples.
        std::function<void(std::vector<float> samples, bool endsPart)> audio = [](std::vector<float>, bool) {};
        // A part this voice could not read (`why`), and the reading went on.
        std::function<void(const QString &part, const QString &why)> unreadable = [](const QString &, const QString &) {
        };

        // One that hands on the audio alone.
        static Listener ofAudio(std::function<void(std::vector<float> samples)> audio)
        {
            Listener listener;
            listener.audio = [audio = std::move(audio)](std::vector<float> samples, bool) {
                if (!samples.empty())
                    audio(std::move(samples));
            };
            return listener;
        }
    };

    virtual ~SpeechGeneration() = default;

    virtual int sampleRate() const = 0;
    virtual QStringList speakers() const = 0;
    // Reads `text` with `speaker`; returns early once `stop` is raised.
    // Throws EngineError when nothing of it can be read (no such speaker).
    virtual void read(const QString &text, const QString &speaker, const std::atomic<bool> &stop,
                      const Listener &listener) = 0;
};
