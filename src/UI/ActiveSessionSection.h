#pragma once

#include "Models/TranscriptSegment.h"

#include <QList>
#include <QWidget>

class BackendStatusLine;
class CaptureActivityLine;
class CaptureStatus;
class Preferences;
class QLabel;
class QPushButton;
class QScrollArea;
class QToolButton;
class ResponseCard;
class SessionController;
class SpeechSynthesizer;
class StreamingCard;

// The middle of the popover while a session runs: paused label, backend
// and capture lines, the live transcript with its copy button, the latest
// or streaming response, Echo / Assist / Stop, and the thinking and
// speaking rows. Observes the controller and the capture; holds no session
// logic.
class ActiveSessionSection : public QWidget {
    Q_OBJECT

public:
    static constexpr int transcriptHeight = 120;
    static constexpr double responseBodyMaximum = 160;

    ActiveSessionSection(SessionController &session, CaptureStatus &capture, Preferences &preferences,
                         SpeechSynthesizer &synthesizer, QWidget *parent = nullptr);

    // The text of the transcript box: every segment as stored, then the
    // trimmed live text when not empty, joined by spaces; the placeholder
    // when that is empty.
    static QString displayTranscript(const QList<TranscriptSegment> &segments, const QString &liveText);
    // Every text trimmed, empty ones left out, joined by spaces; what the
    // copy button would copy of the transcript.
    static QString displayableTranscript(const QList<TranscriptSegment> &segments, const QString &liveText);
    static QString placeholder();
    static QString echoTooltip(const QString &hotkey);
    static QString assistTooltip(const QString &hotkey);

    // Whether the last copy put text on the clipboard (the checkmark).
    bool copiedTranscript() const { return m_copiedTranscript; }

    // Child widgets, for tests and the popover.
    QWidget *pausedLabel() const { return m_paused; }
    BackendStatusLine *backendLine() const { return m_backend; }
    CaptureActivityLine *activityLine() const { return m_activity; }
    QLabel *transcriptLabel() const { return m_transcript; }
    QScrollArea *transcriptScroll() const { return m_transcriptScroll; }
    QToolButton *copyButton() const { return m_copy; }
    StreamingCard *streamingCard() const { return m_streaming; }
    ResponseCard *responseCard() const { return m_response; }
    QPushButton *echoButton() const { return m_echo; }
    QPushButton *assistButton() const { return m_assist; }
    QPushButton *stopButton() const { return m_stop; }
    QWidget *thinkingRow() const { return m_thinking; }
    QWidget *speakingRow() const { return m_speaking; }
    QPushButton *skipButton() const { return m_skip; }

public slots:
    void refresh();

private:
    void copyTranscript();

    SessionController &m_session;
    CaptureStatus &m_capture;
    Preferences &m_preferences;
    bool m_copiedTranscript = false;
    QString m_copySymbol; // the symbol the copy button shows

    QWidget *m_paused = nullptr;
    BackendStatusLine *m_backend = nullptr;
    CaptureActivityLine *m_activity = nullptr;
    QLabel *m_transcript = nullptr;
    QScrollArea *m_transcriptScroll = nullptr;
    QToolButton *m_copy = nullptr;
    StreamingCard *m_streaming = nullptr;
    ResponseCard *m_response = nullptr;
    QPushButton *m_echo = nullptr;
    QPushButton *m_assist = nullptr;
    QPushButton *m_stop = nullptr;
    QWidget *m_thinking = nullptr;
    QWidget *m_speaking = nullptr;
    QPushButton *m_skip = nullptr;
};
