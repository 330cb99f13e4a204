#pragma once

#include "Models/ChatMessage.h"
#include "Models/StoredResponse.h"

#include <QList>
#include <QString>

// Turns a session's whole text and its stored responses into the
// conversation for a full answer: the user's words interleaved with the
// earlier full answers, each answer right after the words it replied to.
namespace ConversationBuilder {

// User and assistant messages only, alternating, empty or ending with a
// user message. Each full answer is placed after as many transcript words
// as its over-text holds; words are counted, never compared.
QList<ChatMessage> turns(const QString &fullTranscript, const QList<StoredResponse> &responses);

} // namespace ConversationBuilder
