#pragma once

#include "Session/SessionControllerState.h"
#include "UI/UIStyle.h"

#include <QWidget>

#include <optional>

// The one-word state badge of the popover's header, in a tinted capsule.
class StatusPill : public QWidget {
    Q_OBJECT

public:
    explicit StatusPill(QWidget *parent = nullptr);

    void setState(const SessionControllerState &state, bool pausedForSilence);

    // "LISTENING", "PAUSED", "THINKING", "SPEAKING" or "IDLE".
    static QString word(const SessionControllerState &state, bool pausedForSilence);
    // The word's colour; none means the secondary text colour.
    static std::optional<UIStyle::SystemColor> color(const SessionControllerState &state, bool pausedForSilence);

    QString text() const { return m_word; }
    // The colour the word is drawn in under the current palette.
    QColor wordColor() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    SessionControllerState m_state;
    bool m_paused = false;
    QString m_word;
};
