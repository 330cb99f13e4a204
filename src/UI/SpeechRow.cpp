#include "UI/SpeechRow.h"

#include "UI/HistoryTexts.h"
#include "UI/UIStyle.h"

#include <QEnterEvent>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QToolButton>

namespace {

// Tooltips are rich text when they look like it; the heard text is not ours.
QString plainTooltip(const QString &text)
{
    return QStringLiteral("<p>") + text.toHtmlEscaped() + QStringLiteral("</p>");
}

} // namespace

SpeechRow::SpeechRow(const TranscriptSegment &segment, const QString &timeLabel, std::function<void()> onEdit,
                     QWidget *parent)
    : QWidget(parent)
    , m_segment(segment)
{
    setObjectName(QStringLiteral("speechRow"));
    setAttribute(Qt::WA_Hover);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(10);

    const QFont bodyFont = font();
    const QFont captionFont = UIStyle::font(UIStyle::TextStyle::caption);

    auto *time = new QLabel(timeLabel);
    time->setObjectName(QStringLiteral("timeLabel"));
    time->setTextFormat(Qt::PlainText);
    UIStyle::setText(time, UIStyle::TextStyle::caption, UIStyle::Level::tertiary);
    // Lines up the small time with the first line of the text beside it:
    // both are drawn from their tops, the time lowered by the difference of
    // the ascents, so the two baselines meet.
    time->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    time->setContentsMargins(0, std::max(0, QFontMetrics(bodyFont).ascent() - QFontMetrics(captionFont).ascent()), 0,
                             0);
    row->addWidget(time, 0, Qt::AlignTop);

    m_text = new QLabel;
    m_text->setObjectName(QStringLiteral("segmentText"));
    m_text->setTextFormat(Qt::PlainText);
    m_text->setText(segment.text);
    m_text->setWordWrap(true);
    // A wrapped label can be laid out taller than its lines; centred, its
    // first line would then drop below the time.
    m_text->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    m_text->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_text->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    row->addWidget(m_text, 1, Qt::AlignTop);

    if (segment.originalText) {
        m_mark = new QLabel;
        m_mark->setObjectName(QStringLiteral("correctedMark"));
        m_mark->setToolTip(plainTooltip(HistoryTexts::correctedTooltip(*segment.originalText)));
        UIStyle::setSymbol(
            m_mark, QStringLiteral("pencil.circle.fill"), QFontMetrics(captionFont).height(),
            [](const QPalette &palette) { return UIStyle::foreground(UIStyle::Level::tertiary, palette); });
        row->addWidget(m_mark, 0, Qt::AlignTop);
    }

    m_edit = new QToolButton;
    m_edit->setObjectName(QStringLiteral("editButton"));
    m_edit->setAutoRaise(true);
    m_edit->setToolTip(QStringLiteral("Correct what the recognizer heard"));
    m_edit->setAccessibleName(QStringLiteral("Correct this line"));
    m_edit->setFocusPolicy(Qt::NoFocus);
    UIStyle::setSymbol(m_edit, QStringLiteral("pencil"),
                       [](const QPalette &palette) { return UIStyle::foreground(UIStyle::Level::secondary, palette); });
    m_editOpacity = new QGraphicsOpacityEffect(m_edit);
    m_editOpacity->setOpacity(0.0);
    m_edit->setGraphicsEffect(m_editOpacity);
    connect(m_edit, &QToolButton::clicked, this, [onEdit = std::move(onEdit)] {
        if (onEdit)
            onEdit();
    });
    row->addWidget(m_edit, 0, Qt::AlignTop);
}

void SpeechRow::setHovering(bool hovering)
{
    m_hovering = hovering;
    m_editOpacity->setOpacity(hovering ? 1.0 : 0.0);
}

void SpeechRow::enterEvent(QEnterEvent *event)
{
    setHovering(true);
    QWidget::enterEvent(event);
}

void SpeechRow::leaveEvent(QEvent *event)
{
    setHovering(false);
    QWidget::leaveEvent(event);
}
