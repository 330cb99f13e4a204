#pragma once

#include "Models/EscalationKind.h"
#include "Session/EscalationResponse.h"
#include "UI/ReadingAloud.h"

#include <QFrame>

class Preferences;
class QLabel;
class QScrollArea;
class QToolButton;
class SessionController;
class SpeechSynthesizer;

// The latest finished response: its kind, buttons to read it aloud and to
// copy it, its time, and its text in a body that is as tall as the text up
// to a maximum and scrolls beyond it.
class ResponseCard : public QFrame {
    Q_OBJECT

public:
    static constexpr double minimumBodyHeight = 20;

    // `session`, when given, is told instead of the synthesizer when the
    // speech being stopped is the session's own spoken response, so that
    // the session does not stay in speaking with the capture muted.
    ResponseCard(SpeechSynthesizer &synthesizer, Preferences &preferences, SessionController *session,
                 double maxBodyHeight, QWidget *parent = nullptr);

    void setResponse(const EscalationResponse &response);
    const EscalationResponse &response() const { return m_response; }

    // "Echo" for echoes, "Assistant" for full answers and summaries.
    static QString title(EscalationKind kind);
    static QString titleSymbol(EscalationKind kind);
    // The body's height: the measured text height (at least 20) up to the
    // maximum.
    static double bodyHeight(double textHeight, double maxBodyHeight);
    // The time of day in the user's short time format.
    static QString timeText(Instant date);

    QScrollArea *body() const { return m_body; }
    QToolButton *readAloudButton() const { return m_readAloud; }
    QToolButton *copyButton() const { return m_copy; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void updateSpeaking();
    void measure();

    SpeechSynthesizer &m_synthesizer;
    const ReadingAloud m_reading;
    const double m_maxBodyHeight;
    EscalationResponse m_response;
    double m_textHeight = 0;

    QLabel *m_titleIcon = nullptr;
    QLabel *m_title = nullptr;
    QToolButton *m_readAloud = nullptr;
    QToolButton *m_copy = nullptr;
    QLabel *m_time = nullptr;
    QScrollArea *m_body = nullptr;
    QLabel *m_text = nullptr;
};
