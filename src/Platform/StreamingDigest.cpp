/*
 * Wraps one OpenSSL EVP digest context that accumulates SHA-256 or SHA-1 over calls to add and
 * addFile. The constructor allocates the context and starts it through reset, and reset starts
 * over from nothing. hex finishes a copy, so the running digest can keep taking data afterwards.
 */
#include "Platform/StreamingDigest.h"

#include <QFile>

#include <openssl/evp.h>

#include <stdexcept>

namespace {

const EVP_MD *digestOf(StreamingDigest::Algorithm algorithm)
{
    // Any algorithm other than sha256 selects SHA-1.
    return algorithm == StreamingDigest::Algorithm::sha256 ? EVP_sha256() : EVP_sha1();
}

} // namespace

StreamingDigest::StreamingDigest(Algorithm algorithm)
    : m_algorithm(algorithm)
    , m_context(EVP_MD_CTX_new(), EVP_MD_CTX_free)
{
    // EVP_MD_CTX_new gives null when allocation fails.
    if (!m_context)
        throw std::bad_alloc();
    reset();
}

StreamingDigest::~StreamingDigest() = default;

void StreamingDigest::reset()
{
    if (EVP_DigestInit_ex(m_context.get(), digestOf(m_algorithm), nullptr) != 1)
        throw std::runtime_error("The digest could not be started.");
}

void StreamingDigest::add(QByteArrayView data)
{
    if (!data.isEmpty())
        EVP_DigestUpdate(m_context.get(), data.data(), size_t(data.size()));
}

QByteArray StreamingDigest::hex() const
{
    // Finishing consumes a context: finish a copy, so more data may follow.
    std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX *)> copy(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    unsigned char value[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (!copy || EVP_MD_CTX_copy_ex(copy.get(), m_context.get()) != 1
        || EVP_DigestFinal_ex(copy.get(), value, &length) != 1)
        throw std::runtime_error("The digest could not be finished.");
    return QByteArray(reinterpret_cast<const char *>(value), int(length)).toHex();
}

bool StreamingDigest::addFile(const QString &path, qint64 length)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    // The file is read in pieces of 4 MiB.
    QByteArray buffer(4 << 20, Qt::Uninitialized);
    // A negative length starts `left` at the largest qint64, so only the end of the file stops the
    // loop.
    for (qint64 left = length < 0 ? std::numeric_limits<qint64>::max() : length; left > 0;) {
        const qint64 read = file.read(buffer.data(), std::min<qint64>(left, buffer.size()));
        if (read < 0)
            return false;
        // Reaching the end of the file early is success only when the whole file was asked for.
        if (read == 0)
            return length < 0;
        add(QByteArrayView(buffer.constData(), read));
        left -= read;
    }
    return true;
}
