#pragma once

// What a user of a desktop sees of Ponderly's windows on its Wayland stack,
// with Qt on the platform Ponderly chooses there (Xwayland) or on Qt's own
// Wayland platform: the screen at launch, with Settings opened over the
// popover by its keys, and after the plain command has asked for the
// popover again. Each is saved as build/artifacts/ui/<prefix>-….png.

#include "Wayland/PonderlyOnDesktop.h"
#include "Wayland/WaylandDesktop.h"

#include <QProcess>

class WindowsOnDesktop {
public:
    enum class Platform { chosenByPonderly, qtWayland };

    static QString name(Platform platform)
    {
        return platform == Platform::chosenByPonderly ? QStringLiteral("xwayland") : QStringLiteral("qt-wayland");
    }

    // Linux input event codes.
    static constexpr int keyLeftCtrl = 29;
    static constexpr int keyComma = 51;
    static constexpr int key5 = 6;

    // What launching must change on the screen: the popover's window, or
    // with a tray only its icon.
    QSize atLaunch{300, 300};

    WindowsOnDesktop(WaylandDesktop &desktop, Platform platform, const QString &prefix)
        : m_desktop(desktop)
        , m_platform(platform)
        , m_prefix(prefix + u'-' + name(platform))
    {
    }

    // The whole visit: launch, Settings, the command.
    void run()
    {
        launch();
        ASSERT_FALSE(::testing::Test::HasFatalFailure());
        // Ponderly's choice is Xwayland; Qt's own Wayland platform has no X11 window.
        EXPECT_EQ(x11Windows().isEmpty(), m_platform == Platform::qtWayland) << app.log.toStdString();
        openSettingsByItsKeys();
        ASSERT_FALSE(::testing::Test::HasFatalFailure());
        askForThePopover();
    }

    void launch()
    {
        m_empty = m_desktop.settledScreenshot();
        ASSERT_FALSE(m_empty.isNull()) << "the compositor hands out screenshots";
        QProcessEnvironment environment = PonderlyOnDesktop::environmentFor(m_desktop.environment);
        environment.insert(QStringLiteral("XDG_SESSION_TYPE"), QStringLiteral("wayland"));
        m_desktop.addXwayland(environment);
        if (m_platform == Platform::qtWayland)
            environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("wayland"));
        app.launch(environment);
        ASSERT_FALSE(::testing::Test::HasFatalFailure());
        ASSERT_TRUE(app.logged("Global hot keys:")) << app.log.toStdString();
        m_atLaunch = m_desktop.saveSettledScreenshot(m_prefix + QStringLiteral("-at-launch"), m_empty, atLaunch);
    }

    // The application's windows the desktop's Xwayland shows.
    QStringList x11Windows() const
    {
        QProcessEnvironment environment = m_desktop.environment;
        m_desktop.addXwayland(environment);
        QProcess search;
        search.setProcessEnvironment(environment);
        search.start(QStringLiteral("xdotool"), {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                                 QStringLiteral("--pid"), QString::number(app.process.processId())});
        search.waitForFinished(20000);
        return QString::fromLatin1(search.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
    }

    void openSettingsByItsKeys()
    {
        ASSERT_TRUE(m_desktop.press({keyLeftCtrl, keyComma}));
        m_settingsOpened =
            m_desktop.saveSettledScreenshot(m_prefix + QStringLiteral("-settings-opened"), m_atLaunch, QSize(300, 300));
        // Its fifth tab, by Ctrl+5: the Hotkeys pane.
        ASSERT_TRUE(m_desktop.press({keyLeftCtrl, key5}));
        m_settingsOpened = m_desktop.saveSettledScreenshot(m_prefix + QStringLiteral("-settings-hotkeys"),
                                                           m_settingsOpened, QSize(100, 100));
    }

    // The plain command, as a launcher or a second start gives it: the
    // running Ponderly shows its popover (whether the desktop brings it to
    // the front is the desktop's call, and what the picture shows).
    QImage askForThePopover()
    {
        const QImage before = m_settingsOpened.isNull() ? m_atLaunch : m_settingsOpened;
        EXPECT_EQ(app.command({}), 0) << "the running Ponderly takes the request";
        return m_desktop.saveSettledScreenshot(m_prefix + QStringLiteral("-after-command"), before, QSize(0, 0));
    }

    const QImage &emptyScreen() const { return m_empty; }
    const QImage &screenAtLaunch() const { return m_atLaunch; }
    // The screen with the Hotkeys pane shown.
    const QImage &screenWithSettings() const { return m_settingsOpened; }
    QString prefix() const { return m_prefix; }

    PonderlyOnDesktop app;

private:
    WaylandDesktop &m_desktop;
    Platform m_platform;
    QString m_prefix;
    QImage m_empty;
    QImage m_atLaunch;
    QImage m_settingsOpened;
};
