#pragma once

#include <QPointer>
#include <QString>

class Preferences;
class SessionController;
class SpeechSynthesizer;

// Reading a text aloud from a window, and stopping what is being read. The
// running session's own spoken response is stopped through the session,
// which unmutes the capture and listens again; any other reading through
// the synthesizer. Each part may be gone: without a synthesizer nothing is
// read, without preferences the synthesizer's default voice reads, without
// a session every reading is the synthesizer's alone.
class ReadingAloud {
public:
    ReadingAloud(QPointer<SpeechSynthesizer> synthesizer, QPointer<Preferences> preferences,
                 QPointer<SessionController> session);

    // Anything at all, whoever asked for it.
    bool isReading() const;
    // Reads `text` with the preferred voice in place of whatever is being read.
    void read(const QString &text) const;
    void stop() const;
    // Stops what is being read, or reads `text` when nothing is.
    void toggle(const QString &text) const;

private:
    // True when there was a session's own reading to stop.
    bool stopSessionReading() const;

    QPointer<SpeechSynthesizer> m_synthesizer;
    QPointer<Preferences> m_preferences;
    QPointer<SessionController> m_session;
};
