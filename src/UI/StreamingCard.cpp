/*
 * Builds the card that shows a response while it streams: a header with an activity indicator and
 * "Responding…" above a CalloutTextView whose label holds the text. setText replaces the label's
 * text, and fitHeight sizes the scroll area to the text's wrapped height, capped by scrollHeight,
 * then scrolls to the end. fitHeight runs on every resize and show, but after setText only while
 * the card is visible. The rangeChanged connection keeps the view pinned to the bottom whenever
 * the scroll range changes.
 */
#include "UI/StreamingCard.h"

#include "UI/ActivityIndicator.h"
#include "UI/CalloutTextView.h"
#include "UI/UIStyle.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QScrollBar>

StreamingCard::StreamingCard(QWidget *parent)
    : QFrame(parent)
{
    auto *stack = new QVBoxLayout(this);
    stack->setContentsMargins(10, 10, 10, 10);
    stack->setSpacing(4);

    auto *header = new QHBoxLayout;
    header->setSpacing(6);
    header->addWidget(new ActivityIndicator(12, 1.0, this));
    auto *title = new QLabel(QStringLiteral("Responding…"), this);
    title->setFont(UIStyle::font(UIStyle::TextStyle::caption2, QFont::DemiBold));
    UIStyle::setForeground(title, UIStyle::Level::secondary);
    header->addWidget(title);
    header->addStretch();
    stack->addLayout(header);

    auto *scroll = new CalloutTextView(false, this);
    m_text = scroll->label();
    m_scroll = scroll;
    // Anchored at the bottom: every growth of the text scrolls to its end.
    connect(m_scroll->verticalScrollBar(), &QScrollBar::rangeChanged, this,
            [this](int, int max) { m_scroll->verticalScrollBar()->setValue(max); });
    stack->addWidget(m_scroll);
}

// Clamps to the range 1 through maximumTextHeight. A 40-pixel text gets 40, a 500-pixel text gets
// 160 and scrolls inside it, and an empty text gets 1.
int StreamingCard::scrollHeight(int textHeight)
{
    return std::clamp(textHeight, 1, maximumTextHeight);
}

void StreamingCard::setText(const QString &text)
{
    m_text->setText(text);
    // Measuring lays the whole text out again, with every token. While the
    // popover is closed, as it mostly is while a response streams, that
    // waits until it opens.
    if (isVisible())
        fitHeight();
}

QString StreamingCard::text() const
{
    return m_text->text();
}

void StreamingCard::resizeEvent(QResizeEvent *event)
{
    QFrame::resizeEvent(event);
    fitHeight();
}

void StreamingCard::showEvent(QShowEvent *event)
{
    QFrame::showEvent(event);
    fitHeight();
}

void StreamingCard::fitHeight()
{
    // Before the viewport has been laid out its width is 0, so the text is measured at a width of
    // 276 pixels instead.
    const int width = m_scroll->viewport()->width() > 0 ? m_scroll->viewport()->width() : 276;
    m_scroll->setFixedHeight(scrollHeight(m_text->heightForWidth(width)));
    // Changing the fixed height can change the scroll range, so the view is moved to the end again
    // here as well.
    m_scroll->verticalScrollBar()->setValue(m_scroll->verticalScrollBar()->maximum());
}

void StreamingCard::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath background;
    background.addRoundedRect(QRectF(rect()), 8, 8);
    painter.fillPath(background, UIStyle::withOpacity(UIStyle::accent(palette()), 0.08));
}
