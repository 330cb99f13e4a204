/*
 * Tests AppLocale: the choice of a locale name from environment variables in the order LC_ALL,
 * LC_TIME, LANG with "C" as the fallback. It also covers the mapping of such a name to a QLocale
 * and to an ICU locale, and applyFromEnvironment, which sets both libraries' defaults.
 */
#include "Models/AppLocale.h"

#include <unicode/locid.h>

#include <QMap>

#include <gtest/gtest.h>

TEST(AppLocale, ChosenFromTheEnvironmentAsTheTimeCategoryIs)
{
    struct Case {
        const char *name;
        QMap<QString, QString> environment;
        const char *chosen;
    };
    // An empty LC_ALL counts as unset, so LC_TIME wins; LC_MESSAGES and LC_NUMERIC are never
    // consulted.
    const Case cases[] = {
        {"LC_ALL wins", {{"LC_ALL", "de_DE.UTF-8"}, {"LC_TIME", "en_GB.UTF-8"}, {"LANG", "en_US.UTF-8"}}, "de_DE.UTF-8"},
        {"then LC_TIME", {{"LC_ALL", ""}, {"LC_TIME", "en_GB.UTF-8"}, {"LANG", "en_US.UTF-8"}}, "en_GB.UTF-8"},
        {"then LANG", {{"LC_MESSAGES", "fr_FR"}, {"LANG", "ja_JP.UTF-8"}}, "ja_JP.UTF-8"},
        {"nothing set", {{"LC_MESSAGES", "fr_FR"}, {"LC_NUMERIC", "de_DE"}}, "C"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The variable lookup is a callable, so cases supply a map instead of the process
        // environment; a missing key reads as an empty string.
        const QString chosen = AppLocale::nameFromEnvironment(
            [&](const char *name) { return c.environment.value(QString::fromLatin1(name)); });
        EXPECT_EQ(chosen, QString::fromLatin1(c.chosen));
    }
}

TEST(AppLocale, QtAndIcuGetTheSameLocale)
{
    struct Case {
        const char *name;
        QLocale qt;
        const char *icu;
    };
    // Codeset and @euro are dropped, while @latin selects Latin script for Serbian; the ICU name
    // spells out the script, so sr_RS becomes sr_Cyrl_RS. C, POSIX and C.UTF-8 all map to
    // QLocale::c() and ICU en_150.
    const Case cases[] = {
        {"en_US.UTF-8", QLocale(QLocale::English, QLocale::UnitedStates), "en_Latn_US"},
        {"en_GB.UTF-8", QLocale(QLocale::English, QLocale::UnitedKingdom), "en_Latn_GB"},
        {"de_DE.UTF-8@euro", QLocale(QLocale::German, QLocale::Germany), "de_Latn_DE"},
        {"zh_TW.UTF-8", QLocale(QLocale::Chinese, QLocale::TraditionalChineseScript, QLocale::Taiwan), "zh_Hant_TW"},
        {"sr_RS", QLocale(QLocale::Serbian, QLocale::Serbia), "sr_Cyrl_RS"},
        {"sr_RS@latin", QLocale(QLocale::Serbian, QLocale::LatinScript, QLocale::Serbia), "sr_Latn_RS"},
        {"C", QLocale::c(), "en_150"},
        {"POSIX", QLocale::c(), "en_150"},
        {"C.UTF-8", QLocale::c(), "en_150"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QLocale qt = AppLocale::fromName(QString::fromLatin1(c.name));
        EXPECT_EQ(qt, c.qt);
        EXPECT_STREQ(AppLocale::icuLocale(qt).getName(), c.icu);
    }
}

TEST(AppLocale, AppliedToQtAndIcuDefaults)
{
    const QLocale qtBefore;
    const icu::Locale icuBefore = icu::Locale::getDefault();
    // These variables and both defaults are process-wide, so they are saved here and restored at
    // the end for later tests.
    const QByteArray saved[] = {qgetenv("LC_ALL"), qgetenv("LC_TIME"), qgetenv("LANG")};
    qputenv("LC_ALL", "");
    qputenv("LC_TIME", "en_GB.UTF-8");
    qputenv("LANG", "en_US.UTF-8");

    const QLocale chosen = AppLocale::applyFromEnvironment();
    EXPECT_EQ(chosen, QLocale(QLocale::English, QLocale::UnitedKingdom));
    // A default-constructed QLocale shows that the Qt default was set, not just returned.
    EXPECT_EQ(QLocale(), chosen);
    EXPECT_STREQ(icu::Locale::getDefault().getName(), "en_Latn_GB");

    qputenv("LC_ALL", saved[0]);
    qputenv("LC_TIME", saved[1]);
    qputenv("LANG", saved[2]);
    QLocale::setDefault(qtBefore);
    UErrorCode status = U_ZERO_ERROR;
    icu::Locale::setDefault(icuBefore, status);
}
