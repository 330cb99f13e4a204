#pragma once

#include <QString>

#include <stdexcept>

// A failure of a speech engine; what() is the user-facing description (UTF-8).
class EngineError : public std::runtime_error {
public:
    // Whether the same request can come out otherwise if made again: a
    // dropped connection may, a model hub's "no such repository" does not.
    enum class Persistence { mayPass, permanent };

    explicit EngineError(const QString &description, Persistence persistence = Persistence::mayPass)
        : std::runtime_error(description.toStdString())
        , m_persistence(persistence)
    {
    }
    QString description() const { return QString::fromUtf8(what()); }
    bool isPermanent() const { return m_persistence == Persistence::permanent; }

private:
    Persistence m_persistence;
};
