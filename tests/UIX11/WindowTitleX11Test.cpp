// The titles the window manager shows: as set, with nothing appended.

#include "PonderlyApp.h"

#include <QProcess>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

TEST(WindowTitleX11, TheDesktopShowsTitlesAsTheyAreSet)
{
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
    PonderlyApp::describeApplication();
    for (const QString &title : {QStringLiteral("Ponderly Settings"), QStringLiteral("Session History")}) {
        SCOPED_TRACE(title.toStdString());
        QWidget window;
        window.setWindowTitle(title);
        window.show();
        // Waits until the window is shown, so the X server already holds its name when xdotool
        // asks.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window, 30000));
        QProcess xdotool;
        // On the xcb platform winId() is the X window id, which xdotool looks up by number.
        xdotool.start(QStringLiteral("xdotool"), {QStringLiteral("getwindowname"), QString::number(window.winId())});
        ASSERT_TRUE(xdotool.waitForFinished(30000));
        // Only the trailing newline xdotool prints is trimmed, so any added suffix fails the exact
        // comparison.
        EXPECT_EQ(QString::fromUtf8(xdotool.readAllStandardOutput()).trimmed(), title);
    }
}
