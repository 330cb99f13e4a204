#pragma once

#include "Models/TranscriptSegment.h"

#include <QWidget>

#include <functional>

class QLabel;
class QToolButton;
class QGraphicsOpacityEffect;

// One transcript line of the timeline: its time, its text, a mark when the
// user corrected it, and an edit button that shows while the pointer is over
// the row (it can still be pressed when it does not show).
class SpeechRow : public QWidget {
    Q_OBJECT

public:
    SpeechRow(const TranscriptSegment &segment, const QString &timeLabel, std::function<void()> onEdit,
              QWidget *parent = nullptr);

    const TranscriptSegment &segment() const { return m_segment; }
    bool hovering() const { return m_hovering; }
    void setHovering(bool hovering);

    QLabel *textLabel() const { return m_text; }
    // Present only on a corrected line.
    QLabel *correctedMark() const { return m_mark; }
    QToolButton *editButton() const { return m_edit; }

protected:
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    TranscriptSegment m_segment;
    bool m_hovering = false;
    QLabel *m_text = nullptr;
    QLabel *m_mark = nullptr;
    QToolButton *m_edit = nullptr;
    QGraphicsOpacityEffect *m_editOpacity = nullptr;
};
