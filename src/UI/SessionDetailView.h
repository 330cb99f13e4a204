#pragma once

#include "Models/EscalationKind.h"
#include "Models/SessionRecord.h"
#include "UI/HistoryServices.h"
#include "UI/TranscriptEditor.h"

#include <QPointer>
#include <QWidget>

#include <optional>
#include <variant>

class PlainButton;
class SavedSessionActions;
class QLabel;
class QProgressBar;
class QPushButton;
class QScrollArea;
class QVBoxLayout;

// One saved session in the history window: its header, the three actions
// that ask the language model for an echo, a full answer or a summary after
// the fact, a line for the latest error or note, and the timeline of speech
// and responses with the summary at its end. Lines can be corrected in a
// sheet. A request runs on by itself once started: it outlives this view
// and stores its answer in the store's current copy of the session.
class SessionDetailView : public QWidget {
    Q_OBJECT

public:
    SessionDetailView(const SessionRecord &record, HistoryServices services, QWidget *parent = nullptr);
    ~SessionDetailView() override;

    const SessionRecord &record() const { return m_record; }
    // The store's newer copy of the same session; the view's own state stays.
    void setRecord(const SessionRecord &record);

    std::optional<EscalationKind> running() const { return m_running; }
    std::optional<QString> actionError() const { return m_actionError; }
    std::optional<QString> actionNote() const { return m_actionNote; }
    // How far the model has read a running request, once that took a second.
    std::optional<QString> readingNote() const { return m_readingNote; }
    std::optional<TranscriptSegment> editing() const { return m_editing; }

    // The actions: refused with the error line when the model is not ready
    // or the session is being recorded; otherwise returns at once.
    void run(EscalationKind kind);
    // Applies the user's text to one line and saves the session when the
    // line changed.
    void correct(const TranscriptSegment &segment, const QString &text);
    // Opens the correction sheet, unless the session is being recorded.
    void beginEditing(const TranscriptSegment &segment);
    void endEditing();
    // Puts a failure of the window's own (a save that went wrong) on the
    // error line.
    void reportError(const QString &message);

    QPushButton *echoButton() const { return m_echo; }
    QPushButton *fullButton() const { return m_full; }
    QPushButton *summaryButton() const { return m_summary; }
    // "Try again" beside a language model that failed.
    PlainButton *modelRetryButton() const { return m_modelRetry; }
    QProgressBar *progress() const { return m_progress; }
    QLabel *statusLine() const { return m_status; }
    TranscriptEditor *editor() const { return m_editor; }
    // The timeline's rows (SpeechRow, CalloutBox, the empty line), then the
    // summary section when there is one.
    QWidget *timeline() const { return m_timeline; }

signals:
    // `running`, `actionError`, `actionNote` or `editing` changed.
    void stateChanged();

private:
    bool isBeingRecorded() const;
    void finishRun(const std::optional<QString> &error);
    void showPromptRead(double share);
    const Clock &clock() const { return m_services.clock ? *m_services.clock : Clock::system(); }
    LanguageModelReadiness modelReadiness() const;
    // Puts the language model's state on the error line, or clears the line
    // once the model is ready.
    void showModelState();
    void setActionError(const std::optional<QString> &error);
    void refresh();
    void rebuildTimeline();

    SessionRecord m_record;
    HistoryServices m_services;
    SavedSessionActions *m_actions = nullptr;
    std::optional<EscalationKind> m_running;
    std::optional<QString> m_actionError;
    std::optional<QString> m_actionNote;
    std::optional<QString> m_readingNote;
    Instant m_runStartedAt;
    std::optional<TranscriptSegment> m_editing;

    QLabel *m_start = nullptr;
    QLabel *m_mode = nullptr;
    QWidget *m_edited = nullptr;
    QPushButton *m_echo = nullptr;
    QPushButton *m_full = nullptr;
    QPushButton *m_summary = nullptr;
    QProgressBar *m_progress = nullptr;
    QLabel *m_status = nullptr;
    PlainButton *m_modelRetry = nullptr;
    // The error line shows the language model's failure.
    bool m_offersModelRetry = false;
    // The error line shows the language model's state and follows it.
    bool m_followsModel = false;
    QScrollArea *m_scroll = nullptr;
    QWidget *m_timeline = nullptr;
    QVBoxLayout *m_timelineColumn = nullptr;
    QPointer<TranscriptEditor> m_editor;

    // One row of the timeline as it was made, to tell whether it can stay.
    struct TimelineRow {
        QString id;
        QString label;
        std::variant<TranscriptSegment, StoredResponse> item;
        QWidget *widget = nullptr;
    };
    QList<TimelineRow> m_rows;
};
