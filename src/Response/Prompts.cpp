// This file is UTF-8: the echo prompt holds an em dash (U+2014).
#include "Response/Prompts.h"

namespace {

// The echo system prompt has the model only paraphrase the speaker back, in one to three
// sentences, with no advice, judgement or preamble. It may ask at most one question, and only when
// a word was unintelligible.
const char echoPrompt[] = "You are a mirror for someone thinking out loud. Your only job is to paraphrase back what "
                          "they just said, in 1 to 3 sentences, so they can hear their own reasoning reflected.\n"
                          "\n"
                          "Rules:\n"
                          "- Do NOT give advice, solutions, suggestions, or next steps.\n"
                          "- Do NOT evaluate whether their thinking is correct.\n"
                          "- Do NOT ask questions, except a single brief one only if a word or phrase was   genuinely "
                          "unintelligible and you cannot paraphrase without it.\n"
                          "- Stay in their frame. Use their terms. Be concise.\n"
                          "- Reply with the paraphrase only — no preamble like \"It sounds like\".";

// Full answers may use tools and are kept conversational, because the reply may be spoken as well
// as read.
const char fullPrompt[] = "You are a helpful thinking partner. The user has been thinking out loud and has now "
                          "explicitly asked you to engage with what they said. Respond directly and usefully. You may "
                          "use any available tools. Keep responses focused and conversational; this is spoken aloud as "
                          "often as it is read.";

// The summary prompt asks for a neutral note of the problem, the points raised and any conclusion,
// under about 200 words unless the transcript is long.
const char summaryPrompt[] =
    "Summarize the following think-out-loud transcript as a concise written note the speaker can "
    "re-read later. Capture the problem they were working through, the main points they raised, "
    "and any conclusion or open question they reached. Be faithful and neutral. Do not add advice "
    "or opinions. Use short paragraphs or bullet points. Aim for well under 200 words unless the "
    "transcript is long.";

} // namespace

namespace Prompts {

QString systemPrompt(EscalationKind kind)
{
    switch (kind) {
    case EscalationKind::echo:
        // The prompts are stored as UTF-8 bytes, so fromUtf8 is needed for the echo prompt's em
        // dash to decode as one character.
        return QString::fromUtf8(echoPrompt);
    case EscalationKind::full:
        return QString::fromUtf8(fullPrompt);
    case EscalationKind::summary:
        return QString::fromUtf8(summaryPrompt);
    }
    Q_UNREACHABLE();
}

// Echo and summary put a fixed label and a blank line before the transcript; the full kind sends
// it with no label.
QString userMessage(EscalationKind kind, const QString &transcript)
{
    switch (kind) {
    case EscalationKind::echo:
        return QStringLiteral("Here is what I just said:\n\n") + transcript;
    case EscalationKind::full:
        return transcript;
    case EscalationKind::summary:
        return QStringLiteral("Transcript:\n\n") + transcript;
    }
    Q_UNREACHABLE();
}

} // namespace Prompts
