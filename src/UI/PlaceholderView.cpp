/*
 * Builds a centred column of a symbol tinted at the secondary level, a wrapped bold title and a
 * plain-text description. The title is fixed at construction. Only the description changes
 * afterwards, and it is shown exactly when its text is not empty.
 */
#include "UI/PlaceholderView.h"

#include "UI/UIStyle.h"

#include <QLabel>
#include <QVBoxLayout>

PlaceholderView::PlaceholderView(const QString &symbol, const QString &title, QWidget *parent)
    : QWidget(parent)
{
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(6);
    // Equal stretches above and below keep the three labels vertically centred.
    column->addStretch(1);

    auto *icon = new QLabel;
    icon->setAlignment(Qt::AlignHCenter);
    UIStyle::setSymbol(icon, symbol, 40,
                       [](const QPalette &palette) { return UIStyle::foreground(UIStyle::Level::secondary, palette); });
    column->addWidget(icon);

    m_title = new QLabel(title);
    m_title->setObjectName(QStringLiteral("placeholderTitle"));
    m_title->setAlignment(Qt::AlignHCenter);
    m_title->setWordWrap(true);
    m_title->setFont(UIStyle::font(UIStyle::TextStyle::title2, QFont::DemiBold));
    column->addWidget(m_title);

    m_description = new QLabel;
    m_description->setObjectName(QStringLiteral("placeholderDescription"));
    // Plain text, so a description is never read as markup.
    m_description->setTextFormat(Qt::PlainText);
    m_description->setAlignment(Qt::AlignHCenter);
    m_description->setWordWrap(true);
    UIStyle::setText(m_description, UIStyle::TextStyle::body, UIStyle::Level::secondary);
    // Hidden at first, because the view starts with no description; setDescription shows it once
    // it has text.
    m_description->hide();
    column->addWidget(m_description);

    column->addStretch(1);
}

QString PlaceholderView::title() const
{
    return m_title->text();
}

QString PlaceholderView::description() const
{
    return m_description->text();
}

void PlaceholderView::setDescription(const QString &text)
{
    m_description->setText(text);
    m_description->setVisible(!text.isEmpty());
}
