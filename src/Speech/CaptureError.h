#pragma once

#include <QString>

// Why the speech capture could not start or could not prepare its model.
class CaptureError {
public:
    enum class Kind {
        modelUnavailable, // the speech model failed to load; carries its message
        audioInputUnavailable, // no input device, or one with an unusable format
        audioEngineFailed, // the audio input refused to start; carries its own text
        microphoneStopped, // the running input delivered no audio for a while
    };

    static CaptureError modelUnavailable(QString message);
    static CaptureError audioInputUnavailable();
    static CaptureError audioEngineFailed(QString description);
    static CaptureError microphoneStopped();

    Kind kind() const { return m_kind; }
    const QString &message() const { return m_message; }

    // The text shown to the user.
    QString description() const;

    bool operator==(const CaptureError &) const = default;

private:
    CaptureError(Kind kind, QString message)
        : m_kind(kind)
        , m_message(std::move(message))
    {
    }

    Kind m_kind;
    QString m_message;
};
