#include "HTTP/HTTPHeaderSection.h"

#include "Core/Text.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <bit>
#include <utility>
#include <cstring>

namespace {

constexpr bool isASCIISpace(char c)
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

// Neither white space nor outside ASCII.
constexpr std::array<bool, 256> plainBytes = [] {
    std::array<bool, 256> plain{};
    for (int c = 0; c < 0x80; ++c)
        plain[size_t(c)] = !isASCIISpace(char(c));
    return plain;
}();

// A name (up to its colon) that needs no trimming, is ASCII and has none
// of the indexed names' lengths: nothing of its line is kept. Most lines.
inline bool isUnremarkableName(const char *name, qsizetype size)
{
    const auto plain = [](char c) { return plainBytes[static_cast<unsigned char>(c)]; };
    if (size > 0 && !(plain(name[0]) && plain(name[size - 1])))
        return false;
    if (size < 64 && (indexedLengths >> size & 1))
        return false;
    return isASCII(name, size);
}

// The masks of markLineBytes: bit i says what byte i of the 64 is.
enum LineByteMask { lineFeeds, carriageReturns, colons, unplain /* white space or not ASCII */, nonASCII, maskCount };

inline std::array<quint64, maskCount> markLineBytes(const char *data)
{
    std::array<quint64, maskCount> masks{};
#if defined(__SSE2__)
    const __m128i lf = _mm_set1_epi8('\n');
    const __m128i cr = _mm_set1_epi8('\r');
    const __m128i colon = _mm_set1_epi8(':');
    const __m128i space = _mm_set1_epi8(' ');
    const __m128i tab = _mm_set1_epi8('\t');
    const __m128i four = _mm_set1_epi8(4);
    const __m128i zero = _mm_setzero_si128();
    const auto bits = [](__m128i lanes) { return quint64(unsigned(_mm_movemask_epi8(lanes))); };
    for (int part = 0; part < 4; ++part) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i *>(data + 16 * part));
        const int shift = 16 * part;
        // TAB to CR are the bytes whose distance above TAB is at most 4.
        const __m128i control = _mm_cmpeq_epi8(_mm_subs_epu8(_mm_sub_epi8(bytes, tab), four), zero);
        const __m128i white = _mm_or_si128(control, _mm_cmpeq_epi8(bytes, space));
        masks[lineFeeds] |= bits(_mm_cmpeq_epi8(bytes, lf)) << shift;
        masks[carriageReturns] |= bits(_mm_cmpeq_epi8(bytes, cr)) << shift;
        masks[colons] |= bits(_mm_cmpeq_epi8(bytes, colon)) << shift;
        masks[unplain] |= bits(_mm_or_si128(white, bytes)) << shift;
        masks[nonASCII] |= bits(bytes) << shift;
    }
#else
    for (int i = 0; i < 64; ++i) {
        const auto byte = static_cast<unsigned char>(data[i]);
        masks[lineFeeds] |= quint64(byte == '\n') << i;
        masks[carriageReturns] |= quint64(byte == '\r') << i;
        masks[colons] |= quint64(byte == ':') << i;
        masks[unplain] |= quint64(!plainBytes[byte]) << i;
        masks[nonASCII] |= quint64(byte >= 0x80) << i;
    }
#endif
    return masks;
}

// Bit i is set where bits i to i + length - 1 are, given `runs` (entry j:
// where 2^j bits in a row are set). Names are shorter than 32 bytes.
template <qsizetype length> quint64 runsOf(const std::array<quint64, 5> &runs)
{
    static_assert(length > 0 && length < 32);
    quint64 all = ~quint64(0);
    int offset = 0;
    [&]<size_t... j>(std::index_sequence<j...>)
    {
        ((length >> j & 1 ? (all &= runs[j] >> offset, offset += 1 << j) : 0), ...);
    }
    (std::make_index_sequence<5>());
    return all;
}

// The starts of names as long as one of the indexed names.
template <size_t... k> quint64 namesOfIndexedLengths(quint64 names, quint64 firstColons, std::index_sequence<k...>)
{
    std::array<quint64, 5> runs{names};
    for (size_t j = 1; j < runs.size(); ++j)
        runs[j] = runs[j - 1] & runs[j - 1] >> (1 << (j - 1));
    constexpr auto &indexed = HTTPHeaderSection::indexedNames;
    return ((runsOf<indexed[k].size()>(runs) & firstColons >> indexed[k].size()) | ...);
}

// Whether none of the lines between the first and the last line end of
// the block (`ends`) is one isUnremarkableName would not pass, looked at
// all at once. May say no for lines it would pass (a line without a
// colon, say), never yes for one it would not.
bool passesWholeLines(const std::array<quint64, maskCount> &masks, quint64 ends)
{
    const int first = std::countr_zero(ends);
    const int last = 63 - std::countl_zero(ends);
    const quint64 lines = ((quint64(2) << last) - 1) & ~((quint64(2) << first) - 1);
    const quint64 starts = (ends & ~(quint64(1) << last)) << 1;
    // Adding a line's start to the bytes that end no name carries through
    // its name up to the first colon, CR or LF: the carry marks the name.
    const quint64 ending = masks[colons] | ends | ends >> 1;
    const quint64 open = ~ending;
    const quint64 carried = open + starts;
    const quint64 names = (open ^ carried) & open & lines;
    const quint64 firstColons = carried & masks[colons] & lines;
    // A line without a colon is refused, so it must be visited.
    if (std::popcount(firstColons) != std::popcount(starts))
        return false;
    if (names & masks[nonASCII])
        return false;
    // Nothing to trim at either end of a name, so no white space before its colon.
    if ((starts | firstColons >> 1) & names & masks[unplain])
        return false;
    // A name as long as an indexed one might be one: a run of name bytes
    // of that length from a line's start up to its colon.
    constexpr auto eachName = std::make_index_sequence<HTTPHeaderSection::indexedNames.size()>();
    return !(namesOfIndexedLengths(names, firstColons, eachName) & starts);
}

// A line of the header section that can be a field at all. RFC 9112
// §5.2: a line that starts with white space continues the one before
// (obsolete folding) or, first of all, follows the request line (§2.2);
// read as a field of its own, it would set the framing or the credential
// that something else in the path reads as part of another field. A line
// without a colon is no field either. Both are refused, not skipped.
inline bool isFieldLine(const char *data, qsizetype lineStart, qsizetype colonAt)
{
    return colonAt >= 0 && data[lineStart] != ' ' && data[lineStart] != '\t';
}

} // namespace

// Sixty-four bytes are looked at at once: a section of many short lines
// costs a few steps per line, not a pass over each byte, and with
// `passUnremarkable` the block's lines that isUnremarkableName passes may
// go unvisited, most of them in a few steps for all.
template <typename Visit> bool HTTPHeaderSection::forEachLineSpan(Visit visit, bool passUnremarkable) const
{
    const char *data = m_bytes.constData();
    const qsizetype size = m_bytes.size();
    qsizetype lineStart = m_firstFieldAt;
    qsizetype colonAt = -1;
    quint64 crBefore = 0; // the previous block ended with CR
    for (qsizetype block = lineStart; block < size; block += 64) {
        const char *bytes = data + block;
        char tail[64];
        if (size - block < 64) {
            std::memset(tail, 0, sizeof tail);
            std::memcpy(tail, bytes, size_t(size - block));
            bytes = tail;
        }
        const std::array<quint64, maskCount> masks = markLineBytes(bytes);
        // A line ends at CR LF only; a lone LF is part of it.
        const quint64 blockEnds = masks[lineFeeds] & (masks[carriageReturns] << 1 | crBefore);
        crBefore = masks[carriageReturns] >> 63;
        quint64 ends = blockEnds;
        quint64 colonsLeft = masks[colons];
        bool passOver = passUnremarkable && (ends & (ends - 1)) && passesWholeLines(masks, ends);
        for (;;) {
            // The first colon splits the line; later ones are its value's.
            if (colonAt < 0 && colonsLeft) {
                const int colon = std::countr_zero(colonsLeft);
                if (!ends || colon < std::countr_zero(ends))
                    colonAt = block + colon;
            }
            if (!ends)
                break;
            const int end = std::countr_zero(ends); // the LF
            ends &= ends - 1;
            if (!isFieldLine(data, lineStart, colonAt) || !visit(lineStart, colonAt, block + end - 1))
                return false;
            int nextStart = end + 1;
            if (passOver) {
                // The lines after this one up to the block's last line end are passed.
                nextStart = 64 - std::countl_zero(blockEnds);
                ends = 0;
                passOver = false;
            }
            lineStart = block + nextStart;
            colonAt = -1;
            colonsLeft &= nextStart == 64 ? 0 : ~((quint64(1) << nextStart) - 1);
        }
        if (colonAt >= 0 && block + 64 < size) {
            // In a value: on to its line's end at once, one byte before the
            // next LF so that its CR, if any, is in the same block.
            const void *found = std::memchr(data + block + 64, '\n', size_t(size - block - 64));
            const qsizetype lineFeed = found ? static_cast<const char *>(found) - data : size;
            if (lineFeed - 1 > block + 64) {
                block = lineFeed - 1 - 64;
                crBefore = 0;
            }
        }
    }
    if (lineStart >= size)
        return true;
    return isFieldLine(data, lineStart, colonAt) && visit(lineStart, colonAt, size);
}

// The field of the line [lineStart, lineEnd) split at colonAt, trimmed;
// false when white space separates its name from the colon.
bool HTTPHeaderSection::fieldOf(qsizetype lineStart, qsizetype colonAt, qsizetype lineEnd, Field &field) const
{
    const char *data = m_bytes.constData();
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
    field.nameAt = qint32(nameAt);
    field.nameSize = qint32(nameEnd - nameAt);
    field.valueAt = qint32(valueAt);
    field.valueSize = qint32(valueEnd - valueAt);
    return true;
}

template <typename Visit> bool HTTPHeaderSection::forEachLine(Visit visit) const
{
    return forEachLineSpan([&](qsizetype lineStart, qsizetype colonAt, qsizetype lineEnd) {
        Field field;
        if (!fieldOf(lineStart, colonAt, lineEnd, field))
            return false;
        visit(field);
        return true;
    });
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
    const bool wellFormed = section.forEachLineSpan(
        [&](qsizetype lineStart, qsizetype colonAt, qsizetype lineEnd) {
            return isUnremarkableName(data + lineStart, colonAt - lineStart)
                   || section.keep(lineStart, colonAt, lineEnd);
        },
        true);
    if (!wellFormed)
        return std::nullopt;
    return section;
}

bool HTTPHeaderSection::keep(qsizetype lineStart, qsizetype colonAt, qsizetype lineEnd)
{
    Field field;
    if (!fieldOf(lineStart, colonAt, lineEnd, field))
        return false;
    const char *name = m_bytes.constData() + field.nameAt;
    field.asciiName = isASCII(name, field.nameSize);
    if (!field.asciiName) {
        m_nonASCIINames.append(qsizetype(m_fields.size()));
        m_fields.push_back(field);
    } else if (field.nameSize < 64 && (indexedLengths >> field.nameSize & 1)) {
        if (const qsizetype k = indexOfIndexedName(name, field.nameSize); k >= 0) {
            m_indexed[size_t(k)].append(qsizetype(m_fields.size()));
            m_fields.push_back(field);
        }
    }
    return true;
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

template <typename Visit> void HTTPHeaderSection::forEachCandidate(QLatin1StringView name, Visit visit) const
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
