/*
 * Builds the plain-text diagnostics report and hands it to SavePanel. Context::current takes a
 * snapshot of the clock, versions, OS name, locale, time zone and log store. report joins header()
 * with logLines() over a time window. presentSavePanel renders that text once, then lets SavePanel
 * ask for a path and write it with writeText. The file name and the log times use the context's
 * zone, while the Generated line uses Qt's ISO form of the instant.
 */
#include "Support/Diagnostics.h"

#include "Core/Clock.h"
#include "Core/LogStore.h"
#include "Models/DateTimeFormat.h"
#include "Support/SavePanel.h"

#include <QCoreApplication>
#include <QStringList>
#include <QSysInfo>

#ifndef PONDERLY_VERSION
// Empty when the build defines neither value; nonEmpty then turns it into nothing, which the
// report shows as "?".
#define PONDERLY_VERSION ""
#endif
#ifndef PONDERLY_BUILD_NUMBER
#define PONDERLY_BUILD_NUMBER ""
#endif

namespace {

// Maps an empty string to nullopt, so empty and absent versions are reported alike.
std::optional<QString> nonEmpty(const QString &text)
{
    return text.isEmpty() ? std::nullopt : std::optional<QString>(text);
}

} // namespace

Diagnostics::Context Diagnostics::Context::current()
{
    Context context;
    context.now = Clock::system().now();
    // The application object may name its version; the build's own is the fallback.
    const QString appVersion = QCoreApplication::applicationVersion();
    context.shortVersion = nonEmpty(appVersion.isEmpty() ? QStringLiteral(PONDERLY_VERSION) : appVersion);
    context.buildNumber = nonEmpty(QStringLiteral(PONDERLY_BUILD_NUMBER));
    context.systemVersion = QSysInfo::prettyProductName();
    context.locale = QLocale();
    context.zone = QTimeZone::systemTimeZone();
    context.logStore = &LogStore::instance();
    return context;
}

std::optional<QString> Diagnostics::presentSavePanel(SaveDialog &dialog)
{
    return presentSavePanel(Context::current(), dialog);
}

std::optional<QString> Diagnostics::presentSavePanel(const Context &context, SaveDialog &dialog)
{
    // Read before the panel opens: what is logged while it is open is not in the file.
    const QString text = report(exportWindowSeconds, context);
    // The lambda holds the finished text by value, so the write step needs nothing from the
    // context.
    return SavePanel::run(
        QStringLiteral("Export diagnostics"), suggestedFileName(context), {QStringLiteral("text/plain")},
        [text](const QString &path) { return SavePanel::writeText(path, text); }, dialog);
}

QString Diagnostics::report(double windowSeconds, const Context &context)
{
    // The window is shown in whole minutes, truncated: exportWindowSeconds 3600 gives "last 60
    // minutes", and 90 seconds would give "last 1 minutes".
    return header(context) + u'\n' + QStringLiteral("## Log (last %1 minutes)").arg(qint64(windowSeconds / 60))
           + QStringLiteral("\n\n") + logLines(windowSeconds, context);
}

QString Diagnostics::suggestedFileName(const Context &context)
{
    return QStringLiteral("ponderly-diagnostics-")
           + context.now.toDateTime().toTimeZone(context.zone).toString(QStringLiteral("yyyy-MM-dd-HHmm"))
           + QStringLiteral(".txt");
}

QString Diagnostics::header(const Context &context)
{
    const QString question = QStringLiteral("?");
    const QStringList lines{
        QStringLiteral("# Ponderly diagnostics"),
        QString(),
        QStringLiteral("- Generated: ") + context.now.toDateTime().toString(Qt::ISODate),
        QStringLiteral("- App: ") + context.shortVersion.value_or(question) + QStringLiteral(" (")
            + context.buildNumber.value_or(question) + u')',
        QStringLiteral("- System: ") + context.systemVersion,
        QStringLiteral("- Locale: ") + context.locale.name(),
    };
    return lines.join(u'\n');
}

QString Diagnostics::logLines(double windowSeconds, const Context &context)
{
    if (!context.logStore)
        return QStringLiteral("_Could not read the log store: the log store is not available_\n");
    // Asks the store for the entries from the instant windowSeconds before the context's now.
    const QList<LogStore::Entry> entries = context.logStore->entries(context.now - windowSeconds);
    if (entries.isEmpty())
        return QStringLiteral(
            "_No log entries in this window. Start a session, reproduce the problem, then export again._\n");
    QStringList lines;
    lines.reserve(entries.size());
    for (const LogStore::Entry &entry : entries)
        lines.append(DateTimeFormat::time(entry.time, context.zone, context.locale) + QStringLiteral(" [")
                     + entry.category + QStringLiteral("] ") + entry.message);
    // Every line ends with a newline, the last one included, like both fallback messages above.
    return lines.join(u'\n') + u'\n';
}
