#pragma once

#include "Models/SessionRecord.h"

#include <QWidget>

#include <optional>

class QLabel;

// A sidebar row: when the session started, then its mode and its duration,
// or "· in progress" in orange while it has no end time.
class SessionListRow : public QWidget {
    Q_OBJECT

public:
    explicit SessionListRow(const SessionRecord &record, QWidget *parent = nullptr);

    void setRecord(const SessionRecord &record);
    // On the selection's background the lines take its text colour.
    void setSelected(bool selected);
    bool isSelected() const { return m_selected; }

    QString startText() const;
    QString modeText() const;
    QString statusText() const;
    bool inProgress() const { return m_inProgress; }

private:
    void applyColors();

    QLabel *m_start = nullptr;
    QLabel *m_mode = nullptr;
    QLabel *m_status = nullptr;
    bool m_inProgress = false;
    bool m_selected = false;
    bool m_colored = false;
    struct Shown {
        Instant startedAt;
        std::optional<Instant> endedAt;
        SessionMode mode;
    };
    std::optional<Shown> m_shown;
};
