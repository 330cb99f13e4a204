/*
 * Serves a fixed byte array as a read-only, seekable device: each read copies from the current
 * position, and the start callback fires whenever a read begins at position zero.
 */
#include "MCP/PulledRequestBody.h"

#include <cstring>
#include <utility>

PulledRequestBody::PulledRequestBody(QByteArray bytes, QObject *parent)
    : QIODevice(parent)
    , m_bytes(std::move(bytes))
{
    open(QIODevice::ReadOnly | QIODevice::Unbuffered);
}

// A read at or past the end returns 0 bytes, which the device treats as the end of the body.
qint64 PulledRequestBody::readData(char *data, qint64 maxSize)
{
    const qint64 from = pos();
    if (from == 0 && m_onStart)
        m_onStart();
    const qint64 size = std::min<qint64>(maxSize, m_bytes.size() - from);
    if (size <= 0)
        return 0;
    std::memcpy(data, m_bytes.constData() + from, size_t(size));
    return size;
}
