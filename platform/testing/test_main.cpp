// The main of the test executables that need nothing started before their cases.
#include "platform/testing/test_runner.hpp"

#include <gmock/gmock.h>

int main(int argc, char** argv)
{
    ::testing::InitGoogleMock(&argc, argv);
    return platform::testing::run_all_tests();
}
