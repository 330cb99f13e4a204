/*
 * Checks SavePanel::run, which asks a dialog for a path and hands it to a writer callback, and
 * SavePanel::writeText, which writes text to a path. AnsweringDialog plays the user and records
 * each request, and LogLines collects what the lcSavePanel category logs.
 */
#include "Support/SavePanel.h"

#include "Core/Log.h"
#include "support/AnsweringDialog.h"
#include "support/LogLines.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

TEST(SavePanel, ReportsCancelMissingLocationAndFailedWrites)
{
    struct Case {
        const char *name;
        std::optional<QString> answer;
        std::optional<QString> writeError;
        std::optional<QString> expected;
        bool writes;
    };
    // An answer of nullopt is the user cancelling, and an empty string is a dialog that gave no
    // path. Only a real path reaches the writer, whose error string becomes run's result and one
    // logged line.
    const Case cases[] = {
        {"cancelled", std::nullopt, std::nullopt, std::nullopt, false},
        {"no location", QString(), std::nullopt, QStringLiteral("The save panel returned no location."), false},
        {"written", QStringLiteral("/tmp/x.txt"), std::nullopt, std::nullopt, true},
        {"write failed", QStringLiteral("/tmp/x.txt"), QStringLiteral("Disk full"), QStringLiteral("Disk full"), true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        AnsweringDialog dialog(c.answer);
        QStringList written;
        LogLines log(lcSavePanel());
        const auto result = SavePanel::run(
            QStringLiteral("Export diagnostics"), QStringLiteral("ponderly-diagnostics-2026-01-05-1000.txt"),
            {QStringLiteral("text/plain")},
            [&](const QString &path) {
                written.append(path);
                return c.writeError;
            },
            dialog);

        EXPECT_EQ(result, c.expected);
        EXPECT_EQ(written, c.writes ? QStringList{*c.answer} : QStringList{});
        // The dialog is asked exactly once in every case, with the title, suggested name and
        // content types passed to run.
        ASSERT_EQ(dialog.requests.size(), 1);
        EXPECT_EQ(dialog.requests[0].title, QStringLiteral("Export diagnostics"));
        EXPECT_EQ(dialog.requests[0].suggestedName, QStringLiteral("ponderly-diagnostics-2026-01-05-1000.txt"));
        EXPECT_EQ(dialog.requests[0].contentTypes, QStringList{QStringLiteral("text/plain")});
        EXPECT_EQ(log.lines(), c.writeError ? QStringList{QStringLiteral("[Ponderly] save failed: ") + *c.writeError}
                                            : QStringList{});
    }
}

TEST(SavePanel, WriteTextReplacesTheFileAsUtf8OrReportsWhy)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString path = folder.filePath(QStringLiteral("export.txt"));
    // é takes two UTF-8 bytes and the emoji four (a surrogate pair in UTF-16), so a wrong encoding
    // changes the bytes.
    const QString text = QString::fromUtf16(u"caf\u00E9 \U0001F600\nline two");

    {
        QFile old(path);
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        // Longer than the new text, so leftover bytes would show if writeText did not truncate.
        old.write("a much longer earlier content that must not survive");
    }
    EXPECT_EQ(SavePanel::writeText(path, text), std::nullopt);
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), text.toUtf8());

    const QString missingFolder = folder.filePath(QStringLiteral("missing/export.txt"));
    const auto error = SavePanel::writeText(missingFolder, text);
    ASSERT_TRUE(error.has_value());
    // The message wraps the path in curly quotes and gives the reason after the colon.
    EXPECT_TRUE(error->startsWith(QStringLiteral("Could not write “") + missingFolder + QStringLiteral("”: ")));
    EXPECT_FALSE(QFile::exists(missingFolder));

    // A folder in the way fails without touching it.
    ASSERT_TRUE(QDir(folder.path()).mkdir(QStringLiteral("taken")));
    EXPECT_TRUE(SavePanel::writeText(folder.filePath(QStringLiteral("taken")), text).has_value());
    EXPECT_TRUE(QFileInfo(folder.filePath(QStringLiteral("taken"))).isDir());
}
