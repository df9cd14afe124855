#include "agents/live_diff/transcript_screen.hpp"

#include "platform/testing/fixtures.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>

namespace live_diff::transcript {
namespace {

std::string describe(const LineScreen& screen)
{
    return testing::PrintToString(std::vector<int> { int(screen.types), screen.api_request, screen.patch,
        screen.answers_call, screen.error_key, screen.compact_error, screen.compact_no_error,
        screen.error_value, screen.launched_task, screen.step_report });
}

void expect_same_answers(std::string_view line)
{
    const LineScreen one_pass = screen_line_in_one_pass(line);
    const LineScreen searched = screen_line_by_searches(line);
    ASSERT_EQ(one_pass, searched) << "one pass " << describe(one_pass) << ", searches " << describe(searched)
                                  << " on the line:\n"
                                  << line;
    const LineScreen chosen = screen_line(line);
    ASSERT_EQ(chosen, searched) << "chosen " << describe(chosen) << ", searches " << describe(searched)
                                << " on the line:\n"
                                << line;
}

TEST(LineScreen, AnswersAsOneSearchPerQuestionOnRealLines)
{
    ORVILAN_SHARED_FIXTURES(folder, "fixtures/agent-logs/claude-code");
    size_t lines = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
        if (entry.path().extension() != ".jsonl")
            continue;
        std::ifstream file(entry.path(), std::ios::binary);
        for (std::string line; std::getline(file, line); ++lines)
            expect_same_answers(line);
    }
    EXPECT_GT(lines, 0u);
}

// Lines made of the pieces the questions are about, close enough together that keys, values and the texts
// inside strings run into each other, long enough for several vector blocks and for more keys than one pass
// keeps.
TEST(LineScreen, AnswersAsOneSearchPerQuestionOnMadeLines)
{
    static constexpr std::string_view PIECES[]
        = { R"("type")", R"("user")", R"("assistant")", R"("system")", R"("custom-title")", R"("is_error")",
              R"("tool_use_id")", R"("structuredPatch")", R"("backgroundTaskId")", R"("async_launched")",
              "Plan updated: step ", "Plan shown (", R"("api-request)", ":", " ", "\t", "true", "false", "\"",
              "\\", "{", "}", ",", "x", "type", "is_error", "é" };
    std::mt19937 random(7);
    for (int round = 0; round < 20000; ++round) {
        // Some start as an assistant message, whose head alone is asked.
        const char* starts[] = { "{", " ", R"({"type":"assistant")" };
        std::string line = starts[random() % std::size(starts)];
        const size_t pieces = random() % (round % 10 == 0 ? 400 : 60);
        for (size_t index = 0; index < pieces; ++index)
            line += PIECES[random() % std::size(PIECES)];
        expect_same_answers(line);
        if (testing::Test::HasFatalFailure())
            return;
    }
}

// An assistant message is a request by the type named in its head: the text of the request's type is
// looked for at every start around the head's end, with a two-byte character where the window ends.
TEST(LineScreen, FindsTheRequestTypeAnywhereInAnAssistantsHead)
{
    size_t requests = 0;
    for (const std::string_view wide : { "", "é" }) {
        for (size_t padding = 0; padding < 160; ++padding) {
            for (const std::string_view key : { R"(,"type":)", R"(,"type" : )" }) {
                const std::string line = R"({"type":"assistant","p":")" + std::string(padding, 'p')
                    + std::string(wide) + R"(")" + std::string(key) + R"("api-request","q":1})";
                SCOPED_TRACE(line);
                expect_same_answers(line);
                if (testing::Test::HasFatalFailure())
                    return;
                requests += screen_line(line).api_request;
            }
        }
    }
    // Near enough to the start it is one, past the head it is not.
    EXPECT_GT(requests, 20u);
    EXPECT_LT(requests, 300u);
}

TEST(LineScreen, ReadsKeysWhereverTheyStand)
{
    struct Case {
        std::string_view line;
        LineScreen screen;
    };
    const Case cases[] = {
        // The kind named first settles an assistant message, whatever follows.
        { R"({"type":"assistant","message":{"content":[{"type":"tool_use"}]},"toolUseResult":1})",
            { .types = ASSISTANT } },
        // Named later, after other kinds, it adds to them and ends the walk.
        { R"({"type" : "user","x":{"type": "assistant"},"type":"system","structuredPatch":[]})",
            { .types = USER | ASSISTANT } },
        // A spaced error key whose value is true; beside a compact one, the compact one answers.
        { R"({"type":"user","b":{"is_error" :  true},"tool_use_id":"t"})",
            { .types = USER, .answers_call = true, .error_key = true, .error_value = true } },
        { R"({"type":"user","a":{"is_error":false},"b":{"is_error" : true}})",
            { .types = USER, .error_key = true, .compact_no_error = true } },
        // Texts inside strings count as they are written.
        { R"j({"type":"user","text":"\"is_error":true Plan shown (1)"})j",
            { .types = USER, .error_key = true, .compact_error = true, .step_report = true } },
        // A line with a patch is asked only whether it answers a call.
        { R"({"type":"user","structuredPatch":[],"is_error":true,"tool_use_id":"t"})",
            { .types = USER, .patch = true, .answers_call = true } },
        // A type text with no colon after it is no key.
        { R"({"x":"\"type\"","type":"attachment"})", { .types = ATTACHMENT } },
        { R"({"type":"api-request","message":{}})", { .api_request = true } },
        { R"({"type":"assistant","x":{"type":"api-request"}})", { .types = ASSISTANT, .api_request = true } },
        { R"({"type":"assistant","x":{"y":"api-request"}})", { .types = ASSISTANT } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(describe(screen_line(c.line)), describe(c.screen));
        expect_same_answers(c.line);
    }
}

} // namespace
} // namespace live_diff::transcript
