/*
 * Builds a widget form of a history sidebar row: a body-type start line over mode and status
 * captions, each a QLabel filled from the record. setRecord rewrites the texts only when start,
 * end or mode differ from what it last showed. It recolours only when the in-progress state flips
 * or no colours were applied yet. setSelected switches between highlighted-text colours and the
 * normal levels. The constructor calls setRecord last, after the labels exist, which applies the
 * first colours.
 */
#include "UI/SessionListRow.h"

#include "UI/HistoryTexts.h"
#include "UI/UIStyle.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

SessionListRow::SessionListRow(const SessionRecord &record, QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("sessionRow"));
    auto *column = new QVBoxLayout(this);
    // These margins and spacings match the constants SessionRowDelegate uses (8, 5, 2, 6), so both
    // renderings lay a row out alike.
    column->setContentsMargins(8, 5, 8, 5);
    column->setSpacing(2);
    m_start = new QLabel;
    m_start->setFont(UIStyle::font(UIStyle::TextStyle::body));
    column->addWidget(m_start);

    auto *details = new QHBoxLayout;
    details->setSpacing(6);
    m_mode = new QLabel;
    m_mode->setFont(UIStyle::font(UIStyle::TextStyle::caption));
    m_status = new QLabel;
    m_status->setFont(UIStyle::font(UIStyle::TextStyle::caption));
    details->addWidget(m_mode, 0, Qt::AlignVCenter);
    details->addWidget(m_status, 0, Qt::AlignVCenter);
    details->addStretch(1);
    column->addLayout(details);
    // The list draws the selection behind the row.
    setAttribute(Qt::WA_TranslucentBackground);
    setRecord(record);
}

void SessionListRow::setRecord(const SessionRecord &record)
{
    // Saves of a running session mostly change what the row does not show.
    if (m_shown && m_shown->startedAt == record.startedAt && m_shown->endedAt == record.endedAt &&
        m_shown->mode == record.mode)
        return;
    // m_shown stays empty until the first call, so the constructor's call always passes the check
    // above.
    m_shown = Shown{record.startedAt, record.endedAt, record.mode};
    m_start->setText(HistoryTexts::rowStartLabel(record.startedAt));
    m_mode->setText(displayName(record.mode));
    m_status->setText(HistoryTexts::rowStatus(record));
    const bool inProgress = !record.endedAt;
    // Colours depend only on selection and in-progress state, so a changed text alone keeps them.
    // The first call always colours, because m_colored starts false.
    const bool recolor = !m_colored || inProgress != m_inProgress;
    m_inProgress = inProgress;
    if (recolor)
        applyColors();
}

void SessionListRow::setSelected(bool selected)
{
    // An unchanged selection skips reapplying the colours.
    if (selected == m_selected)
        return;
    m_selected = selected;
    applyColors();
}

void SessionListRow::applyColors()
{
    m_colored = true;
    // A selected row ignores in-progress state: all three lines take HighlightedText, the details
    // at 85 % opacity, so the orange status shows only when unselected.
    if (m_selected) {
        // Makes, for each opacity, a function of the palette, which setForeground receives in
        // place of a fixed colour.
        const auto highlighted = [](double opacity) {
            return [opacity](const QPalette &p) {
                return UIStyle::withOpacity(p.color(QPalette::HighlightedText), opacity);
            };
        };
        UIStyle::setForeground(m_start, highlighted(1.0));
        UIStyle::setForeground(m_mode, highlighted(0.85));
        UIStyle::setForeground(m_status, highlighted(0.85));
        return;
    }
    UIStyle::setForeground(m_start, UIStyle::Level::primary);
    UIStyle::setForeground(m_mode, UIStyle::Level::secondary);
    if (m_inProgress)
        UIStyle::setForeground(m_status, UIStyle::SystemColor::orange);
    else
        UIStyle::setForeground(m_status, UIStyle::Level::secondary);
}

QString SessionListRow::startText() const
{
    return m_start->text();
}

QString SessionListRow::modeText() const
{
    return m_mode->text();
}

QString SessionListRow::statusText() const
{
    return m_status->text();
}
