#pragma once

#include <QByteArrayView>

namespace JSONParsedSize {

// About how many bytes QJsonDocument takes for this JSON once parsed, never
// much less: small values grow many times over (an element for each value
// and key, a container for each array or object that is not empty), strings
// are counted as UTF-16. Read in one pass, without parsing.
qint64 estimate(QByteArrayView json);

} // namespace JSONParsedSize
