// GoogleTest main for every test executable: a QApplication on the offscreen
// platform (unless the test folder asks for another one), locale en_US, UTC,
// the Fusion style, and the log handler installed so tests can read entries.

#include "Core/LogStore.h"

#include <QApplication>
#include <QLocale>
#include <QStyleFactory>

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

int main(int argc, char **argv)
{
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("TZ", "UTC");
    tzset();
    qputenv("LANG", "en_US.UTF-8");
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));

    LogStore::instance().install();
    QApplication app(argc, argv);
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));

    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
