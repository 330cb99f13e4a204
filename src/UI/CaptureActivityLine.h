#pragma once

#include <QWidget>

class QLabel;

// Says whether the capture is hearing speech or transcribing; always the
// same height, so the popover does not jump when it changes.
class CaptureActivityLine : public QWidget {
    Q_OBJECT

public:
    enum class Activity { hearing, transcribing, quiet };
    static constexpr int lineHeight = 16;

    explicit CaptureActivityLine(QWidget *parent = nullptr);

    void setFlags(bool isHearingSpeech, bool isTranscribing);

    // Transcribing wins over hearing.
    static Activity activity(bool isHearingSpeech, bool isTranscribing);
    // "Listening…", "Transcribing…" or nothing.
    static QString text(Activity activity);

    QString shownText() const;

private:
    Activity m_activity = Activity::quiet;
    QWidget *m_spinner = nullptr;
    QWidget *m_waveform = nullptr;
    QLabel *m_label = nullptr;
};
