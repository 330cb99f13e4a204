#pragma once

#include <QByteArrayView>

namespace JSONParsedSize {

// About how many bytes QJsonDocument takes for this JSON once parsed, never
// less by more than a few percent, whatever its shape: small values grow
// many times over (an element for each value and key, a container for each
// array or object that is not empty, each grown to a power of two). Read in
// one pass, without parsing.
qint64 estimate(QByteArrayView json);

} // namespace JSONParsedSize
