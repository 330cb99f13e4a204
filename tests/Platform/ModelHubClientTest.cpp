/*
 * Tests the network client for a model hub against a fake hub served locally. A snapshot fetches
 * every listed file that matches its patterns into models/<repo> under the base folder, reports
 * progress, and takes from disk any file that still holds what the hub listed. Damaged files are
 * fetched again, failed transfers leave nothing under the file's name, and each error says whether
 * it is permanent. The fixture gives the hub four files, and the patterns used pick three of them.
 * Each snapshot makes a new client, so the only state between calls is what is on disk and what
 * the hub recorded.
 */
#include "Platform/ModelHub/NetworkModelHubClient.h"

#include "Platform/EngineError.h"
#include "Platform/ModelManifest.h"
#include "support/FakeModelHub.h"
#include "support/OpenToOthers.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>

#include <sys/stat.h>

namespace {

const QString repo = QStringLiteral("tester/Tiny-GGUF");

// The same seed always gives the same bytes, since fillRange writes size / 4 whole words from a
// seeded generator; every size passed here is a multiple of 4.
QByteArray randomBytes(qsizetype size, quint32 seed)
{
    QByteArray bytes(size, Qt::Uninitialized);
    QRandomGenerator generator(seed);
    generator.fillRange(reinterpret_cast<quint32 *>(bytes.data()), size / 4);
    return bytes;
}

QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

class ModelHubClientTest : public testing::Test {
protected:
    void SetUp() override
    {
        // The pattern "*Q4_K_M.gguf" takes this file and sub/extra-Q4_K_M.gguf below but not
        // model-Q8_0.gguf, so a snapshot downloads three files in all.
        hub.addFile(repo, "model-Q4_K_M.gguf", model);
        hub.addFile(repo, "model-Q8_0.gguf", randomBytes(300'000, 2));
        hub.addFile(repo, "README.md", "# tiny\n", false);
        hub.addFile(repo, "sub/extra-Q4_K_M.gguf", extra);
    }

    // A fresh client on every call, so a second snapshot can know the first only through the files
    // it left on disk.
    QString snapshot(std::vector<EngineDownloadProgress> *reports = nullptr)
    {
        NetworkModelHubClient client(base.path(), hub.endpoint());
        return client.snapshot(repo, "main", {"*Q4_K_M.gguf", "README.md"}, [&](const EngineDownloadProgress &p) {
            if (reports)
                reports->push_back(p);
        });
    }
    // The failure's text; `failedForGood` tells whether it was permanent.
    QString failure()
    {
        // Returns an empty string when the snapshot succeeds; failedForGood is only set when one
        // throws, so it keeps the value from an earlier failure.
        try {
            snapshot();
        } catch (const EngineError &error) {
            failedForGood = error.isPermanent();
            return error.description();
        }
        return {};
    }
    bool failedForGood = false;

    const QByteArray model = randomBytes(2'000'000, 1);
    const QByteArray extra = randomBytes(700'000, 3);
    FakeModelHub hub;
    QTemporaryDir base;
};

TEST_F(ModelHubClientTest, TakesTheMatchingFilesWithRisingProgressAndThenAsksNothingAgain)
{
    std::vector<EngineDownloadProgress> reports;
    const QString folder = snapshot(&reports);
    EXPECT_EQ(folder, base.path() + "/models/" + repo);
    EXPECT_EQ(readAll(folder + "/model-Q4_K_M.gguf"), model);
    EXPECT_EQ(readAll(folder + "/sub/extra-Q4_K_M.gguf"), extra);
    EXPECT_EQ(readAll(folder + "/README.md"), "# tiny\n");
    EXPECT_FALSE(QFileInfo::exists(folder + "/model-Q8_0.gguf"));
    EXPECT_FALSE(QFileInfo::exists(folder + "/model-Q4_K_M.gguf.incomplete"));

    // At least four reports: the one at zero, one within a file, and more up to the one at
    // completion.
    ASSERT_GE(reports.size(), 4u);
    for (size_t i = 1; i < reports.size(); ++i) {
        EXPECT_GE(reports[i].fractionCompleted, reports[i - 1].fractionCompleted);
        EXPECT_GE(reports[i].completedUnitCount, reports[i - 1].completedUnitCount);
    }
    // The size of the download as the hub listed it, from the first report on.
    const qint64 listed = model.size() + extra.size() + 7;
    for (const EngineDownloadProgress &report : reports)
        EXPECT_EQ(report.totalBytes, listed);
    EXPECT_EQ(reports.front().fractionCompleted, 0.0);
    EXPECT_EQ(reports.back().fractionCompleted, 1.0);
    EXPECT_EQ(reports.back().completedUnitCount, 3);
    EXPECT_EQ(reports.back().totalUnitCount, 3);
    const auto midway = std::find_if(reports.begin(), reports.end(),
                                     [](const auto &p) { return p.fractionCompleted > 0 && p.fractionCompleted < 1; });
    EXPECT_NE(midway, reports.end()) << "progress is reported within a file, not only between files";

    // Clearing the hub's log first means any request seen after it comes from the second snapshot
    // alone.
    hub.clearRequests();
    reports.clear();
    EXPECT_EQ(snapshot(&reports), folder);
    EXPECT_TRUE(hub.requests().isEmpty()) << "a complete snapshot is taken from disk";
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports.back().fractionCompleted, 1.0);
    EXPECT_EQ(reports.back().totalBytes, listed);
}

// Under the usual umask every folder, part-file, model file and manifest
// of the download is the user's alone from its first byte: at every
// progress report while the files arrive, and at the end.
TEST_F(ModelHubClientTest, EveryFileOfTheDownloadIsTheUsersAloneWhileItArrives)
{
    // Under umask 022 a new file would get mode 0644 and a folder 0755, readable by others, so
    // passing here needs the client to set stricter modes itself; the old umask is restored before
    // the last look.
    const mode_t umask = ::umask(022);
    QStringList exposed;
    int looks = 0;
    NetworkModelHubClient client(base.path(), hub.endpoint());
    const QString folder =
        client.snapshot(repo, "main", {"*Q4_K_M.gguf", "README.md"}, [&](const EngineDownloadProgress &) {
            // Looks during each progress report, so a file open to others for only part of the
            // download is caught too.
            exposed << openToOthers(base.path());
            ++looks;
        });
    ::umask(umask);
    exposed << openToOthers(base.path());
    EXPECT_EQ(readAll(folder + "/model-Q4_K_M.gguf"), model);
    EXPECT_GE(looks, 4);
    EXPECT_TRUE(exposed.isEmpty()) << "open to others:\n" << qPrintable(exposed.join(QLatin1Char('\n')));
}

TEST_F(ModelHubClientTest, AFileDamagedOnDiskIsCheckedAndFetchedAgain)
{
    // Both cases damage the same folder in turn; the second starts from the folder the first one
    // mended.
    const QString folder = snapshot();
    const struct {
        const char *name;
        bool keepManifest;
    } cases[] = {{"same size, other bytes, interrupted before the manifest", false},
                 {"cut short under a complete manifest", true}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        QFile file(folder + "/model-Q4_K_M.gguf");
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        if (c.keepManifest) {
            // Cut to 1000 bytes with the manifest left in place, so the manifest still lists the
            // full size.
            file.resize(1000);
        } else {
            // Overwrites four bytes at offset 10, keeping the size, and removes the manifest as an
            // interrupted download would leave it.
            file.seek(10);
            file.write("XXXX");
            QFile::remove(folder + "/" + ModelManifest::fileName);
        }
        file.close();
        hub.clearRequests();
        snapshot();
        EXPECT_EQ(readAll(folder + "/model-Q4_K_M.gguf"), model);
        EXPECT_EQ(hub.downloadRequests("model-Q4_K_M.gguf"), 2) << "resolve and its redirect";
        EXPECT_EQ(hub.downloadRequests("sub/extra-Q4_K_M.gguf"), 0) << "intact files are kept";
    }
}

// A complete snapshot is taken from disk without a request, but never with a
// file that no longer holds what the hub listed, however it changed.
TEST_F(ModelHubClientTest, EveryKindOfDamageUnderACompleteManifestIsFoundAndFetchedAgain)
{
    const QString folder = snapshot();
    const QString path = folder + "/model-Q4_K_M.gguf";
    struct Case {
        const char *name;
        std::function<void()> damage;
    };
    // With keepTimes the modification time is put back after the write, so only the content tells
    // the file apart from what the hub listed.
    const auto overwriteInPlace = [&](qint64 at, const QByteArray &bytes, bool keepTimes) {
        const QDateTime modified = QFileInfo(path).lastModified();
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        file.seek(at);
        file.write(bytes);
        if (keepTimes)
            file.setFileTime(modified, QFileDevice::FileModificationTime);
    };
    // The cases run in order on one folder; each damages the file the previous case restored.
    const Case cases[] = {
        {"truncated", [&] { QFile(path).resize(model.size() / 2); }},
        {"extended",
         [&] {
             QFile file(path);
             ASSERT_TRUE(file.open(QIODevice::Append));
             file.write("tail");
         }},
        {"1 KiB overwritten in place", [&] { overwriteInPlace(4096, randomBytes(1024, 7), false); }},
        {"overwritten with its modification time put back", [&] { overwriteInPlace(100, randomBytes(16, 8), true); }},
        {"replaced by random bytes of the same size",
         [&] {
             QFile::remove(path);
             QFile file(path);
             ASSERT_TRUE(file.open(QIODevice::WriteOnly));
             file.write(randomBytes(model.size(), 9));
         }},
        {"deleted", [&] { QFile::remove(path); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        c.damage();
        hub.clearRequests();
        std::vector<EngineDownloadProgress> reports;
        EXPECT_EQ(snapshot(&reports), folder);
        EXPECT_EQ(readAll(path), model);
        EXPECT_EQ(hub.downloadRequests("model-Q4_K_M.gguf"), 2) << "resolve and its redirect";
        EXPECT_EQ(hub.downloadRequests("sub/extra-Q4_K_M.gguf"), 0) << "intact files are kept";
        // More than two reports means the fetch of the one damaged file was reported as a download
        // in its own right.
        EXPECT_GT(reports.size(), 2u) << "the download is shown as one";

        hub.clearRequests();
        snapshot();
        EXPECT_TRUE(hub.requests().isEmpty()) << "the mended snapshot is complete again";
    }
}

TEST_F(ModelHubClientTest, AFailedTransferFailsAndTheNextAttemptEndsWithTheRightFile)
{
    const struct {
        const char *name;
        FakeModelHub::Fault fault;
        bool rangesAllowed;
        const char *message;
        bool resumes;
    } cases[] = {
        {"truncated, resumed by range", FakeModelHub::Fault::truncate, true, "stopped after 1000000 of 2000000 bytes",
         true},
        {"truncated, server without ranges", FakeModelHub::Fault::truncate, false, "stopped after", false},
        {"checksum mismatch", FakeModelHub::Fault::corrupt, true, "checksum does not match", false},
        {"file gone", FakeModelHub::Fault::notFound, true, "HTTP 404", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from an empty models folder, so no part-file from an earlier case can
        // be resumed.
        QDir(base.path() + "/models").removeRecursively();
        hub.setRangesAllowed(c.rangesAllowed);
        // Only the next transfer of the model fails; the second snapshot below gets the file
        // intact.
        hub.failNext("model-Q4_K_M.gguf", c.fault);
        const QString message = failure();
        EXPECT_TRUE(message.contains(c.message)) << message.toStdString();
        // Even a listed file gone may be back at the next attempt.
        EXPECT_FALSE(failedForGood);
        EXPECT_FALSE(QFileInfo::exists(base.path() + "/models/" + repo + "/model-Q4_K_M.gguf"))
            << "nothing unchecked is kept under the file's name";

        hub.clearRequests();
        const QString folder = snapshot();
        EXPECT_EQ(readAll(folder + "/model-Q4_K_M.gguf"), model);
        // The loop leaves the Range header of the last request for the model's path, the one that
        // delivered the bytes.
        QByteArray range;
        for (const auto &request : hub.requests()) {
            if (request.path.endsWith("model-Q4_K_M.gguf"))
                range = request.range;
        }
        if (c.resumes) {
            // The truncation stopped at 1,000,000 of 2,000,000 bytes, so the resumed request asks
            // for "bytes=1000000-".
            EXPECT_EQ(range, "bytes=" + QByteArray::number(model.size() / 2) + "-");
        } else if (c.rangesAllowed) {
            // A corrupt part or a missing file starts from byte zero even when the server allows
            // ranges; without ranges the header is not checked.
            EXPECT_TRUE(range.isEmpty()) << "a damaged part is not resumed";
        }
    }
}

TEST_F(ModelHubClientTest, ALocalFileErrorIsNotRetriedLikeTheNetworks)
{
    // A name the file system cannot hold fails the same way at every attempt.
    const QString longName = QString(300, u'n') + QStringLiteral("-Q4_K_M.gguf");
    hub.addFile(QStringLiteral("tester/Long"), longName, "x");
    NetworkModelHubClient client(base.path(), hub.endpoint());
    std::optional<bool> permanent;
    QString message;
    try {
        client.snapshot(QStringLiteral("tester/Long"), "main", {"*"}, {});
    } catch (const EngineError &error) {
        permanent = error.isPermanent();
        message = error.description();
    }
    EXPECT_TRUE(message.contains(QStringLiteral("File name too long"))) << message.toStdString();
    // An empty optional would mean nothing was thrown, so the comparison with true also shows that
    // the snapshot failed.
    EXPECT_EQ(permanent, true);
}

TEST_F(ModelHubClientTest, ListsEveryPageAndRejectsWhatItCannotTake)
{
    // One entry per page makes the client follow four pages to list the four files.
    hub.setPageSize(1);
    NetworkModelHubClient client(base.path(), hub.endpoint());
    const QList<ModelHubFile> files = client.listFiles(repo, "main");
    ASSERT_EQ(files.size(), 4);
    const auto readme = std::find_if(files.begin(), files.end(), [](const auto &f) { return f.path == "README.md"; });
    ASSERT_NE(readme, files.end());
    // 7 is the length of "# tiny\n".
    EXPECT_EQ(readme->size, 7);
    EXPECT_FALSE(readme->gitBlobId.isEmpty());

    std::optional<bool> permanent;
    const auto failureOf = [&](const QString &repository, const QStringList &patterns) {
        // Reset before each call, so a call that does not throw leaves permanent empty.
        permanent.reset();
        try {
            client.snapshot(repository, "main", patterns, {});
        } catch (const EngineError &error) {
            permanent = error.isPermanent();
            return error.description();
        }
        return QString();
    };
    EXPECT_TRUE(failureOf("tester/Missing", {"*"}).contains("HTTP 404"));
    EXPECT_EQ(permanent, true) << "no such repository is no passing trouble";
    // No listed file matches the pattern, and the snapshot fails saying so.
    EXPECT_TRUE(failureOf(repo, {"*.safetensors"}).contains("No file"));
    // A repository name that climbs out of the models folder is refused before any file is
    // written.
    EXPECT_TRUE(failureOf("../escape", {"*"}).contains("not a model repository"));

    hub.addFile("tester/Evil", "../../outside.gguf", "x");
    // A listed path with ".." is refused as unsafe, and the file check below shows nothing was
    // written outside the models folder.
    EXPECT_TRUE(failureOf("tester/Evil", {"*"}).contains("unsafe"));
    EXPECT_FALSE(QFileInfo::exists(base.path() + "/models/outside.gguf"));
}

TEST(ModelHubEndpointTest, TheEnvironmentOverridesTheConfiguredEndpoint)
{
    // The variable is saved and put back at the end, so later tests see the environment unchanged;
    // isNull tells a variable that was unset from one set to an empty value.
    const QByteArray saved = qgetenv(NetworkModelHubClient::endpointVariable);
    qunsetenv(NetworkModelHubClient::endpointVariable);
    EXPECT_EQ(NetworkModelHubClient::resolveEndpoint("https://hub.example"), "https://hub.example");
    // Once set, the variable wins over the configured endpoint.
    qputenv(NetworkModelHubClient::endpointVariable, "http://127.0.0.1:9");
    EXPECT_EQ(NetworkModelHubClient::resolveEndpoint("https://hub.example"), "http://127.0.0.1:9");
    if (saved.isNull())
        qunsetenv(NetworkModelHubClient::endpointVariable);
    else
        qputenv(NetworkModelHubClient::endpointVariable, saved);
}

} // namespace
