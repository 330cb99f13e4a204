/*
 * Builds one callout: a rounded box filled with a faint tint, a header row with the uppercased
 * title, an optional subtitle and a speak button, and a wrapping, selectable body label. The speak
 * button passes the stored text to the ReadingAloud member. The synthesizer's isSpeakingChanged
 * signal makes the box choose the button's symbol again from speakSymbol, so the symbol is
 * refreshed whenever speaking starts or stops.
 */
#include "UI/CalloutBox.h"

#include "Speech/SpeechSynthesizer.h"
#include "UI/UIStyle.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QToolButton>
#include <QVBoxLayout>

// m_synthesizer is declared before m_reading, so it copies `synthesizer` before the argument is
// moved into m_reading. Swapping those two member declarations would make it copy a moved-from
// pointer.
CalloutBox::CalloutBox(const QString &title, const std::optional<QString> &subtitle, const QString &text, Tint tint,
                       QPointer<SpeechSynthesizer> synthesizer, QPointer<Preferences> preferences,
                       QPointer<SessionController> controller, QWidget *parent)
    : QWidget(parent)
    , m_text(text)
    , m_tint(std::move(tint))
    , m_synthesizer(synthesizer)
    , m_reading(std::move(synthesizer), std::move(preferences), std::move(controller))
{
    setObjectName(QStringLiteral("calloutBox"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(10, 10, 10, 10);
    column->setSpacing(4);

    auto *header = new QHBoxLayout;
    header->setSpacing(6);
    // Only the uppercased form is kept, so title() returns the uppercased text rather than the
    // argument.
    m_title = new QLabel(title.toUpper());
    m_title->setObjectName(QStringLiteral("calloutTitle"));
    m_title->setTextFormat(Qt::PlainText);
    m_title->setFont(UIStyle::font(UIStyle::TextStyle::caption2, QFont::DemiBold));
    UIStyle::setForeground(m_title, UIStyle::Level::secondary);
    header->addWidget(m_title, 0, Qt::AlignVCenter);
    // Without a subtitle no label is created, so the header holds just the title and the button.
    if (subtitle) {
        auto *sub = new QLabel(*subtitle);
        sub->setObjectName(QStringLiteral("calloutSubtitle"));
        sub->setTextFormat(Qt::PlainText);
        UIStyle::setText(sub, UIStyle::TextStyle::caption2, UIStyle::Level::tertiary);
        header->addWidget(sub, 0, Qt::AlignVCenter);
    }
    // The stretch pushes the speak button to the right edge of the header, however short the title
    // is.
    header->addStretch(1);
    m_speak = new QToolButton;
    m_speak->setObjectName(QStringLiteral("speakButton"));
    m_speak->setAutoRaise(true);
    // Clicking the button does not take keyboard focus away from whatever had it.
    m_speak->setFocusPolicy(Qt::NoFocus);
    header->addWidget(m_speak, 0, Qt::AlignVCenter);
    column->addLayout(header);

    auto *body = new QLabel;
    body->setObjectName(QStringLiteral("calloutText"));
    body->setTextFormat(Qt::PlainText);
    body->setText(text);
    body->setWordWrap(true);
    body->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // A run that cannot be broken (a long word, scripts mixed without
    // spaces) would otherwise make the box as wide as the run and push its
    // button out of the timeline; the box keeps the width it is given.
    body->setMinimumWidth(1);
    column->addWidget(body);

    connect(m_speak, &QToolButton::clicked, this, &CalloutBox::toggleSpeech);
    // With no synthesizer there is no signal to follow, so the symbol is set once below and then
    // stays as it is.
    if (m_synthesizer)
        connect(m_synthesizer, &SpeechSynthesizer::isSpeakingChanged, this, &CalloutBox::updateSpeakSymbol);
    // Sets the first symbol, so a box made while something is already being read starts with the
    // right one.
    updateSpeakSymbol();
}

QString CalloutBox::title() const
{
    return m_title->text();
}

QString CalloutBox::text() const
{
    return m_text;
}

QColor CalloutBox::tint() const
{
    // An empty Tint gives an invalid QColor. The tint is worked out from the current palette at
    // each call, so it follows palette changes.
    return m_tint ? m_tint(palette()) : QColor();
}

QString CalloutBox::speakSymbol() const
{
    return m_reading.isReading() ? QStringLiteral("stop.circle") : QStringLiteral("speaker.wave.2");
}

void CalloutBox::toggleSpeech()
{
    m_reading.toggle(m_text);
}

void CalloutBox::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath box;
    box.addRoundedRect(QRectF(rect()), 8, 8);
    // Only a translucent fill at 12% opacity is painted, with no border; the child widgets draw
    // over it.
    painter.fillPath(box, UIStyle::withOpacity(tint(), 0.12));
}

void CalloutBox::updateSpeakSymbol()
{
    // The colour is passed as a function of the palette rather than as a fixed colour.
    UIStyle::setSymbol(m_speak, speakSymbol(),
                       [](const QPalette &palette) { return UIStyle::foreground(UIStyle::Level::secondary, palette); });
}
