#include "Platform/Llama/OrderedJson.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonValue>

namespace OrderedJson {

namespace {

class Writer {
public:
    explicit Writer(const QByteArray &json) : m_in(QString::fromUtf8(json)) {}

    std::optional<QString> run()
    {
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
        while (m_at < m_in.size() && (m_in[m_at] == ' ' || m_in[m_at] == '\n' || m_in[m_at] == '\r' || m_in[m_at] == '\t'))
            ++m_at;
    }
    bool value(int depth)
    {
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
        if (m_at < m_in.size() && m_in[m_at] == close) {
            m_out += close;
            ++m_at;
            return true;
        }
        for (;;) {
            skipSpace();
            if (object) {
                if (m_at >= m_in.size() || m_in[m_at] != '"' || !string())
                    return false;
                skipSpace();
                if (m_at >= m_in.size() || m_in[m_at] != ':')
                    return false;
                ++m_at;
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
            if (m_in[m_at] != ',')
                return false;
            ++m_at;
            m_out += QStringLiteral(", ");
        }
    }
    // Strings are decoded and written again, so escapes come out the way
    // the template writes them whatever the author used.
    bool string()
    {
        const qsizetype start = m_at;
        ++m_at;
        while (m_at < m_in.size() && m_in[m_at] != '"') {
            if (m_in[m_at] == '\\')
                ++m_at;
            ++m_at;
        }
        if (m_at >= m_in.size())
            return false;
        ++m_at;
        const QJsonDocument decoded =
            QJsonDocument::fromJson(QStringLiteral("[%1]").arg(m_in.mid(start, m_at - start)).toUtf8());
        if (!decoded.isArray())
            return false;
        m_out += '"';
        for (const QChar ch : decoded.array().at(0).toString()) {
            switch (ch.unicode()) {
            case '"': m_out += QStringLiteral("\\\""); break;
            case '\\': m_out += QStringLiteral("\\\\"); break;
            case '\n': m_out += QStringLiteral("\\n"); break;
            case '\r': m_out += QStringLiteral("\\r"); break;
            case '\t': m_out += QStringLiteral("\\t"); break;
            case '\b': m_out += QStringLiteral("\\b"); break;
            case '\f': m_out += QStringLiteral("\\f"); break;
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
        while (m_at < m_in.size() && !QStringLiteral(",]} \n\r\t").contains(m_in[m_at]))
            ++m_at;
        const QString token = m_in.mid(start, m_at - start);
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

std::optional<QString> templateStyle(const QByteArray &json)
{
    return Writer(json).run();
}

} // namespace OrderedJson
