/*
 * Strips the focus state from unselected rows, so only a selected row is drawn as chosen.
 */
#include "UI/SelectedRowDelegate.h"

void SelectedRowDelegate::initStyleOption(QStyleOptionViewItem *option, const QModelIndex &index) const
{
    QStyledItemDelegate::initStyleOption(option, index);
    if (!(option->state & QStyle::State_Selected))
        option->state &= ~QStyle::State_HasFocus;
}
