#pragma once

#include <QStyledItemDelegate>

// Draws a row as chosen only while it is selected: the row the keyboard
// stands on when the list takes the focus, with nothing chosen yet, looks
// like every other row.
class SelectedRowDelegate : public QStyledItemDelegate {
    Q_OBJECT

public:
    using QStyledItemDelegate::QStyledItemDelegate;

protected:
    void initStyleOption(QStyleOptionViewItem *option, const QModelIndex &index) const override;
};
