#pragma once

#include <QLocale>
#include <QString>

#include <unicode/locid.h>

#include <functional>

// The one locale of every date, time and number the program shows. It is
// chosen once at start from the environment as the C library would choose
// the time category (LC_ALL, then LC_TIME, then LANG), and handed to both
// Qt and ICU, whose own defaults read different variables and so could
// disagree (a list in 24-hour time beside rows in 12-hour time).
namespace AppLocale {

// The locale name the environment asks for ("C" when it names none);
// `variable` reads one environment variable.
QString nameFromEnvironment(const std::function<QString(const char *)> &variable);
// The Qt locale for a name such as "de_DE.UTF-8@euro"; C and POSIX give
// Qt's C locale.
QLocale fromName(const QString &name);
// The ICU locale with the same language, script and territory; Qt's C
// locale maps to English with 24-hour time (ICU's "en-150"), as the C
// library and Qt's C locale format times.
icu::Locale icuLocale(const QLocale &locale);
// Chooses the locale from this process's environment and makes it the
// default of Qt and ICU alike; returns it.
QLocale applyFromEnvironment();

} // namespace AppLocale
