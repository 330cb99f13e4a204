#include "UI/ContrastStyle.h"

#include "UI/UIStyle.h"

#include <QApplication>
#include <QPainter>
#include <QStyleFactory>
#include <QStyleOption>

namespace {

void outline(const QStyleOption *option, QPainter *painter, const QRectF &rect, double radius)
{
    if (!UIStyle::isDark(option->palette))
        return;
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setBrush(Qt::NoBrush);
    painter->setPen(QPen(UIStyle::foreground(UIStyle::Level::secondary, option->palette), 1));
    painter->drawRoundedRect(rect.adjusted(0.5, 0.5, -0.5, -0.5), radius, radius);
    painter->restore();
}

} // namespace

ContrastStyle::ContrastStyle(QStyle *base) : QProxyStyle(base) {}

void ContrastStyle::drawPrimitive(PrimitiveElement element, const QStyleOption *option, QPainter *painter,
                                  const QWidget *widget) const
{
    QProxyStyle::drawPrimitive(element, option, painter, widget);
    if (element == PE_IndicatorCheckBox)
        outline(option, painter, option->rect, 2);
    else if (element == PE_IndicatorRadioButton)
        outline(option, painter, option->rect, option->rect.height() / 2.0);
}

void ContrastStyle::drawControl(ControlElement element, const QStyleOption *option, QPainter *painter,
                                const QWidget *widget) const
{
    QProxyStyle::drawControl(element, option, painter, widget);
    if (element == CE_ProgressBarGroove)
        outline(option, painter, option->rect, 2);
}

void ContrastStyle::install()
{
    if (qobject_cast<ContrastStyle *>(QApplication::style()))
        return;
    QApplication::setStyle(new ContrastStyle(QStyleFactory::create(QApplication::style()->name())));
}
