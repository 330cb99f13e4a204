#pragma once

#include "Models/ChatMessage.h"
#include "Models/EscalationKind.h"
#include "Models/StoredResponse.h"

#include <QList>
#include <QString>

// The one rule that picks what a request of each kind sends, for the
// running session and for saved ones alike.
namespace ResponseConversation {

// A full answer gets the words interleaved with the earlier full answers;
// an echo or a summary gets one user message with its prompt over the text.
QList<ChatMessage> forKind(EscalationKind kind, const QString &overText, const QList<StoredResponse> &responses);

} // namespace ResponseConversation
