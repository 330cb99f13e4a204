#include "UI/MenuBarPopoverWindow.h"

#include "UI/MenuBarContent.h"

#include <QCursor>
#include <QEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QScreen>
#include <QVBoxLayout>
#include <QWindow>

MenuBarPopoverWindow::MenuBarPopoverWindow(MenuBarContent *content, QWidget *parent)
    : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint)
{
    setWindowTitle(QStringLiteral("Ponderly"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // The window is exactly as large as its content, whatever state it shows.
    layout->setSizeConstraint(QLayout::SetFixedSize);
    content->setParent(this);
    layout->addWidget(content);
    // A tool window counts as active for as long as it shows, so losing the
    // focus is read from the focus window instead of deactivation events.
    connect(qApp, &QGuiApplication::focusWindowChanged, this, [this](QWindow *focus) {
        if (focus && focus == windowHandle())
            m_wasFocused = true;
        else if (isVisible() && m_wasFocused)
            closeLater();
    });
}

QPoint MenuBarPopoverWindow::placement(const QRect &anchor, const QPoint &cursor, const QSize &size,
                                       const QRect &available)
{
    const QRect from = anchor.isEmpty() ? QRect(cursor, QSize(1, 1)) : anchor;
    int x = from.x() + from.width() / 2 - size.width() / 2;
    const bool upperHalf = from.center().y() < available.center().y();
    int y = upperHalf ? from.bottom() + 1 + gap : from.top() - gap - size.height();
    if (!available.isEmpty()) {
        x = std::clamp(x, available.left() + gap,
                       std::max(available.left() + gap, available.right() + 1 - gap - size.width()));
        y = std::clamp(y, available.top() + gap,
                       std::max(available.top() + gap, available.bottom() + 1 - gap - size.height()));
    }
    return {x, y};
}

void MenuBarPopoverWindow::showAt(const QRect &anchor)
{
    const QPoint cursor = QCursor::pos();
    const QPoint probe = anchor.isEmpty() ? cursor : anchor.center();
    QScreen *screen = QGuiApplication::screenAt(probe);
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    const QRect available = screen ? screen->availableGeometry() : QRect();
    adjustSize();
    move(placement(anchor, cursor, size(), available));
    show();
    raise();
    activateWindow();
}

void MenuBarPopoverWindow::toggleAt(const QRect &anchor)
{
    if (isVisible())
        hide();
    else
        showAt(anchor);
}

bool MenuBarPopoverWindow::event(QEvent *event)
{
    // Clicking anywhere else takes the focus away, which closes it.
    if (event->type() == QEvent::WindowDeactivate && isVisible() && m_wasFocused)
        closeLater();
    // Shown again while it still has the focus, it gets no activation.
    if (event->type() == QEvent::WindowActivate
        || (event->type() == QEvent::Show && QGuiApplication::focusWindow() == windowHandle()))
        m_wasFocused = true;
    if (event->type() == QEvent::Hide)
        m_wasFocused = false;
    return QWidget::event(event);
}

void MenuBarPopoverWindow::closeLater()
{
    // Not while the activation is still changing hands.
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (QGuiApplication::focusWindow() != windowHandle())
                hide();
        },
        Qt::QueuedConnection);
}

void MenuBarPopoverWindow::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Escape) {
        hide();
        return;
    }
    QWidget::keyPressEvent(event);
}
