#include "HTTP/HTTPHeaderSection.h"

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

// Which of the indexed names an ASCII name is, or -1.
qsizetype indexOfIndexedName(const char *data, qsizetype size)
{
    const auto &names = HTTPHeaderSection::indexedNames;
    for (size_t k = 0; k < names.size(); ++k) {
        if (names[k].size() == size && equalsIgnoringASCIICase(data, size, names[k]))
            return qsizetype(k);
    }
    return -1;
}

// Only the lengths of indexed names are worth comparing letter by letter.
constexpr unsigned long long indexedLengths = [] {
    unsigned long long mask = 0;
    for (const auto name : HTTPHeaderSection::indexedNames)
        mask |= 1ULL << name.size();
    return mask;
}();

} // namespace

template <typename Visit>
bool HTTPHeaderSection::forEachLine(Visit visit) const
{
    const char *data = m_bytes.constData();
    const qsizetype size = m_bytes.size();
    qsizetype lineStart = m_firstFieldAt;
    while (lineStart < size) {
        // The first colon, then the line's end: CR LF only, a lone LF is
        // part of the line.
        qsizetype colonAt = -1;
        qsizetype at = lineStart;
        for (; at < size; ++at) {
            const char c = data[at];
            if (c == ':') {
                colonAt = at++;
                break;
            }
            if (c == '\n' && at > lineStart && data[at - 1] == '\r')
                break;
        }
        if (colonAt >= 0) {
            while ((at = findLineFeed(data, at, size)) < size && data[at - 1] != '\r')
                ++at;
        }
        const qsizetype lineEnd = at < size ? at - 1 : size;
        if (colonAt >= 0 && colonAt < lineEnd) {
            qsizetype nameAt = lineStart;
            qsizetype nameEnd = colonAt;
            qsizetype valueAt = colonAt + 1;
            qsizetype valueEnd = lineEnd;
            trim(data, nameAt, nameEnd);
            // RFC 9112 §5.1: white space between name and colon is refused.
            for (qsizetype i = nameEnd; i < colonAt; ++i) {
                if (data[i] == ' ' || data[i] == '\t')
                    return false;
            }
            trim(data, valueAt, valueEnd);
            Field field;
            field.nameAt = qint32(nameAt);
            field.nameSize = qint32(nameEnd - nameAt);
            field.valueAt = qint32(valueAt);
            field.valueSize = qint32(valueEnd - valueAt);
            visit(field);
        }
        lineStart = lineEnd + 2;
    }
    return true;
}

std::optional<HTTPHeaderSection> HTTPHeaderSection::parse(QByteArray bytes)
{
    HTTPHeaderSection section;
    section.m_bytes = std::move(bytes);
    const char *data = section.m_bytes.constData();
    const qsizetype size = section.m_bytes.size();

    // The request line: words separated by runs of spaces; the first three count.
    const void *found = memmem(data, size_t(size), "\r\n", 2);
    const qsizetype requestLineEnd = found ? static_cast<const char *>(found) - data : size;
    QList<QString> words;
    for (qsizetype at = 0; at < requestLineEnd && words.size() < 3;) {
        while (at < requestLineEnd && data[at] == ' ')
            ++at;
        const qsizetype wordStart = at;
        while (at < requestLineEnd && data[at] != ' ')
            ++at;
        if (at > wordStart)
            words.append(QString::fromUtf8(data + wordStart, at - wordStart));
    }
    if (words.size() < 2)
        return std::nullopt;
    section.m_method = words[0];
    section.m_path = words[1];
    if (words.size() > 2)
        section.m_version = words[2];
    section.m_firstFieldAt = requestLineEnd + 2;

    // Only the lines an admission looks at are kept; the header map walks
    // the section again, once the request is let in.
    const bool wellFormed = section.forEachLine([&](Field field) {
        const char *name = data + field.nameAt;
        field.asciiName = isASCII(name, field.nameSize);
        if (!field.asciiName) {
            section.m_nonASCIINames.append(qsizetype(section.m_fields.size()));
            section.m_fields.push_back(field);
        } else if (field.nameSize < 64 && (indexedLengths >> field.nameSize & 1)) {
            if (const qsizetype k = indexOfIndexedName(name, field.nameSize); k >= 0) {
                section.m_indexed[size_t(k)].append(qsizetype(section.m_fields.size()));
                section.m_fields.push_back(field);
            }
        }
    });
    if (!wellFormed)
        return std::nullopt;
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
    forEachLine([&](Field field) {
        field.asciiName = isASCII(m_bytes.constData() + field.nameAt, field.nameSize);
        visit(field);
    });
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
    std::optional<Field> chosen; // a copy: a walk over the lines hands out temporaries
    forEachCandidate(name, [&](const Field &field) {
        if (nameMatches(field, name) && (!chosen || compareNames(field, *chosen) <= 0))
            chosen = field;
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
    forEachLine([&](const Field &field) { map.insert(name(field), value(field)); });
    return map;
}
