/*
 * Builds the detail page for one saved session: a header with start time, mode and an edited mark,
 * three request buttons with a busy bar, a status line with an optional retry link for the model,
 * and a scrolling timeline of speech rows, response callouts and the summary. Requests go through
 * SavedSessionActions, whose finish and prompt-read signals end a run or update its progress note.
 * refresh redraws header, buttons and status from the view's state after each change, and
 * rebuildTimeline reconciles the rows with the record. After a request is refused for the model,
 * the status line follows the model's readiness.
 */
#include "UI/SessionDetailView.h"

#include "Models/ChatBackendError.h"
#include "Session/SavedSessionActions.h"
#include "UI/CalloutBox.h"
#include "UI/HistoryTexts.h"
#include "UI/PlainButton.h"
#include "UI/SpeechRow.h"
#include "UI/TranscriptEditor.h"
#include "UI/UIStyle.h"

#include <QFrame>
#include <QHash>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// A plain horizontal rule tinted at the quaternary level, used above the timeline and the summary.
QFrame *divider()
{
    auto *line = new QFrame;
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    UIStyle::setForeground(line, UIStyle::Level::quaternary);
    return line;
}

// Wrapped plain text the reader can select with the mouse; plain, so a summary is never read as
// markup.
QLabel *selectableText(const QString &text)
{
    auto *label = new QLabel;
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    label->setWordWrap(true);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return label;
}

QPushButton *actionButton(const QString &title, const QString &symbol)
{
    auto *button = new QPushButton(title);
    button->setProperty("symbol", symbol);
    UIStyle::setSymbol(button, symbol);
    return button;
}

} // namespace

SessionDetailView::SessionDetailView(const SessionRecord &record, HistoryServices services, QWidget *parent)
    : QWidget(parent)
    , m_record(record)
    , m_services(std::move(services))
{
    setObjectName(QStringLiteral("sessionDetail"));
    m_actions =
        new SavedSessionActions(m_services.store, m_services.controller, m_services.backend, m_services.clock, this);
    // Only the error is used; the finish ends whatever run is showing.
    connect(m_actions, &SavedSessionActions::requestFinished, this,
            [this](const QUuid &, EscalationKind, const std::optional<QString> &error) { finishRun(error); });
    connect(m_actions, &SavedSessionActions::promptRead, this,
            [this](const QUuid &, double share) { showPromptRead(share); });
    auto *column = new QVBoxLayout(this);
    column->setSpacing(12);
    column->setContentsMargins(16, 16, 16, 16);

    // Header.
    auto *header = new QVBoxLayout;
    header->setSpacing(2);
    m_start = new QLabel;
    m_start->setObjectName(QStringLiteral("startLabel"));
    m_start->setFont(UIStyle::font(UIStyle::TextStyle::headline));
    header->addWidget(m_start);
    auto *modeRow = new QHBoxLayout;
    modeRow->setSpacing(6);
    m_mode = new QLabel;
    m_mode->setObjectName(QStringLiteral("modeLabel"));
    UIStyle::setText(m_mode, UIStyle::TextStyle::subheadline, UIStyle::Level::secondary);
    modeRow->addWidget(m_mode, 0, Qt::AlignVCenter);
    m_edited = new QWidget;
    m_edited->setObjectName(QStringLiteral("editedMark"));
    auto *editedRow = new QHBoxLayout(m_edited);
    editedRow->setContentsMargins(0, 0, 0, 0);
    editedRow->setSpacing(3);
    const QFont caption2 = UIStyle::font(UIStyle::TextStyle::caption2);
    auto *editedIcon = new QLabel;
    UIStyle::setSymbol(editedIcon, QStringLiteral("pencil"), QFontMetrics(caption2).height(),
                       [](const QPalette &palette) { return UIStyle::foreground(UIStyle::Level::tertiary, palette); });
    auto *editedText = new QLabel(QStringLiteral("edited"));
    UIStyle::setText(editedText, UIStyle::TextStyle::caption2, UIStyle::Level::tertiary);
    editedRow->addWidget(editedIcon);
    editedRow->addWidget(editedText);
    modeRow->addWidget(m_edited, 0, Qt::AlignVCenter);
    modeRow->addStretch(1);
    header->addLayout(modeRow);
    column->addLayout(header);

    // Actions.
    auto *actions = new QHBoxLayout;
    actions->setSpacing(8);
    m_echo = actionButton(QStringLiteral("Request Echo"), QStringLiteral("quote.bubble"));
    m_full = actionButton(QStringLiteral("Full Assistant"), QStringLiteral("bubble.left.and.bubble.right"));
    m_summary = actionButton(QStringLiteral("Request Summary"), QStringLiteral("doc.text"));
    m_progress = new QProgressBar;
    // A range of 0 to 0 makes the bar an indeterminate busy indicator.
    m_progress->setRange(0, 0);
    m_progress->setTextVisible(false);
    m_progress->setFixedSize(48, 8);
    actions->addWidget(m_echo);
    actions->addWidget(m_full);
    actions->addWidget(m_summary);
    actions->addWidget(m_progress, 0, Qt::AlignVCenter);
    actions->addStretch(1);
    column->addLayout(actions);
    connect(m_echo, &QPushButton::clicked, this, [this] { run(EscalationKind::echo); });
    connect(m_full, &QPushButton::clicked, this, [this] { run(EscalationKind::full); });
    connect(m_summary, &QPushButton::clicked, this, [this] { run(EscalationKind::summary); });

    m_status = new QLabel;
    m_status->setObjectName(QStringLiteral("statusLine"));
    m_status->setTextFormat(Qt::PlainText);
    m_status->setWordWrap(true);
    m_status->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_status->setFont(UIStyle::font(UIStyle::TextStyle::caption));
    column->addWidget(m_status);
    m_modelRetry = new PlainButton(QStringLiteral("Try again"), {});
    m_modelRetry->setLook(PlainButton::Look::link);
    connect(m_modelRetry, &PlainButton::clicked, this, [this] {
        // retryModel may be unset; the error line is cleared either way.
        if (m_services.retryModel)
            m_services.retryModel();
        // The failure is over: the model is being prepared again.
        setActionError(std::nullopt);
    });
    column->addWidget(m_modelRetry, 0, Qt::AlignLeft);

    column->addWidget(divider());

    m_scroll = new QScrollArea;
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setWidgetResizable(true);
    // The vertical bar always shows, so the text width stays the same whether or not the timeline
    // overflows.
    m_scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_timeline = new QWidget;
    m_timeline->setObjectName(QStringLiteral("timeline"));
    m_timelineColumn = new QVBoxLayout(m_timeline);
    m_timelineColumn->setContentsMargins(0, 0, 8, 0);
    m_timelineColumn->setSpacing(10);
    m_scroll->setWidget(m_timeline);
    column->addWidget(m_scroll, 1);

    // Model changes reach the status line only while m_followsModel is set, that is, after a
    // request was refused for the model.
    m_services.watchModel(this, [this] {
        if (m_followsModel)
            showModelState();
    });

    rebuildTimeline();
    refresh();
}

SessionDetailView::~SessionDetailView()
{
    // The editor's parent is the window, not this view, so the view deletes it itself.
    delete m_editor;
}

void SessionDetailView::setRecord(const SessionRecord &record)
{
    // An equal record changes nothing, so repeated identical updates do not rebuild the timeline.
    if (record == m_record)
        return;
    m_record = record;
    rebuildTimeline();
    refresh();
}

bool SessionDetailView::isBeingRecorded() const
{
    return m_actions->isBeingRecorded(m_record.id);
}

void SessionDetailView::run(EscalationKind kind)
{
    // A second request while one runs is ignored.
    if (m_running)
        return;
    const LanguageModelReadiness readiness = modelReadiness();
    // With the model not ready, the request is refused and the status line starts following the
    // model, offering a retry after a failure.
    if (readiness == LanguageModelReadiness::unavailable || readiness == LanguageModelReadiness::failed) {
        m_followsModel = true;
        showModelState();
        return;
    }
    if (!m_actions->hasBackend()) {
        setActionError(ChatBackendError::notConfigured().description());
        return;
    }

    // A new run clears the previous error, the retry link and the progress note.
    m_actionError.reset();
    m_offersModelRetry = false;
    m_followsModel = false;
    m_running = kind;
    m_readingNote.reset();
    // The start time lets showPromptRead hold back progress notes during the first second.
    m_runStartedAt = clock().now();
    refresh();
    emit stateChanged();
    // A session still being recorded ends the run at once with that message, right after the busy
    // state was shown.
    if (m_actions->request(kind, m_record) == SavedSessionActions::RequestStart::beingRecorded)
        finishRun(QString::fromUtf8(HistoryTexts::sessionStillRecording));
}

void SessionDetailView::finishRun(const std::optional<QString> &error)
{
    m_running.reset();
    m_readingNote.reset();
    // With no error the status line stays clear, since run already cleared it.
    if (error)
        m_actionError = error;
    refresh();
    emit stateChanged();
}

void SessionDetailView::showPromptRead(double share)
{
    // A quick read is not worth a line that comes and goes at once.
    if (!m_running || clock().now() - m_runStartedAt < 1.0)
        return;
    // Example: progress at 0.4 s into a run is dropped, while progress at 1.5 s shows until the
    // run ends.
    m_readingNote = HistoryTexts::readingSessionNote(share);
    refresh();
}

LanguageModelReadiness SessionDetailView::modelReadiness() const
{
    // Without a readiness source the model counts as unavailable, so every request is refused.
    return m_services.modelReadiness ? m_services.modelReadiness() : LanguageModelReadiness::unavailable;
}

void SessionDetailView::showModelState()
{
    // The line says what the model is doing now, until it is ready and the
    // line goes: a download's figures move on, a failure offers a retry.
    std::optional<QString> line;
    bool offersRetry = false;
    switch (modelReadiness()) {
    case LanguageModelReadiness::unavailable: {
        // An empty or missing description falls back to the loading text.
        const QString unavailable = m_services.modelUnavailable ? m_services.modelUnavailable() : QString();
        line = unavailable.isEmpty() ? QString::fromUtf8(HistoryTexts::modelLoading) : unavailable;
        break;
    }
    case LanguageModelReadiness::failed: {
        const QString failure = m_services.modelFailure ? m_services.modelFailure() : QString();
        line = failure.isEmpty() ? QString::fromUtf8(HistoryTexts::modelLoading) : failure;
        offersRetry = true;
        break;
    }
    case LanguageModelReadiness::ready:
    case LanguageModelReadiness::released:
        // Once the model is ready or released, following stops and line stays none, which clears
        // the status line.
        m_followsModel = false;
        break;
    }
    // An unchanged line and retry offer skip refresh and the signal, so repeated model updates
    // with the same text cause no redraw.
    if (line == m_actionError && offersRetry == m_offersModelRetry)
        return;
    m_actionError = line;
    m_offersModelRetry = offersRetry;
    refresh();
    emit stateChanged();
}

void SessionDetailView::setActionError(const std::optional<QString> &error)
{
    m_actionError = error;
    m_offersModelRetry = false;
    // An explicit error ends following the model, so later model changes do not overwrite it.
    m_followsModel = false;
    refresh();
    emit stateChanged();
}

void SessionDetailView::reportError(const QString &message)
{
    setActionError(message);
}

void SessionDetailView::correct(const TranscriptSegment &segment, const QString &text)
{
    const SavedSessionActions::Correction outcome = m_actions->correct(m_record.id, segment.id, text);
    // While the session is still recording, a correction is refused with the same message as a
    // request.
    if (outcome == SavedSessionActions::Correction::beingRecorded) {
        setActionError(QString::fromUtf8(HistoryTexts::sessionStillRecording));
        return;
    }
    // An unchanged correction leaves the status line as it was.
    if (outcome == SavedSessionActions::Correction::unchanged)
        return;
    // The correction note shows only when neither an error nor a progress note takes precedence in
    // refresh.
    m_actionNote = QString::fromUtf8(HistoryTexts::correctedNote);
    refresh();
    emit stateChanged();
}

void SessionDetailView::beginEditing(const TranscriptSegment &segment)
{
    if (isBeingRecorded()) {
        setActionError(QString::fromUtf8(HistoryTexts::sessionStillRecording));
        return;
    }
    // Only one editor at a time: any open one is closed first.
    endEditing();
    m_editing = segment;
    // The callbacks hold a guarded pointer, so one that fires after the view is gone does nothing.
    QPointer<SessionDetailView> self(this);
    m_editor = new TranscriptEditor(
        segment,
        [self, segment](const QString &text) {
            if (!self)
                return;
            self->correct(segment, text);
            // Ending after the correction closes the editor whether or not the correction was
            // stored.
            self->endEditing();
        },
        [self] {
            if (self)
                self->endEditing();
        },
        window());
    m_editor->open();
    emit stateChanged();
}

void SessionDetailView::endEditing()
{
    if (m_editor) {
        m_editor->hide();
        // Deletion is deferred because this runs from inside the editor's own callbacks.
        m_editor->deleteLater();
        m_editor = nullptr;
    }
    // stateChanged is sent only when an edit was actually open.
    if (m_editing) {
        m_editing.reset();
        emit stateChanged();
    }
}

void SessionDetailView::refresh()
{
    m_start->setText(HistoryTexts::headerStartLabel(m_record.startedAt));
    m_mode->setText(displayName(m_record.mode));
    m_edited->setVisible(m_record.transcriptEdited());

    m_summary->setText(HistoryTexts::summaryButtonTitle(m_record));
    // All three request buttons are disabled while a run is going and whenever there is no
    // transcript.
    const bool enabled = !m_running && !m_record.transcript.isEmpty();
    for (QPushButton *button : {m_echo, m_full, m_summary})
        UIStyle::setEnabledWithSymbol(button, enabled);
    m_progress->setVisible(m_running.has_value());

    m_modelRetry->setVisible(m_actionError && m_offersModelRetry);
    // Priority: an error in red, else the run's progress note, else the correction note, else the
    // line is hidden.
    if (m_actionError) {
        m_status->setText(*m_actionError);
        UIStyle::setForeground(m_status, UIStyle::SystemColor::red);
        m_status->show();
    } else if (m_readingNote) {
        m_status->setText(*m_readingNote);
        UIStyle::setForeground(m_status, UIStyle::Level::secondary);
        m_status->show();
    } else if (m_actionNote) {
        m_status->setText(*m_actionNote);
        UIStyle::setForeground(m_status, UIStyle::Level::secondary);
        m_status->show();
    } else {
        m_status->clear();
        m_status->hide();
    }
}

void SessionDetailView::rebuildTimeline()
{
    // Rows whose line or response is unchanged are kept (a session being
    // recorded is saved again with every line); the rest is made anew.
    while (QLayoutItem *item = m_timelineColumn->takeAt(0)) {
        // Widgets of current rows stay alive here; everything else in the column, such as the
        // empty label and the summary section, is deleted, and the stretch's item is freed with
        // the rest.
        const bool kept = std::any_of(m_rows.begin(), m_rows.end(),
                                      [item](const TimelineRow &row) { return row.widget == item->widget(); });
        if (!kept)
            delete item->widget();
        delete item;
    }
    // Current rows are indexed by id so that each new entry can find its old widget.
    QHash<QString, TimelineRow> previous;
    for (const TimelineRow &row : std::as_const(m_rows))
        previous.insert(row.id, row);
    m_rows.clear();

    // The placeholder shows only when there is neither speech nor any response.
    if (m_record.transcript.isEmpty() && m_record.responses.isEmpty()) {
        auto *empty = new QLabel(QString::fromUtf8(HistoryTexts::noTranscript));
        empty->setObjectName(QStringLiteral("noTranscript"));
        UIStyle::setForeground(empty, UIStyle::Level::secondary);
        m_timelineColumn->addWidget(empty);
    }

    QPointer<SessionDetailView> self(this);
    for (const SessionRecord::TimelineEntry &entry : m_record.timeline()) {
        const TranscriptSegment *segment = entry.speech();
        const StoredResponse *response = entry.response();
        TimelineRow row{entry.id(),
                        segment ? m_record.timestampLabel(segment->timestamp) : m_record.responseLabel(*response),
                        entry.item, nullptr};
        const auto old = previous.constFind(row.id);
        // A row is reused only when its id, label and item all match; removing it from previous
        // spares it from the deletion below.
        if (old != previous.constEnd() && old->label == row.label && old->item == row.item) {
            row.widget = old->widget;
            previous.remove(row.id);
        } else if (segment) {
            // A copy of the segment is captured, so the edit callback does not depend on the
            // record it came from.
            const TranscriptSegment line = *segment;
            row.widget = new SpeechRow(line, row.label, [self, line] {
                if (self)
                    self->beginEditing(line);
            });
        } else {
            // Echo callouts take the accent colour, other responses the system blue.
            const bool echo = response->kind == EscalationKind::echo;
            CalloutBox::Tint tint =
                echo
                    ? CalloutBox::Tint([](const QPalette &p) { return UIStyle::accent(p); })
                    : CalloutBox::Tint([](const QPalette &p) { return UIStyle::color(UIStyle::SystemColor::blue, p); });
            row.widget = new CalloutBox(HistoryTexts::calloutTitle(response->kind), row.label, response->text,
                                        std::move(tint), m_services.synthesizer, m_services.preferences,
                                        m_services.controller);
        }
        row.widget->setProperty("timelineID", row.id);
        m_timelineColumn->addWidget(row.widget);
        m_rows.append(row);
    }
    // Old rows with no matching entry, or whose label or item changed, are deleted here.
    for (const TimelineRow &unused : std::as_const(previous))
        delete unused.widget;

    // The summary section is built anew on every rebuild, after the timeline rows.
    if (m_record.summary) {
        auto *section = new QWidget;
        section->setObjectName(QStringLiteral("summarySection"));
        auto *summary = new QVBoxLayout(section);
        summary->setContentsMargins(0, 0, 0, 0);
        summary->setSpacing(8);
        summary->addWidget(divider());
        auto *title = new QLabel(QStringLiteral("Summary"));
        title->setFont(UIStyle::font(UIStyle::TextStyle::headline));
        summary->addWidget(title);
        auto *text = selectableText(*m_record.summary);
        text->setObjectName(QStringLiteral("summaryText"));
        summary->addWidget(text);
        m_timelineColumn->addWidget(section);
    }
    // The final stretch keeps the rows packed at the top when they are shorter than the view.
    m_timelineColumn->addStretch(1);
}
