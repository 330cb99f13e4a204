#include "MCP/HTTPHeaderSection.h"

#include "Core/Text.h"

#include <cstring>

namespace {

bool isASCIISpace(char c)
{
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// The length of the UTF-8 sequence of Unicode white space starting at
// `at`, or 0. Invalid bytes decode as U+FFFD, which is no white space.
qsizetype whiteSpaceSequenceAt(const char *data, qsizetype at, qsizetype end)
{
    const auto lead = static_cast<unsigned char>(data[at]);
    if (lead < 0x80)
        return isASCIISpace(char(lead)) ? 1 : 0;
    const qsizetype length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    if (length == 1 || at + length > end)
        return 0;
    const QString decoded = QString::fromUtf8(data + at, length);
    if (decoded.size() != 1 || Text::trimmed(decoded).size() != 0)
        return 0;
    return length;
}

// Where the UTF-8 sequence that ends just before `end` begins.
qsizetype lastSequenceStart(const char *data, qsizetype begin, qsizetype end)
{
    qsizetype at = end - 1;
    while (at > begin && end - at < 4 && (static_cast<unsigned char>(data[at]) & 0xC0) == 0x80)
        --at;
    return at;
}

// Narrows [begin, end) to its text without leading and trailing white space.
void trim(const char *data, qsizetype &begin, qsizetype &end)
{
    while (begin < end) {
        const qsizetype length = whiteSpaceSequenceAt(data, begin, end);
        if (length == 0)
            break;
        begin += length;
    }
    while (end > begin) {
        const qsizetype start = lastSequenceStart(data, begin, end);
        if (whiteSpaceSequenceAt(data, start, end) != end - start)
            break;
        end = start;
    }
}

bool isASCII(const char *data, qsizetype size)
{
    for (qsizetype i = 0; i < size; ++i) {
        if (static_cast<unsigned char>(data[i]) >= 0x80)
            return false;
    }
    return true;
}

char asciiLower(char c)
{
    return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
}

} // namespace

std::optional<HTTPHeaderSection> HTTPHeaderSection::parse(QByteArray bytes)
{
    HTTPHeaderSection section;
    section.m_bytes = std::move(bytes);
    const char *data = section.m_bytes.constData();
    const qsizetype size = section.m_bytes.size();

    bool requestLine = true;
    qsizetype lineStart = 0;
    while (lineStart <= size) {
        // A line ends at CR LF only; a lone LF is part of the line.
        qsizetype lineEnd = size;
        for (qsizetype from = lineStart; from < size;) {
            const void *found = std::memchr(data + from, '\n', size_t(size - from));
            if (!found)
                break;
            const qsizetype at = static_cast<const char *>(found) - data;
            if (at > lineStart && data[at - 1] == '\r') {
                lineEnd = at - 1;
                break;
            }
            from = at + 1;
        }

        if (requestLine) {
            // Words separated by runs of spaces; the first two count.
            QList<QString> words;
            for (qsizetype at = lineStart; at < lineEnd && words.size() < 2;) {
                while (at < lineEnd && data[at] == ' ')
                    ++at;
                const qsizetype wordStart = at;
                while (at < lineEnd && data[at] != ' ')
                    ++at;
                if (at > wordStart)
                    words.append(QString::fromUtf8(data + wordStart, at - wordStart));
            }
            if (words.size() < 2)
                return std::nullopt;
            section.m_method = words[0];
            section.m_path = words[1];
            requestLine = false;
        } else if (const void *colon = std::memchr(data + lineStart, ':', size_t(lineEnd - lineStart))) {
            const qsizetype colonAt = static_cast<const char *>(colon) - data;
            Field field;
            qsizetype nameEnd = colonAt;
            qsizetype valueEnd = lineEnd;
            field.nameAt = lineStart;
            field.valueAt = colonAt + 1;
            trim(data, field.nameAt, nameEnd);
            trim(data, field.valueAt, valueEnd);
            field.nameSize = nameEnd - field.nameAt;
            field.valueSize = valueEnd - field.valueAt;
            field.asciiName = isASCII(data + field.nameAt, field.nameSize);
            section.m_fields.append(field);
        }
        lineStart = lineEnd + 2;
    }
    return section;
}

bool HTTPHeaderSection::nameMatches(const Field &field, QLatin1StringView name) const
{
    if (!field.asciiName)
        return this->name(field).compare(name, Qt::CaseInsensitive) == 0;
    if (field.nameSize != name.size())
        return false;
    const char *data = m_bytes.constData() + field.nameAt;
    for (qsizetype i = 0; i < field.nameSize; ++i) {
        if (asciiLower(data[i]) != asciiLower(name[i].toLatin1()))
            return false;
    }
    return true;
}

QString HTTPHeaderSection::name(const Field &field) const
{
    return QString::fromUtf8(m_bytes.constData() + field.nameAt, field.nameSize);
}

QString HTTPHeaderSection::value(const Field &field) const
{
    return QString::fromUtf8(m_bytes.constData() + field.valueAt, field.valueSize);
}

qsizetype HTTPHeaderSection::count(QLatin1StringView name) const
{
    qsizetype matches = 0;
    for (const Field &field : m_fields)
        matches += nameMatches(field, name) ? 1 : 0;
    return matches;
}

std::optional<QString> HTTPHeaderSection::header(QLatin1StringView name) const
{
    // The map keeps the last line of each spelling and sorts spellings, so
    // the answer is the last line of the spelling that sorts first.
    const Field *chosen = nullptr;
    for (const Field &field : m_fields) {
        if (nameMatches(field, name) && (!chosen || compareNames(field, *chosen) <= 0))
            chosen = &field;
    }
    if (!chosen)
        return std::nullopt;
    return value(*chosen);
}

int HTTPHeaderSection::compareNames(const Field &a, const Field &b) const
{
    // For ASCII, byte order is the order of UTF-16 code units.
    if (a.asciiName && b.asciiName) {
        return QByteArrayView(m_bytes.constData() + a.nameAt, a.nameSize)
            .compare(QByteArrayView(m_bytes.constData() + b.nameAt, b.nameSize));
    }
    return name(a).compare(name(b));
}

QMap<QString, QString> HTTPHeaderSection::headers() const
{
    QMap<QString, QString> map;
    for (const Field &field : m_fields)
        map.insert(name(field), value(field));
    return map;
}
