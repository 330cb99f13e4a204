// GoogleTest main for every test executable: a QApplication on the offscreen
// platform (unless the test folder asks for another one), locale en_US, UTC,
// the Fusion style, and the log handler installed so tests can read entries.
// Listing the cases (ctest's discovery) builds no application: it must work
// without the display that a folder's platform would need.

#include "Core/LogStore.h"

#include <QApplication>
#include <QLocale>
#include <QStyleFactory>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ctime>

namespace {

bool onlyListsTheCases(int argc, char **argv)
{
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--gtest_list_tests") == 0)
            return true;
    }
    return false;
}

} // namespace

int main(int argc, char **argv)
{
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("TZ", "UTC");
    tzset();
    qputenv("LANG", "en_US.UTF-8");
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));

    if (onlyListsTheCases(argc, argv)) {
        ::testing::InitGoogleTest(&argc, argv);
        return RUN_ALL_TESTS();
    }

    LogStore::instance().install();
    QApplication app(argc, argv);
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));

    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
