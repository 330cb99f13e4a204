// The files `cmake --install` puts on the desktop: the entry that starts
// Ponderly and the icon it names.

#include "UI/LogoMark.h"

#include <QDir>
#include <QFile>
#include <QIcon>
#include <QRegularExpression>
#include <QSettings>

#include <gtest/gtest.h>

namespace {

// The trailing slash lets each file name be appended straight onto the source directory's data
// folder.
const QString data = QStringLiteral(PONDERLY_SOURCE_DIR "/data/");

// Returns an empty string when the file cannot be opened, so a missing icon shows up as a failed
// regular expression match below rather than as an error here.
QString read(const QString &name)
{
    QFile file(data + name);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

} // namespace

TEST(DesktopFiles, TheEntryStartsTheExecutableWithTheInstalledIcon)
{
    // The desktop entry is read as INI, so its keys are only visible inside the group named by its
    // section header.
    QSettings entry(data + QStringLiteral("app.ponderly.Ponderly.desktop"), QSettings::IniFormat);
    entry.beginGroup(QStringLiteral("Desktop Entry"));
    EXPECT_EQ(entry.value(QStringLiteral("Type")).toString(), QStringLiteral("Application"));
    EXPECT_EQ(entry.value(QStringLiteral("Name")).toString(), QStringLiteral("Ponderly"));
    EXPECT_EQ(entry.value(QStringLiteral("Exec")).toString(), QStringLiteral("ponderly"));
    EXPECT_EQ(entry.value(QStringLiteral("Icon")).toString(), QStringLiteral("app.ponderly.Ponderly"));
    // The Icon key carries no extension; appending ".svg" checks that the named icon sits beside
    // the entry in data/.
    EXPECT_TRUE(QFile::exists(data + entry.value(QStringLiteral("Icon")).toString() + QStringLiteral(".svg")));
}

TEST(DesktopFiles, TheIconDrawsTheLogoMark)
{
    const QString svg = read(QStringLiteral("app.ponderly.Ponderly.svg"));
    // The d attribute is captured only when it directly follows fill-rule="evenodd" with nothing
    // but whitespace between them, so reordering the attributes in the SVG fails this test.
    const QRegularExpressionMatch path =
        QRegularExpression(QStringLiteral("fill-rule=\"evenodd\"\\s+d=\"([^\"]*)\"")).match(svg);
    ASSERT_TRUE(path.hasMatch());
    EXPECT_EQ(path.captured(1), LogoMark::pathData);

    // Drawn by the SVG icon engine, for a person to look at.
    const QPixmap pixmap = QIcon(data + QStringLiteral("app.ponderly.Ponderly.svg")).pixmap(128, 128);
    ASSERT_FALSE(pixmap.isNull());
    // mkpath creates any missing parent directories; without them the save would fail.
    QDir().mkpath(QStringLiteral(PONDERLY_BINARY_DIR "/artifacts/ui"));
    EXPECT_TRUE(pixmap.save(QStringLiteral(PONDERLY_BINARY_DIR "/artifacts/ui/app-icon.png")));
}
