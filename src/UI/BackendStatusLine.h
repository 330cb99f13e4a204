#pragma once

#include "Session/BackendReachability.h"

#include <QWidget>

class ActivityIndicator;
class PlainButton;
class QLabel;

// Says whether the language model can be reached: a spinner while it is
// being checked, a warning while it cannot be, nothing (and no room) when
// it is unknown or reachable. A warning that only a new preparation can
// lift offers "Try again" below it, whatever the length of its message.
class BackendStatusLine : public QWidget {
    Q_OBJECT

public:
    static constexpr int maximumLines = 3;

    explicit BackendStatusLine(QWidget *parent = nullptr);

    void setReachability(const BackendReachability &reachability);

    // Whether the line shows at all.
    static bool takesRoom(const BackendReachability &reachability);
    // The text shown: "Checking backend…", the failure message, or nothing.
    static QString text(const BackendReachability &reachability);
    static QString unreachableTooltip();
    // `text` laid out at `width` in `font`, cut after `lines` lines with an
    // ellipsis at the end of the last one when more would follow. With
    // `keepLastSentence`, a last sentence that fits in half the line is kept
    // whole at the end of the last line and the cut falls before it.
    static QString elided(const QString &text, const QFont &font, int width, int lines, bool keepLastSentence = false);

    // The text as drawn at the current width (for tests).
    QString shownText() const;
    PlainButton *retryButton() const { return m_retry; }

signals:
    void retryRequested();

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void relayout();

    BackendReachability m_reachability;
    QWidget *m_checkingRow = nullptr;
    QWidget *m_unreachableRow = nullptr;
    QLabel *m_checkingLabel = nullptr;
    QLabel *m_icon = nullptr;
    QLabel *m_message = nullptr;
    PlainButton *m_retry = nullptr;
};
