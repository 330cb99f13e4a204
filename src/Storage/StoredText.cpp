/*
 * Decodes UTF-8 read back from storage. Text without a leading EF BB BF takes the plain Qt
 * conversion; text with one goes through a stateless decoder.
 */
#include "Storage/StoredText.h"

#include <QStringDecoder>

namespace StoredText {

QString fromUtf8(const char *bytes, qsizetype size)
{
    if (!bytes || size <= 0)
        return QString();
    const bool startsWithMark = size >= 3 && uchar(bytes[0]) == 0xEF && uchar(bytes[1]) == 0xBB
                                && uchar(bytes[2]) == 0xBF;
    // The common case stays on Qt's fastest path.
    if (!startsWithMark)
        return QString::fromUtf8(bytes, size);
    // ConvertInitialBom makes the decoder emit the leading mark as U+FEFF instead of dropping it.
    QStringDecoder decoder(QStringDecoder::Utf8,
                           QStringConverter::Flag::Stateless | QStringConverter::Flag::ConvertInitialBom);
    return decoder.decode(QByteArrayView(bytes, size));
}

} // namespace StoredText
