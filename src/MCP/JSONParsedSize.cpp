#include "MCP/JSONParsedSize.h"

namespace {

// Measured with Qt 6.4 on 4 MB documents: [0,0,…] takes 17.5 bytes a value
// with the growth of its list, [{"a":0},…] 220 bytes an object.
constexpr qint64 perValue = 20;
constexpr qint64 perContainer = 256;

} // namespace

qint64 JSONParsedSize::estimate(QByteArrayView json)
{
    qint64 size = perValue; // the document's own value
    bool inString = false;
    bool escaped = false;
    bool openPending = false; // an array or object began; whether it is empty is not known yet
    for (const char c : json) {
        if (inString) {
            size += 2;
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                inString = false;
            continue;
        }
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r')
            continue;
        if (openPending) {
            openPending = false;
            if (c != ']' && c != '}')
                size += perContainer + perValue; // its first member
        }
        switch (c) {
        case '"':
            inString = true;
            break;
        case ',':
        case ':':
            size += perValue;
            break;
        case '[':
        case '{':
            openPending = true;
            break;
        default:
            break;
        }
    }
    return size;
}
