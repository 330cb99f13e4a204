#pragma once

#include <QString>

// The failures of a language-model backend, each with its user-facing text.
// Consumers show description(); they do not branch on the kind.
struct ChatBackendError {
    enum class Kind { http, decoding, transport, notConfigured, modelUnavailable };

    Kind kind = Kind::notConfigured;
    // For http: the status code.
    int status = 0;
    // For http the response body; for decoding and transport the detail;
    // for modelUnavailable the whole text, which says what the model is doing.
    QString text;

    static ChatBackendError http(int status, const QString &body) { return {Kind::http, status, body}; }
    static ChatBackendError decoding(const QString &detail) { return {Kind::decoding, 0, detail}; }
    static ChatBackendError transport(const QString &detail) { return {Kind::transport, 0, detail}; }
    static ChatBackendError notConfigured() { return {Kind::notConfigured, 0, {}}; }
    // The on-device model cannot answer now (downloading, loading, failed).
    static ChatBackendError modelUnavailable(const QString &text) { return {Kind::modelUnavailable, 0, text}; }

    // Long HTTP bodies are cut to this many user-perceived characters.
    static constexpr qsizetype httpBodyLimit = 300;

    QString description() const;

    friend bool operator==(const ChatBackendError &a, const ChatBackendError &b) = default;
};
