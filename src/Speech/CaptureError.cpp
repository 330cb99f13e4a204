#include "Speech/CaptureError.h"

CaptureError CaptureError::modelUnavailable(QString message)
{
    return CaptureError(Kind::modelUnavailable, std::move(message));
}

CaptureError CaptureError::audioInputUnavailable()
{
    return CaptureError(Kind::audioInputUnavailable, QString());
}

CaptureError CaptureError::audioEngineFailed(QString description)
{
    return CaptureError(Kind::audioEngineFailed, std::move(description));
}

QString CaptureError::description() const
{
    switch (m_kind) {
    case Kind::modelUnavailable:
        return QStringLiteral("The speech model could not be loaded: ") + m_message;
    case Kind::audioInputUnavailable:
        return QStringLiteral(
            "No usable audio input device. Check your microphone in your system's sound settings.");
    case Kind::audioEngineFailed:
        return m_message;
    }
    return m_message;
}
