/*
 * Holds a byte stream in chunks of at most chunkSize. append fills the last chunk before starting
 * a new one. read consumes bytes from the front, with m_offset marking how far into the first
 * chunk has been read. m_size always counts the unread bytes.
 */
#include "HTTP/HeldBytes.h"

#include <algorithm>
#include <cstring>
#include <utility>

void HeldBytes::append(QByteArrayView bytes)
{
    const char *data = bytes.data();
    qsizetype left = bytes.size();
    while (left > 0) {
        // A full last chunk is left as it is, and a new one is started.
        if (m_chunks.isEmpty() || m_chunks.last().size() >= chunkSize)
            m_chunks.append(QByteArray());
        QByteArray &last = m_chunks.last();
        const qsizetype count = std::min(left, chunkSize - last.size());
        // Grown by doubling, never past the chunk: the last chunk holds at
        // most twice its bytes, every other one exactly its own.
        if (last.capacity() < last.size() + count)
            last.reserve(std::clamp(2 * last.capacity(), last.size() + count, chunkSize));
        last.append(data, count);
        data += count;
        left -= count;
        m_size += count;
    }
}

qsizetype HeldBytes::read(char *data, qsizetype most)
{
    qsizetype copied = 0;
    while (copied < most && !m_chunks.isEmpty()) {
        const QByteArray &first = m_chunks.first();
        const qsizetype count = std::min(most - copied, first.size() - m_offset);
        std::memcpy(data + copied, first.constData() + m_offset, size_t(count));
        copied += count;
        m_offset += count;
        // A fully read chunk is dropped, so m_offset always indexes the current first chunk.
        if (m_offset == first.size()) {
            m_chunks.removeFirst();
            m_offset = 0;
        }
    }
    m_size -= copied;
    return copied;
}

QByteArrayList HeldBytes::take()
{
    // Cuts off the bytes already read, so the returned chunks hold exactly the unread bytes.
    if (m_offset > 0)
        m_chunks.first().remove(0, m_offset);
    m_offset = 0;
    m_size = 0;
    return std::exchange(m_chunks, {});
}

void HeldBytes::clear()
{
    m_chunks = {};
    m_offset = 0;
    m_size = 0;
}

qsizetype HeldBytes::occupied() const
{
    qsizetype bytes = m_chunks.capacity() * qsizetype(sizeof(QByteArray));
    for (const QByteArray &chunk : m_chunks)
        bytes += chunk.capacity();
    return bytes;
}
