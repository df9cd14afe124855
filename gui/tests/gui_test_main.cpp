// One QGuiApplication for the whole test process, on the offscreen platform.
#include "platform/testing/test_runner.hpp"

#include <QFontDatabase>
#include <QGuiApplication>

#include <gtest/gtest.h>

#include <cstdlib>

int main(int argc, char** argv)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QGuiApplication application(argc, argv);
    // The fonts are found once here, not again in the process of every case that runs apart.
    QFontDatabase::families();
    ::testing::InitGoogleTest(&argc, argv);
    return platform::testing::run_all_tests();
}
