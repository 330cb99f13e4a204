#pragma once

#include "ChildProcess.h"

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <memory>

// trayer, the XEmbed system tray the desktop tests dock into: a 160×28
// panel at the top right of the display the environment names.
class XEmbedTray {
public:
    // Starts trayer and waits for its window to be mapped; now and then, on
    // a busy machine, trayer runs without ever mapping it, and a second one
    // maps its window at once. Empty once one is up, otherwise every
    // attempt's output.
    QString start(const QProcessEnvironment &environment, int attemptDeadline);
    void stop() { m_tray.reset(); }

    // xdotool's output on the environment's display.
    static QString xdotool(const QProcessEnvironment &environment, const QStringList &arguments,
                           int *exitCode = nullptr, int deadline = 60000);

private:
    std::unique_ptr<ChildProcess> m_tray;
};
