// The application's hot keys on GNOME 43's own stack, where no portal binds
// keys: the Hotkeys pane's offer taken over the accessibility bus, as a
// screen reader's user takes it, and a key press on the compositor's
// keyboard running the command through gsd-media-keys.

#include "GnomeDesktop.h"

#include "AppEndToEnd/AccessibilityBus.h"

#include <QDeadlineTimer>

namespace {

// Linux input event codes.
constexpr uint keyLeftCtrl = 29;
constexpr uint keyLeftAlt = 56;
constexpr uint keyD = 32;

class GnomeHotkeys : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (const QString missing = GnomeDesktop::missing(); !missing.isEmpty())
            GTEST_SKIP() << missing.toStdString();
        if (qEnvironmentVariableIsEmpty("DISPLAY"))
            GTEST_SKIP() << "needs the test X server for the application's windows (scripts/test)";
        desktop.start();
        ASSERT_FALSE(HasFatalFailure());
    }

    void TearDown() override
    {
        if (app.state() != QProcess::NotRunning) {
            app.kill();
            app.waitForFinished(5000);
        }
    }

    void launch()
    {
        const QString config = desktop.environment.value(QStringLiteral("XDG_CONFIG_HOME"))
            + QStringLiteral("/app.ponderly.Ponderly");
        QDir().mkpath(config);
        QFile preferences(config + QStringLiteral("/preferences.json"));
        ASSERT_TRUE(preferences.open(QIODevice::WriteOnly));
        preferences.write(R"({"hasCompletedOnboarding": true})");
        preferences.close();

        QProcessEnvironment environment = desktop.environment;
        // The windows go to the test X server, where the accessibility
        // bridge runs; the session is GNOME's all the same.
        environment.insert(QStringLiteral("DISPLAY"), qEnvironmentVariable("DISPLAY"));
        environment.insert(QStringLiteral("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"), QStringLiteral("1"));
        environment.insert(QStringLiteral("PONDERLY_SPEECH_ENGINE"), QStringLiteral("pocketsphinx"));
        environment.insert(QStringLiteral("HF_ENDPOINT"), QStringLiteral("http://127.0.0.1:9"));
        if (!environment.contains(QStringLiteral("PULSE_SERVER")))
            environment.insert(QStringLiteral("PULSE_SERVER"), QStringLiteral("unix:") + qEnvironmentVariable("XDG_RUNTIME_DIR")
                                                                 + QStringLiteral("/pulse/native"));
        app.setProcessEnvironment(environment);
        app.start(QStringLiteral(PONDERLY_EXECUTABLE), {});
        ASSERT_TRUE(app.waitForStarted(20000));
    }

    bool logged(const char *line, int timeoutMs = 60000)
    {
        return QTest::qWaitFor([&] {
            log += app.readAllStandardError();
            return log.contains(line) || app.state() == QProcess::NotRunning;
        }, timeoutMs) && log.contains(line);
    }

    // Finds the object and runs its action, retrying while the window comes up.
    bool actOn(const AccessibilityBus &bus, const QString &window, const QString &name, const QString &action)
    {
        const QDeadlineTimer deadline(60000);
        while (!deadline.hasExpired()) {
            log += app.readAllStandardError();
            if (const auto object = bus.find(app.processId(), window, {}, name); object && bus.act(*object, action))
                return true;
            QTest::qWait(200);
        }
        return false;
    }

    QByteArray customKeybindings()
    {
        QProcess gsettings;
        gsettings.setProcessEnvironment(desktop.environment);
        gsettings.start(QStringLiteral("gsettings"), {QStringLiteral("get"),
                                                      QStringLiteral("org.gnome.settings-daemon.plugins.media-keys"),
                                                      QStringLiteral("custom-keybindings")});
        gsettings.waitForFinished(20000);
        return gsettings.readAllStandardOutput();
    }

    GnomeDesktop desktop;
    QProcess app;
    QByteArray log;
};

TEST_F(GnomeHotkeys, ThePanesOfferTakenOverTheAccessibilityBusMakesAKeyPressToggleASession)
{
    launch();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(logged("Global hot keys: none in this Wayland session")) << log.toStdString();
    QString failure;
    const std::optional<AccessibilityBus> accessibility = AccessibilityBus::open(failure, desktop.sessionBus.address);
    ASSERT_TRUE(accessibility) << failure.toStdString();

    // No tray here: the popover stands as a window of its own.
    ASSERT_TRUE(actOn(*accessibility, QStringLiteral("Ponderly"), QStringLiteral("Settings"), QStringLiteral("Press")))
        << log.toStdString();
    // The tab through its toggle, as a screen reader offers it.
    ASSERT_TRUE(actOn(*accessibility, QStringLiteral("Ponderly Settings"), QStringLiteral("Hotkeys"),
                      QStringLiteral("Toggle")));
    ASSERT_TRUE(actOn(*accessibility, QStringLiteral("Ponderly Settings"),
                      QStringLiteral("Add to GNOME Keyboard Shortcuts"), QStringLiteral("Press")))
        << "the pane offers GNOME's custom shortcuts";
    ASSERT_TRUE(QTest::qWaitFor([&] { return customKeybindings().contains("ponderly-toggle-session"); }, 30000))
        << customKeybindings().toStdString();

    // gsd-media-keys follows the list and grabs the key a moment later; a
    // press before that reaches nobody.
    const QDeadlineTimer deadline(60000);
    bool started = false;
    while (!started && !deadline.hasExpired()) {
        ASSERT_TRUE(desktop.press({keyLeftCtrl, keyLeftAlt, keyD}));
        started = logged("capture started", 5000);
    }
    ASSERT_TRUE(started) << log.toStdString();
    ASSERT_TRUE(desktop.press({keyLeftCtrl, keyLeftAlt, keyD}));
    EXPECT_TRUE(logged("capture stopped")) << log.toStdString();
}

} // namespace
