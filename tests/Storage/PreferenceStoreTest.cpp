/*
 * Tests a PreferenceStore that keeps typed values (boolean, number, text, binary data) in a JSON
 * file on disk. Each test creates a store on a path inside a QTemporaryDir and changes it through
 * set or remove. It then checks the result in one of two ways: through a second store built on the
 * same path, or by parsing the raw file with readFile. The cases cover keeping kinds apart,
 * removal, entries the store cannot interpret, a file that does not parse, and a write that fails.
 * LogLines collects the lcPreferences messages so the tests can match their exact text.
 */
#include "Storage/PreferenceStore.h"

#include "Core/Log.h"
#include "support/LogLines.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Gives an empty array when the file cannot be opened, so a missing file reads the same as an
// empty one.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// ASSERT_TRUE is allowed here because the helper returns void; a failed open ends the helper and
// marks the test failed.
void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

} // namespace

TEST(PreferenceStore, KeepsEachKindApartThroughTheFile)
{
    QTemporaryDir dir;
    // The "config" folder does not exist yet, so the store must create it before it can write; the
    // test expects no write error.
    const QString path = dir.filePath(QStringLiteral("config/preferences.json"));
    {
        // The inner scope destroys this store before reread is built, so every value below comes
        // from the file, not from memory.
        PreferenceStore store(path);
        store.set(QStringLiteral("flag"), true);
        store.set(QStringLiteral("number"), 30.0);
        store.set(QStringLiteral("text"), QStringLiteral("30"));
        // The explicit length 8 keeps the embedded NUL and the 0xff byte: quotes and echo make 6,
        // plus 2. Without it the constructor would stop at the NUL.
        store.set(QStringLiteral("data"), QByteArray("\"echo\"\0\xff", 8));
        EXPECT_TRUE(store.lastWriteError().isEmpty());
    }
    const PreferenceStore reread(path);
    struct Row {
        const char *key;
        std::optional<bool> boolean;
        std::optional<double> number;
        std::optional<QString> text;
        std::optional<QByteArray> data;
    };
    // Only the getter for the kind a key was stored as returns a value, so number 30.0 and text
    // "30" stay distinct. The absent key gives nullopt from all four getters.
    const Row rows[] = {
        {"flag", true, {}, {}, {}},
        {"number", {}, 30.0, {}, {}},
        {"text", {}, {}, QStringLiteral("30"), {}},
        {"data", {}, {}, {}, QByteArray("\"echo\"\0\xff", 8)},
        {"absent", {}, {}, {}, {}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.key);
        const QString key = QString::fromLatin1(row.key);
        EXPECT_EQ(reread.boolean(key), row.boolean);
        EXPECT_EQ(reread.number(key), row.number);
        EXPECT_EQ(reread.text(key), row.text);
        EXPECT_EQ(reread.data(key), row.data);
    }
}

TEST(PreferenceStore, RemovingAKeyRewritesTheFileWithoutIt)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("preferences.json"));
    PreferenceStore store(path);
    store.set(QStringLiteral("kept"), 1.0);
    store.set(QStringLiteral("gone"), QStringLiteral("x"));
    store.remove(QStringLiteral("gone"));
    EXPECT_FALSE(store.contains(QStringLiteral("gone")));
    // Parses the raw file to show remove rewrote the disk copy, not just the in-memory map.
    const QJsonObject onDisk = QJsonDocument::fromJson(readFile(path)).object();
    EXPECT_EQ(onDisk.keys(), QStringList{QStringLiteral("kept")});
}

TEST(PreferenceStore, KeepsEntriesItCannotReadWhenRewriting)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("preferences.json"));
    // An array, an object with an unrecognised tag, and a data entry whose text the store cannot
    // decode are all foreign to the store's typed format.
    writeFile(path, R"({"foreign": [1, 2], "odd": {"colour": "red"}, "badData": {"data": "%%%"}})");
    PreferenceStore store(path);
    // contains reports an entry even when no typed read can make sense of it.
    EXPECT_TRUE(store.contains(QStringLiteral("foreign")));
    EXPECT_EQ(store.value(QStringLiteral("odd")), std::nullopt);
    EXPECT_EQ(store.data(QStringLiteral("badData")), std::nullopt);

    // Any set rewrites the whole file; the checks below show the entries the store could not read
    // are written back unchanged.
    store.set(QStringLiteral("new"), false);
    const QJsonObject onDisk = QJsonDocument::fromJson(readFile(path)).object();
    EXPECT_EQ(onDisk.value(QStringLiteral("foreign")).toArray().size(), 2);
    EXPECT_EQ(onDisk.value(QStringLiteral("odd")).toObject().value(QStringLiteral("colour")).toString(),
              QStringLiteral("red"));
    EXPECT_TRUE(onDisk.contains(QStringLiteral("badData")));
}

TEST(PreferenceStore, MovesAnUnreadableFileAsideInsteadOfOverwritingIt)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("preferences.json"));
    // Truncated JSON, so the whole file fails to parse.
    const QByteArray broken = "{\"speakResponses\": {\"boolean\": tr";
    writeFile(path, broken);

    // The capture starts before construction because the "unreadable" message is logged while the
    // store loads; exactly one line is expected.
    LogLines log(lcPreferences());
    PreferenceStore store(path);
    ASSERT_EQ(log.lines().size(), 1);
    EXPECT_TRUE(log.lines()[0].startsWith(QStringLiteral("preferences file ") + path + QStringLiteral(" is unreadable")))
        << log.lines()[0].toStdString();
    EXPECT_FALSE(store.contains(QStringLiteral("speakResponses")));
    // By the time of this first write, the broken bytes sit at path plus ".unreadable", and the
    // main file holds only the new value.
    store.set(QStringLiteral("speakResponses"), true);

    EXPECT_EQ(readFile(path + QStringLiteral(".unreadable")), broken);
    EXPECT_EQ(PreferenceStore(path).boolean(QStringLiteral("speakResponses")), true);
}

TEST(PreferenceStore, AFailedWriteIsReportedAndTheValueStillServed)
{
    QTemporaryDir dir;
    // A file where the store's folder should be: the folder cannot be made.
    writeFile(dir.filePath(QStringLiteral("blocked")), "x");
    // The store is built before LogLines exists, so the log holds only the message from the failed
    // set. That message has the form path, " : ", then lastWriteError.
    PreferenceStore store(dir.filePath(QStringLiteral("blocked/preferences.json")));
    LogLines log(lcPreferences());
    store.set(QStringLiteral("mcpServerEnabled"), true);
    EXPECT_FALSE(store.lastWriteError().isEmpty());
    EXPECT_EQ(log.lines(), QStringList{QStringLiteral("could not write preferences file ")
                                       + dir.filePath(QStringLiteral("blocked/preferences.json"))
                                       + QStringLiteral(" : ") + store.lastWriteError()});
    // The failed write does not drop the value; it is still served from memory.
    EXPECT_EQ(store.boolean(QStringLiteral("mcpServerEnabled")), true);
}
