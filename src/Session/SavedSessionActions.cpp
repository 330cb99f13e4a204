/*
 * Acts on sessions already in the store. request refuses the session being recorded and otherwise
 * starts respond in the background. respond runs the pipeline without tools or partial text,
 * stores the answer through storeAnswer and reports with requestFinished. correct edits one line
 * of the stored copy. Both writes go into the copy fetched by id at that moment, not into the
 * record the caller passed.
 */
#include "Session/SavedSessionActions.h"

#include "Core/FireAndForget.h"
#include "Core/Log.h"
#include "Core/Uuid.h"
#include "Models/ChatBackendError.h"
#include "Response/ResponsePipeline.h"
#include "Session/ResponseConversation.h"
#include "Session/SessionController.h"
#include "Storage/SessionStore.h"

#include <algorithm>

namespace {

// Returns a copy found by a linear search on id; changes to it reach the store only through save.
std::optional<SessionRecord> storedCopy(const SessionStore &store, const QUuid &id)
{
    const QList<SessionRecord> &sessions = store.sessions();
    const auto found = std::find_if(sessions.begin(), sessions.end(),
                                    [&id](const SessionRecord &candidate) { return candidate.id == id; });
    if (found == sessions.end())
        return std::nullopt;
    return *found;
}

StoredResponse answerOf(EscalationKind kind, const QString &text, Instant date, const QString &overText)
{
    return StoredResponse{Uuid::fresh(), kind, text, date, overText};
}

} // namespace

// A null clock falls back to the system clock, so m_clock is never null.
SavedSessionActions::SavedSessionActions(QPointer<SessionStore> store, QPointer<SessionController> controller,
                                         std::function<ChatBackend *()> backend, const Clock *clock, QObject *parent)
    : QObject(parent)
    , m_store(std::move(store))
    , m_controller(std::move(controller))
    , m_backend(std::move(backend))
    , m_clock(clock ? clock : &Clock::system())
{
}

bool SavedSessionActions::isBeingRecorded(const QUuid &sessionID) const
{
    // With the controller gone, no session counts as being recorded.
    if (!m_controller)
        return false;
    const std::optional<SessionRecord> running = m_controller->currentSessionSnapshot();
    return running && running->id == sessionID;
}

bool SavedSessionActions::hasBackend() const
{
    // False both when no resolver is set and when it currently yields no backend.
    return m_backend && m_backend();
}

SavedSessionActions::RequestStart SavedSessionActions::request(EscalationKind kind, const SessionRecord &record)
{
    if (isBeingRecorded(record.id))
        return RequestStart::beingRecorded;
    // The transcript text and the responses are read from `record` now; the answer later goes into
    // whatever copy the store holds at that point.
    fireAndForget(respond(kind, record.transcriptText(), record.responses, record.id), lcSession);
    return RequestStart::started;
}

QCoro::Task<> SavedSessionActions::respond(EscalationKind kind, QString overText, QList<StoredResponse> responses,
                                           QUuid sessionID)
{
    // Everything the end needs is taken now: this object can go meanwhile.
    QPointer<SavedSessionActions> self(this);
    QPointer<SessionStore> store = m_store;
    const Clock *clock = m_clock;
    ChatBackend *backend = m_backend ? m_backend() : nullptr;
    // This report comes before any await, so listeners can hear it before request returns.
    if (!backend) {
        const std::optional<QString> error = ChatBackendError::notConfigured().description();
        emit requestFinished(sessionID, kind, error);
        co_return;
    }

    const QList<ChatMessage> conversation = ResponseConversation::forKind(kind, overText, responses);
    const QList<MCPToolDefinition> noTools;
    const ToolRunner noRunner;
    const ResponsePipeline::PartialHandler noPartials;
    // Progress is forwarded only while this object lives; the request goes on regardless.
    const ChatBackend::PromptProgressHandler onPromptRead = [self, sessionID](double share) {
        if (self)
            emit self->promptRead(sessionID, share);
    };
    // No tools are offered here, so run takes its single-turn path for every kind.
    const ResponsePipeline::Outcome outcome =
        co_await ResponsePipeline::run(kind, conversation, backend, noTools, noRunner, noPartials, onPromptRead);

    std::optional<QString> error;
    if (const auto *failure = std::get_if<ChatBackendError>(&outcome)) {
        // An error leaves the store untouched and becomes the message to show.
        error = failure->description();
    } else if (store) {
        // The answer lands in the store's current copy; a session deleted
        // meanwhile drops it.
        const QString &text = std::get<ResponsePipeline::Result>(outcome).text;
        storeAnswer(*store, sessionID, answerOf(kind, text, clock->now(), overText));
    }
    if (self)
        emit self->requestFinished(sessionID, kind, error);
}

bool SavedSessionActions::storeAnswer(SessionStore &store, const QUuid &sessionID, const StoredResponse &answer)
{
    std::optional<SessionRecord> updated = storedCopy(store, sessionID);
    if (!updated)
        return false;
    // A summary overwrites the session's summary; echoes and full answers are appended to its
    // responses.
    if (answer.kind == EscalationKind::summary)
        updated->summary = answer.text;
    else
        updated->responses.append(answer);
    store.save(*updated);
    return true;
}

SavedSessionActions::Correction SavedSessionActions::correct(const QUuid &sessionID, const QUuid &segmentID,
                                                             const QString &text)
{
    if (isBeingRecorded(sessionID))
        return Correction::beingRecorded;
    // A missing store and a missing session both come back as unchanged.
    std::optional<SessionRecord> stored = m_store ? storedCopy(*m_store, sessionID) : std::nullopt;
    if (!stored)
        return Correction::unchanged;
    const auto line =
        std::find_if(stored->transcript.begin(), stored->transcript.end(),
                     [&segmentID](const TranscriptSegment &candidate) { return candidate.id == segmentID; });
    if (line == stored->transcript.end())
        return Correction::unchanged;
    const QString before = line->text;
    // The change is judged after `correct` has applied the text, by exact comparison, so input
    // that `correct` maps back to the old text saves nothing.
    line->correct(text);
    if (line->text == before)
        return Correction::unchanged;
    m_store->save(*stored);
    return Correction::saved;
}
