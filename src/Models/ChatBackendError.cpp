/*
 * Turns each backend failure kind into the sentence the user sees; only HTTP bodies are shortened,
 * to httpBodyLimit characters.
 */
#include "Models/ChatBackendError.h"

#include "Core/Text.h"

QString ChatBackendError::description() const
{
    switch (kind) {
    case Kind::http:
        return QStringLiteral("Backend returned HTTP ") + QString::number(status) + QStringLiteral(": ")
               + Text::leadingCharacters(text, httpBodyLimit);
    case Kind::decoding:
        return QStringLiteral("Could not parse the backend response: ") + text;
    case Kind::transport:
        return QStringLiteral("Could not reach the backend: ") + text;
    case Kind::notConfigured:
        return QStringLiteral("No LLM backend is configured. Add one in Settings › Model.");
    case Kind::modelUnavailable:
        return text;
    }
    // Reached only if kind holds a value outside the enum, since every case returns above.
    Q_UNREACHABLE();
}
