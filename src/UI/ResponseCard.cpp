/*
 * Shows one response in a tinted rounded card: a header with kind icon, title, read-aloud and copy
 * buttons and the time, above a scrolling body whose fixed height follows the wrapped text.
 * setResponse fills the header and text, then measure sizes the body from the label's height at
 * the viewport's width, and every resize measures again. The read-aloud button toggles through
 * ReadingAloud, and its icon and accessible name follow the synthesizer's isSpeakingChanged
 * signal. Copy passes the stored response text to the pasteboard.
 */
#include "UI/ResponseCard.h"

#include "Models/DateTimeFormat.h"
#include "Session/SessionController.h"
#include "Speech/SpeechSynthesizer.h"
#include "Storage/Preferences.h"
#include "UI/CalloutTextView.h"
#include "UI/Pasteboard.h"
#include "UI/UIStyle.h"

#include <QDateTime>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimeZone>
#include <QToolButton>

ResponseCard::ResponseCard(SpeechSynthesizer &synthesizer, Preferences &preferences, SessionController *session,
                           double maxBodyHeight, QWidget *parent)
    : QFrame(parent)
    , m_synthesizer(synthesizer)
    , m_reading(&synthesizer, &preferences, session)
    , m_maxBodyHeight(maxBodyHeight)
{
    auto *stack = new QVBoxLayout(this);
    stack->setContentsMargins(10, 10, 10, 10);
    stack->setSpacing(4);

    auto *header = new QHBoxLayout;
    header->setSpacing(4);
    const QFont caption2 = UIStyle::font(UIStyle::TextStyle::caption2, QFont::DemiBold);
    m_titleIcon = new QLabel(this);
    m_title = new QLabel(this);
    m_title->setFont(caption2);
    UIStyle::setForeground(m_title, UIStyle::Level::secondary);
    header->addWidget(m_titleIcon);
    header->addWidget(m_title);
    header->addStretch();

    m_readAloud = new QToolButton(this);
    m_readAloud->setAutoRaise(true);
    m_readAloud->setToolTip(QStringLiteral("Read this response aloud"));
    m_readAloud->setIconSize(QSize(14, 14));
    // The lambda reads m_response when clicked, so it always acts on the response set last.
    connect(m_readAloud, &QToolButton::clicked, this, [this] { m_reading.toggle(m_response.text); });
    header->addWidget(m_readAloud);

    m_copy = new QToolButton(this);
    m_copy->setAutoRaise(true);
    m_copy->setToolTip(QStringLiteral("Copy this response"));
    m_copy->setIconSize(QSize(14, 14));
    m_copy->setAccessibleName(QStringLiteral("Copy this response"));
    UIStyle::setSymbol(m_copy, QStringLiteral("doc.on.doc"));
    connect(m_copy, &QToolButton::clicked, this, [this] { Pasteboard::copy(m_response.text); });
    header->addWidget(m_copy);

    m_time = new QLabel(this);
    UIStyle::setText(m_time, UIStyle::TextStyle::caption2, UIStyle::Level::tertiary);
    header->addWidget(m_time);
    stack->addLayout(header);

    auto *body = new CalloutTextView(true, this);
    m_text = body->label();
    m_body = body;
    // Starts at bodyHeight(0, max): the 20 px minimum, or the maximum when that is lower.
    m_body->setFixedHeight(int(bodyHeight(0, m_maxBodyHeight)));
    stack->addWidget(m_body);

    connect(&m_synthesizer, &SpeechSynthesizer::isSpeakingChanged, this, &ResponseCard::updateSpeaking);
    // Sets the first icon and name to match whatever the synthesizer is doing now.
    updateSpeaking();
}

QString ResponseCard::title(EscalationKind kind)
{
    return kind == EscalationKind::echo ? QStringLiteral("Echo") : QStringLiteral("Assistant");
}

QString ResponseCard::titleSymbol(EscalationKind kind)
{
    return kind == EscalationKind::echo ? QStringLiteral("quote.bubble")
                                        : QStringLiteral("bubble.left.and.bubble.right");
}

double ResponseCard::bodyHeight(double textHeight, double maxBodyHeight)
{
    // Worked example: with a maximum of 120, a text of 8 gives 20, one of 60 gives 60, and one of
    // 300 gives 120, leaving the rest to scroll.
    const double clamped = textHeight > minimumBodyHeight ? textHeight : minimumBodyHeight;
    return std::min(maxBodyHeight, clamped);
}

QString ResponseCard::timeText(Instant date)
{
    // Through the same formatter as the history's times, so both agree on
    // 12- or 24-hour time.
    return DateTimeFormat::shortTime(date, QTimeZone::systemTimeZone(), QLocale());
}

void ResponseCard::setResponse(const EscalationResponse &response)
{
    // A text only counts as the same once the label already shows something, so a first or empty
    // response is always treated as new.
    const bool sameText = response.text == m_response.text && !m_text->text().isEmpty();
    m_response = response;
    const QFont caption2 = m_title->font();
    UIStyle::setSymbol(m_titleIcon, titleSymbol(response.kind), QFontMetrics(caption2).height(),
                       [](const QPalette &p) { return UIStyle::foreground(UIStyle::Level::secondary, p); });
    m_title->setText(title(response.kind));
    m_time->setText(timeText(response.date));
    m_text->setText(response.text);
    if (!sameText) {
        // A new response opens at the top, measured afresh.
        m_textHeight = 0;
        // The same text keeps its scroll position, so an update that only changes the kind or time
        // does not send the reader back to the top.
        m_body->verticalScrollBar()->setValue(0);
    }
    measure();
}

void ResponseCard::updateSpeaking()
{
    UIStyle::setSymbol(m_readAloud,
                       m_synthesizer.isSpeaking() ? QStringLiteral("stop.circle") : QStringLiteral("speaker.wave.2"));
    m_readAloud->setAccessibleName(m_synthesizer.isSpeaking() ? QStringLiteral("Stop reading")
                                                              : QStringLiteral("Read this response aloud"));
}

void ResponseCard::resizeEvent(QResizeEvent *event)
{
    QFrame::resizeEvent(event);
    measure();
}

void ResponseCard::measure()
{
    const int width = m_body->viewport()->width();
    // Before the card is laid out the viewport may be zero wide; measuring is skipped and the body
    // keeps its height.
    if (width <= 0)
        return;
    m_textHeight = m_text->heightForWidth(width);
    // Rounded up: a text of 120.4 under a larger cap gives a body of 121.
    const int height = int(std::ceil(bodyHeight(m_textHeight, m_maxBodyHeight)));
    // Only a changed height is applied, so repeated measures with the same result leave the body
    // alone.
    if (m_body->height() != height)
        m_body->setFixedHeight(height);
}

void ResponseCard::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath background;
    background.addRoundedRect(QRectF(rect()), 8, 8);
    // The background is the accent colour at 12% opacity, rounded by 8 px.
    painter.fillPath(background, UIStyle::withOpacity(UIStyle::accent(palette()), 0.12));
}
