#pragma once

#include "UI/SelectedRowDelegate.h"

// Paints a history sidebar row of SessionListModel: when the session
// started, then its mode and its duration in smaller type, the duration in
// orange while the session is in progress; on the selection's background
// the lines take its text colour.
class SessionRowDelegate : public SelectedRowDelegate {
    Q_OBJECT

public:
    using SelectedRowDelegate::SelectedRowDelegate;

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;
};
