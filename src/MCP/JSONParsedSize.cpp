#include "MCP/JSONParsedSize.h"

#include <bit>
#include <vector>

namespace {

// Measured with Qt 6.4: a value is an element of 16 bytes in its array or
// object (a key is one too); a string's characters go to its container's
// data, behind 8 bytes of length, as bytes when they are all ASCII and as
// UTF-16 otherwise; an array or object that is not empty has a container
// of its own, 160 bytes with one element. Both the elements and the
// data grow to the next power of two as they are parsed.
constexpr qint64 elementBytes = 16;
constexpr qint64 stringHeader = 8;
constexpr qint64 perContainer = 128;
constexpr qint64 allocationHeader = 16;

struct Container {
    qint64 elements = 0;
    qint64 data = 0;
};

qint64 grown(qint64 bytes)
{
    return bytes == 0 ? 0 : qint64(std::bit_ceil(quint64(bytes + allocationHeader)));
}

qint64 sizeOf(const Container &container)
{
    if (container.elements == 0)
        return 0; // kept in its parent's element alone
    return perContainer + grown(container.elements * elementBytes) + grown(container.data);
}

} // namespace

qint64 JSONParsedSize::estimate(QByteArrayView json)
{
    qint64 size = perContainer; // the document's own
    // The array or object each open bracket began, the outermost first.
    std::vector<Container> open(1);
    bool inString = false;
    bool escaped = false;
    bool wide = false; // the string is kept as UTF-16
    qint64 stringBytes = 0;
    bool inToken = false; // a number, true, false or null
    for (const char c : json) {
        if (inString) {
            if (escaped) {
                escaped = false;
                wide = wide || c == 'u';
            } else if (c == '\\') {
                escaped = true;
            } else if (c == '"') {
                inString = false;
                const qint64 characters = wide ? 2 * stringBytes : stringBytes;
                open.back().data += stringHeader + ((characters + 7) & ~qint64(7));
                continue;
            }
            wide = wide || (static_cast<unsigned char>(c) & 0x80) != 0;
            ++stringBytes;
            continue;
        }
        switch (c) {
        case ' ':
        case '\t':
        case '\n':
        case '\r':
        case ',':
        case ':':
            inToken = false;
            break;
        case '"':
            inToken = false;
            inString = true;
            wide = false;
            stringBytes = 0;
            ++open.back().elements;
            break;
        case '[':
        case '{':
            inToken = false;
            ++open.back().elements;
            open.emplace_back();
            break;
        case ']':
        case '}':
            inToken = false;
            if (open.size() > 1) {
                size += sizeOf(open.back());
                open.pop_back();
            }
            break;
        default:
            if (!inToken)
                ++open.back().elements;
            inToken = true;
            break;
        }
    }
    for (const Container &container : open)
        size += sizeOf(container);
    return size;
}
