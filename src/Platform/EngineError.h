#pragma once

#include <QString>

#include <stdexcept>

// A failure of a speech engine; what() is the user-facing description (UTF-8).
class EngineError : public std::runtime_error {
public:
    explicit EngineError(const QString &description) : std::runtime_error(description.toStdString()) {}
    QString description() const { return QString::fromUtf8(what()); }
};
