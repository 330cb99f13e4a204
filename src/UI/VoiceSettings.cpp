/*
 * Builds the voice settings pane and keeps it in step with the stored preferences and the
 * synthesizer. The constructor wires user edits straight into Preferences, and connects every
 * preference and synthesizer change signal to refresh(). refresh() then redraws every control from
 * those two sources, so the widgets never hold state of their own. Two things stop refresh from
 * writing values back: the checkbox update is signal-blocked, and the combo boxes react only to
 * `activated`, which Qt emits for user choices alone. The static helpers are pure and hold the
 * text logic, which keeps it testable without a widget.
 */
#include "UI/VoiceSettings.h"

#include "Session/SessionController.h"
#include "Speech/SpeechSynthesizer.h"
#include "Storage/Preferences.h"
#include "UI/UIStyle.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

// The sentence the Preview button reads through m_reading.
const QString VoiceSettings::previewText = QStringLiteral("This is how Ponderly will sound when it speaks a response.");

// An absent stored value falls back to VoiceCatalog::defaultVoice; a stored identifier is returned
// as is, even when no catalog entry has it.
QString VoiceSettings::selectedIdentifier(const std::optional<QString> &stored)
{
    return stored.value_or(VoiceCatalog::defaultVoice);
}

// Linear scan that stops at the first match, so a duplicated identifier shows the detail of its
// earlier entry; an empty list or no match gives an empty string.
QString VoiceSettings::detail(const QList<VoiceCatalog::Entry> &voices, const QString &identifier)
{
    for (const VoiceCatalog::Entry &voice : voices) {
        if (voice.identifier == identifier)
            return voice.detail;
    }
    return {};
}

// An empty result makes refresh hide the pace label. Both numbers are rounded to one decimal; for
// example, a factor of 2.34 with a first sound at 3.06 s prints as "2.3" and "3.1".
QString VoiceSettings::paceText(const std::optional<SpeechPace> &pace)
{
    if (!pace)
        return {};
    const QString firstSound = QString::number(pace->firstSoundSeconds, 'f', 1);
    // A factor of exactly 1.0 takes the faster-than-real-time wording.
    if (pace->realTimeFactor > 1.0) {
        return QStringLiteral("On this computer Qwen3-TTS reads slower than real time (%1 s of computing per second "
                              "of speech): its first sound takes about %2 s.")
            .arg(QString::number(pace->realTimeFactor, 'f', 1), firstSound);
    }
    return QStringLiteral("On this computer Qwen3-TTS reads faster than real time: its first sound takes about %1 s.")
        .arg(firstSound);
}

// Control order in the group box: speak switch, its caption, voice picker, voice detail, engine
// picker, engine caption, pace label, then the Preview and Stop row. All widgets are children of
// the box, so the box owns them.
VoiceSettings::VoiceSettings(Preferences &preferences, SpeechSynthesizer &synthesizer,
                             QList<VoiceCatalog::Entry> voices, SessionController *session, QWidget *parent)
    : QWidget(parent)
    , m_preferences(preferences)
    , m_synthesizer(synthesizer)
    , m_voices(std::move(voices))
    , m_reading(&synthesizer, &preferences, session)
{
    auto *box = new QGroupBox(this);
    auto *form = new QVBoxLayout(box);

    m_speak = new QCheckBox(QStringLiteral("Speak responses aloud"), box);
    // Only writes the preference; the checkbox is redrawn later by refresh through the
    // preference's change signal.
    connect(m_speak, &QCheckBox::toggled, this, [this](bool on) { m_preferences.setSpeakResponses(on); });
    form->addWidget(m_speak);
    auto *caption = new QLabel(QStringLiteral("Applies to Echo and Full Assistant replies. Silent mode never speaks. "
                                              "Talking over a reply always cuts it off."),
                               box);
    caption->setWordWrap(true);
    UIStyle::setText(caption, UIStyle::TextStyle::caption, UIStyle::Level::secondary);
    form->addWidget(caption);

    m_picker = new QComboBox(box);
    // Each item's data holds the voice identifier and its text the display name; refresh looks
    // voices up by that data with findData.
    for (const VoiceCatalog::Entry &voice : m_voices)
        m_picker->addItem(voice.name, voice.identifier);
    // `activated` fires only on a user choice, so refresh's own setCurrentIndex cannot write the
    // selection back into the preferences.
    connect(m_picker, &QComboBox::activated, this,
            [this](int index) { m_preferences.setVoiceIdentifier(m_picker->itemData(index).toString()); });
    auto *pickerRow = new QFormLayout;
    pickerRow->addRow(QStringLiteral("Voice"), m_picker);
    form->addLayout(pickerRow);
    m_detail = new QLabel(box);
    m_detail->setWordWrap(true);
    // Plain text, so a catalog detail is shown literally and never parsed as rich text.
    m_detail->setTextFormat(Qt::PlainText);
    UIStyle::setText(m_detail, UIStyle::TextStyle::caption, UIStyle::Level::secondary);
    form->addWidget(m_detail);

    m_engine = new QComboBox(box);
    // Item data holds the Preferences engine constant, which is what the preference stores and
    // what refresh searches for.
    m_engine->addItem(QStringLiteral("eSpeak NG (no download)"), QString::fromLatin1(Preferences::espeakVoiceEngine));
    m_engine->addItem(QStringLiteral("Qwen3-TTS 0.6B (about 1.2 GB, slower than real time)"),
                      QString::fromLatin1(Preferences::qwen3TtsVoiceEngine));
    connect(m_engine, &QComboBox::activated, this,
            [this](int index) { m_preferences.setVoiceEngine(m_engine->itemData(index).toString()); });
    // A form that wraps long rows (GTK's style) would put the label out of view.
    auto *engineRow = new QFormLayout;
    // Keeps the label and the long combo box text on one row.
    engineRow->setRowWrapPolicy(QFormLayout::DontWrapRows);
    engineRow->addRow(QStringLiteral("Engine"), m_engine);
    form->addLayout(engineRow);
    auto *engineCaption = new QLabel(QStringLiteral("A new engine reads from the next start of Ponderly."), box);
    engineCaption->setWordWrap(true);
    UIStyle::setText(engineCaption, UIStyle::TextStyle::caption, UIStyle::Level::secondary);
    form->addWidget(engineCaption);
    m_pace = new QLabel(box);
    m_pace->setWordWrap(true);
    m_pace->setTextFormat(Qt::PlainText);
    UIStyle::setText(m_pace, UIStyle::TextStyle::caption, UIStyle::Level::secondary);
    form->addWidget(m_pace);

    m_preview = new QPushButton(QStringLiteral("Preview"), box);
    UIStyle::setSymbol(m_preview, QStringLiteral("play.circle"));
    // Both buttons go through m_reading, which receives the session in the constructor.
    connect(m_preview, &QPushButton::clicked, this, [this] { m_reading.read(previewText); });
    m_stop = new QPushButton(QStringLiteral("Stop"), box);
    connect(m_stop, &QPushButton::clicked, this, [this] { m_reading.stop(); });
    auto *buttons = new QHBoxLayout;
    buttons->addWidget(m_preview);
    buttons->addWidget(m_stop);
    buttons->addStretch();
    form->addLayout(buttons);

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(box);
    layout->addStretch();

    // Any of these five signals redraws the whole pane.
    connect(&m_preferences, &Preferences::speakResponsesChanged, this, &VoiceSettings::refresh);
    connect(&m_preferences, &Preferences::voiceIdentifierChanged, this, &VoiceSettings::refresh);
    connect(&m_preferences, &Preferences::voiceEngineChanged, this, &VoiceSettings::refresh);
    connect(&m_synthesizer, &SpeechSynthesizer::isSpeakingChanged, this, &VoiceSettings::refresh);
    connect(&m_synthesizer, &SpeechSynthesizer::paceChanged, this, &VoiceSettings::refresh);
    // Shows the current state before any signal has arrived.
    refresh();
}

void VoiceSettings::refresh()
{
    {
        // Blocks `toggled` for this scope so setting the box does not write the preference again.
        const QSignalBlocker blocker(m_speak);
        m_speak->setChecked(m_preferences.speakResponses());
    }
    const QString selected = selectedIdentifier(m_preferences.voiceIdentifier());
    // When the selected identifier is in no catalog entry, findData gives -1 and the picker shows
    // no selection.
    m_picker->setCurrentIndex(m_picker->findData(selected));
    m_detail->setText(detail(m_voices, selected));
    // An unset engine preference is treated as the eSpeak constant.
    const int engine =
        m_engine->findData(m_preferences.voiceEngine().value_or(QString::fromLatin1(Preferences::espeakVoiceEngine)));
    // A stored name matching neither item gives -1, which falls back to index 0, the eSpeak entry.
    m_engine->setCurrentIndex(engine >= 0 ? engine : 0);
    // Stop is shown only while the synthesizer reports speech.
    m_stop->setVisible(m_synthesizer.isSpeaking());
    m_pace->setText(paceText(m_synthesizer.pace()));
    // Hidden until the synthesizer has a measured pace, because paceText returns empty for none.
    m_pace->setVisible(!m_pace->text().isEmpty());
}
