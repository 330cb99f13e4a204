/*
 * Rewrites a JSON text on one line with ", " and ": " between items, keeping object keys in the
 * order they come, duplicates included, and gives nothing when the text is not valid JSON. Writer
 * walks the input once with the cursor m_at and appends to m_out as it goes; value() dispatches on
 * the first character to container(), string() or scalar(), and container() calls value() back one
 * level deeper. Any step that finds bad input returns false, and that false runs straight up to
 * run().
 */
#include "Platform/Llama/OrderedJson.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonValue>

#include <algorithm>

namespace OrderedJson {

namespace {

class Writer {
public:
    explicit Writer(const QByteArray &json)
        : m_in(QString::fromUtf8(json))
    {
    }

    std::optional<QString> run()
    {
        // One value with optional space around it; anything left after it, as in "1 2", fails.
        skipSpace();
        if (!value(0))
            return std::nullopt;
        skipSpace();
        if (m_at != m_in.size())
            return std::nullopt;
        return m_out;
    }

private:
    void skipSpace()
    {
        // Only the four JSON whitespace characters are skipped.
        while (m_at < m_in.size()
               && (m_in[m_at] == ' ' || m_in[m_at] == '\n' || m_in[m_at] == '\r' || m_in[m_at] == '\t'))
            ++m_at;
    }
    bool value(int depth)
    {
        // The depth bound (the top value is depth 0) makes deeply nested input fail rather than
        // recurse without end; reaching the end of input here covers a missing value after ':' or
        // ','.
        if (depth > 64 || m_at >= m_in.size())
            return false;
        const QChar c = m_in[m_at];
        if (c == '{')
            return container('{', '}', depth, true);
        if (c == '[')
            return container('[', ']', depth, false);
        if (c == '"')
            return string();
        return scalar();
    }
    bool container(QChar open, QChar close, int depth, bool object)
    {
        m_out += open;
        ++m_at;
        skipSpace();
        // An empty container comes out as {} or [] whatever space was inside it.
        if (m_at < m_in.size() && m_in[m_at] == close) {
            m_out += close;
            ++m_at;
            return true;
        }
        for (;;) {
            skipSpace();
            if (object) {
                // A key must be a string; string() writes it to m_out itself.
                if (m_at >= m_in.size() || m_in[m_at] != '"' || !string())
                    return false;
                skipSpace();
                if (m_at >= m_in.size() || m_in[m_at] != ':')
                    return false;
                ++m_at;
                // The separators are the writer's own, whatever the input's spacing: {"a":1,"b":2}
                // comes out as {"a": 1, "b": 2}.
                m_out += QStringLiteral(": ");
                skipSpace();
            }
            if (!value(depth + 1))
                return false;
            skipSpace();
            if (m_at >= m_in.size())
                return false;
            if (m_in[m_at] == close) {
                m_out += close;
                ++m_at;
                return true;
            }
            // A trailing comma fails one step later: in [1,] the next value() meets ']', and
            // scalar() finds an empty token.
            if (m_in[m_at] != ',')
                return false;
            ++m_at;
            m_out += QStringLiteral(", ");
        }
    }
    // Strings are decoded and written again, so escapes come out the way
    // the template writes them whatever the author used. Decoded here, not
    // by Qt's parser, which drops a U+FEFF at the start of a string.
    bool string()
    {
        // Steps over the opening quote, which every caller has checked is there.
        ++m_at;
        QString text;
        while (m_at < m_in.size() && m_in[m_at] != '"') {
            const QChar ch = m_in[m_at++];
            // Raw control characters inside a string are refused, as JSON requires.
            if (ch.unicode() < 0x20)
                return false;
            if (ch != '\\') {
                text += ch;
                continue;
            }
            if (m_at >= m_in.size())
                return false;
            switch (m_in[m_at++].unicode()) {
            case '"':
                text += '"';
                break;
            case '\\':
                text += '\\';
                break;
            case '/':
                text += '/';
                break;
            case 'b':
                text += '\b';
                break;
            case 'f':
                text += '\f';
                break;
            case 'n':
                text += '\n';
                break;
            case 'r':
                text += '\r';
                break;
            case 't':
                text += '\t';
                break;
            case 'u': {
                const QString hex = m_in.mid(m_at, 4);
                const bool isHex = hex.size() == 4 && std::all_of(hex.begin(), hex.end(), [](QChar digit) {
                                       const char16_t u = digit.unicode();
                                       // OR-ing 0x20 folds A–F onto a–f: 'F' (0x46) becomes 'f'
                                       // (0x66).
                                       return (u >= '0' && u <= '9') || ((u | 0x20) >= 'a' && (u | 0x20) <= 'f');
                                   });
                if (!isHex)
                    return false;
                text += QChar(hex.toUShort(nullptr, 16));
                m_at += 4;
                break;
            }
            default:
                return false;
            }
        }
        // A string still open at the end of input fails.
        if (m_at >= m_in.size())
            return false;
        ++m_at;
        m_out += '"';
        for (const QChar ch : std::as_const(text)) {
            switch (ch.unicode()) {
            case '"':
                m_out += QStringLiteral("\\\"");
                break;
            case '\\':
                m_out += QStringLiteral("\\\\");
                break;
            case '\n':
                m_out += QStringLiteral("\\n");
                break;
            case '\r':
                m_out += QStringLiteral("\\r");
                break;
            case '\t':
                m_out += QStringLiteral("\\t");
                break;
            case '\b':
                m_out += QStringLiteral("\\b");
                break;
            case '\f':
                m_out += QStringLiteral("\\f");
                break;
            default:
                if (ch.unicode() < 0x20)
                    m_out += QStringLiteral("\\u%1").arg(ch.unicode(), 4, 16, QChar('0'));
                else
                    m_out += ch;
            }
        }
        m_out += '"';
        return true;
    }
    bool scalar()
    {
        const qsizetype start = m_at;
        // A scalar runs to the next delimiter or space, so it can never hold a comma.
        while (m_at < m_in.size() && !QStringLiteral(",]} \n\r\t").contains(m_in[m_at]))
            ++m_at;
        const QString token = m_in.mid(start, m_at - start);
        // Wrapping the token in brackets lets Qt judge it as one JSON value, while the token is
        // written as it stands, so 1.50 stays 1.50.
        const QJsonDocument decoded = QJsonDocument::fromJson(QStringLiteral("[%1]").arg(token).toUtf8());
        if (token.isEmpty() || !decoded.isArray())
            return false;
        m_out += token;
        return true;
    }

    const QString m_in;
    qsizetype m_at = 0;
    QString m_out;
};

} // namespace

// Gives std::nullopt for any input run() rejects.
std::optional<QString> templateStyle(const QByteArray &json)
{
    return Writer(json).run();
}

} // namespace OrderedJson
