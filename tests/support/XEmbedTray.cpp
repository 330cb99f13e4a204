/*
 * Starts trayer up to three times. Each attempt polls xdotool until a visible trayer window
 * appears or the process exits, and a failed attempt adds its process report and window list to
 * the returned text. xdotool runs one xdotool command in the given environment and returns its
 * trimmed standard output.
 */
#include "XEmbedTray.h"

#include <QTest>

QString XEmbedTray::start(const QProcessEnvironment &environment, int attemptDeadline)
{
    const auto mapped = [&] {
        // Non-empty output means at least one visible window of class trayer exists.
        return !xdotool(environment, {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                      QStringLiteral("--class"), QStringLiteral("trayer")})
                    .isEmpty();
    };
    QString attempts;
    for (int attempt = 1; attempt <= 3; ++attempt) {
        m_tray = std::make_unique<ChildProcess>(
            QStringLiteral("trayer (attempt %1)").arg(attempt), QStringLiteral("trayer"),
            QStringList{QStringLiteral("--edge"), QStringLiteral("top"), QStringLiteral("--align"),
                        QStringLiteral("right"), QStringLiteral("--widthtype"), QStringLiteral("pixel"),
                        QStringLiteral("--width"), QStringLiteral("160"), QStringLiteral("--heighttype"),
                        QStringLiteral("pixel"), QStringLiteral("--height"), QStringLiteral("28")},
            environment);
        // The wait also ends when trayer exits, so mapped() is checked again to tell a mapped
        // window apart from an early exit or a timeout.
        if (QTest::qWaitFor([&] { return mapped() || !m_tray->isRunning(); }, attemptDeadline) && mapped())
            return {};
        const QString windows =
            xdotool(environment, {QStringLiteral("search"), QStringLiteral("--class"), QStringLiteral("trayer")});
        attempts += m_tray->report()
                    + QStringLiteral("\n(its windows, mapped or not: %1)\n").arg(QString(windows).replace(u'\n', u' '));
        // The failed instance is dropped before the next attempt, so m_tray holds one trayer at a
        // time.
        m_tray.reset();
    }
    return attempts;
}

QString XEmbedTray::xdotool(const QProcessEnvironment &environment, const QStringList &arguments, int *exitCode,
                            int deadline)
{
    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(QStringLiteral("xdotool"), arguments);
    process.waitForFinished(deadline);
    if (exitCode)
        *exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}
