/*
 * Downloads the files of a model repository from a hub over HTTP into a snapshot folder, and keeps
 * a manifest there so that an unchanged snapshot is later confirmed from disk instead of fetched
 * again. snapshot() reads the kept manifest and confirms each file it lists. It then either
 * returns the folder, or lists the repository through listFiles() and wantedFiles() and downloads
 * each file that does not check out. download() writes into a partial file beside the target,
 * resumes it with a Range request and hashes the bytes as they are written, moving the file into
 * place only once its size and digest match the listing. One Transfer carries progress across all
 * files, and every request blocks in a local event loop until its reply finishes.
 */
#include "Platform/ModelHub/NetworkModelHubClient.h"

#include "Core/Log.h"
#include "Platform/EngineError.h"
#include "Platform/FileVerification.h"
#include "Platform/ModelManifest.h"
#include "Platform/PrivateFiles.h"
#include "Platform/StreamingDigest.h"

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QUrl>

#include <algorithm>

namespace {

// Stalled transfers end after this long without data; the retry resumes them.
constexpr int transferTimeoutMs = 60'000;
// Progress is reported at most once per 262144 bytes unless forced, so the handler is not called
// for every small chunk that arrives.
constexpr qint64 progressStepBytes = 256 * 1024;

// Names must be owner/name, with each part starting with a letter or digit. The pattern allows
// ".." inside a part (as in "a/b..c"), so it is refused separately. The name is later joined into
// URLs and into the snapshot folder's path.
void validateRepository(const QString &repository)
{
    static const QRegularExpression pattern(QStringLiteral("^[A-Za-z0-9][A-Za-z0-9._-]*/[A-Za-z0-9][A-Za-z0-9._-]*$"));
    if (!pattern.match(repository).hasMatch() || repository.contains(QLatin1String("..")))
        throw EngineError(QStringLiteral("“%1” is not a model repository name.").arg(repository));
}

// Each segment is percent-encoded on its own and the slashes are kept, so "sub dir/model.gguf"
// becomes "sub%20dir/model.gguf". Encoding the whole path at once would turn the slashes into %2F.
QString encodedPath(const QString &path)
{
    QStringList segments;
    for (const QString &segment : path.split('/'))
        segments << QString::fromLatin1(QUrl::toPercentEncoding(segment));
    return segments.join('/');
}

// Loopback hosts bypass any proxy. Redirects are followed, except from https to http.
void configure(QNetworkAccessManager &network, const QString &endpoint)
{
    const QUrl url(endpoint);
    // Loopback traffic never goes through a proxy.
    if (QHostAddress(url.host()).isLoopback() || url.host() == QLatin1String("localhost"))
        network.setProxy(QNetworkProxy::NoProxy);
    network.setRedirectPolicy(QNetworkRequest::NoLessSafeRedirectPolicy);
}

// Qt aborts a reply with a timeout error after transferTimeoutMs without data. For a download,
// that error is handled as a stopped transfer and may be resumed.
QNetworkRequest requestFor(const QUrl &url)
{
    QNetworkRequest request(url);
    request.setTransferTimeout(transferTimeoutMs);
    request.setHeader(QNetworkRequest::UserAgentHeader, QByteArrayLiteral("Ponderly/0.1"));
    return request;
}

// Gives 0 when no HTTP status arrived, as with a connection failure, because an absent attribute
// converts to 0.
int statusOf(QNetworkReply *reply)
{
    return reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
}

// The next page of a listing, from an RFC 8288 Link header.
QUrl nextPage(QNetworkReply *reply)
{
    // Accepts rel=next with or without quotes and uses the first match only. The URL may be
    // relative; listFiles() resolves it against the page it came from.
    static const QRegularExpression next(QStringLiteral("<([^>]+)>\\s*;\\s*rel=\"?next\"?"));
    const auto match = next.match(QString::fromLatin1(reply->rawHeader("Link")));
    return match.hasMatch() ? QUrl(match.captured(1)) : QUrl();
}

// `what` is a phrase that fits into the sentence, such as "the file x of owner/name".
QString statusFailure(int status, const QString &what)
{
    if (status == 401 || status == 403)
        return QStringLiteral("The model hub refused access to %1 (HTTP %2).").arg(what).arg(status);
    if (status == 404)
        return QStringLiteral("The model hub does not have %1 (HTTP 404).").arg(what);
    return QStringLiteral("The model hub could not send %1 (HTTP %2).").arg(what).arg(status);
}

// A client error says the request itself is wrong (no such repository, no
// access) and will be answered alike however often it is made; a timeout,
// too many requests or a server's trouble may pass.
EngineError::Persistence persistenceOf(int status)
{
    // For example, 404 and 403 are permanent, while 408, 429 and 503 may pass.
    const bool clientError = status >= 400 && status < 500 && status != 408 && status != 429;
    return clientError ? EngineError::Persistence::permanent : EngineError::Persistence::mayPass;
}

// Blocks until the reply finishes. The HTTP status is checked before Qt's error, so an error
// status gets the hub's wording and its persistence, while a failure with no status throws the
// default persistence. deleteLater() keeps the reply readable until control returns to an event
// loop.
QByteArray fetch(QNetworkAccessManager &network, const QUrl &url, const QString &what, QUrl *next)
{
    QNetworkReply *reply = network.get(requestFor(url));
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    if (!reply->isFinished())
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    reply->deleteLater();
    const int status = statusOf(reply);
    if (status >= 400)
        throw EngineError(statusFailure(status, what), persistenceOf(status));
    if (reply->error() != QNetworkReply::NoError)
        throw EngineError(QStringLiteral("The model hub could not be reached: %1").arg(reply->errorString()));
    if (next)
        *next = nextPage(reply);
    return reply->readAll();
}

// Hashes a download's content as it arrives, the way the hub's digests are made.
class FileDigest {
public:
    // `size` must be the listed size: the git blob header hashed in reset() includes it, so
    // content of any other length cannot match a git blob id.
    explicit FileDigest(qint64 size)
        : m_size(size)
        , m_sha256(StreamingDigest::Algorithm::sha256)
        , m_sha1(StreamingDigest::Algorithm::sha1)
    {
        reset();
    }
    // SHA-1 starts with "blob <size>" and a zero byte, which is how git forms a blob id. SHA-256
    // covers the raw bytes only, like an LFS oid.
    void reset()
    {
        m_sha256.reset();
        m_sha1.reset();
        m_sha1.add(QByteArray("blob ") + QByteArray::number(m_size) + QByteArray(1, '\0'));
    }
    void add(QByteArrayView data)
    {
        m_sha256.add(data);
        m_sha1.add(data);
    }
    // Adds the first `length` bytes of `path`, read once for both digests.
    bool addPrefixOf(const QString &path, qint64 length)
    {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            return false;
        QByteArray buffer(4 << 20, Qt::Uninitialized);
        for (qint64 left = length; left > 0;) {
            const qint64 read = file.read(buffer.data(), std::min<qint64>(left, buffer.size()));
            if (read <= 0)
                return false;
            add(QByteArrayView(buffer.constData(), read));
            left -= read;
        }
        return true;
    }
    // The LFS SHA-256 is preferred over the git blob id, and both are compared in lower case. With
    // neither given, the file passes, and only download()'s size check applies.
    bool matches(const ModelHubFile &file) const
    {
        if (!file.sha256.isEmpty())
            return m_sha256.hex() == file.sha256.toLatin1().toLower();
        if (!file.gitBlobId.isEmpty())
            return m_sha1.hex() == file.gitBlobId.toLatin1().toLower();
        return true;
    }

private:
    qint64 m_size;
    StreamingDigest m_sha256;
    StreamingDigest m_sha1;
};

} // namespace

// Shared by the files of one snapshot call. doneBytes grows by each finished file's size, while
// report() adds the bytes written so far of the current file.
struct NetworkModelHubClient::Transfer {
    qint64 doneBytes = 0; // of files finished before the current one
    qint64 totalBytes = 0;
    qint64 doneFiles = 0;
    qint64 totalFiles = 0;
    qint64 lastReported = -1;
    const ProgressHandler *progress = nullptr;

    // For example, with totalBytes 1000000, doneBytes 600000 and currentBytes 300000, the fraction
    // is 0.9. It is clamped to 1, and is 1 when totalBytes is 0. Nothing is reported when no
    // handler is set.
    void report(qint64 currentBytes, bool force)
    {
        const qint64 bytes = doneBytes + currentBytes;
        if (!*progress || (!force && bytes - lastReported < progressStepBytes))
            return;
        lastReported = bytes;
        const double fraction = totalBytes > 0 ? std::min(1.0, double(bytes) / double(totalBytes)) : 1.0;
        (*progress)({fraction, doneFiles, totalFiles, totalBytes});
    }
};

ModelHubClient::Factory NetworkModelHubClient::factory()
{
    // The endpoint is resolved once, when the client is made.
    return [](const QString &downloadBase, const QString &endpoint) -> std::unique_ptr<ModelHubClient> {
        return std::make_unique<NetworkModelHubClient>(downloadBase, resolveEndpoint(endpoint));
    };
}

QString NetworkModelHubClient::resolveEndpoint(const QString &configured)
{
    // A non-blank environment value overrides the configured endpoint.
    const QString fromEnvironment = qEnvironmentVariable(endpointVariable).trimmed();
    return fromEnvironment.isEmpty() ? configured : fromEnvironment;
}

// One trailing slash is dropped, so the paths appended later, which start with "/", do not produce
// "//".
NetworkModelHubClient::NetworkModelHubClient(QString downloadBase, QString endpoint)
    : m_downloadBase(std::move(downloadBase))
    , m_endpoint(endpoint.endsWith('/') ? endpoint.chopped(1) : endpoint)
{
}

QString NetworkModelHubClient::snapshotFolder(const QString &repository) const
{
    return m_downloadBase + QStringLiteral("/models/") + repository;
}

// Each pattern also appears with partialSuffix, so files still being downloaded are matched by the
// same patterns.
MeteredFiles NetworkModelHubClient::snapshotFiles(const QString &repository, const QStringList &patterns) const
{
    // A file being downloaded is written beside its final name first.
    QStringList written = patterns;
    for (const QString &pattern : patterns)
        written << pattern + QLatin1String(partialSuffix);
    return {snapshotFolder(repository), written};
}

// Pages through the hub's recursive tree listing and keeps only entries of type "file". Each path
// is checked for safety before it becomes a local path. LFS entries carry the SHA-256 oid and the
// real size under "lfs"; other entries carry a git blob oid. A size that is still -1 means the
// listing gave none.
QList<ModelHubFile> NetworkModelHubClient::listFiles(const QString &repository, const QString &revision)
{
    validateRepository(repository);
    QNetworkAccessManager network;
    configure(network, m_endpoint);

    QList<ModelHubFile> files;
    QUrl url(m_endpoint + QStringLiteral("/api/models/") + repository + QStringLiteral("/tree/")
             + QString::fromLatin1(QUrl::toPercentEncoding(revision)) + QStringLiteral("?recursive=true"));
    const QString what = QStringLiteral("the repository %1 at revision %2").arg(repository, revision);
    // A bound on pages keeps a misbehaving server from looping us forever.
    for (int page = 0; url.isValid() && !url.isEmpty(); ++page) {
        // After 1000 pages the listing is taken as endless.
        if (page == 1000)
            throw EngineError(QStringLiteral("The model hub's file list of %1 does not end.").arg(repository));
        QUrl next;
        const QJsonDocument json = QJsonDocument::fromJson(fetch(network, url, what, &next));
        if (!json.isArray())
            throw EngineError(QStringLiteral("The model hub sent an unreadable file list for %1.").arg(repository));
        for (const QJsonValue &value : json.array()) {
            const QJsonObject entry = value.toObject();
            if (entry["type"].toString() != QLatin1String("file"))
                continue;
            const QString path = entry["path"].toString();
            if (!ModelManifest::isSafeRelativePath(path))
                throw EngineError(QStringLiteral("The model hub listed an unsafe file name in %1.").arg(repository));
            const QJsonObject lfs = entry["lfs"].toObject();
            // The fields are path, size, the LFS SHA-256 (empty without LFS) and the git blob id,
            // which is filled in just below.
            ModelHubFile file{path, entry["size"].toInteger(-1), lfs["oid"].toString(), {}};
            if (lfs.isEmpty())
                file.gitBlobId = entry["oid"].toString();
            else
                file.size = lfs["size"].toInteger(file.size);
            if (file.size < 0)
                throw EngineError(QStringLiteral("The model hub listed %1 without its size.").arg(path));
            files.append(file);
        }
        // The next link is resolved against the current page, and an empty link ends the loop.
        url = next.isEmpty() ? QUrl() : url.resolved(next);
    }
    return files;
}

// Throws rather than returning an empty list, so a snapshot never consists of no files.
QList<ModelHubFile> NetworkModelHubClient::wantedFiles(const QString &repository, const QString &revision,
                                                       const QStringList &patterns)
{
    QList<ModelHubFile> wanted;
    for (const ModelHubFile &file : listFiles(repository, revision)) {
        if (MeteredFiles::matchesAny(file.path, patterns))
            wanted.append(file);
    }
    if (wanted.isEmpty())
        throw EngineError(QStringLiteral("No file of %1 matches %2.").arg(repository, patterns.join(", ")));
    return wanted;
}

// Returns the snapshot folder. Either the kept snapshot is confirmed as complete, or the missing
// and damaged files are downloaded and a new manifest is written.
QString NetworkModelHubClient::snapshot(const QString &repository, const QString &revision, const QStringList &patterns,
                                        const ProgressHandler &progress)
{
    validateRepository(repository);
    const QString folder = snapshotFolder(repository);
    const ModelManifest::Source source{repository, revision, patterns};

    // Files that still hold what the kept manifest listed, with their
    // identities and whatever else the manifest kept of them.
    QList<ModelManifest::File> confirmed;
    QList<ModelHubFile> wanted;
    std::optional<ModelManifest> kept = ModelManifest::read(folder);
    // The kept manifest is reused only for the same repository, revision and patterns; otherwise
    // it is dropped below, along with its other fields.
    if (kept && kept->source == source) {
        ModelManifest updated = *kept;
        // A manifest listing no files never counts as a complete snapshot.
        bool intact = !updated.files.isEmpty();
        for (ModelManifest::File &file : updated.files) {
            const QString target = folder + "/" + file.path;
            // The result replaces the stored verification. An empty result means the file no
            // longer matches what was listed.
            file.verified = FileVerification::confirm(target, file.expected(), file.verified);
            if (!file.verified) {
                // Damaged, cut short or replaced: never handed to an engine,
                // fetched again below.
                qCWarning(lcModelHub, "%s of %s does not match the model hub's listing; downloading it again",
                          qUtf8Printable(file.path), qUtf8Printable(repository));
                QFile::remove(target);
                intact = false;
                continue;
            }
            confirmed.append(file);
        }
        // A file the engine refused is kept while the hub lists it as it
        // is: fetched again it would be refused again. A file the hub has
        // changed since is fetched below, and checked anew.
        if (intact && updated.hasRefusedFile()) {
            try {
                // The hub is asked only when a refused file exists. The snapshot stays intact only
                // if every wanted file equals its manifest entry and the counts agree, so a file
                // added to or removed from the listing also triggers a download.
                wanted = wantedFiles(repository, revision, patterns);
                intact = std::all_of(wanted.begin(), wanted.end(),
                                     [&](const ModelHubFile &file) {
                                         const ModelManifest::File *entry = updated.find(file.path);
                                         return entry && entry->listing() == file;
                                     })
                         && wanted.size() == updated.files.size();
            } catch (const EngineError &error) {
                // Offline: the refusal stands as recorded.
                qCWarning(lcModelHub, "%s", error.what());
            }
        }
        // A complete snapshot returns without downloading anything.
        if (intact) {
            if (updated != *kept) {
                // Only a cost: without the identities, the next launch hashes again.
                try {
                    updated.write(folder);
                } catch (const EngineError &error) {
                    qCWarning(lcModelHub, "%s", error.what());
                }
            }
            // A confirmed snapshot is reported as complete in a single call.
            if (progress) {
                qint64 bytes = 0;
                for (const ModelManifest::File &file : updated.files)
                    bytes += file.size;
                progress({1.0, qint64(updated.files.size()), qint64(updated.files.size()), bytes});
            }
            return folder;
        }
    } else {
        // This keeps the other fields of a manifest for another source out of the new one.
        kept.reset();
    }
    // Whatever follows changes the snapshot: it is complete again only once a
    // new manifest is written.
    QFile::remove(folder + "/" + ModelManifest::fileName);

    // The listing may already have been fetched by the refused-file check above.
    if (wanted.isEmpty())
        wanted = wantedFiles(repository, revision, patterns);

    Transfer transfer;
    transfer.progress = &progress;
    transfer.totalFiles = wanted.size();
    for (const ModelHubFile &file : wanted)
        transfer.totalBytes += file.size;
    // A forced first report lets the handler see the totals before any byte arrives.
    transfer.report(0, true);

    ModelManifest written;
    written.source = source;
    // Fields the manifest kept beyond the listing survive a re-download of the same source.
    if (kept)
        written.otherFields = kept->otherFields;
    QNetworkAccessManager network;
    configure(network, m_endpoint);
    for (const ModelHubFile &file : wanted) {
        const QString target = folder + "/" + file.path;
        // A local file's trouble (a name too long, no permission) is the same
        // at the next attempt: it is not retried like the network's.
        if (PrivateFiles::makeFolders(QFileInfo(target).path()))
            throw EngineError(QStringLiteral("Could not create the folder %1.").arg(QFileInfo(target).path()),
                              EngineError::Persistence::permanent);
        // A file from an interrupted snapshot is kept only if it checks out;
        // one just confirmed against the same listing is not read again, and
        // keeps what the manifest said of it.
        const auto same = std::find_if(confirmed.begin(), confirmed.end(),
                                       [&](const ModelManifest::File &each) { return each.listing() == file; });
        // A file confirmed above keeps its manifest entry, including its identity; any other file
        // starts as a bare listing entry.
        ModelManifest::File entry = same == confirmed.end() ? ModelManifest::File::listed(file, std::nullopt) : *same;
        // A file left at its final name by an interrupted snapshot is checked against the listing
        // before it is downloaded again.
        entry.verified = FileVerification::confirm(target, entry.expected(), entry.verified);
        if (!entry.verified) {
            QFile::remove(target);
            download(network, repository, revision, file, target, transfer);
            // The identity is taken from the file just moved into place.
            entry = ModelManifest::File::listed(file, FileIdentity::of(target));
        }
        written.files.append(entry);
        // Forcing the report with 0 current bytes moves progress to exactly the end of this file.
        transfer.doneBytes += file.size;
        transfer.doneFiles += 1;
        transfer.report(0, true);
    }

    // The manifest is written only after every file is in place. A throw anywhere above leaves the
    // folder without one, so the next call checks everything again.
    written.write(folder);
    return folder;
}

// Resumes from any partial file, and moves the result into place only when it has the listed size
// and digest. A partial file that is only cut short is kept for the next attempt.
void NetworkModelHubClient::download(QNetworkAccessManager &network, const QString &repository, const QString &revision,
                                     const ModelHubFile &file, const QString &target, Transfer &transfer)
{
    const QString partialPath = target + partialSuffix;
    QFile partial(partialPath);
    // The size is 0 when no partial file exists.
    qint64 offset = std::max<qint64>(0, QFileInfo(partialPath).size());
    FileDigest digest(file.size);
    // A partial longer than the file, or one that cannot be read back, starts over.
    if (offset > file.size || (offset > 0 && !digest.addPrefixOf(partialPath, offset))) {
        offset = 0;
        digest.reset();
    }
    // The resize truncates the partial file to `offset`, which empties it when it starts over.
    if (!partial.open(QIODevice::ReadWrite, PrivateFiles::ownerOnly) || !partial.resize(offset)
        || !partial.seek(offset))
        throw EngineError(QStringLiteral("Could not write %1: %2").arg(partialPath, partial.errorString()),
                          EngineError::Persistence::permanent);

    // The state below is shared with the lambdas that handle the reply.
    qint64 written = offset;
    bool ok = true;
    bool discard = false; // what was written is not a prefix of the file
    QString failure;
    EngineError::Persistence persistence = EngineError::Persistence::mayPass;
    // Only the first failure is kept, since a later one is usually a consequence of it.
    const auto fail = [&](QString why) {
        if (ok) {
            ok = false;
            failure = std::move(why);
        }
    };
    // The listing just named the file, so its 404 may be a hub between two
    // revisions; any other refusal stands.
    const auto failWithStatus = [&](int status) {
        // The persistence is likewise set only by the first failure.
        if (ok)
            persistence = status == 404 ? EngineError::Persistence::mayPass : persistenceOf(status);
        fail(statusFailure(status, QStringLiteral("the file %1 of %2").arg(file.path, repository)));
    };

    // When the partial file already has the full size, no request is made and only the digest is
    // checked.
    if (written < file.size) {
        QNetworkRequest request =
            requestFor(QUrl(m_endpoint + "/" + repository + QStringLiteral("/resolve/")
                            + QString::fromLatin1(QUrl::toPercentEncoding(revision)) + "/" + encodedPath(file.path)));
        if (offset > 0)
            request.setRawHeader("Range", "bytes=" + QByteArray::number(offset) + "-");
        QNetworkReply *reply = network.get(request);
        bool started = false;
        // Runs once, at the first data or at the end. A 206 must resume exactly at `offset`: for
        // an offset of 1048576, the header must start "bytes 1048576-". Any other range is
        // discarded.
        const auto start = [&] {
            started = true;
            const int status = statusOf(reply);
            if (status == 206) {
                static const QRegularExpression range(QStringLiteral("^bytes (\\d+)-"));
                const auto match = range.match(QString::fromLatin1(reply->rawHeader("Content-Range")));
                if (match.hasMatch() && match.captured(1).toLongLong() == offset)
                    return;
                discard = true;
                fail(QStringLiteral("The model hub sent a part of %1 that was not asked for.").arg(file.path));
            } else if (status == 200) {
                // The server ignored the range: the whole file comes again.
                digest.reset();
                written = 0;
                if (!partial.resize(0) || !partial.seek(0))
                    fail(QStringLiteral("Could not write %1: %2").arg(partialPath, partial.errorString()));
            } else if (status != 0) {
                failWithStatus(status);
            }
        };
        QObject::connect(reply, &QNetworkReply::readyRead, reply, [&] {
            if (!started)
                start();
            const QByteArray data = reply->readAll();
            // An error status ends the reply by itself with Qt's own error;
            // aborting it as well would report a second one.
            if (!ok) {
                // The check keeps a second error from being reported for a reply that already
                // carries an error status.
                if (statusOf(reply) < 400)
                    reply->abort();
                return;
            }
            // For example, with 990 bytes written, a size of 1000 and a 20-byte chunk, the data is
            // refused and the partial file is removed.
            if (written + data.size() > file.size) {
                discard = true;
                fail(QStringLiteral("The download of %1 is damaged: it is longer than listed.").arg(file.path));
                return reply->abort();
            }
            if (partial.write(data) != data.size()) {
                fail(QStringLiteral("Could not write %1: %2").arg(partialPath, partial.errorString()));
                return reply->abort();
            }
            digest.add(data);
            written += data.size();
            transfer.report(written, false);
        });
        QEventLoop loop;
        QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        if (!reply->isFinished())
            loop.exec(QEventLoop::ExcludeUserInputEvents);
        // This covers a reply that finished without data, such as an error status with an empty
        // body.
        if (!started)
            start();
        reply->deleteLater();
        if (ok && statusOf(reply) >= 400)
            failWithStatus(statusOf(reply));
        else if (ok && written < file.size && reply->error() != QNetworkReply::NoError)
            fail(QStringLiteral("The download of %1 stopped after %2 of %3 bytes: %4")
                     .arg(file.path)
                     .arg(written)
                     .arg(file.size)
                     .arg(reply->errorString()));
    }
    // The file is closed before it is removed or renamed.
    partial.close();

    // Bytes that are not a prefix of the file are removed, so the next attempt starts from 0.
    if (discard)
        QFile::remove(partialPath);
    if (!ok)
        throw EngineError(failure, persistence);
    // A connection closed early without an error ends up here.
    if (written < file.size) {
        // What arrived is kept: the next attempt resumes after it.
        throw EngineError(QStringLiteral("The download of %1 stopped after %2 of %3 bytes.")
                              .arg(file.path)
                              .arg(written)
                              .arg(file.size));
    }
    // A full-size file with a wrong digest cannot be resumed, so it is removed and fetched whole
    // next time.
    if (!digest.matches(file)) {
        QFile::remove(partialPath);
        throw EngineError(QStringLiteral("The download of %1 is damaged: its checksum does not match.").arg(file.path));
    }
    // The old target is removed first, since QFile::rename does not overwrite an existing file.
    QFile::remove(target);
    if (!QFile::rename(partialPath, target))
        throw EngineError(QStringLiteral("Could not move the downloaded %1 into place.").arg(file.path));
}
