#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <memory>

struct evp_md_ctx_st;

// SHA-256 or SHA-1 over data that arrives in pieces, through OpenSSL's
// libcrypto: several times faster than QCryptographicHash on model files of
// hundreds of megabytes (it uses the processor's SHA extensions).
class StreamingDigest {
public:
    enum class Algorithm { sha256, sha1 };

    explicit StreamingDigest(Algorithm algorithm);
    ~StreamingDigest();
    StreamingDigest(const StreamingDigest &) = delete;
    StreamingDigest &operator=(const StreamingDigest &) = delete;

    void reset();
    void add(QByteArrayView data);
    // Lower-case hex of what was added since the last reset.
    QByteArray hex() const;

    // Adds the first `length` bytes of the file at `path` (all of it for -1);
    // false if the file cannot be opened or ends before that.
    bool addFile(const QString &path, qint64 length = -1);

private:
    Algorithm m_algorithm;
    std::unique_ptr<evp_md_ctx_st, void (*)(evp_md_ctx_st *)> m_context;
};
