#pragma once

#include <QPoint>
#include <QRect>
#include <QSize>
#include <QWidget>

class MenuBarContent;

// The frameless window the tray icon opens: it holds the popover content,
// is placed next to the tray icon (or at the pointer when the tray does not
// say where its icon is), follows the content's height, and closes when it
// loses the focus or on Escape. It grabs neither the keyboard nor the
// pointer, so the global hot keys keep working while it is open.
class MenuBarPopoverWindow : public QWidget {
    Q_OBJECT

public:
    static constexpr int gap = 4;

    // Takes ownership of `content`.
    explicit MenuBarPopoverWindow(MenuBarContent *content, QWidget *parent = nullptr);

    // Shows the window next to `anchor` (the tray icon's geometry on the
    // screen; an empty rectangle when unknown), raises and activates it.
    void showAt(const QRect &anchor);
    // Shows it when hidden, hides it when shown.
    void toggleAt(const QRect &anchor);

    // Where a window of `size` goes: centred under an anchor in the upper
    // half of the screen, over one in the lower half, kept inside
    // `available`. An empty anchor stands for the pointer at `cursor`.
    static QPoint placement(const QRect &anchor, const QPoint &cursor, const QSize &size, const QRect &available);

protected:
    bool event(QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    void closeLater();

    // The window has had the focus since it was last shown; only then does
    // losing it close the window (a window shown without the focus stays).
    bool m_wasFocused = false;
};
