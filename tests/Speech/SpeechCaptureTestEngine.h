#pragma once

#include "Platform/EngineError.h"
#include "Platform/RecognizerEngine.h"

#include <QMutex>
#include <QWaitCondition>

#include <optional>

// A recognizer engine the capture tests steer: downloads and
// transcriptions can be held until the test lets them go, and each
// transcription answers with the number of samples it was given, so a
// segment's text tells which audio it was made from.
class SpeechCaptureTestEngine final : public RecognizerEngine {
public:
    // Holds every caller of wait() while closed.
    class Gate {
    public:
        void close()
        {
            QMutexLocker lock(&m_mutex);
            m_closed = true;
        }
        void open()
        {
            QMutexLocker lock(&m_mutex);
            m_closed = false;
            m_opened.wakeAll();
        }
        void wait()
        {
            QMutexLocker lock(&m_mutex);
            ++m_waiting;
            while (m_closed)
                m_opened.wait(&m_mutex);
            --m_waiting;
        }
        int waiting()
        {
            QMutexLocker lock(&m_mutex);
            return m_waiting;
        }

    private:
        QMutex m_mutex;
        QWaitCondition m_opened;
        bool m_closed = false;
        int m_waiting = 0;
    };

    QString defaultVariant() const override { return QStringLiteral("test-model"); }
    QString displayName() const override { return QStringLiteral("Test model"); }
    qint64 modelSizeBytes() const override { return 0; }

    QString download(const QString &variant, const QString &base, const ProgressHandler &) override
    {
        downloadGate.wait();
        if (!loadError.isEmpty())
            throw EngineError(loadError);
        return base + QLatin1Char('/') + variant;
    }
    std::shared_ptr<Recognizer> load(const QString &, const QString &) override
    {
        return std::make_shared<CountingRecognizer>(*this);
    }

    static QString textFor(qsizetype samples) { return QStringLiteral("heard %1").arg(samples); }

    Gate downloadGate;
    Gate transcriptionGate;
    QString loadError; // when set, every download fails with it
    // Replaces the answer of every transcription when set.
    std::optional<QString> fixedText;

private:
    struct CountingRecognizer final : Recognizer {
        explicit CountingRecognizer(SpeechCaptureTestEngine &engine)
            : engine(engine)
        {
        }
        QStringList transcribe(const std::vector<float> &samples) override
        {
            engine.transcriptionGate.wait();
            if (engine.fixedText)
                return {*engine.fixedText};
            return {textFor(qsizetype(samples.size()))};
        }
        SpeechCaptureTestEngine &engine;
    };
};
