// JSON written in a test, read as a value; a typo in the test fails it.
#pragma once

#include "platform/json/reader.hpp"

#include <gtest/gtest.h>

namespace canvas::testing {

inline platform::json::Value json_of(std::string_view text)
{
    auto value = platform::json::parse(text);
    EXPECT_TRUE(value) << text;
    return value ? *value : platform::json::Value();
}

} // namespace canvas::testing
