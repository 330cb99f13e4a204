#pragma once

#include "Platform/SpeechPace.h"
#include "Speech/VoiceCatalog.h"
#include "UI/ReadingAloud.h"

#include <QList>
#include <QWidget>

#include <optional>

class Preferences;
class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;
class SessionController;
class SpeechSynthesizer;

// The Voice pane: whether responses are read aloud, the voice, a preview
// of it, and the engine that reads (taken up at the next start).
class VoiceSettings : public QWidget {
    Q_OBJECT
public:
    static const QString previewText; // "This is how Ponderly will sound when it speaks a response."

    // The stored voice, or the synthesizer's default when none is stored.
    static QString selectedIdentifier(const std::optional<QString> &stored);
    // The detail of the first voice with that identifier; empty when none has it.
    static QString detail(const QList<VoiceCatalog::Entry> &voices, const QString &identifier);
    // How fast the voice model read on this computer; empty until it has read.
    static QString paceText(const std::optional<SpeechPace> &pace);

    // `session`, when given, is told first when a preview or Stop cuts off
    // a response the session is reading aloud, so the session takes up
    // listening again instead of waiting for a reading that never ends.
    VoiceSettings(Preferences &preferences, SpeechSynthesizer &synthesizer, QList<VoiceCatalog::Entry> voices,
                  SessionController *session = nullptr, QWidget *parent = nullptr);

    QCheckBox *speakSwitch() const { return m_speak; }
    QComboBox *voicePicker() const { return m_picker; }
    QComboBox *enginePicker() const { return m_engine; }
    QLabel *detailLabel() const { return m_detail; }
    QLabel *paceLabel() const { return m_pace; }
    QPushButton *previewButton() const { return m_preview; }
    QPushButton *stopButton() const { return m_stop; }

private:
    void refresh();

    Preferences &m_preferences;
    SpeechSynthesizer &m_synthesizer;
    const QList<VoiceCatalog::Entry> m_voices;
    const ReadingAloud m_reading;
    QCheckBox *m_speak;
    QComboBox *m_picker;
    QComboBox *m_engine;
    QLabel *m_detail;
    QLabel *m_pace;
    QPushButton *m_preview;
    QPushButton *m_stop;
};
