/*
 * Tests small building blocks: colours, rectangles, shared text, element ids and move-only
 * callables. The checks go by what a caller can observe: packed RGBA words, exact rectangles, data
 * pointers that show whether text was copied, and a shared_ptr's use count that shows when
 * captures die. No test leaves state for another, so their order does not matter.
 */
#include "gui/core/color.hpp"
#include "gui/core/element_id.hpp"
#include "gui/core/geometry.hpp"
#include "gui/core/shared_string.hpp"
#include "gui/core/unique_fn.hpp"

#include <gtest/gtest.h>

#include <array>
#include <memory>

namespace {

TEST(Color, HexAndHslForms)
{
    EXPECT_EQ(gui::rgb(0x3366ff).to_rgba8(), 0x3366ffffu);
    EXPECT_EQ(gui::rgba(0x11223344).to_rgba8(), 0x11223344u);
    struct Case {
        float h, s, l;
        uint32_t expected;
    };
    // Hue is a fraction of a turn, so 1/3 is green. Without saturation only lightness counts: 0.25
    // * 255 = 63.75 rounds to 64, which is 0x40 in red, green and blue.
    const Case cases[] = {
        { 0, 1, 0.5f, 0xff0000ff }, { 1.0f / 3, 1, 0.5f, 0x00ff00ff }, { 2.0f / 3, 1, 0.5f, 0x0000ffff },
        { 0.5f, 0, 0.25f, 0x404040ff }, { 1.0f, 1, 0.5f, 0xff0000ff }, // a full turn wraps
    };
    for (const Case& c : cases)
        EXPECT_EQ(gui::hsla(c.h, c.s, c.l, 1).to_rgba8(), c.expected) << c.h << " " << c.s << " " << c.l;
    // Halfway is 127.5 of 255, which must round up to 128, or 0x80; truncating would give 0x7f.
    EXPECT_EQ(gui::mix(gui::BLACK, gui::WHITE, 0.5f).to_rgba8(), 0x808080ffu);
    EXPECT_FLOAT_EQ(gui::WHITE.opacity(0.5f).opacity(0.5f).a, 0.25f);
}

TEST(Bounds, HalfOpenContainsAndIntersection)
{
    gui::Bounds box { { 10, 10 }, { 20, 10 } };
    EXPECT_TRUE(box.contains({ 10, 10 }));
    EXPECT_FALSE(box.contains({ 30, 15 }));
    EXPECT_FALSE(box.contains({ 15, 20 }));
    // Left is max(10, 25) = 25 and right min(30, 125) = 30, so the width is 5; top is 10 and
    // bottom min(20, 12) = 12, so the height is 2.
    EXPECT_EQ(box.intersect({ { 25, 0 }, { 100, 12 } }), (gui::Bounds { { 25, 10 }, { 5, 2 } }));
    EXPECT_EQ(box.intersect({ { 100, 100 }, { 1, 1 } }).size, (gui::Size { 0, 0 }));
    // Both sides move in by 6: 20 - 12 leaves 8, while 10 - 12 is clamped to 0 instead of going
    // negative.
    EXPECT_EQ(box.inset(6).size, (gui::Size { 8, 0 }));
}

TEST(SharedString, LiteralsAreReferencedAndOwnedTextsShared)
{
    static const char literal[] = "chat-send";
    gui::SharedString from_literal(literal);
    EXPECT_EQ(from_literal.data(), literal);
    std::string text = "plan-step";
    gui::SharedString owned(text);
    gui::SharedString copy = owned;
    EXPECT_EQ(copy.data(), owned.data());
    EXPECT_EQ(copy, "plan-step");

    // The hash is the bytes' hash whatever holds them, and an owned text's copies share it.
    const std::string long_text(5000, 'x');
    gui::SharedString first(long_text), second(long_text + "y");
    for (const gui::SharedString* shown : { &from_literal, &owned, &copy, &first, &second }) {
        EXPECT_EQ(shown->hash(), std::hash<std::string_view>()(shown->view()));
        EXPECT_EQ(shown->hash(), shown->hash());
        EXPECT_EQ(std::hash<gui::SharedString>()(*shown), shown->hash());
    }
    EXPECT_NE(first.hash(), second.hash());
    EXPECT_EQ(gui::SharedString(long_text).hash(), first.hash());
    EXPECT_EQ(gui::SharedString::from_static("plan-step").hash(), owned.hash());
}

TEST(ElementId, Texts)
{
    EXPECT_EQ(gui::ElementId("chat-send").text(), "chat-send");
    EXPECT_EQ(gui::ElementId(gui::SharedString("chat-message"), 3).text(), "chat-message-3");
    EXPECT_EQ(gui::ElementId(42).text(), "42");
    EXPECT_NE(gui::ElementId("a"), gui::ElementId(gui::SharedString("a"), 0));
}

TEST(UniqueFn, InlineAndHeapCapturesMoveAndDestroyOnce)
{
    auto counter = std::make_shared<int>(0);
    {
        auto owned = std::make_unique<int>(5);
        gui::UniqueFn<int(int)> small = [counter, owned = std::move(owned)](int add) { return *owned + add; };
        std::array<char, 200> big {};
        big[0] = 7;
        gui::UniqueFn<int(int)> large = [counter, big](int add) { return big[0] + add; };
        // One count for the local pointer and one for each callable's capture. The moves below
        // must keep it at 3.
        EXPECT_EQ(counter.use_count(), 3);
        gui::UniqueFn<int(int)> moved_small = std::move(small);
        gui::UniqueFn<int(int)> moved_large = std::move(large);
        EXPECT_FALSE(small);
        EXPECT_FALSE(large);
        EXPECT_EQ(moved_small(1), 6);
        EXPECT_EQ(moved_large(1), 8);
        EXPECT_EQ(counter.use_count(), 3);
    }
    EXPECT_EQ(counter.use_count(), 1);
}

} // namespace
