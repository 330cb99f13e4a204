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

bool isPlainASCII(char c)
{
    return static_cast<unsigned char>(c) < 0x80 && !isASCIISpace(c);
}

// Narrows [begin, end) to its text without leading and trailing white space.
inline void trim(const char *data, qsizetype &begin, qsizetype &end)
{
    // Most names and values start and end with a plain character.
    if (begin == end || (isPlainASCII(data[begin]) && isPlainASCII(data[end - 1])))
        return;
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

bool equalsIgnoringASCIICase(const char *data, qsizetype size, QLatin1StringView lowercase)
{
    if (size != lowercase.size())
        return false;
    for (qsizetype i = 0; i < size; ++i) {
        if (asciiLower(data[i]) != lowercase[i].toLatin1())
            return false;
    }
    return true;
}

// Which of the indexed names an ASCII name is, or -1; the names differ in
// length, so one comparison at most.
qsizetype indexOfIndexedName(const char *data, qsizetype size)
{
    const auto &names = HTTPHeaderSection::indexedNames;
    for (size_t k = 0; k < names.size(); ++k) {
        if (names[k].size() == size)
            return equalsIgnoringASCIICase(data, size, names[k]) ? qsizetype(k) : -1;
    }
    return -1;
}

} // namespace

std::optional<HTTPHeaderSection> HTTPHeaderSection::parse(QByteArray bytes)
{
    HTTPHeaderSection section;
    section.m_bytes = std::move(bytes);
    const char *data = section.m_bytes.constData();
    const qsizetype size = section.m_bytes.size();
    section.m_fields.reserve(size_t(size / 16)); // a guess that spares most regrowth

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
            qsizetype nameAt = lineStart;
            qsizetype nameEnd = colonAt;
            qsizetype valueAt = colonAt + 1;
            qsizetype valueEnd = lineEnd;
            trim(data, nameAt, nameEnd);
            trim(data, valueAt, valueEnd);
            Field field;
            field.nameAt = qint32(nameAt);
            field.nameSize = qint32(nameEnd - nameAt);
            field.valueAt = qint32(valueAt);
            field.valueSize = qint32(valueEnd - valueAt);
            field.asciiName = isASCII(data + field.nameAt, field.nameSize);
            const qsizetype index = qsizetype(section.m_fields.size());
            section.m_fields.push_back(field);
            if (!field.asciiName) {
                section.m_nonASCIINames.append(index);
            } else if (const qsizetype k = indexOfIndexedName(data + field.nameAt, field.nameSize); k >= 0) {
                section.m_indexed[size_t(k)].append(index);
            }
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

template <typename Visit>
void HTTPHeaderSection::forEachCandidate(QLatin1StringView name, Visit visit) const
{
    for (size_t k = 0; k < indexedNames.size(); ++k) {
        if (name.compare(indexedNames[k], Qt::CaseInsensitive) != 0)
            continue;
        // In line order, as a walk over every line would see them.
        qsizetype a = 0;
        qsizetype b = 0;
        const QList<qsizetype> &ascii = m_indexed[k];
        while (a < ascii.size() || b < m_nonASCIINames.size()) {
            const bool takeASCII = b == m_nonASCIINames.size() || (a < ascii.size() && ascii[a] < m_nonASCIINames[b]);
            visit(m_fields[size_t(takeASCII ? ascii[a++] : m_nonASCIINames[b++])]);
        }
        return;
    }
    for (const Field &field : m_fields)
        visit(field);
}

qsizetype HTTPHeaderSection::count(QLatin1StringView name) const
{
    qsizetype matches = 0;
    forEachCandidate(name, [&](const Field &field) { matches += nameMatches(field, name) ? 1 : 0; });
    return matches;
}

std::optional<QString> HTTPHeaderSection::header(QLatin1StringView name) const
{
    // The map keeps the last line of each spelling and sorts spellings, so
    // the answer is the last line of the spelling that sorts first.
    const Field *chosen = nullptr;
    forEachCandidate(name, [&](const Field &field) {
        if (nameMatches(field, name) && (!chosen || compareNames(field, *chosen) <= 0))
            chosen = &field;
    });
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
