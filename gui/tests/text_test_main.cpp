// Text tests need a QGuiApplication (fonts, QTextLayout) but no display.
#include "platform/testing/test_runner.hpp"

#include <QFontDatabase>
#include <QGuiApplication>

#include <gtest/gtest.h>

#include <cstdlib>

int main(int argc, char** argv)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QGuiApplication app(argc, argv);
    // The fonts are found once here, not again in the process of every case that runs apart.
    QFontDatabase::families();
    ::testing::InitGoogleTest(&argc, argv);
    return platform::testing::run_all_tests();
}
