// JSON literals for the Codex tests.
#pragma once

#include "platform/json/reader.hpp"
#include "platform/json/value.hpp"
#include "platform/json/writer.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace codex::test {

/// The value of a JSON literal; a broken literal fails the test and gives null.
inline platform::json::Value json_value(std::string_view text)
{
    auto value = platform::json::parse(text);
    EXPECT_TRUE(value) << (value ? "" : value.error().text()) << " in " << text;
    return value ? std::move(*value) : platform::json::Value();
}

/// Compact JSON text of a value.
inline std::string compact(const platform::json::Value& value)
{
    auto text = platform::json::write(value, platform::json::Layout::Compact);
    EXPECT_TRUE(text);
    return text ? *text : std::string();
}

} // namespace codex::test
