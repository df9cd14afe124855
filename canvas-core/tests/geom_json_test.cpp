/*
 * Checks how geometry values and z-keys cross the JSON boundary. Text goes through parsed() into a
 * json::Value, and the type's deserialize() turns that into a value or an error whose exact text
 * is compared. The write direction runs serialize() into json::write() and compares the whole
 * string, so key order and number format are part of the contract.
 */
#include "orvilan_canvas_core/geom.hpp"
#include "orvilan_canvas_core/zindex.hpp"

#include "platform/json/reader.hpp"
#include "platform/json/writer.hpp"

#include <gtest/gtest.h>
#include <limits>

namespace orvilan_canvas_core::geom {
namespace {

namespace json = platform::json;

json::Value parsed(std::string_view text)
{
    // KeepAll passes a repeated key on to deserialize(), so the "duplicate key" case below tests
    // the struct reader and not the parser.
    auto value = json::parse(text, { .duplicates = json::Duplicates::KeepAll });
    EXPECT_TRUE(value);
    return value ? *value : json::Value();
}

TEST(GeomJson, ReadsObjectsAndArrays)
{
    // Objects are matched by key, so y may precede x, and the unknown z is skipped even though it
    // holds a string. Arrays are matched by position.
    EXPECT_EQ(*V2::deserialize(parsed(R"({"y":2,"x":1,"z":"ignored"})")), (V2 { 1, 2 }));
    EXPECT_EQ(*V2::deserialize(parsed("[-1.5, 2e3]")), (V2 { -1.5, 2000 }));
    EXPECT_EQ(*Rect::deserialize(parsed("[1,2,3,4]")), (Rect { 1, 2, 3, 4 }));
    auto camera = Camera::deserialize(parsed(R"({"pan":[0,0],"zoom":1})"));
    ASSERT_TRUE(camera);
    EXPECT_EQ(*camera, (Camera { { 0, 0 }, 1 }));
    EXPECT_EQ(*Camera::deserialize(parsed(R"([{"x":5,"y":6},0.5])")), (Camera { { 5, 6 }, 0.5 }));
}

TEST(GeomJson, RefusesWrongShapes)
{
    struct Case {
        std::string_view text;
        std::string_view error;
    };
    const Case cases[] = {
        { "[1,2,3]", "expected struct V2 with 2 elements, found 3" },
        { R"({"x":"1","y":2})", "expected a number for \"x\", found a string" },
        { R"({"x":1})", "missing key \"y\" in struct V2" },
        { R"({"x":1,"y":2,"x":3})", "duplicate key \"x\" in struct V2" },
        { R"({"x":null,"y":2})", "expected a number for \"x\", found null" },
        { "true", "expected struct V2, found a boolean" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        auto point = V2::deserialize(parsed(c.text));
        ASSERT_FALSE(point);
        EXPECT_EQ(point.error().text(), c.error);
    }
    EXPECT_EQ(
        Rect::deserialize(parsed("[1,2]")).error().text(), "expected struct Rect with 4 elements, found 2");
    EXPECT_EQ(Camera::deserialize(parsed("[[0,0]]")).error().text(),
        "expected struct Camera with 2 elements, found 1");
}

TEST(GeomJson, WritesKeysInOrderWithShortestNumbers)
{
    // Whole numbers keep a ".0" (1500 gives 1500.0), while NaN, which JSON cannot express, is
    // written as null.
    EXPECT_EQ(
        *json::write(Rect { 1500, 0.1, -2, 1e21 }.serialize()), R"({"x":1500.0,"y":0.1,"w":-2.0,"h":1e21})");
    EXPECT_EQ(*json::write(Camera { { std::numeric_limits<double>::quiet_NaN(), 1 }, 2 }.serialize()),
        R"({"pan":{"x":null,"y":1.0},"zoom":2.0})");
}

TEST(ZKeyJson, StringsOnlyAndInvalidKeysReadAsFirst)
{
    EXPECT_EQ(zindex::ZKey::deserialize(parsed(R"("a0V")"))->text(), "a0V");
    // "bad" itself is a valid key (head b: a three-character integer), so test texts that are not.
    EXPECT_EQ(zindex::ZKey::deserialize(parsed(R"("bad")"))->text(), "bad");
    // A string that is not a valid key still succeeds and yields "a0"; a value that is not a
    // string is an error.
    EXPECT_EQ(zindex::ZKey::deserialize(parsed(R"("a00")"))->text(), "a0");
    EXPECT_EQ(zindex::ZKey::deserialize(parsed(R"("0bad")"))->text(), "a0");
    EXPECT_FALSE(zindex::ZKey::deserialize(parsed("5")));
}

} // namespace
} // namespace orvilan_canvas_core::geom
