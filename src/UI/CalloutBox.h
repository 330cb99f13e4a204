#pragma once

#include "UI/ReadingAloud.h"

#include <QColor>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

class Preferences;
class QLabel;
class QToolButton;
class SessionController;
class SpeechSynthesizer;

// One stored response of the timeline on a tinted rounded box: its title,
// when it came, its text, and a toggle that reads it aloud or stops
// whatever is being read.
class CalloutBox : public QWidget {
    Q_OBJECT

public:
    using Tint = std::function<QColor(const QPalette &)>;

    CalloutBox(const QString &title, const std::optional<QString> &subtitle, const QString &text, Tint tint,
               QPointer<SpeechSynthesizer> synthesizer, QPointer<Preferences> preferences,
               QPointer<SessionController> controller, QWidget *parent = nullptr);

    QString title() const;
    QString text() const;
    QColor tint() const;
    QToolButton *speakButton() const { return m_speak; }
    // "stop.circle" while anything is being read, else "speaker.wave.2".
    QString speakSymbol() const;

    // Stops any reading, or reads this text with the preferred voice.
    void toggleSpeech();

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void updateSpeakSymbol();

    QString m_text;
    Tint m_tint;
    QPointer<SpeechSynthesizer> m_synthesizer;
    const ReadingAloud m_reading;
    QLabel *m_title = nullptr;
    QToolButton *m_speak = nullptr;
};
