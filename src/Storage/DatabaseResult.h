/*
 * Holds either a value or a DatabaseError, and ok() tells which. value() and error() dereference
 * the optional, so they must be read only after ok() says which one is set. The void
 * specialization holds only an optional error. Being [[nodiscard]], an ignored result draws a
 * compiler warning.
 */
#pragma once

#include "Storage/DatabaseError.h"

#include <optional>
#include <utility>

// The outcome of a database operation: a value, or the error that stopped it.
template <typename T> class [[nodiscard]] DatabaseResult {
public:
    DatabaseResult(T value)
        : m_value(std::move(value))
    {
    }
    DatabaseResult(DatabaseError error)
        : m_error(std::move(error))
    {
    }

    bool ok() const { return m_value.has_value(); }
    const T &value() const & { return *m_value; }
    T &value() & { return *m_value; }
    // Lets a caller move the value out of a temporary result instead of copying it.
    T &&value() && { return std::move(*m_value); }
    const DatabaseError &error() const { return *m_error; }

private:
    std::optional<T> m_value;
    std::optional<DatabaseError> m_error;
};

template <> class [[nodiscard]] DatabaseResult<void> {
public:
    DatabaseResult() = default;
    DatabaseResult(DatabaseError error)
        : m_error(std::move(error))
    {
    }

    // A default-constructed void result counts as success.
    bool ok() const { return !m_error.has_value(); }
    const DatabaseError &error() const { return *m_error; }

private:
    std::optional<DatabaseError> m_error;
};
