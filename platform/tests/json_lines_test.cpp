#include "platform/json/lines.hpp"

#include "platform/testing/fixtures.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace platform::json {

void PrintTo(const LineError& error, std::ostream* out)
{
    *out << error.line << ": " << error.message;
}

namespace {

// A transcript-like record: bad lines and lines of the wrong shape must be refused one by one.
Result<void> read_record(Reader line, std::vector<std::string>& types)
{
    std::string type;
    ORVILAN_TRY(line.object(Fields().field("type", type)));
    types.push_back(std::move(type));
    return {};
}

TEST(JsonLines, RefusesBadLinesOneByOneAndKeepsThePartialLast)
{
    LineReader lines({ .unread = Unread::Skipped });
    std::vector<std::string> types;
    const std::string first = "{\"type\":\"user\"}\n"
                              "{\"type\":\"assistant\",\"x\":[1,\n"
                              "\n"
                              "{\"type\":7}\r\n"
                              "{\"type\":\"system\"}\n"
                              "{\"type\":\"summ";
    LinesRead read = lines.read(first, [&](Reader line) { return read_record(line, types); });
    EXPECT_EQ(types, (std::vector<std::string> { "user", "system" }));
    EXPECT_EQ(read.good, 2u);
    EXPECT_EQ(read.bad, 2u);
    EXPECT_EQ(read.errors,
        (std::vector<LineError> { { 2, "unexpected end of an object or array at line 2, column 28" },
            { 4, R"(expected a string for "type" at line 4, column 9)" } }));
    EXPECT_EQ(read.consumed, first.rfind('\n') + 1);
    EXPECT_EQ(lines.next_line(), 6u);

    // The tailer passes the kept bytes again with what the writer appended since.
    const std::string second = first.substr(read.consumed) + "ary\"}\n{\"type\":\"user\"}";
    types.clear();
    read = lines.read(second, [&](Reader line) { return read_record(line, types); });
    EXPECT_EQ(types, (std::vector<std::string> { "summary" }));
    EXPECT_EQ(read.consumed, second.find('\n') + 1);

    // A finished file may end without a line break.
    types.clear();
    read = lines.read(
        second.substr(read.consumed), [&](Reader line) { return read_record(line, types); }, LastLine::Read);
    EXPECT_EQ(types, (std::vector<std::string> { "user" }));
    EXPECT_EQ(read.consumed, second.size() - second.find('\n') - 1);
    EXPECT_EQ(lines.next_line(), 8u);
}

TEST(JsonLines, ReadsLinesNearTheEndOfTheBufferAlike)
{
    // Lines far from the end are parsed in place, the last ones from a padded copy: both must agree,
    // whatever the lengths around the padding boundary.
    std::string text;
    std::vector<std::string> expected;
    for (size_t length = 0; length < 150; ++length) {
        expected.push_back(std::string(length, 'a' + char(length % 26)));
        text += "{\"type\":\"" + expected.back() + "\"}\n";
    }
    const std::string exact = text; // no spare capacity read past its end by the reader's own logic
    LineReader lines;
    std::vector<std::string> types;
    LinesRead read
        = lines.read(std::string_view(exact), [&](Reader line) { return read_record(line, types); });
    EXPECT_EQ(read.bad, 0u);
    EXPECT_EQ(types, expected);
}

TEST(JsonLines, ReadsRealTranscripts)
{
    ORVILAN_SHARED_FIXTURES(folder, "fixtures/agent-logs");
    size_t files = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
        if (entry.path().extension() != ".jsonl")
            continue;
        SCOPED_TRACE(entry.path().string());
        std::ifstream file(entry.path(), std::ios::binary);
        std::stringstream bytes;
        bytes << file.rdbuf();
        const std::string text = bytes.str();
        LineReader lines;
        size_t objects = 0;
        LinesRead read = lines.read(
            text,
            [&](Reader line) -> Result<void> {
                std::string_view type;
                ORVILAN_TRY(line.object(Fields().optional("type", type)));
                ++objects;
                return {};
            },
            LastLine::Read);
        EXPECT_EQ(read.bad, 0u) << (read.errors.empty() ? "" : read.errors.front().message);
        EXPECT_EQ(read.consumed, text.size());
        EXPECT_GT(objects, 0u);
        ++files;
    }
    EXPECT_GT(files, 0u);
}

} // namespace
} // namespace platform::json
