/*
 * Checks a file against an expected size and digest. A wrong size fails at once, and a trusted
 * identity equal to the current one skips hashing. Otherwise the file's content is hashed with
 * SHA-256, or else as a git blob id. The identity is read again after hashing so the result
 * matches what was read.
 */
#include "Platform/FileVerification.h"

#include "Platform/StreamingDigest.h"

std::optional<FileIdentity> FileVerification::confirm(const QString &path, const Expected &expected,
                                                      const std::optional<FileIdentity> &trusted)
{
    const std::optional<FileIdentity> identity = FileIdentity::of(path);
    if (!identity || identity->size != expected.size)
        return std::nullopt;
    // Only the size was checked so far, so this shortcut depends on `trusted` having been recorded
    // after a hash passed.
    if (trusted && *trusted == *identity)
        return identity;
    if (!expected.sha256.isEmpty()) {
        StreamingDigest digest(StreamingDigest::Algorithm::sha256);
        if (!digest.addFile(path, expected.size) || digest.hex() != expected.sha256.toLower())
            return std::nullopt;
    } else if (!expected.gitBlobId.isEmpty()) {
        StreamingDigest digest(StreamingDigest::Algorithm::sha1);
        // The git blob header is hashed first, e.g. "blob 11" and a NUL byte for an 11-byte file.
        digest.add(QByteArray("blob ") + QByteArray::number(expected.size) + QByteArray(1, '\0'));
        if (!digest.addFile(path, expected.size) || digest.hex() != expected.gitBlobId.toLower())
            return std::nullopt;
    }
    // The file may have changed while it was read: what was hashed counts
    // only if the identity still holds.
    return FileIdentity::of(path) == identity ? identity : std::nullopt;
}
