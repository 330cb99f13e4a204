/*
 * Tests SessionDetailView, the window for one saved session, against HistoryTest's store, scripted
 * chat backend, scheduler and model-readiness settings. detailFor builds a view and keeps it in
 * step with the store the way the session list does. The tests press the echo, full and summary
 * buttons or call run, wait until running clears, and compare what the backend was sent, what
 * reached disk, the timeline's callouts and the status line. Further cases cover failures, model
 * readiness, runs outliving the view, deleted or still-recording sessions, empty sessions,
 * plain-text display and reading progress.
 */
#include "UI/SessionDetailView.h"
#include "UI/PlainButton.h"

#include "HistoryFixture.h"
#include "Response/ConversationBuilder.h"
#include "Response/Prompts.h"
#include "Session/SavedSessionActions.h"
#include "UI/CalloutBox.h"
#include "UI/HistoryTexts.h"
#include "UI/UIStyle.h"

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>

namespace {

// Converts UTF-8 literals such as those containing "·" or "…" to QString, so expected texts with
// non-ASCII characters compare correctly.
QString text(const char *utf8)
{
    return QString::fromUtf8(utf8);
}

class SessionDetailViewTest : public HistoryTest {
protected:
    std::unique_ptr<SessionDetailView> detailFor(const SessionRecord &record)
    {
        // The fixed size gives every screenshot of the window the same geometry.
        auto view = std::make_unique<SessionDetailView>(record, services());
        view->resize(560, 480);
        // The list hands the view the store's newer copy after every save.
        QObject::connect(&store, &SessionStore::sessionsChanged, view.get(), [this, raw = view.get()] {
            if (auto current = stored(raw->record().id))
                raw->setRecord(*current);
        });
        return view;
    }

    // Collects every CalloutBox under the timeline; tests take last() as the newest response.
    static QList<CalloutBox *> callouts(const SessionDetailView &view)
    {
        return view.timeline()->findChildren<CalloutBox *>();
    }
    // A hidden status line reads as an empty string, so one comparison covers both hidden and
    // shown.
    static QString status(const SessionDetailView &view)
    {
        return view.statusLine()->isHidden() ? QString() : view.statusLine()->text();
    }
};

} // namespace

TEST_F(SessionDetailViewTest, EchoAndFullAnswerStoreOneResponseOverTheTranscriptAtThePress)
{
    // The button getter is held as a member-function pointer and called through ->* on the view,
    // so both kinds share one body.
    struct Case {
        EscalationKind kind;
        QPushButton *(SessionDetailView::*button)() const;
        const char *calloutTitle;
    };
    const Case cases[] = {
        {EscalationKind::echo, &SessionDetailView::echoButton, "ECHO"},
        {EscalationKind::full, &SessionDetailView::fullButton, "FULL ASSISTANT"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(toString(c.kind).toStdString());
        const SessionRecord record = savedSession();
        auto view = detailFor(record);
        // The answer streams as three pieces, one empty and with spaces and a newline at the ends,
        // together with a tool call. The stored text must be the trimmed join "A fresh look.".
        backend.enqueue(
            ScriptedChatBackend::answer({QStringLiteral("  A fresh "), QString(), QStringLiteral("look.\n")},
                                        {ToolCall{QStringLiteral("T1"), QStringLiteral("search_sessions"), {}}}));
        // The count is taken before the press, so exactly one new conversation must be sent by it.
        const qsizetype callsBefore = backend.conversations().size();

        (view.get()->*c.button)()->click();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !view->running(); }, 30000));

        ASSERT_EQ(backend.conversations().size(), callsBefore + 1);
        const QList<ChatMessage> sent = backend.conversations().last();
        ASSERT_FALSE(sent.isEmpty());
        EXPECT_EQ(sent.first(), ChatMessage::system(Prompts::systemPrompt(c.kind)));
        // A full answer sends the system prompt followed by ConversationBuilder's turns over the
        // transcript and the stored responses. An echo sends a single user message built from the
        // transcript. In both cases no tools are offered.
        const QList<ChatMessage> conversation =
            c.kind == EscalationKind::full
                ? ConversationBuilder::turns(record.transcriptText(), record.responses)
                : QList<ChatMessage>{ChatMessage::user(Prompts::userMessage(c.kind, record.transcriptText()))};
        EXPECT_EQ(sent.mid(1), conversation);
        EXPECT_TRUE(backend.toolLists().last().isEmpty());

        const auto saved = onDisk(record.id);
        ASSERT_TRUE(saved);
        ASSERT_EQ(saved->responses.size(), 2);
        const StoredResponse &added = saved->responses.last();
        EXPECT_EQ(added.kind, c.kind);
        EXPECT_EQ(added.text, QStringLiteral("A fresh look."));
        // overText records the transcript as it was at the press, and the date is the scheduler's
        // current time.
        EXPECT_EQ(added.overText, record.transcriptText());
        EXPECT_EQ(added.date, scheduler.now());
        // An echo or full answer is added to the responses and must leave the summary unset.
        EXPECT_EQ(saved->summary, std::nullopt);

        ASSERT_EQ(callouts(*view).size(), 2);
        CalloutBox *box = callouts(*view).last();
        EXPECT_EQ(box->title(), text(c.calloutTitle));
        const QString subtitle = box->findChild<QLabel *>(QStringLiteral("calloutSubtitle"))->text();
        // A response asked for from the saved session is marked by its subtitle ending " ·
        // requested later".
        EXPECT_TRUE(subtitle.endsWith(text(" · requested later"))) << subtitle.toStdString();
        EXPECT_EQ(view->actionError(), std::nullopt);
        EXPECT_TRUE(view->echoButton()->isEnabled());
        UIScreenshot::save(*view, QStringLiteral("history-detail-requested-later-") + toString(c.kind));
    }
}

TEST_F(SessionDetailViewTest, SummaryIsStoredApartAndReplacedByTheNextOne)
{
    const SessionRecord record = savedSession();
    auto view = detailFor(record);
    EXPECT_EQ(view->summaryButton()->text(), QStringLiteral("Request Summary"));
    // Before any summary exists there is no summary section, and the button asks to request one.
    EXPECT_EQ(view->timeline()->findChild<QWidget *>(QStringLiteral("summarySection")), nullptr);

    // Two rounds: the second summary replaces the first on disk and on screen. The responses stay
    // as they were, and the callout count stays at one.
    for (const QString &answer :
         {QStringLiteral("Launch date versus copy."), QStringLiteral("The copy blocks the launch.")}) {
        backend.enqueue(ScriptedChatBackend::answer({answer}));
        view->summaryButton()->click();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !view->running(); }, 30000));
        const auto saved = onDisk(record.id);
        ASSERT_TRUE(saved);
        EXPECT_EQ(saved->summary, answer);
        EXPECT_EQ(saved->responses, record.responses);
        EXPECT_EQ(view->summaryButton()->text(), QStringLiteral("Regenerate Summary"));
        auto *summary = view->timeline()->findChild<QLabel *>(QStringLiteral("summaryText"));
        ASSERT_NE(summary, nullptr);
        EXPECT_EQ(summary->text(), answer);
        EXPECT_EQ(callouts(*view).size(), 1);
    }
    UIScreenshot::save(*view, QStringLiteral("history-detail-summary"));
}

TEST_F(SessionDetailViewTest, FailuresShowTheirTextAndStoreNothing)
{
    struct Case {
        const char *name;
        // An empty reply means the view must refuse before calling the backend. A null error means
        // the expected text is the HTTP error's description.
        ScriptedChatBackend::Reply reply; // empty: the backend is not to be called
        EscalationKind kind;
        bool blankTranscript;
        const char *error;
    };
    const Case cases[] = {
        {"stream error",
         ScriptedChatBackend::failure(ChatBackendError::http(500, QStringLiteral("overloaded")),
                                      {QStringLiteral("Half")}),
         EscalationKind::echo, false, nullptr},
        {"blank answer", ScriptedChatBackend::answer({QStringLiteral("  \n\t ")}), EscalationKind::summary, false,
         "Could not parse the backend response: backend returned an empty response"},
        {"full answer over blank lines",
         {},
         EscalationKind::full,
         true,
         "Could not parse the backend response: nothing has been transcribed yet"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SessionRecord record = savedSession();
        // The blanked transcript is saved, so the store and the onDisk comparison later both hold
        // the blank record.
        if (c.blankTranscript) {
            for (TranscriptSegment &segment : record.transcript)
                segment.text = QStringLiteral("   ");
            store.save(record);
        }
        auto view = detailFor(record);
        if (!c.reply.isEmpty())
            backend.enqueue(c.reply);
        const qsizetype callsBefore = backend.conversations().size();

        // run is called directly, so the case does not depend on the button's enabled state.
        view->run(c.kind);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !view->running(); }, 30000));

        // For the stream error, the half-streamed "Half" is not stored and the shown text is the
        // backend's own error description.
        const QString expected = c.error ? text(c.error)
                                         : ChatBackendError::http(500, QStringLiteral("overloaded")).description();
        EXPECT_EQ(view->actionError(), expected);
        EXPECT_EQ(status(*view), expected);
        // The blank transcript is refused before any call, so only cases with a reply add a
        // conversation.
        EXPECT_EQ(backend.conversations().size(), callsBefore + (c.reply.isEmpty() ? 0 : 1));
        EXPECT_EQ(onDisk(record.id), record);
        // The failed run leaves the record on disk unchanged and hides the progress bar.
        EXPECT_TRUE(view->progress()->isHidden());
        if (c.kind == EscalationKind::summary)
            UIScreenshot::save(*view, QStringLiteral("history-detail-error"));
    }
}

TEST_F(SessionDetailViewTest, ModelReadinessDecidesWhetherThePressReachesTheModel)
{
    struct Case {
        const char *name;
        LanguageModelReadiness readiness;
        bool available;
        std::optional<QString> error; // none: the request is made
        // Text the fixture reports as the backend's unavailability message. Left empty, the view
        // falls back to its own loading text.
        QString backendSays = {}; // while not ready, as the popover shows it
    };
    const QString downloading = QStringLiteral("The language model (Test model) is still downloading (29% · 1.2 GB). "
                                               "Echo and Assist answer once it is ready.");
    const Case cases[] = {
        {"loading or never loaded", LanguageModelReadiness::unavailable, true, text(HistoryTexts::modelLoading)},
        {"downloading: the popover's words", LanguageModelReadiness::unavailable, true, downloading, downloading},
        {"failed", LanguageModelReadiness::failed, true,
         QStringLiteral("The language model (Test model) could not be loaded: Disk full.")},
        {"released for idleness: loaded again by the request", LanguageModelReadiness::released, true, std::nullopt},
        {"ready", LanguageModelReadiness::ready, true, std::nullopt},
        {"no backend", LanguageModelReadiness::ready, false, ChatBackendError::notConfigured().description()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The fixture's readiness, unavailable text and backend availability are set before the
        // view is built and the press is made.
        readiness = c.readiness;
        unavailableText = c.backendSays;
        backendAvailable = c.available;
        const SessionRecord record = savedSession();
        auto view = detailFor(record);
        backend.enqueue(ScriptedChatBackend::answer({QStringLiteral("Echoed.")}));
        // The queued reply count shows whether the press reached the backend: unchanged on a
        // refusal, one fewer when a request was made.
        const qsizetype before = backend.remainingReplies();

        view->echoButton()->click();
        EXPECT_EQ(view->actionError(), c.error);
        EXPECT_EQ(backend.remainingReplies(), c.error ? before : before - 1);
        // The checks run right after the click without waiting, so an accepted request has already
        // stored its response and stopped running by then.
        EXPECT_EQ(stored(record.id)->responses.size(), c.error ? 1 : 2);
        EXPECT_FALSE(view->running());
        // Unused replies are drained, so the next case starts with an empty queue.
        while (backend.remainingReplies() > 0)
            QCoro::waitFor(backend.complete({}, {}));
        // Only a failure offers to try again: a model that loads needs no push.
        EXPECT_EQ(view->modelRetryButton()->isVisibleTo(view.get()), c.readiness == LanguageModelReadiness::failed);
        if (c.readiness == LanguageModelReadiness::unavailable)
            UIScreenshot::save(*view, QStringLiteral("history-detail-model-loading"));
        // Only a failed model shows the retry button. Pressing it asks the fixture to retry once,
        // clears the error and hides the button.
        if (c.readiness == LanguageModelReadiness::failed) {
            UIScreenshot::save(*view, QStringLiteral("history-detail-model-failed"));
            view->modelRetryButton()->click();
            EXPECT_EQ(modelRetries, 1);
            EXPECT_FALSE(view->actionError()) << "the failure no longer holds";
            EXPECT_FALSE(view->modelRetryButton()->isVisibleTo(view.get()));
        }
    }
}

// A press while the model is not ready: the line then says what the model
// is doing at each moment, not what it did at the press, until it is ready.
TEST_F(SessionDetailViewTest, TheModelsLineFollowsItsStateUntilTheModelIsReady)
{
    // Builds the popover's download line around the given progress figures.
    const auto downloading = [](const char *figures) {
        return QStringLiteral("The language model (Test model) is still downloading (%1). "
                              "Echo and Assist answer once it is ready.")
            .arg(QString::fromUtf8(figures));
    };
    const QString failed = QStringLiteral("The language model (Test model) could not be loaded: Disk full.");
    struct Step {
        const char *name;
        LanguageModelReadiness readiness;
        QString backendSays;
        std::optional<QString> line;
    };
    // After the first step presses echo while downloading, each later step only announces a model
    // change. The line follows the model until it is ready. Once it is ready, a later
    // unavailability no longer shows, because the refused press is forgotten.
    const Step steps[] = {
        {"pressed while downloading", LanguageModelReadiness::unavailable, downloading("21% · 5.2 MB · 296 kB/s"),
         downloading("21% · 5.2 MB · 296 kB/s")},
        {"the download goes on", LanguageModelReadiness::unavailable, downloading("64% · 15.9 MB · 310 kB/s"),
         downloading("64% · 15.9 MB · 310 kB/s")},
        {"loading", LanguageModelReadiness::unavailable, {}, text(HistoryTexts::modelLoading)},
        {"failed", LanguageModelReadiness::failed, {}, failed},
        {"tried again from elsewhere", LanguageModelReadiness::unavailable, downloading("70% · 17.3 MB"),
         downloading("70% · 17.3 MB")},
        {"ready", LanguageModelReadiness::ready, {}, std::nullopt},
        // Gone for good: only the next press asks again.
        {"released, then preparing again", LanguageModelReadiness::unavailable, downloading("1% · 0.2 MB"),
         std::nullopt},
    };
    const SessionRecord record = savedSession();
    auto view = detailFor(record);
    int changes = 0;
    // Counts stateChanged emissions to check that the window hears of each change of the line and
    // of no others.
    QObject::connect(view.get(), &SessionDetailView::stateChanged, [&changes] { ++changes; });
    for (const Step &step : steps) {
        SCOPED_TRACE(step.name);
        readiness = step.readiness;
        unavailableText = step.backendSays;
        const int before = changes;
        // The line before this step's change, compared below with the new one to decide whether an
        // emission was due.
        const std::optional<QString> shown = view->actionError();
        if (&step == &steps[0])
            view->echoButton()->click();
        else
            announceModelChange();
        EXPECT_EQ(view->actionError(), step.line);
        EXPECT_EQ(status(*view), step.line.value_or(QString()));
        EXPECT_EQ(view->modelRetryButton()->isVisibleTo(view.get()), step.readiness == LanguageModelReadiness::failed);
        // An emission must happen exactly when the line differs from the one shown before. A step
        // that leaves the line unchanged must not emit.
        EXPECT_EQ(changes > before, shown != step.line) << "the window hears of each change of the line";
        if (&step == &steps[1])
            UIScreenshot::save(*view, QStringLiteral("history-detail-model-downloading"));
    }
    // Even the ready step does not run the earlier refused press, so the record still has its one
    // original response.
    EXPECT_EQ(stored(record.id)->responses.size(), 1) << "no press reached the model";

    // A line of the window's own is not the model's: a change of the model leaves it.
    readiness = LanguageModelReadiness::unavailable;
    view->echoButton()->click();
    view->reportError(QStringLiteral("Could not save the session."));
    unavailableText = downloading("2% · 0.4 MB");
    announceModelChange();
    EXPECT_EQ(view->actionError(), QStringLiteral("Could not save the session."));
}

TEST_F(SessionDetailViewTest, ARunOutlivesItsViewAndLandsInTheStoresCurrentCopy)
{
    const SessionRecord record = savedSession();
    auto view = detailFor(record);
    // With pacing on the scheduler, the answer arrives only as the scheduler is advanced, so the
    // run is still in flight during the checks below.
    backend.setPacing(&scheduler, 1.0);
    backend.enqueue(ScriptedChatBackend::answer({QStringLiteral("Still "), QStringLiteral("here.")}));

    view->fullButton()->click();
    // While running, running() reports the kind, the echo button is disabled and the progress bar
    // shows.
    EXPECT_EQ(view->running(), EscalationKind::full);
    EXPECT_FALSE(view->echoButton()->isEnabled());
    EXPECT_FALSE(view->progress()->isHidden());
    UIScreenshot::save(*view, QStringLiteral("history-detail-running"));

    // Meanwhile the session gains a correction from elsewhere; the answer
    // must not undo it.
    SessionRecord corrected = *stored(record.id);
    corrected.transcript[0].correct(QStringLiteral("I keep going back and forth on the launch."));
    store.save(corrected);
    // Destroying the view must not cancel the run; advancing the scheduler then lets its answer
    // reach the store.
    view.reset();

    scheduler.advance(10);
    ASSERT_TRUE(QTest::qWaitFor([&] { return stored(record.id)->responses.size() == 2; }, 30000));
    const auto saved = onDisk(record.id);
    ASSERT_TRUE(saved);
    ASSERT_EQ(saved->responses.size(), 2);
    EXPECT_EQ(saved->responses.last().text, QStringLiteral("Still here."));
    // overText keeps the transcript from the press, while the transcript itself is the corrected
    // one. The answer is merged into the store's current copy rather than the view's old record.
    EXPECT_EQ(saved->responses.last().overText, record.transcriptText());
    EXPECT_EQ(saved->transcript, corrected.transcript);
}

TEST_F(SessionDetailViewTest, AnAnswerForADeletedSessionIsDropped)
{
    const SessionRecord record = savedSession();
    auto view = detailFor(record);
    backend.setPacing(&scheduler, 1.0);
    backend.enqueue(ScriptedChatBackend::answer({QStringLiteral("Too late.")}));
    view->echoButton()->click();
    // The session is removed while its answer is still paced. The answer must not bring it back,
    // either in the store or on disk.
    store.remove(record);
    scheduler.advance(10);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !view->running(); }, 30000));
    EXPECT_FALSE(view->running());
    EXPECT_EQ(stored(record.id), std::nullopt);
    EXPECT_EQ(onDisk(record.id), std::nullopt);
}

TEST_F(SessionDetailViewTest, TheSessionBeingRecordedIsNotWrittenFromTheWindow)
{
    startSession();
    speech.commit(QStringLiteral("Thinking about the roadmap."));
    scheduler.runPending();
    // The session being recorded is looked up through the controller's snapshot and opened like
    // any saved one.
    const QUuid runningID = controller.currentSessionSnapshot()->id;
    auto view = detailFor(*stored(runningID));
    ASSERT_EQ(view->record().transcript.size(), 1);
    const qsizetype replies = backend.remainingReplies();

    // A press on the recording session is refused with its own text and sends nothing. Corrections
    // and editing are refused as well, so the stored line keeps its first wording.
    view->echoButton()->click();
    EXPECT_EQ(view->actionError(), text(HistoryTexts::sessionStillRecording));
    EXPECT_EQ(backend.remainingReplies(), replies);
    view->correct(view->record().transcript.first(), QStringLiteral("Thinking about the road map."));
    view->beginEditing(view->record().transcript.first());
    EXPECT_EQ(view->editor(), nullptr);
    EXPECT_EQ(stored(runningID)->transcript.first().text, QStringLiteral("Thinking about the roadmap."));
    UIScreenshot::save(*view, QStringLiteral("history-detail-recording"));

    // Once the session is closed the window may write it.
    controller.stopSession();
    speech.deliverPending();
    scheduler.runPending();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !controller.currentSessionSnapshot(); }, 30000));
    backend.enqueue(ScriptedChatBackend::answer({QStringLiteral("Roadmap on your mind.")}));
    view->echoButton()->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !view->running(); }, 30000));
    EXPECT_EQ(view->actionError(), std::nullopt);
    // The session had no responses while recording, so one stored response shows the echo now went
    // through.
    EXPECT_EQ(onDisk(runningID)->responses.size(), 1);
}

TEST_F(SessionDetailViewTest, EmptySessionsAndTheStatusLine)
{
    // A session with no transcript and no responses, three seconds long, is saved so the view can
    // be opened over it.
    SessionRecord empty;
    empty.id = QUuid::createUuid();
    empty.startedAt = Instant::fromSeconds(1'799'990'000);
    empty.endedAt = empty.startedAt + 3;
    store.save(empty);
    {
        auto view = detailFor(empty);
        // With no transcript lines there is nothing to ask about, so all three buttons are
        // disabled and a noTranscript label shows instead.
        for (QPushButton *button : {view->echoButton(), view->fullButton(), view->summaryButton()})
            EXPECT_FALSE(button->isEnabled());
        EXPECT_NE(view->timeline()->findChild<QLabel *>(QStringLiteral("noTranscript")), nullptr);
        UIScreenshot::save(*view, QStringLiteral("history-detail-empty"));
    }
    // Responses without lines: still nothing to ask about, but something to show.
    empty.responses = {
        {QUuid::createUuid(), EscalationKind::summary, QStringLiteral("Stray."), empty.startedAt + 1, {}}};
    store.save(empty);
    {
        auto view = detailFor(empty);
        EXPECT_FALSE(view->echoButton()->isEnabled());
        EXPECT_EQ(view->timeline()->findChild<QLabel *>(QStringLiteral("noTranscript")), nullptr);
        ASSERT_EQ(callouts(*view).size(), 1);
        // A summary kept among the responses reads as a full answer, in blue.
        EXPECT_EQ(callouts(*view).first()->title(), QStringLiteral("FULL ASSISTANT"));
        EXPECT_EQ(callouts(*view).first()->tint(), UIStyle::color(UIStyle::SystemColor::blue, view->palette()));
    }

    // The error line hides the note until the next accepted press clears it.
    const SessionRecord record = savedSession();
    auto view = detailFor(record);
    // A correction shows the corrected note on the status line. A failed run replaces it with the
    // error, and the next successful run brings the note back.
    view->correct(record.transcript.first(), QStringLiteral("I keep going back and forth on launch."));
    EXPECT_EQ(status(*view), text(HistoryTexts::correctedNote));
    UIScreenshot::save(*view, QStringLiteral("history-detail-note"));
    backend.enqueue(ScriptedChatBackend::failure(ChatBackendError::transport(QStringLiteral("gone"))));
    view->run(EscalationKind::echo);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !view->running(); }, 30000));
    EXPECT_EQ(status(*view), ChatBackendError::transport(QStringLiteral("gone")).description());
    backend.enqueue(ScriptedChatBackend::answer({QStringLiteral("Fine.")}));
    view->run(EscalationKind::echo);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !view->running(); }, 30000));
    EXPECT_EQ(status(*view), text(HistoryTexts::correctedNote));
}

TEST_F(SessionDetailViewTest, TranscriptsAnswersAndErrorsAreShownAsPlainText)
{
    // The markup mixes a tag, an image with a file URL and an entity, so any rich-text rendering
    // would change the label's text.
    const QString markup = QStringLiteral("<b>bold</b> <img src=\"file:///etc/passwd\"> &amp;");
    SessionRecord record = savedSession();
    record.transcript.first().text = markup;
    record.transcript.first().originalText = markup + QStringLiteral(" <i>heard</i>");
    record.responses.first().text = markup;
    record.summary = markup;
    store.save(record);
    auto view = detailFor(record);
    // The error line also receives the markup, so the status line is checked with the other
    // labels.
    view->reportError(markup);

    const QList<QLabel *> shown = {
        view->timeline()->findChild<QLabel *>(QStringLiteral("segmentText")),
        view->timeline()->findChild<QLabel *>(QStringLiteral("calloutText")),
        view->timeline()->findChild<QLabel *>(QStringLiteral("summaryText")),
        view->statusLine(),
    };
    // Every label holding user or model text must be plain text, show the markup unchanged and
    // allow selection with the mouse.
    for (QLabel *label : shown) {
        ASSERT_NE(label, nullptr);
        SCOPED_TRACE(label->objectName().toStdString());
        EXPECT_EQ(label->textFormat(), Qt::PlainText);
        EXPECT_EQ(label->text(), markup);
        EXPECT_TRUE(label->textInteractionFlags() & Qt::TextSelectableByMouse);
    }
    // The tooltip is rich text of ours with the heard text escaped in it.
    const QString tooltip = view->timeline()->findChild<QLabel *>(QStringLiteral("correctedMark"))->toolTip();
    EXPECT_TRUE(tooltip.contains(markup.toHtmlEscaped()));
    EXPECT_FALSE(tooltip.contains(QStringLiteral("<b>")));
}

// Nothing of a saved session was computed ahead: a read that takes more
// than a second shows how far it got, and goes with the answer.
TEST_F(SessionDetailViewTest, AReadingThatTakesASecondShowsItsProgress)
{
    const SessionRecord record = savedSession();
    auto view = detailFor(record);
    int reads = 0;
    auto *actions = view->findChild<SavedSessionActions *>();
    ASSERT_NE(actions, nullptr);
    // Counts each promptRead from the view's SavedSessionActions, so each wait below ends as a
    // read is reported.
    QObject::connect(actions, &SavedSessionActions::promptRead, view.get(), [&reads] { ++reads; });
    backend.setPacing(&scheduler, 0.6);
    // The backend reports reads at 40% and 90%, paced at 0.6 s per scheduler step. The first read
    // arrives before a second has passed, and the second at 1.2 s.
    backend.setPromptReads({0.4, 0.9});
    backend.enqueue(ScriptedChatBackend::answer({QStringLiteral("Read.")}));

    view->summaryButton()->click();
    scheduler.advance(0.6);
    ASSERT_TRUE(QTest::qWaitFor([&] { return reads == 1; }, 30000));
    // The 40% read comes before a second has passed, so no note shows and the status line stays
    // empty.
    EXPECT_EQ(view->readingNote(), std::nullopt) << "shown before a second had passed";
    EXPECT_EQ(status(*view), QString());

    scheduler.advance(0.6);
    ASSERT_TRUE(QTest::qWaitFor([&] { return reads == 2; }, 30000));
    // Past a second the note shows the latest fraction, 90%, and the status line shows it too.
    EXPECT_EQ(view->readingNote(), text("Reading the session… 90%"));
    EXPECT_EQ(status(*view), text("Reading the session… 90%"));
    UIScreenshot::save(*view, QStringLiteral("history-detail-reading"));

    scheduler.advance(10);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !view->running(); }, 30000));
    // Once the answer arrives the note clears and the summary is stored.
    EXPECT_EQ(view->readingNote(), std::nullopt);
    EXPECT_EQ(status(*view), QString());
    EXPECT_EQ(stored(record.id)->summary, QStringLiteral("Read."));
}
