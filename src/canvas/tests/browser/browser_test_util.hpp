// Helpers of the browser card tests: JSON from text, page-host answers, fence tags made comparable.
#pragma once

#include "platform/json/reader.hpp"
#include "platform/json/value.hpp"
#include "platform/json/writer.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <string_view>

namespace canvas::browser::testing_util {

inline platform::json::Value json_of(std::string_view text)
{
    auto parsed = platform::json::parse(text);
    EXPECT_TRUE(parsed) << text;
    return parsed ? std::move(*parsed) : platform::json::Value();
}

/// A Runtime.evaluate answer whose value is the page script's JSON text.
inline std::string evaluated(std::string_view script_json)
{
    platform::json::Object result { { "type", "string" }, { "value", std::string(script_json) } };
    return *platform::json::write(platform::json::Object { { "result", std::move(result) } });
}

/// The fence's random tag replaced by "TAG", after checking that one tag stands everywhere.
inline std::string untagged(const std::string& text)
{
    std::smatch match;
    if (!std::regex_search(text, match, std::regex("\\[([0-9a-f]{8})\\]")))
        return text;
    std::string tag = match[1];
    std::string out = text;
    for (size_t at = out.find("[" + tag + "]"); at != std::string::npos; at = out.find("[" + tag + "]", at))
        out.replace(at, tag.size() + 2, "[TAG]");
    return out;
}

} // namespace canvas::browser::testing_util
