/*
 * Draws an indeterminate spinner of eight ticks. A timer advances a step every 100 ms and triggers
 * a repaint, but it runs only while the widget is shown. paintEvent fades each tick by how many
 * steps it lags behind the current one.
 */
#include "UI/ActivityIndicator.h"

#include "UI/UIStyle.h"

#include <QPainter>

namespace {
constexpr int tickCount = 8;
}

ActivityIndicator::ActivityIndicator(int side, double scale, QWidget *parent)
    : QWidget(parent)
    , m_side(side)
    , m_scale(scale)
{
    setFixedSize(side, side);
    setAccessibleName(QStringLiteral("In progress"));
    m_timer.setInterval(100);
    connect(&m_timer, &QTimer::timeout, this, [this] {
        // The step wraps at eight, so the darkest tick walks once round the ring every 800 ms.
        m_step = (m_step + 1) % tickCount;
        update();
    });
}

void ActivityIndicator::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QPointF centre = QRectF(rect()).center();
    painter.translate(centre);
    painter.scale(m_scale, m_scale);
    const double outer = m_side * 0.5 - 1;
    const double inner = outer * 0.45;
    QPen pen(UIStyle::foreground(UIStyle::Level::secondary, palette()));
    pen.setWidthF(std::max(1.5, m_side / 8.0));
    pen.setCapStyle(Qt::RoundCap);
    for (int i = 0; i < tickCount; ++i) {
        // The newest tick is darkest, the others fade behind it.
        const int age = (m_step - i + tickCount) % tickCount;
        QColor color = pen.color();
        // Each step of age takes 11 % of the alpha: age 0 keeps it whole, and age 7 keeps 23 %.
        color.setAlphaF(float(color.alphaF() * (1.0 - age * 0.11)));
        QPen tick = pen;
        tick.setColor(color);
        painter.setPen(tick);
        painter.save();
        painter.rotate(i * 360.0 / tickCount);
        painter.drawLine(QPointF(0, -inner), QPointF(0, -outer));
        painter.restore();
    }
}

void ActivityIndicator::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Starting the timer here and stopping it in hideEvent keeps a hidden spinner from repainting.
    m_timer.start();
}

void ActivityIndicator::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    m_timer.stop();
}
