#pragma once

#include <QScrollArea>

class QLabel;

// Untrusted text (a transcript, an answer) in the callout style, shown as
// plain text that wraps and scrolls vertically inside the card around it:
// the scroll area and the label paint no background of their own.
class CalloutTextView : public QScrollArea {
    Q_OBJECT
public:
    explicit CalloutTextView(bool selectable, QWidget *parent = nullptr);

    QLabel *label() const { return m_label; }

private:
    QLabel *m_label;
};
