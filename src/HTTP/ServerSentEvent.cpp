#include "HTTP/ServerSentEvent.h"

#include <QStringDecoder>

namespace {

const QByteArray replacement = QByteArrayLiteral("\xEF\xBF\xBD");

} // namespace

// The UTF-8 decoding of the encoding standard, kept as bytes: each maximal
// part of a sequence that cannot be finished is one U+FFFD, and so is a
// sequence the bytes end inside.
QByteArray ServerSentEvent::wellFormedUTF8(QByteArray bytes)
{
    if (QByteArrayView(bytes).isValidUtf8())
        return bytes;
    QByteArray result;
    result.reserve(bytes.size() + 16);
    const auto *data = reinterpret_cast<const unsigned char *>(bytes.constData());
    const qsizetype size = bytes.size();
    qsizetype start = 0; // where the sequence under way began
    int needed = 0;
    int seen = 0;
    unsigned char lower = 0x80;
    unsigned char upper = 0xBF;
    for (qsizetype at = 0; at < size; ++at) {
        const unsigned char byte = data[at];
        if (needed == 0) {
            start = at;
            if (byte <= 0x7F) {
                result.append(char(byte));
            } else if (byte >= 0xC2 && byte <= 0xDF) {
                needed = 1;
            } else if (byte >= 0xE0 && byte <= 0xEF) {
                lower = byte == 0xE0 ? 0xA0 : 0x80;
                upper = byte == 0xED ? 0x9F : 0xBF;
                needed = 2;
            } else if (byte >= 0xF0 && byte <= 0xF4) {
                lower = byte == 0xF0 ? 0x90 : 0x80;
                upper = byte == 0xF4 ? 0x8F : 0xBF;
                needed = 3;
            } else {
                result.append(replacement);
            }
            continue;
        }
        if (byte < lower || byte > upper) {
            // The byte may begin the next sequence: read it again.
            needed = seen = 0;
            lower = 0x80;
            upper = 0xBF;
            result.append(replacement);
            --at;
            continue;
        }
        lower = 0x80;
        upper = 0xBF;
        if (++seen == needed) {
            result.append(bytes.constData() + start, at + 1 - start);
            needed = seen = 0;
        }
    }
    if (needed != 0)
        result.append(replacement);
    return result;
}

QByteArray ServerSentEvent::utf8() const
{
    return wellFormedUTF8(data.size() == 1 ? data.first() : data.join());
}

QString ServerSentEvent::decoded(const QByteArray &bytes)
{
    // Well formed, so the decoder ends with nothing left over; a byte-order
    // mark at the start is text here.
    QStringDecoder decoder(QStringConverter::Utf8, QStringConverter::Flag::ConvertInitialBom);
    return decoder.decode(wellFormedUTF8(bytes));
}
