/*
 * Finds and reads the head of an HTTP/1.x response. endOf locates the blank line that ends a head,
 * so that parse can be given just the head's bytes. parse splits those bytes into lines at LF,
 * reads the status line first, then field lines, and folds continuation lines into the field
 * before them. values then looks fields up by name in any letter case.
 */
#include "HTTP/HTTPResponseHead.h"

#include <algorithm>

namespace {

bool isBlank(char c)
{
    return c == ' ' || c == '\t';
}

// tchar of RFC 9110 §5.6.2.
bool isTokenCharacter(char c)
{
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
        return true;
    return QByteArrayView("!#$%&'*+-.^_`|~").contains(c);
}

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

QByteArrayView trimmedBlanks(QByteArrayView text)
{
    while (!text.isEmpty() && isBlank(text.front()))
        text = text.sliced(1);
    while (!text.isEmpty() && isBlank(text.back()))
        text.chop(1);
    return text;
}

} // namespace

qsizetype HTTPResponseHead::endOf(QByteArrayView bytes, qsizetype from)
{
    // Starts no lower than 1 because each LF is checked against the byte before it. For
    // "\r\n\r\n", the LF at 1 has nothing two bytes back, but the LF at 3 has CR at 2 and LF at 1,
    // so the result is 4.
    for (qsizetype at = std::max<qsizetype>(from, 1); at < bytes.size(); ++at) {
        if (bytes[at] != '\n')
            continue;
        // LF LF, or LF CR LF.
        if (bytes[at - 1] == '\n' || (at >= 2 && bytes[at - 1] == '\r' && bytes[at - 2] == '\n'))
            return at + 1;
    }
    return -1;
}

std::optional<HTTPResponseHead> HTTPResponseHead::parse(QByteArrayView bytes)
{
    HTTPResponseHead head;
    bool statusRead = false;
    while (!bytes.isEmpty()) {
        const qsizetype end = bytes.indexOf('\n');
        // A last line without an LF is taken whole, so a head passed without its blank line still
        // parses.
        QByteArrayView line = end < 0 ? bytes : bytes.first(end);
        bytes = end < 0 ? QByteArrayView() : bytes.sliced(end + 1);
        if (line.endsWith('\r'))
            line.chop(1);
        // A bare CR or a NUL would make two readers see two different heads.
        if (line.contains('\r') || line.contains('\0'))
            return std::nullopt;
        if (!statusRead) {
            // HTTP-version SP 3DIGIT [SP reason-phrase]
            if (line.size() < 12 || !line.startsWith("HTTP/1.") || !isDigit(line[7]) || line[8] != ' '
                || !isDigit(line[9]) || !isDigit(line[10]) || !isDigit(line[11])
                || (line.size() > 12 && line[12] != ' '))
                return std::nullopt;
            head.m_status = (line[9] - '0') * 100 + (line[10] - '0') * 10 + (line[11] - '0');
            head.m_reason = line.size() > 13 ? trimmedBlanks(line.sliced(13)).toByteArray() : QByteArray();
            statusRead = true;
            continue;
        }
        if (line.isEmpty())
            break; // the blank line that ends the head
        // A fold of " b" after "X: a" gives "a b". No space is added when either side is empty.
        if (isBlank(line.front())) {
            if (head.m_fields.isEmpty())
                return std::nullopt;
            QByteArray &value = head.m_fields.back().second;
            const QByteArrayView more = trimmedBlanks(line);
            if (!value.isEmpty() && !more.isEmpty())
                value += ' ';
            value += more;
            continue;
        }
        const qsizetype colon = line.indexOf(':');
        // Rejects a missing colon (-1) and an empty name (0). The count is checked before the
        // append, so exactly maximumFields fields are allowed.
        if (colon <= 0 || head.m_fields.size() >= maximumFields)
            return std::nullopt;
        const QByteArrayView name = line.first(colon);
        // White space before the colon is not a token character, so it is refused here.
        for (const char c : name) {
            if (!isTokenCharacter(c))
                return std::nullopt;
        }
        head.m_fields.append({name.toByteArray(), trimmedBlanks(line.sliced(colon + 1)).toByteArray()});
    }
    // Empty input never reaches a status line and yields nothing.
    if (!statusRead)
        return std::nullopt;
    return head;
}

QByteArrayList HTTPResponseHead::values(QByteArrayView name) const
{
    QByteArrayList found;
    for (const auto &[fieldName, value] : m_fields) {
        if (fieldName.compare(name, Qt::CaseInsensitive) == 0)
            found.append(value);
    }
    return found;
}
