/*
 * Picks a request's messages by kind: full answers are built with the earlier responses, and the
 * other kinds get one prompted user message and ignore `responses`.
 */
#include "Session/ResponseConversation.h"

#include "Response/ConversationBuilder.h"
#include "Response/Prompts.h"

namespace ResponseConversation {

QList<ChatMessage> forKind(EscalationKind kind, const QString &overText, const QList<StoredResponse> &responses)
{
    if (kind == EscalationKind::full)
        return ConversationBuilder::turns(overText, responses);
    return {ChatMessage::user(Prompts::userMessage(kind, overText))};
}

} // namespace ResponseConversation
