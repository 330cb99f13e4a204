#include "UI/CalloutTextView.h"

#include "UI/UIStyle.h"

#include <QLabel>

CalloutTextView::CalloutTextView(bool selectable, QWidget *parent)
    : QScrollArea(parent)
    , m_label(new QLabel(this))
{
    m_label->setTextFormat(Qt::PlainText);
    m_label->setWordWrap(true);
    m_label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    m_label->setFont(UIStyle::font(UIStyle::TextStyle::callout));
    m_label->setTextInteractionFlags(selectable ? Qt::TextSelectableByMouse : Qt::NoTextInteraction);
    // The text takes the card's width, even where a run cannot be broken.
    m_label->setMinimumWidth(1);

    setFrameShape(QFrame::NoFrame);
    setWidgetResizable(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setWidget(m_label);
    // A scroll area fills its content by default; this shows the card.
    m_label->setAutoFillBackground(false);
    viewport()->setAutoFillBackground(false);
}
