#pragma once

#include <QWidget>

// A titled window whose class name marks it as the tray's own popover.
class PopoverWindowLookalike final : public QWidget {
    Q_OBJECT

public:
    using QWidget::QWidget;
};
