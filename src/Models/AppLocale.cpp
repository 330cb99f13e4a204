/*
 * Picks the display locale from the environment by the time category's precedence. It then turns
 * the POSIX-style name into a Qt locale and converts that to an ICU locale through a BCP 47 tag,
 * so both libraries can be given the same default.
 */
#include "Models/AppLocale.h"

#include <unicode/locid.h>

namespace AppLocale {

QString nameFromEnvironment(const std::function<QString(const char *)> &variable)
{
    // Only the first non-empty variable counts, so an empty LC_ALL falls through to LC_TIME.
    for (const char *name : {"LC_ALL", "LC_TIME", "LANG"}) {
        const QString value = variable(name);
        if (!value.isEmpty())
            return value;
    }
    return QStringLiteral("C");
}

QLocale fromName(const QString &name)
{
    // The codeset says nothing about formats; of the modifiers only @latin
    // does (a script).
    const QString modifier = name.section(u'@', 1);
    const QString bare = name.section(u'@', 0, 0).section(u'.', 0, 0);
    if (bare.isEmpty() || bare == QLatin1String("C") || bare == QLatin1String("POSIX"))
        return QLocale::c();
    if (modifier == QLatin1String("latin"))
        return QLocale(bare.section(u'_', 0, 0) + QStringLiteral("_Latn_") + bare.section(u'_', 1));
    return QLocale(bare);
}

icu::Locale icuLocale(const QLocale &locale)
{
    UErrorCode status = U_ZERO_ERROR;
    if (locale.language() == QLocale::C)
        return icu::Locale::forLanguageTag("en-150", status);
    // The tag is built only from the parts Qt knows, as in "de-DE", and a tag ICU rejects falls
    // back to the root locale.
    QString tag = QLocale::languageToCode(locale.language());
    if (locale.script() != QLocale::AnyScript)
        tag += u'-' + QLocale::scriptToCode(locale.script());
    if (locale.territory() != QLocale::AnyTerritory)
        tag += u'-' + QLocale::territoryToCode(locale.territory());
    const icu::Locale converted = icu::Locale::forLanguageTag(tag.toStdString(), status);
    return U_SUCCESS(status) ? converted : icu::Locale::getRoot();
}

QLocale applyFromEnvironment()
{
    const QLocale chosen = fromName(nameFromEnvironment([](const char *name) { return qEnvironmentVariable(name); }));
    QLocale::setDefault(chosen);
    UErrorCode status = U_ZERO_ERROR;
    icu::Locale::setDefault(icuLocale(chosen), status);
    return chosen;
}

} // namespace AppLocale
