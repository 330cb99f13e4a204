#pragma once

#include <QMetaType>
#include <QString>

// What the controller knows of whether the language model answers: the
// pre-flight check sets it after a start, each response request afterwards.
class BackendReachability {
public:
    enum class Kind { unreachable, unknown, checking, reachable };

    BackendReachability() = default; // unknown

    // `offersRetry`: only a new preparation of the backend can change it, so
    // "Try again" is offered beside the message.
    static BackendReachability unreachable(QString message, bool offersRetry = false)
    {
        return {Kind::unreachable, std::move(message), offersRetry};
    }
    // A preparation the user asked for again, under way: `message` says how
    // it goes (its progress, attempt or countdown).
    static BackendReachability retrying(QString message)
    {
        BackendReachability reachability(Kind::unreachable, std::move(message));
        reachability.m_isRetry = true;
        return reachability;
    }
    static BackendReachability unknown() { return {}; }
    static BackendReachability checking() { return {Kind::checking, {}}; }
    static BackendReachability reachable() { return {Kind::reachable, {}}; }

    Kind kind() const { return m_kind; }
    // Why the backend is unreachable; empty in the other cases.
    const QString &message() const { return m_message; }
    bool offersRetry() const { return m_offersRetry; }
    bool isRetry() const { return m_isRetry; }

    bool operator==(const BackendReachability &) const = default;

private:
    BackendReachability(Kind kind, QString message, bool offersRetry = false)
        : m_kind(kind)
        , m_message(std::move(message))
        , m_offersRetry(offersRetry)
    {
    }

    Kind m_kind = Kind::unknown;
    QString m_message;
    bool m_offersRetry = false;
    bool m_isRetry = false;
};

Q_DECLARE_METATYPE(BackendReachability)
