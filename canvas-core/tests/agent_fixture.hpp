// A host with deterministic text metrics for the agent tests: every character is half the text size
// wide, and lines wrap by character count.
#pragma once

#include "orvilan_canvas_core/agent.hpp"
#include "orvilan_canvas_core/text.hpp"

#include "platform/json/reader.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <set>

namespace orvilan_canvas_core::agent::testing {

class FakeHost : public Host {
public:
    // Ids that held() reports as held; a test fills this set directly.
    std::set<uint64_t> typing;

    size_t lines(std::string_view text, double size, double width) const override
    {
        size_t total = 0;
        // Paragraphs wrap on their own, and an empty one still takes a line. Ten characters at
        // size 20 are 100 wide, so a width of 60 gives ceil(100 / 60) = 2 lines. The floor of 1 on
        // the width keeps a zero or negative width out of the division.
        for (size_t chars : paragraphs(text))
            total += std::max<size_t>(
                1, static_cast<size_t>(std::ceil(chars * size * 0.5 / std::max(width, 1.0))));
        return std::max<size_t>(total, 1);
    }
    double width(std::string_view text, double size) const override
    {
        size_t widest = 0;
        for (size_t chars : paragraphs(text))
            widest = std::max(widest, chars);
        return static_cast<double>(widest) * size * 0.5;
    }
    std::string card(const Node& node) const override
    {
        return node.kind.is<scene::NodeKind::Panel>() ? "AGENT" : "";
    }
    bool held(NodeId id) const override { return typing.contains(id.value); }

private:
    static std::vector<size_t> paragraphs(std::string_view text)
    {
        // Starting with one count makes empty text a single empty paragraph, and "ab\n" gives {2,
        // 0}.
        std::vector<size_t> counts { 0 };
        for (char32_t c : text::decode(text)) {
            if (c == U'\n')
                counts.push_back(0);
            else
                ++counts.back();
        }
        return counts;
    }
};

inline json::Value arguments(std::string_view text)
{
    // A parse failure is recorded with its text but does not stop the test, which goes on with a
    // default value.
    auto value = json::parse(text);
    EXPECT_TRUE(value) << text;
    return value ? *value : json::Value {};
}

} // namespace orvilan_canvas_core::agent::testing
