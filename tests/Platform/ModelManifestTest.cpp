/*
 * Tests ModelManifest, the JSON file in a model folder that lists each file with its size, digest,
 * identity and the checks it passed or was refused. One fixture has three writers: the installer's
 * check, the hub client's snapshot and ModelCheckRecord. Each writer makes a folder, the test adds
 * fields another build might have written and touches one file, and the writer writes the manifest
 * again. Every foreign field must survive that rewrite. The other tests check that a manifest
 * reads back equal to what was written, and that entries with unsafe paths or missing or short
 * sizes and digests are refused.
 */
#include "Platform/ModelManifest.h"

#include "Platform/ModelCheckRecord.h"
#include "Platform/ModelHub/NetworkModelHubClient.h"
#include "Platform/ModelInstaller.h"
#include "support/FakeModelHub.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace {

// An empty object when the file cannot be opened or does not parse, so a later field lookup yields
// an undefined value instead of failing here.
QJsonObject manifestJson(const QString &folder)
{
    QFile file(folder + "/" + ModelManifest::fileName);
    return file.open(QIODevice::ReadOnly) ? QJsonDocument::fromJson(file.readAll()).object() : QJsonObject();
}

void writeManifestJson(const QString &folder, const QJsonObject &json)
{
    QFile file(folder + "/" + ModelManifest::fileName);
    // Replaces the whole file with the given object.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(QJsonDocument(json).toJson());
}

void writeFile(const QString &path, const QByteArray &content)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(content);
}

// A later content time with the same bytes: the file is hashed again.
void touch(const QString &path)
{
    QFile file(path);
    // The file must be open for setFileTime to apply.
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    ASSERT_TRUE(file.setFileTime(QDateTime::currentDateTime().addSecs(60), QFileDevice::FileModificationTime));
}

// Compact JSON, as a failure shows it.
std::string text(const QJsonValue &value)
{
    // Wrapping the value in an array lets a bare string or number become a document, so failures
    // print it as JSON text.
    return QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact).toStdString();
}

// A pass record in the shape the manifest stores, with made-up identities for the file and for the
// checker.
const QJsonObject passOfAnotherBuild{{"file", "1:2:3:4:5"}, {"checker", "6:7:8:9:10"}};

// What another build wrote beside what this one knows: a field of the
// manifest, one of each file and a check this build never runs.
QJsonObject withForeignFields(QJsonObject json)
{
    // Adds foreign data at three levels: the manifest, each file entry, and each entry's passed
    // checks.
    json["writtenBy"] = QJsonObject{{"build", "next"}};
    QJsonArray files = json["files"].toArray();
    for (qsizetype i = 0; i < files.size(); ++i) {
        QJsonObject entry = files[i].toObject();
        entry["license"] = "cc-by-4.0";
        QJsonObject passes = entry[ModelManifest::passedChecksField].toObject();
        passes["laterCheck"] = passOfAnotherBuild;
        entry[ModelManifest::passedChecksField] = passes;
        files[i] = entry;
    }
    json["files"] = files;
    return json;
}

// One way a manifest is written again: the folder it made, the file in it
// whose identity changes, and what writes the manifest again.
struct Rewrite {
    const char *name;
    std::function<QString(const QString &base)> make;
    QString changedFile;
    std::function<void(const QString &base, const QString &folder)> writeAgain;
};

class ModelManifestRewrites : public testing::Test {
protected:
    // Gives the installer two originals and the fake hub two files: a large "model.bin" and a
    // small "config.json".
    void SetUp() override
    {
        writeFile(source.filePath("voices/en"), QByteArray(3000, 'v'));
        writeFile(source.filePath("phontab"), QByteArray(5000, 'p'));
        hub.addFile(repository, "model.bin", QByteArray(400'000, 'm'));
        hub.addFile(repository, "config.json", "{}\n", false);
    }
    ModelInstaller installer() const { return ModelInstaller(source.path(), {"voices/en", "phontab"}); }
    // A new client for each call, over the same base and the fake hub, taking every file of "main"
    // with the pattern "*".
    QString snapshot(const QString &base) const
    {
        NetworkModelHubClient client(base, hub.endpoint());
        return client.snapshot(repository, "main", {"*"}, {});
    }

    const QString repository = QStringLiteral("owner/model");
    QTemporaryDir source;
    FakeModelHub hub;
};

// Every writer keeps what it does not know, and a check recorded by another
// build: a file an older or newer build wrote survives this one.
TEST_F(ModelManifestRewrites, EveryWriterKeepsWhatItDoesNotKnow)
{
    // The checker identity recorded with the pass in the third rewrite.
    const FileIdentity checker{1, 2, 3, 4, 5};
    const Rewrite rewrites[] = {
        {"the installer's check of its copy",
         [this](const QString &base) { return installer().install("voices", base, {}); }, "phontab",
         [this](const QString &, const QString &folder) { installer().check(folder); }},
        {"the hub client's check of its snapshot", [this](const QString &base) { return snapshot(base); },
         "config.json", [this](const QString &base, const QString &folder) { EXPECT_EQ(snapshot(base), folder); }},
        {"a recorded check", [this](const QString &base) { return snapshot(base); }, "model.bin",
         [&](const QString &, const QString &folder) {
             const QString file = folder + "/model.bin";
             // An empty string means the pass was recorded. The file identity is taken after the
             // touch, so it matches the file as it now is.
             EXPECT_EQ(ModelCheckRecord::recordPass(file, "model", checker, *FileIdentity::of(file)), QString());
         }},
    };
    for (const Rewrite &rewrite : rewrites) {
        SCOPED_TRACE(rewrite.name);
        QTemporaryDir base;
        const QString folder = rewrite.make(base.path());
        const QJsonObject foreign = withForeignFields(manifestJson(folder));
        writeManifestJson(folder, foreign);
        // The new time changes the file's identity, so the writer must hash the file again and
        // write the manifest.
        touch(folder + "/" + rewrite.changedFile);

        // Only requests made during the rewrite are counted. The bytes are unchanged, so none is
        // expected.
        hub.clearRequests();
        rewrite.writeAgain(base.path(), folder);
        EXPECT_TRUE(hub.requests().isEmpty()) << "nothing fetched again";

        const QJsonObject written = manifestJson(folder);
        // The manifest must differ from what the test wrote, so the foreign fields are known to
        // have passed through a rewrite rather than an untouched file.
        ASSERT_NE(written, foreign) << "written again";
        EXPECT_EQ(text(written["writtenBy"]), text(foreign["writtenBy"]));
        const QJsonArray files = written["files"].toArray();
        ASSERT_EQ(files.size(), foreign["files"].toArray().size());
        for (const QJsonValue &value : files) {
            const QJsonObject entry = value.toObject();
            SCOPED_TRACE(entry["path"].toString().toStdString());
            EXPECT_EQ(text(entry["license"]), text("cc-by-4.0"));
            EXPECT_EQ(text(entry[ModelManifest::passedChecksField].toObject().value("laterCheck")),
                      text(passOfAnotherBuild));
        }
        // The rewritten manifest must still read and confirm the folder.
        std::optional<ModelManifest> manifest = ModelManifest::read(folder);
        ASSERT_TRUE(manifest);
        EXPECT_TRUE(manifest->confirm(folder));
    }
}

// What the hub lists of a file goes through the manifest unchanged: the
// digest it vouches for, SHA-256 or git blob id, and where it came from.
TEST(ModelManifest, ReadsBackWhatItWrote)
{
    QTemporaryDir folder;
    ModelManifest manifest;
    manifest.source = ModelManifest::Source{"owner/model", "main", {"*.gguf", "README.md"}};
    // One file has a 64-character SHA-256 and an identity. The other has only a 40-character git
    // blob id and no identity, which covers both kinds of digest and the missing identity.
    manifest.files = {
        ModelManifest::File::listed({"model.gguf", 12, QString(64, 'a'), {}}, FileIdentity{1, 2, 12, 4, 5}),
        ModelManifest::File::listed({"README.md", 7, {}, QString(40, 'b')}, std::nullopt)};
    manifest.files[0].passedChecks = QJsonObject{{"model", passOfAnotherBuild}};
    QJsonObject refusal = passOfAnotherBuild;
    refusal["reason"] = "the engine ended on it (signal 11)";
    manifest.files[0].refusedChecks = QJsonObject{{"speech", refusal}};
    manifest.otherFields = QJsonObject{{"writtenBy", "next"}};
    manifest.write(folder.path());
    // Equality after reading covers the source, both check maps and otherFields.
    EXPECT_EQ(ModelManifest::read(folder.path()), manifest);
    EXPECT_EQ(manifest.files[1].listing(), (ModelHubFile{"README.md", 7, {}, QString(40, 'b')}));
}

TEST(ModelManifest, RefusesAManifestThatPointsOutsideItsFolderOrListsNoDigestOrSize)
{
    // The valid entry is read successfully first, so each refusal below comes from the one field a
    // case changes.
    const QJsonObject valid{{"path", "model.bin"}, {"size", 3}, {"sha256", QString(64, 'a')}};
    const struct {
        const char *name;
        const char *field;
        QJsonValue value;
    } cases[] = {
        {"an absolute path", "path", "/etc/passwd"},
        {"a parent folder", "path", "../model.bin"},
        {"a NUL in the path", "path", QString("model") + QChar(0)},
        {"no size", "size", QJsonValue()},
        {"a negative size", "size", -1},
        {"a SHA-256 cut short", "sha256", QString(63, 'a')},
        {"a git blob id cut short", "gitBlobId", QString(39, 'b')},
    };
    QTemporaryDir folder;
    writeManifestJson(folder.path(), QJsonObject{{"files", QJsonArray{valid}}});
    ASSERT_TRUE(ModelManifest::read(folder.path()));
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        QJsonObject entry = valid;
        // QJsonValue() is null, so "no size" removes the field instead of writing a null.
        if (c.value.isNull())
            entry.remove(c.field);
        else
            entry[c.field] = c.value;
        writeManifestJson(folder.path(), QJsonObject{{"files", QJsonArray{entry}}});
        EXPECT_FALSE(ModelManifest::read(folder.path()));
    }
}

} // namespace
