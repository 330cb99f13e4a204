/*
 * Builds each capture error through a named factory that fixes its kind and whether it carries a
 * message, and turns each kind into the sentence shown to the user.
 */
#include "Speech/CaptureError.h"

#include "ModelPreparation/ModelState.h"
#include "ModelPreparation/ModelSubject.h"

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

CaptureError CaptureError::microphoneStopped()
{
    return CaptureError(Kind::microphoneStopped, QString());
}

QString CaptureError::description() const
{
    switch (m_kind) {
    case Kind::modelUnavailable:
        // The model-preparation code words a speech model failure as a failed model state for the
        // speech role, so it reads like any other model failure.
        return ModelState::failed(m_message).failureText(ModelSubject::of(ModelSubject::Role::speech, {}));
    case Kind::audioInputUnavailable:
        return QStringLiteral("No usable audio input device. Check your microphone in your system's sound settings.");
    case Kind::audioEngineFailed:
        return m_message;
    case Kind::microphoneStopped:
        return QStringLiteral("The microphone stopped delivering sound. Listening resumes when it is back; check "
                              "your microphone in your system's sound settings.");
    }
    // Reached only for a value outside the enumerators; the stored message is returned then.
    return m_message;
}
