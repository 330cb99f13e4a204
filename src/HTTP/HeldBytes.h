#pragma once

#include <QByteArray>
#include <QByteArrayList>
#include <QByteArrayView>

// Bytes kept in chunks of at most chunkSize, each filled before the next
// begins, so what they occupy follows how many they are, however small the
// pieces they came in: a read of one byte into a buffer sized for a large
// read keeps that whole buffer, and a list of one-byte arrays keeps an
// allocation for each byte. Each byte is copied once, into its chunk.
class HeldBytes {
public:
    static constexpr qsizetype chunkSize = 64 * 1024;

    void append(QByteArrayView bytes);
    // Up to `most` bytes from the front, taken away.
    qsizetype read(char *data, qsizetype most);
    // Every chunk, leaving this empty.
    QByteArrayList take();
    void clear();

    qsizetype size() const { return m_size; }
    bool isEmpty() const { return m_size == 0; }
    // The memory held: each chunk's capacity and the list's slots.
    qsizetype occupied() const;

private:
    QByteArrayList m_chunks;
    qsizetype m_offset = 0; // read of the first chunk
    qsizetype m_size = 0;
};
