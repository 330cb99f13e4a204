#pragma once

#include <QByteArray>
#include <QByteArrayList>
#include <QByteArrayView>
#include <QList>

#include <optional>
#include <utility>

// The status line and header fields of one HTTP/1.x response (RFC 9112
// §4, §5), as a client reads them from a server it does not trust.
class HTTPResponseHead {
public:
    // A head is read only when its blank line ends within this many bytes.
    static constexpr qsizetype maximumBytes = 64 * 1024;
    static constexpr qsizetype maximumFields = 100;

    // Where the blank line that ends a head ends in `bytes` (just past it),
    // looking no earlier than `from`; -1 when it is not there yet. Lines
    // end at LF, with or without a CR before it.
    static qsizetype endOf(QByteArrayView bytes, qsizetype from = 0);

    // The head in `bytes` (its lines with or without the blank line).
    // Nothing when the status line is not "HTTP/1.x", three digits and an
    // optional reason, a field line has no colon, an empty name or white
    // space before its colon, a line holds a CR, LF or NUL of its own, or
    // there are more than maximumFields fields. A line that starts with
    // white space continues the field before it (an obsolete fold), joined
    // by one space, as a client must read it (§5.2).
    static std::optional<HTTPResponseHead> parse(QByteArrayView bytes);

    int status() const { return m_status; }
    const QByteArray &reason() const { return m_reason; }
    // In the order they came, names as sent, values trimmed of spaces and tabs.
    const QList<std::pair<QByteArray, QByteArray>> &fields() const { return m_fields; }
    // The values of every field named `name` in any letter case, in order.
    QByteArrayList values(QByteArrayView name) const;

private:
    int m_status = 0;
    QByteArray m_reason;
    QList<std::pair<QByteArray, QByteArray>> m_fields;
};
