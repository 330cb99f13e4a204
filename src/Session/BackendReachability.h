#pragma once

#include <QMetaType>
#include <QString>

// What the controller knows of whether the language model answers: the
// pre-flight check sets it after a start, each response request afterwards.
class BackendReachability {
public:
    enum class Kind { unreachable, unknown, checking, reachable };

    BackendReachability() = default; // unknown

    static BackendReachability unreachable(QString message) { return {Kind::unreachable, std::move(message)}; }
    static BackendReachability unknown() { return {}; }
    static BackendReachability checking() { return {Kind::checking, {}}; }
    static BackendReachability reachable() { return {Kind::reachable, {}}; }

    Kind kind() const { return m_kind; }
    // Why the backend is unreachable; empty in the other cases.
    const QString &message() const { return m_message; }

    bool operator==(const BackendReachability &) const = default;

private:
    BackendReachability(Kind kind, QString message) : m_kind(kind), m_message(std::move(message)) {}

    Kind m_kind = Kind::unknown;
    QString m_message;
};

Q_DECLARE_METATYPE(BackendReachability)
