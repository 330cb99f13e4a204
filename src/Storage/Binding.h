#pragma once

#include <QByteArray>
#include <QString>

#include <optional>
#include <variant>

// One positional parameter of a prepared statement.
class Binding {
public:
    static Binding text(const QString &value) { return Binding(value); }
    // Text already in UTF-8, bound without a conversion.
    static Binding utf8(const QByteArray &value) { return Binding(value); }
    static Binding textOrNull(const std::optional<QString> &value)
    {
        return value ? Binding(*value) : Binding(std::monostate{});
    }
    static Binding real(double value) { return Binding(value); }
    static Binding realOrNull(std::optional<double> value)
    {
        return value ? Binding(*value) : Binding(std::monostate{});
    }
    // The 64-bit integer case (`int` is a keyword).
    static Binding integer(qint64 value) { return Binding(value); }

    // NULL, text, UTF-8 text, double or 64-bit integer.
    using Value = std::variant<std::monostate, QString, QByteArray, double, qint64>;
    const Value &value() const { return m_value; }

private:
    explicit Binding(Value value)
        : m_value(std::move(value))
    {
    }

    Value m_value;
};
