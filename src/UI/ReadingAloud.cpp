#include "UI/ReadingAloud.h"

#include "Session/SessionController.h"
#include "Speech/SpeechSynthesizer.h"
#include "Storage/Preferences.h"

ReadingAloud::ReadingAloud(QPointer<SpeechSynthesizer> synthesizer, QPointer<Preferences> preferences,
                           QPointer<SessionController> session)
    : m_synthesizer(std::move(synthesizer))
    , m_preferences(std::move(preferences))
    , m_session(std::move(session))
{
}

bool ReadingAloud::isReading() const
{
    return m_synthesizer && m_synthesizer->isSpeaking();
}

void ReadingAloud::read(const QString &text) const
{
    if (!m_synthesizer)
        return;
    // The synthesizer would take over the session's reading without its
    // completion, and leave the session waiting with the capture muted.
    stopSessionReading();
    // No voice stored stays none, for the synthesizer's default.
    m_synthesizer->speak(text, m_preferences ? m_preferences->voiceIdentifier() : std::nullopt);
}

void ReadingAloud::stop() const
{
    if (!stopSessionReading() && m_synthesizer)
        m_synthesizer->cancel(false);
}

void ReadingAloud::toggle(const QString &text) const
{
    if (isReading())
        stop();
    else
        read(text);
}

bool ReadingAloud::stopSessionReading() const
{
    if (!m_session || !m_session->state().isSpeaking())
        return false;
    m_session->skipSpeech();
    return true;
}
