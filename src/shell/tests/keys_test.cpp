/*
 * Checks how shortcut texts become display labels: one function returns the text untouched, the
 * other puts in the Mac modifier symbols.
 */
#include "shell/keys.hpp"

#include <gtest/gtest.h>

namespace keys {
namespace {

TEST(Keys, LinuxLabelsAreTheTextAsWritten)
{
    EXPECT_EQ(label("Ctrl+Shift+G"), "Ctrl+Shift+G");
    EXPECT_EQ(label(std::string("Ctrl + Enter")), "Ctrl + Enter");
}

TEST(Keys, MacLabelsReplaceControlAndShiftInOrder)
{
    struct Case {
        std::string_view text;
        std::string_view label;
    };
    // Only Ctrl and a Shift right after it change. "Ctrl+Shift+E" loses both plus signs, while
    // "Shift+Tab" stays as it is.
    const Case cases[] = {
        { "Ctrl+Shift+E", "\u2318\u21e7E" },
        { "Ctrl+K", "\u2318K" },
        { "Ctrl + Enter", "\u2318 + Enter" },
        { "Alt+F4", "Alt+F4" },
        { "Shift+Tab", "Shift+Tab" },
        { "Ctrl+Shift", "\u2318\u21e7" },
        { "Ctrl+C / Ctrl+V", "\u2318C / \u2318V" },
        { "Ctrl+Shift+P", "\u2318\u21e7P" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(mac_label(c.text), c.label);
    }
}

} // namespace
} // namespace keys
