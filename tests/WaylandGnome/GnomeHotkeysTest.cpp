// The application's hot keys on GNOME 43's own stack, where no portal binds
// keys: the Hotkeys pane's offer taken over the accessibility bus, as a
// screen reader's user takes it, and a key press on the compositor's
// keyboard running the command through gsd-media-keys.

#include "GnomeDesktop.h"
#include "Wayland/PonderlyOnDesktop.h"

#include "AppEndToEnd/AccessibilityBus.h"

#include <QDeadlineTimer>

#include <algorithm>

namespace {

// Linux input event codes.
constexpr int keyLeftCtrl = 29;
constexpr int keyLeftAlt = 56;
constexpr int keyD = 32;
constexpr int keyLeftMeta = 125;
constexpr int keyF9 = 67;

class GnomeHotkeys : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (const QString missing = GnomeDesktop::missing(); !missing.isEmpty())
            GTEST_SKIP() << missing.toStdString();
        if (qEnvironmentVariableIsEmpty("DISPLAY"))
            GTEST_SKIP() << "needs the test X server for the application's windows (scripts/test)";
    }

    void launch()
    {
        QProcessEnvironment environment = PonderlyOnDesktop::environmentFor(desktop.environment);
        // The windows go to the test X server; the session is GNOME's all the same.
        environment.insert(QStringLiteral("DISPLAY"), qEnvironmentVariable("DISPLAY"));
        app.launch(environment);
    }

    // The texts of that window once it shows one of `text`.
    QList<AccessibilityBus::Text> textsOnceShowing(const AccessibilityBus &bus, const QString &window,
                                                   const QString &text)
    {
        QList<AccessibilityBus::Text> texts;
        // What shows by the deadline is what the test reads.
        static_cast<void>(QTest::qWaitFor(
            [&] {
                app.log += app.process.readAllStandardError();
                texts = bus.showingTexts(app.process.processId(), window);
                return std::any_of(texts.cbegin(), texts.cend(), [&](const auto &shown) { return shown.text == text; });
            },
            60000));
        return texts;
    }

    static QStringList textsOf(const QList<AccessibilityBus::Text> &texts)
    {
        QStringList all;
        for (const AccessibilityBus::Text &text : texts)
            all << text.text;
        return all;
    }

    // Finds the object and runs its action, retrying while the window comes up.
    bool actOn(const AccessibilityBus &bus, const QString &window, const QString &name, const QString &action)
    {
        const QDeadlineTimer deadline(60000);
        while (!deadline.hasExpired()) {
            app.log += app.process.readAllStandardError();
            if (const auto object = bus.find(app.process.processId(), window, {}, name);
                object && bus.act(*object, action))
                return true;
            QTest::qWait(200);
        }
        return false;
    }

    // Sets a key of our start/stop entry as GNOME's Settings would.
    bool setStartStopEntry(const QString &key, const QString &value)
    {
        QProcess gsettings;
        gsettings.setProcessEnvironment(desktop.environment);
        gsettings.start(QStringLiteral("gsettings"),
                        {QStringLiteral("set"),
                         QStringLiteral("org.gnome.settings-daemon.plugins.media-keys.custom-keybinding:"
                                        "/org/gnome/settings-daemon/plugins/media-keys/custom-keybindings/"
                                        "ponderly-toggle-session/"),
                         key, value});
        return gsettings.waitForFinished(20000) && gsettings.exitCode() == 0;
    }

    // Presses the keys until a session starts (gsd-media-keys grabs a new
    // key a moment after it reads it), then once more to stop it.
    void expectToggles(const QList<int> &keys)
    {
        const QDeadlineTimer deadline(60000);
        const qsizetype started = app.log.count("capture started");
        bool running = false;
        while (!running && !deadline.hasExpired()) {
            ASSERT_TRUE(desktop.press(keys));
            running = QTest::qWaitFor(
                [&] {
                    app.log += app.process.readAllStandardError();
                    return app.log.count("capture started") > started;
                },
                5000);
        }
        ASSERT_TRUE(running) << app.log.toStdString();
        const qsizetype stopped = app.log.count("capture stopped");
        ASSERT_TRUE(desktop.press(keys));
        EXPECT_TRUE(QTest::qWaitFor(
            [&] {
                app.log += app.process.readAllStandardError();
                return app.log.count("capture stopped") > stopped;
            },
            60000))
            << app.log.toStdString();
    }

    QByteArray customKeybindings()
    {
        QProcess gsettings;
        gsettings.setProcessEnvironment(desktop.environment);
        gsettings.start(QStringLiteral("gsettings"),
                        {QStringLiteral("get"), QStringLiteral("org.gnome.settings-daemon.plugins.media-keys"),
                         QStringLiteral("custom-keybindings")});
        gsettings.waitForFinished(20000);
        return gsettings.readAllStandardOutput();
    }

    GnomeDesktop desktop;
    PonderlyOnDesktop app;
};

TEST_F(GnomeHotkeys, ThePanesOfferTakenOverTheAccessibilityBusMakesAKeyPressToggleASession)
{
    desktop.start();
    ASSERT_FALSE(HasFatalFailure());
    launch();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(app.logged("Global hot keys: none in this Wayland session")) << app.log.toStdString();
    QString failure;
    const std::optional<AccessibilityBus> accessibility = AccessibilityBus::open(failure, desktop.sessionBus.address);
    ASSERT_TRUE(accessibility) << failure.toStdString();

    // No tray here: the popover stands as a window of its own.
    ASSERT_TRUE(actOn(*accessibility, QStringLiteral("Ponderly"), QStringLiteral("Settings"), QStringLiteral("Press")))
        << app.log.toStdString();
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
        started = app.logged("capture started", 5000);
    }
    ASSERT_TRUE(started) << app.log.toStdString();
    ASSERT_TRUE(desktop.press({keyLeftCtrl, keyLeftAlt, keyD}));
    EXPECT_TRUE(app.logged("capture stopped")) << app.log.toStdString();

    // The user gives it another key in GNOME's Settings: the pane and the
    // popover name that key, and it is the one that works.
    ASSERT_TRUE(setStartStopEntry(QStringLiteral("binding"), QStringLiteral("<Super>F9")));
    const QStringList pane =
        textsOf(textsOnceShowing(*accessibility, QStringLiteral("Ponderly Settings"), QStringLiteral("Super+F9")));
    EXPECT_TRUE(pane.contains(QStringLiteral("Super+F9"))) << pane.join(u'\n').toStdString();
    EXPECT_FALSE(pane.contains(QStringLiteral("Ctrl+Alt+D"))) << pane.join(u'\n').toStdString();
    const QStringList popover =
        textsOf(textsOnceShowing(*accessibility, QStringLiteral("Ponderly"), QStringLiteral("Hotkey: Super+F9")));
    EXPECT_TRUE(popover.contains(QStringLiteral("Hotkey: Super+F9"))) << popover.join(u'\n').toStdString();
    expectToggles({keyLeftMeta, keyF9});
}

// GNOME 43 with KDE's portal backend installed: the frontend falls back to
// it, so a portal answers, but KDE's backend binds nothing in a GNOME
// session (each registration fails with status 2).
TEST_F(GnomeHotkeys, APortalThatAnswersButBindsNothingLeavesTheKeysNotBoundAndOffersGnomesShortcuts)
{
    desktop.start({.xwayland = true, .everyPortalBackend = true});
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(QTest::qWaitFor([&] { return PortalGlobalShortcuts::isOffered(*desktop.bus, 2000); }, 60000))
        << "the frontend offers global shortcuts through KDE's backend";
    launch();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(app.logged("Global hot keys: the desktop portal's global shortcuts")) << app.log.toStdString();
    for (const char *failed : {"Failed to register hotkey Ctrl+Alt+D for startStop (status 2)",
                               "Failed to register hotkey Ctrl+Alt+E for escalateEcho (status 2)",
                               "Failed to register hotkey Ctrl+Alt+F for escalateFull (status 2)"})
        ASSERT_TRUE(app.logged(failed)) << app.log.toStdString();

    QString failure;
    const std::optional<AccessibilityBus> accessibility = AccessibilityBus::open(failure, desktop.sessionBus.address);
    ASSERT_TRUE(accessibility) << failure.toStdString();
    const QStringList popover =
        textsOf(textsOnceShowing(*accessibility, QStringLiteral("Ponderly"), QStringLiteral("Start Session")));
    EXPECT_TRUE(popover.contains(QStringLiteral("No hotkey: start with the button above.")))
        << popover.join(u'\n').toStdString();
    EXPECT_FALSE(popover.join(u'\n').contains(QLatin1String("Ctrl+Alt"))) << popover.join(u'\n').toStdString();

    ASSERT_TRUE(actOn(*accessibility, QStringLiteral("Ponderly"), QStringLiteral("Settings"), QStringLiteral("Press")));
    ASSERT_TRUE(actOn(*accessibility, QStringLiteral("Ponderly Settings"), QStringLiteral("Hotkeys"),
                      QStringLiteral("Toggle")));
    const QStringList pane = textsOf(textsOnceShowing(*accessibility, QStringLiteral("Ponderly Settings"),
                                                      QStringLiteral("Add to GNOME Keyboard Shortcuts")));
    for (const QString &shown :
         {QStringLiteral("Ctrl+Alt+D (not bound)"), QStringLiteral("Ctrl+Alt+E (not bound)"),
          QStringLiteral("Ctrl+Alt+F (not bound)"), QStringLiteral("Add to GNOME Keyboard Shortcuts")})
        EXPECT_TRUE(pane.contains(shown)) << shown.toStdString() << " in:\n" << pane.join(u'\n').toStdString();

    // Said once, however long the application has run by now.
    app.log += app.process.readAllStandardError();
    EXPECT_EQ(app.log.count("Failed to register hotkey"), 3) << app.log.toStdString();
}

} // namespace
