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
    column->setContentsMargins(8, 5, 8, 5);
    column->setSpacing(2);
    m_start = new QLabel;
    m_start->setFont(UIStyle::font(UIStyle::TextStyle::body));
    column->addWidget(m_start);

    auto *details = new QHBoxLayout;
    details->setSpacing(6);
    m_mode = new QLabel;
    UIStyle::setText(m_mode, UIStyle::TextStyle::caption, UIStyle::Level::secondary);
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
    m_start->setText(HistoryTexts::rowStartLabel(record.startedAt));
    m_mode->setText(displayName(record.mode));
    m_status->setText(HistoryTexts::rowStatus(record));
    m_inProgress = !record.endedAt;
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
